#include "platform/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/console.h"
#include "platform/fault_injection.h"
#include "platform/run_exit.h"
#include "text/byte_scan.h"

namespace tarvinex {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfText = 26;  // Ctrl-Z

bool IsDeviceName(const LongText& name, const char* device) {
  if (name.length != 3) return false;
  for (int i = 0; i < 3; ++i) {
    unsigned char c = name.chars[i];
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(device[i])) return false;
  }
  return true;
}

[[noreturn]] void FailOn(const TextFile* file, int error, Operation operation) {
  char path[80];
  if (!SystemPath(file->name, path)) path[0] = '\0';
  RunTimeError(ErrorNumberFor(error, path), operation, file->tag);
}

Operation WriteOperationOf(const TextFile* file) {
  return file->tag == kConsoleTag ? kConsoleOperation : kWriteOperation;
}

// Fault injection: a test build can make this operation fail here, at the
// top of each public operation; the normal build compiles this to nothing.
void CheckInjectedFault(const TextFile* file, Operation operation) {
  int error = InjectedFileError(operation, file->tag);
  if (error != 0) FailOn(file, error, operation);
}

// Hands the buffered bytes to the system. A write that takes nothing counts
// as a full disk, like a short write.
void Flush(TextFile* file) {
  size_t done = 0;
  while (done < file->end) {
    ssize_t written = write(file->fd, file->buffer + done, file->end - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) FailOn(file, errno, WriteOperationOf(file));
    if (written == 0)
      RunTimeError(kDiskFull, WriteOperationOf(file), file->tag);
    done += static_cast<size_t>(written);
  }
  file->end = 0;
}

// Reads the next block; returns false when the system has no more bytes.
// Every block read is a file operation of its own, so a line that never
// ends still meets the break check.
bool Refill(TextFile* file) {
  CheckBreak();
  if (file->at_end) return false;
  ssize_t got;
  do {
    got = read(file->fd, file->buffer, TextFile::kBufferSize);
  } while (got < 0 && errno == EINTR);
  if (got < 0) FailOn(file, errno, kReadOperation);
  file->start = 0;
  file->end = static_cast<size_t>(got);
  if (got == 0) file->at_end = true;
  return got > 0;
}

// Copies `count` bytes between buffers that do not overlap. A line is a few
// dozen bytes: blocks of 16, the last one overlapping the one before, beat
// both a call and the string instructions a compiler emits for memcpy.
inline void CopyBytes(unsigned char* to, const unsigned char* from,
                      size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    size_t at = 0;
    for (; at + 16 < count; at += 16) {
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(to + at),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    }
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to + count - 16),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
    return;
  }
#endif
  if (count >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else {
    for (size_t at = 0; at < count; ++at) to[at] = from[at];
  }
}

void StartState(TextFile* file, TextFile::State state, int fd, bool owns_fd) {
  file->state = state;
  file->fd = fd;
  file->owns_fd = owns_fd;
  file->at_end = false;
  file->start = 0;
  file->end = 0;
  struct stat status;
  file->pass_on_each = fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
  file->discards = false;
  if (file->pass_on_each && state == TextFile::State::kWriting) {
    // The null device takes every write whole and keeps nothing, so writes
    // to it are dropped here, as the system would drop them, without a
    // system call per write. A descriptor not open for writing still gets
    // its writes, which fail.
    struct stat null_status;
    int access = fcntl(fd, F_GETFL) & O_ACCMODE;
    file->discards = (access == O_WRONLY || access == O_RDWR) &&
                     stat("/dev/null", &null_status) == 0 &&
                     S_ISCHR(null_status.st_mode) &&
                     null_status.st_rdev == status.st_rdev;
  }
}

void Append(TextFile* file, const unsigned char* bytes, size_t count) {
  if (count <= TextFile::kBufferSize - file->end) {
    CopyBytes(file->buffer + file->end, bytes, count);
    file->end += count;
    return;
  }
  while (count > 0) {
    size_t room = TextFile::kBufferSize - file->end;
    if (room == 0) {
      Flush(file);
      room = TextFile::kBufferSize;
    }
    size_t taken = count < room ? count : room;
    std::memcpy(file->buffer + file->end, bytes, taken);
    file->end += taken;
    bytes += taken;
    count -= taken;
  }
}

void AppendBlanks(TextFile* file, size_t count) {
  static const unsigned char kBlanks[64] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (count > 0) {
    size_t taken = count < sizeof(kBlanks) ? count : sizeof(kBlanks);
    Append(file, kBlanks, taken);
    count -= taken;
  }
}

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

