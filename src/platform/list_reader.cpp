#include "platform/list_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/run_exit.h"
#include "text/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvinex {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfText = 26;  // Ctrl-Z

// The bytes ReadLine wants in the buffer to take a line in one pass: the
// longest line and a CR LF after it.
constexpr size_t kWholeLineBytes = ListLine::kCapacity + 2;

// Copies the text of the line at `from` into `to` (ListLine::kCapacity
// bytes) and returns its length: the bytes before the first CR or Ctrl-Z,
// at most ListLine::kCapacity of them. `from` must hold kWholeLineBytes
// bytes. Bytes of `to` past the returned length may be written too.
inline size_t CopyLineText(const unsigned char* from, unsigned char* to) {
  constexpr size_t kCapacity = ListLine::kCapacity;
#if defined(__SSE2__)
  const __m128i carriage_return = _mm_set1_epi8(kCarriageReturn);
  const __m128i end_of_text = _mm_set1_epi8(kEndOfText);
  // Whole blocks up to byte 240; the last 15 bytes as the block that ends
  // at the capacity, whose first byte was searched already.
  for (size_t at = 0;; at += 16) {
    const bool last = at + 16 > kCapacity;
    if (last) at = kCapacity - 16;
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), block);
    const unsigned ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, carriage_return),
                                       _mm_cmpeq_epi8(block, end_of_text))));
    if (ends != 0) return at + static_cast<size_t>(__builtin_ctz(ends));
    if (last) return kCapacity;
  }
#else
  size_t at = 0;
  for (; at < kCapacity; ++at) {
    if (from[at] == kCarriageReturn || from[at] == kEndOfText) break;
    to[at] = from[at];
  }
  return at;
#endif
}

}  // namespace

void ListInput::Restart(uint64_t position) {
  at_end_ = false;
  deferred_error_ = 0;
  deferred_reads_ = 0;
  filled_to_ = position;
  start_ = 0;
  end_ = 0;
}

void BeginLineRead(ListInput* input) {
  if (input->deferred_) {
    ++input->deferred_reads_;
    return;
  }
  CheckBreak();
  // A test build can make this read fail here; the normal build compiles
  // this to nothing.
  const int error = InjectedFileError(kReadOperation, input->tag_);
  if (error != 0) input->Fail(error, kReadOperation);
}

void ReadLine(ListInput* input, ListLine* line) {
  BeginLineRead(input);
  unsigned char* const buffer = input->buffer_;
  if (input->end_ - input->start_ >= kWholeLineBytes) {
    // The buffer holds the longest line and the line end after it: one
    // pass copies and searches, and no refill can fall inside the line.
    const unsigned char* from = buffer + input->start_;
    const size_t taken = CopyLineText(from, line->chars);
    line->length = static_cast<uint8_t>(taken);
    input->start_ += taken;
    if (from[taken] == kCarriageReturn && from[taken + 1] == kLineFeed) {
      input->start_ += 2;
      return;
    }
  } else {
    line->length = 0;
    // Take bytes up to a CR or Ctrl-Z, at most 255 of them.
    while (line->length < ListLine::kCapacity) {
      if (input->start_ == input->end_ && !input->Fill(0)) return;
      const unsigned char* from = buffer + input->start_;
      size_t want = ListLine::kCapacity - line->length;
      size_t have = input->end_ - input->start_;
      size_t scan = want < have ? want : have;
      size_t taken = FindEitherByte(kCarriageReturn, kEndOfText, from, scan,
                                    input->capacity_ - input->start_);
      CopyBytes(line->chars + line->length, from, taken);
      line->length = static_cast<uint8_t>(line->length + taken);
      input->start_ += taken;
      if (taken < scan) break;
    }
    // Most lines end in a CR LF that the buffer holds whole.
    if (input->end_ - input->start_ >= 2 &&
        buffer[input->start_] == kCarriageReturn &&
        buffer[input->start_ + 1] == kLineFeed) {
      input->start_ += 2;
      return;
    }
  }
  // Skip the rest of the line through its CR and one LF right after it; a
  // Ctrl-Z is never passed over.
  for (;;) {
    if (input->start_ == input->end_ && !input->Fill(0)) return;
    unsigned char c = buffer[input->start_];
    if (c == kEndOfText) return;
    ++input->start_;
    if (c != kCarriageReturn) continue;
    if (input->start_ == input->end_ && !input->Fill(0)) return;
    if (buffer[input->start_] == kLineFeed) ++input->start_;
    return;
  }
}

bool AtEndOfFile(ListInput* input) {
  BeginLineRead(input);
  if (input->start_ == input->end_ && !input->Fill(0)) return true;
  return input->buffer_[input->start_] == kEndOfText;
}

bool ReadMore(ListInput* input) {
  if (input->at_end_) return false;
  const size_t kept = input->end_ - input->start_;
  if (kept > 0 && input->start_ > 0) {
    std::memmove(input->buffer_, input->buffer_ + input->start_, kept);
  }
  input->start_ = 0;
  input->end_ = kept;
  return input->Fill(kept);
}

bool GrowBuffer(ListInput* input) {
  const size_t kept = input->end_ - input->start_;
  switch (input->growth_) {
    case ListInput::Growth::kNever:
      return false;
    case ListInput::Growth::kWithinBudget:
      if (!input->growth_budget_->CoversLine(static_cast<int64_t>(kept))) {
        return false;
      }
      break;
    case ListInput::Growth::kAlways:
      break;
  }
  const size_t capacity = input->capacity_ * 2;
  std::unique_ptr<unsigned char[]> grown(
      new (std::nothrow) unsigned char[capacity]);
  if (grown == nullptr) {
    RunTimeError(kOutOfNodeMemory, kAllocateOperation, input->tag_);
  }
  std::memcpy(grown.get(), input->buffer_ + input->start_, kept);
  input->grown_ = std::move(grown);
  input->buffer_ = input->grown_.get();
  input->capacity_ = capacity;
  input->start_ = 0;
  input->end_ = kept;
  return true;
}

void ListReader::Open(const LongText& name, uint16_t tag, ProbedFile* probe) {
  name_ = name;
  tag_ = tag;
  CheckBreak();
  const int injected = InjectedFileError(kOpenOperation, tag_);
  if (injected != 0) Fail(injected, kOpenOperation);
  if (probe != nullptr && probe->kept.fd() >= 0) {
    descriptor_ = std::move(probe->kept);
  } else if (name_.length == 0) {
    descriptor_ = FileDescriptor(STDIN_FILENO, false);
  } else {
    char path[kPathCapacity];
    ReadPath(name_, path);
    const int fd = OpenInterruptibly(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) RunTimeError(ErrorNumberFor(errno, path), kOpenOperation, tag_);
    descriptor_ = FileDescriptor(fd, true);
  }
  identity_ = IdentityOf(descriptor_.fd());
  Restart(0);
}

void ListReader::Close() {
  CheckBreak();
  const int injected = InjectedFileError(kCloseOperation, tag_);
  if (injected != 0) Fail(injected, kCloseOperation);
  const int error = descriptor_.Close();
  if (error != 0) Fail(error, kCloseOperation);
}

void ListReader::CatchUpReads(uint64_t count, int error) {
  for (uint64_t i = 0; i < count; ++i) {
    CheckBreak();
    const int injected = InjectedFileError(kReadOperation, tag_);
    if (injected != 0) Fail(injected, kReadOperation);
  }
  if (error != 0) Fail(error, kReadOperation);
}

bool ListReader::Size(uint64_t* size) const {
  struct stat status;
  if (fstat(descriptor_.fd(), &status) != 0) return false;
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

// Every block read is a file operation of its own, so a line that never
// ends still meets the break check. The read may wait on a FIFO, a pipe or
// a terminal: a break interrupts it, and while it waits ends the run.
bool ListReader::Fill(size_t at) {
  CheckBreak();
  if (at_end_) return false;
  ssize_t got;
  int error;
  do {
    BeginBlockingCall();
    got = read(descriptor_.fd(), buffer_ + at, capacity_ - at);
    error = errno;
    EndBlockingCall();
  } while (got < 0 && error == EINTR);
  if (got < 0) Fail(error, kReadOperation);
  start_ = 0;
  end_ = at + static_cast<size_t>(got);
  filled_to_ += static_cast<uint64_t>(got);
  if (got == 0) at_end_ = true;
  return got > 0;
}

void ListReader::Fail(int error, Operation operation) {
  FailOnFile(name_, error, operation, tag_);
}

void StretchReader::Start(PositionedFile file, uint64_t begin, uint64_t end) {
  file_ = file;
  stretch_end_ = end;
  Restart(begin);
}

bool StretchReader::Fill(size_t at) {
  if (at_end_) return false;
  const uint64_t left = stretch_end_ - filled_to_;
  const size_t room = capacity_ - at;
  const size_t want = left < room ? static_cast<size_t>(left) : room;
  int64_t got = 0;
  int error = 0;
  while (want > 0) {
    got = file_.ReadAt(filled_to_, buffer_ + at, want, &error);
    if (got >= 0 || error != EINTR) break;
  }
  start_ = 0;
  end_ = at;
  if (got < 0) {
    deferred_error_ = error;
    at_end_ = true;
    return false;
  }
  filled_to_ += static_cast<uint64_t>(got);
  end_ = at + static_cast<size_t>(got);
  if (got == 0) at_end_ = true;
  return got > 0;
}

// A stretch reader makes no checks of its own, so nothing of it fails here.
void StretchReader::Fail(int error, Operation operation) {
  RunTimeError(ErrorNumberFor(error, ""), operation, tag_);
}

}  // namespace tarvinex