// Copies `count` bytes between buffers that do not overlap, as CopyBytes,
// with the short counts of names and line ends done without a loop.
inline void CopyShortBytes(unsigned char* to, const unsigned char* from,
                           size_t count) {
  if (count >= 8) {
    CopyBytes(to, from, count);
  } else if (count >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count > 0) {
    // 1 to 3 bytes: the first, the middle and the last, some of them twice.
    const unsigned char first = from[0];
    const unsigned char middle = from[count / 2];
    const unsigned char last = from[count - 1];
    to[0] = first;
    to[count / 2] = middle;
    to[count - 1] = last;
  }
}

// The checks every write makes first: the break, then the write as a file
// operation. Returns false when the file drops its writes.
inline bool BeginWrite(TextFile* file) {
  CheckBreak();
  CheckInjectedFault(file, WriteOperationOf(file));
  return !file->discards;
}

// True when `count` bytes go into the buffer as they stand: they fit, and
// the file is not one that gets every write at once.
inline bool TakesBuffered(const TextFile* file, size_t count) {
  return !file->pass_on_each && count <= TextFile::kBufferSize - file->end;
}

// The rest of a write once BeginWrite has passed: leading blanks, a buffer
// that fills up, a device that gets every write at once. Rare, so kept out
// of line.
[[gnu::noinline]] void WriteUnbuffered(TextFile* file,
                                       const unsigned char* bytes, size_t count,
                                       int width) {
  if (width > 0 && static_cast<size_t>(width) > count) {
    AppendBlanks(file, static_cast<size_t>(width) - count);
  }
  Append(file, bytes, count);
  if (file->pass_on_each) Flush(file);
}

// The name handed to the system when `name` (not empty) is opened for
// reading: the console is read from the terminal.
void ReadPath(const LongText& name, char (&path)[80]) {
  if (!SystemPath(name, path)) std::strcpy(path, "/dev/tty");
}

}  // namespace

bool SystemPath(const LongText& name, char (&path)[80]) {
  path[0] = '\0';
  if (name.length == 0 || IsDeviceName(name, "CON")) return false;
  if (IsDeviceName(name, "NUL")) {
    std::strcpy(path, "/dev/null");
    return true;
  }
  // The system sees at most 79 bytes of a name; a NUL byte ends it early.
  size_t length = name.length < 79 ? name.length : 79;
  std::memcpy(path, name.chars, length);
  path[length] = '\0';
  return true;
}

void AssignFile(TextFile* file, const LongText& name, uint16_t tag) {
  file->name = name;
  file->tag = tag;
}

void OpenForReading(TextFile* file) {
  CheckBreak();
  CheckInjectedFault(file, kOpenOperation);
  if (file->name.length == 0) {
    StartState(file, TextFile::State::kReading, STDIN_FILENO, false);
    return;
  }
  char path[80];
  ReadPath(file->name, path);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    RunTimeError(ErrorNumberFor(errno, path), kOpenOperation, file->tag);
  StartState(file, TextFile::State::kReading, fd, true);
}

void CreateForWriting(TextFile* file) {
  CheckBreak();
  CheckInjectedFault(file, kCreateOperation);
  if (file->name.length == 0) {
    StartState(file, TextFile::State::kWriting, STDOUT_FILENO, false);
    return;
  }
  char path[80];
  if (!SystemPath(file->name, path)) {
    StartState(file, TextFile::State::kWriting, ConsoleDescriptor(), false);
    file->pass_on_each = true;
    return;
  }
  int fd =
      open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    RunTimeError(ErrorNumberFor(errno, path), kCreateOperation, file->tag);
  }
  StartState(file, TextFile::State::kWriting, fd, true);
}

void ReadLine(TextFile* file, ListLine* line) {
  CheckBreak();
  CheckInjectedFault(file, kReadOperation);
  if (file->end - file->start >= kWholeLineBytes) {
    // The buffer holds the longest line and the line end after it: one
    // pass copies and searches, and no refill can fall inside the line.
    const unsigned char* from = file->buffer + file->start;
    const size_t taken = CopyLineText(from, line->chars);
    line->length = static_cast<uint8_t>(taken);
    file->start += taken;
    if (from[taken] == kCarriageReturn && from[taken + 1] == kLineFeed) {
      file->start += 2;
      return;
    }
  } else {
    line->length = 0;
    // Take bytes up to a CR or Ctrl-Z, at most 255 of them.
    while (line->length < ListLine::kCapacity) {
      if (file->start == file->end && !Refill(file)) return;
      const unsigned char* from = file->buffer + file->start;
      size_t want = ListLine::kCapacity - line->length;
      size_t have = file->end - file->start;
      size_t scan = want < have ? want : have;
      size_t taken = FindEitherByte(kCarriageReturn, kEndOfText, from, scan,
                                    TextFile::kBufferSize - file->start);
      CopyBytes(line->chars + line->length, from, taken);
      line->length = static_cast<uint8_t>(line->length + taken);
      file->start += taken;
      if (taken < scan) break;
    }
    // Most lines end in a CR LF that the buffer holds whole.
    if (file->end - file->start >= 2 &&
        file->buffer[file->start] == kCarriageReturn &&
        file->buffer[file->start + 1] == kLineFeed) {
      file->start += 2;
      return;
    }
  }
  // Skip the rest of the line through its CR and one LF right after it; a
  // Ctrl-Z is never passed over.
  for (;;) {
    if (file->start == file->end && !Refill(file)) return;
    unsigned char c = file->buffer[file->start];
    if (c == kEndOfText) return;
    ++file->start;
    if (c != kCarriageReturn) continue;
    if (file->start == file->end && !Refill(file)) return;
    if (file->buffer[file->start] == kLineFeed) ++file->start;
    return;
  }
}

bool AtEndOfFile(TextFile* file) {
  CheckBreak();
  CheckInjectedFault(file, kReadOperation);
  if (file->start == file->end && !Refill(file)) return true;
  return file->buffer[file->start] == kEndOfText;
}

void WriteText(TextFile* file, const unsigned char* bytes, size_t count,
               int width) {
  if (!BeginWrite(file)) return;
  if ((width <= 0 || static_cast<size_t>(width) <= count) &&
      TakesBuffered(file, count)) {
    CopyShortBytes(file->buffer + file->end, bytes, count);
    file->end += count;
    return;
  }
  WriteUnbuffered(file, bytes, count, width);
}

void WriteText(TextFile* file, const char* text, int width) {
  WriteText(file, reinterpret_cast<const unsigned char*>(text),
            std::strlen(text), width);
}

void WriteNumber(TextFile* file, int32_t number, int width) {
  unsigned char digits[12];
  int at = sizeof(digits);
  int64_t magnitude = number < 0 ? -int64_t{number} : int64_t{number};
  do {
    digits[--at] = static_cast<unsigned char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (number < 0) digits[--at] = '-';
  WriteText(file, digits + at, sizeof(digits) - at, width);
}

void WriteLineEnd(TextFile* file) {
  static const unsigned char kLineEnd[2] = {kCarriageReturn, kLineFeed};
  if (!BeginWrite(file)) return;
  if (TakesBuffered(file, 2)) {
    file->buffer[file->end] = kCarriageReturn;
    file->buffer[file->end + 1] = kLineFeed;
    file->end += 2;
    return;
  }
  WriteUnbuffered(file, kLineEnd, 2, 0);
}

void CloseFile(TextFile* file) {
  CheckBreak();
  CheckInjectedFault(file, kCloseOperation);
  if (file->state == TextFile::State::kWriting) Flush(file);
  if (file->owns_fd && close(file->fd) != 0 && errno != EINTR) {
    file->state = TextFile::State::kClosed;
    FailOn(file, errno, kCloseOperation);
  }
  file->state = TextFile::State::kClosed;
  file->fd = -1;
  file->owns_fd = false;
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

bool CanOpenForReading(const LongText& name) {
  CheckBreak();
  char path[80];
  if (name.length == 0) return false;
  ReadPath(name, path);
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status;
  bool readable = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
  return close(fd) == 0 && readable;
}

bool NamesSameRegularFile(const LongText& a, const LongText& b) {
  char path_a[80];
  char path_b[80];
  if (!SystemPath(a, path_a) || !SystemPath(b, path_b)) return false;
  struct stat status_a;
  struct stat status_b;
  if (stat(path_a, &status_a) != 0 || stat(path_b, &status_b) != 0) {
    return false;
  }
  return S_ISREG(status_a.st_mode) && S_ISREG(status_b.st_mode) &&
         status_a.st_dev == status_b.st_dev &&
         status_a.st_ino == status_b.st_ino;
}

}  // namespace tarvinex
