#include "platform/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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
  char path[kPathCapacity];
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

// The system calls below may wait on a FIFO, a pipe or a terminal. A break
// interrupts them (EINTR) and is checked before a call is made again; while
// one waits, a break ends the run at once (BeginBlockingCall).

int OpenInterruptibly(const char* path, int flags, mode_t mode = 0) {
  int fd;
  int error;
  do {
    BeginBlockingCall();
    fd = open(path, flags, mode);
    error = errno;
    EndBlockingCall();
  } while (fd < 0 && error == EINTR);
  errno = error;
  return fd;
}

// Closes `fd`; returns 0 or the system error. An interrupted close has
// still released the descriptor, so it is not made again.
int CloseInterruptibly(int fd) {
  BeginBlockingCall();
  int result = close(fd);
  int error = errno;
  EndBlockingCall();
  if (result == 0) return 0;
  if (error == EINTR) {
    CheckBreak();
    return 0;
  }
  return error;
}

// Hands the buffered bytes to the system. A write that takes nothing counts
// as a full disk, like a short write. A console whose terminal has gone
// goes on elsewhere (console.h).
void Flush(TextFile* file) {
  if (file->collected != nullptr) {
    if (file->collected_room - file->collected_size < file->end) {
      file->overflowed = true;
    } else {
      std::memcpy(file->collected + file->collected_size, file->buffer,
                  file->end);
      file->collected_size += file->end;
    }
    file->end = 0;
    return;
  }
  size_t done = 0;
  while (done < file->end) {
    BeginBlockingCall();
    ssize_t written = write(file->fd, file->buffer + done, file->end - done);
    int error = errno;
    EndBlockingCall();
    if (written < 0) {
      if (error == EINTR) continue;
      if (!MoveConsoleOn(file, error)) {
        FailOn(file, error, WriteOperationOf(file));
      }
      if (file->discards) break;
      continue;
    }
    if (written == 0)
      RunTimeError(kDiskFull, WriteOperationOf(file), file->tag);
    done += static_cast<size_t>(written);
  }
  file->end = 0;
}

// ReadBlockAt for a stretch read with positioned reads. A helper's
// stretch neither checks the break nor waits on anything outside the run
// (it reads a regular file with its signals blocked), and a failure ends
// its stretch with the error kept.
bool ReadRangeBlockAt(TextFile* file, size_t at) {
  if (!file->deferred) CheckBreak();
  if (file->at_end) return false;
  const uint64_t left = file->range_end - file->range_next;
  const size_t room = TextFile::kBufferSize - at;
  const size_t want = left < room ? static_cast<size_t>(left) : room;
  ssize_t got = 0;
  int error = 0;
  while (want > 0) {
    got = pread(file->fd, file->buffer + at, want,
                static_cast<off_t>(file->range_next));
    error = errno;
    if (got >= 0 || error != EINTR) break;
    if (!file->deferred) CheckBreak();
  }
  file->start = 0;
  file->end = at;
  if (got < 0) {
    if (!file->deferred) FailOn(file, error, kReadOperation);
    file->range_error = error;
    file->at_end = true;
    return false;
  }
  file->range_next += static_cast<uint64_t>(got);
  file->end = at + static_cast<size_t>(got);
  if (got == 0) file->at_end = true;
  return got > 0;
}

// Reads the next block into the buffer from offset `at` on, after the bytes
// before it; returns false when the system has no more bytes. Every block
// read is a file operation of its own, so a line that never
// ends still meets the break check.
bool ReadBlockAt(TextFile* file, size_t at) {
  if (file->ranged) return ReadRangeBlockAt(file, at);
  CheckBreak();
  if (file->at_end) return false;
  ssize_t got;
  int error;
  do {
    BeginBlockingCall();
    got = read(file->fd, file->buffer + at, TextFile::kBufferSize - at);
    error = errno;
    EndBlockingCall();
  } while (got < 0 && error == EINTR);
  if (got < 0) FailOn(file, error, kReadOperation);
  file->start = 0;
  file->end = at + static_cast<size_t>(got);
  if (got == 0) file->at_end = true;
  return got > 0;
}

bool Refill(TextFile* file) { return ReadBlockAt(file, 0); }

FileIdentity IdentityFrom(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.character_device = S_ISCHR(status.st_mode);
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  return identity;
}

void StartState(TextFile* file, TextFile::State state, int fd, bool owns_fd) {
  file->state = state;
  file->fd = fd;
  file->owns_fd = owns_fd;
  file->shares = nullptr;
  file->users = 1;
  file->at_end = false;
  file->ranged = false;
  file->deferred = false;
  file->start = 0;
  file->end = 0;
  struct stat status;
  bool known = fstat(fd, &status) == 0;
  file->identity = known ? IdentityFrom(status) : FileIdentity();
  file->pass_on_each = known && S_ISCHR(status.st_mode);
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

// The checks every line read makes first: the break, then the read as a
// file operation; a helper's stretch counts them for later instead.
inline void BeginRead(TextFile* file) {
  if (file->deferred) {
    ++file->deferred_reads;
    return;
  }
  CheckBreak();
  CheckInjectedFault(file, kReadOperation);
}

// Logs a write of `count` bytes of a collecting file that keeps a log; only
// the fault-injection build keeps one.
inline void LogCollectedWrite([[maybe_unused]] TextFile* file,
                              [[maybe_unused]] size_t count) {
#ifdef TARVINEX_FAULT_INJECTION
  WriteLog* log = file->write_log;
  if (log == nullptr) return;
  if (log->count == log->room) {
    log->overflowed = true;
    return;
  }
  log->writes[log->count++] = {
      file->log_index, file->discards ? 0u : static_cast<uint32_t>(count)};
#endif
}

// The checks every write makes first: the break, then the write as a file
// operation. Returns false when the file drops its writes.
inline bool BeginWrite(TextFile* file) {
  if (file->collected != nullptr) return !file->discards;
  CheckBreak();
  CheckInjectedFault(file, WriteOperationOf(file));
  return !file->discards;
}

// True when `count` bytes go into the file's own buffer as they stand: they
// fit, and the file neither shares another's output nor gets every write at
// once.
inline bool TakesBuffered(const TextFile* file, size_t count) {
  return file->shares == nullptr && !file->pass_on_each &&
         count <= TextFile::kBufferSize - file->end;
}

// The name handed to the system when `name` (not empty) is opened for
// reading: the console is read from the terminal.
void ReadPath(const LongText& name, char (&path)[kPathCapacity]) {
  if (!SystemPath(name, path)) std::strcpy(path, "/dev/tty");
}

// The output that `file`'s writes go to: its own, or the one it shares.
TextFile* OutputOf(TextFile* file) {
  return file->shares != nullptr ? file->shares : file;
}

// The output of an earlier report that is the file `identity` names, or
// null. Character devices get every write at once, so they need no sharing
// to keep lines whole; and the null device opened for reading on a standard
// descriptor must not take over the writes of a report named "NUL".
TextFile* SharedOutput(const FileIdentity& identity,
                       const CreationCheck& check) {
  if (!identity.known || identity.character_device) return nullptr;
  for (int i = 0; i < check.earlier_count; ++i) {
    TextFile* output = OutputOf(&check.earlier[i]);
    if (check.earlier[i].state != TextFile::State::kWriting) continue;
    if (output->identity.known && output->identity.device == identity.device &&
        output->identity.inode == identity.inode) {
      return output;
    }
  }
  return nullptr;
}

// Puts `count` bytes, after blanks up to `width`, into `output`'s buffer,
// and passes them on at once to a device that gets every write.
void Put(TextFile* output, const unsigned char* bytes, size_t count,
         int width) {
  if (width > 0 && static_cast<size_t>(width) > count) {
    AppendBlanks(output, static_cast<size_t>(width) - count);
  }
  Append(output, bytes, count);
  if (output->pass_on_each) Flush(output);
}

// The rest of a write once BeginWrite has passed: a shared output, leading
// blanks, a buffer that fills up, a device that gets every write at once.
// Rare, so kept out of line. A failure in a shared output ends the run with
// `file`'s tag, the report being written.
[[gnu::noinline]] void WriteUnbuffered(TextFile* file,
                                       const unsigned char* bytes, size_t count,
                                       int width) {
  TextFile* output = file->shares;
  if (output == nullptr) {
    Put(file, bytes, count, width);
    return;
  }
  if (output->discards) return;
  uint16_t own_tag = output->tag;
  output->tag = file->tag;
  Put(output, bytes, count, width);
  output->tag = own_tag;
}

// Releases the descriptor of an output that nothing writes through any more.
void ReleaseDescriptor(TextFile* file) {
  if (file->owns_fd) {
    int error = CloseInterruptibly(file->fd);
    if (error != 0) {
      file->state = TextFile::State::kClosed;
      FailOn(file, error, kCloseOperation);
    }
  }
  file->fd = -1;
  file->owns_fd = false;
}

}  // namespace

bool SameRegularFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.regular && b.regular && a.device == b.device &&
         a.inode == b.inode;
}

FileIdentity IdentityOf(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FileIdentity();
  return IdentityFrom(status);
}

bool SystemPath(const LongText& name, char (&path)[kPathCapacity]) {
  path[0] = '\0';
  if (name.length == 0 || IsDeviceName(name, "CON")) return false;
  if (IsDeviceName(name, "NUL")) {
    std::strcpy(path, "/dev/null");
    return true;
  }
  // The whole name; a NUL byte in it would end it early.
  std::memcpy(path, name.chars, name.length);
  path[name.length] = '\0';
  return true;
}

void AssignFile(TextFile* file, const LongText& name, uint16_t tag,
                bool name_cut) {
  file->name = name;
  file->tag = tag;
  file->name_cut = name_cut;
}

void OpenForReading(TextFile* file, ProbedFile* probe) {
  CheckBreak();
  CheckInjectedFault(file, kOpenOperation);
  if (probe != nullptr && probe->kept_fd >= 0) {
    StartState(file, TextFile::State::kReading, probe->kept_fd, true);
    probe->kept_fd = -1;
    return;
  }
  if (file->name.length == 0) {
    StartState(file, TextFile::State::kReading, STDIN_FILENO, false);
    return;
  }
  char path[kPathCapacity];
  ReadPath(file->name, path);
  int fd = OpenInterruptibly(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    RunTimeError(ErrorNumberFor(errno, path), kOpenOperation, file->tag);
  StartState(file, TextFile::State::kReading, fd, true);
}

void CreateForWriting(TextFile* file, const CreationCheck& check) {
  CheckBreak();
  CheckInjectedFault(file, kCreateOperation);
  // What is left of a cut name names some other file, or none.
  if (file->name_cut) RunTimeError(kPathNotFound, kCreateOperation, file->tag);
  char path[kPathCapacity] = "";
  int fd = STDOUT_FILENO;
  bool owns_fd = false;
  bool console = false;
  if (file->name.length > 0 && !SystemPath(file->name, path)) {
    fd = ConsoleDescriptor();
    console = true;
  } else if (file->name.length > 0) {
    // Opened as it is, and emptied only once the descriptor is known not to
    // be a list: a name checked before it is opened can be another file by
    // the time it is.
    fd = OpenInterruptibly(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY,
                           0666);
    if (fd < 0) {
      RunTimeError(ErrorNumberFor(errno, path), kCreateOperation, file->tag);
    }
    owns_fd = true;
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    int error = errno;
    if (owns_fd) close(fd);
    RunTimeError(ErrorNumberFor(error, path), kCreateOperation, file->tag);
  }
  FileIdentity identity = IdentityFrom(status);
  for (int i = 0; i < check.refused_count; ++i) {
    if (!SameRegularFile(identity, check.refused[i])) continue;
    if (owns_fd) close(fd);  // nothing was written through it
    RunTimeError(kAccessDenied, kCreateOperation, file->tag);
  }
  // Only a regular file has a length; the system ignores O_TRUNC elsewhere.
  if (owns_fd && identity.regular && status.st_size > 0 &&
      ftruncate(fd, 0) != 0) {
    int error = errno;
    close(fd);
    RunTimeError(ErrorNumberFor(error, path), kCreateOperation, file->tag);
  }
  TextFile* output = SharedOutput(identity, check);
  if (output != nullptr) {
    if (owns_fd) close(fd);  // nothing was written through it
    file->state = TextFile::State::kWriting;
    file->fd = -1;
    file->owns_fd = false;
    file->identity = identity;
    file->shares = output;
    file->users = 0;
    ++output->users;
    return;
  }
  StartState(file, TextFile::State::kWriting, fd, owns_fd);
  if (console) file->pass_on_each = true;
}

void ReadLine(TextFile* file, ListLine* line) {
  BeginRead(file);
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
  BeginRead(file);
  if (file->start == file->end && !Refill(file)) return true;
  return file->buffer[file->start] == kEndOfText;
}

void BeginLineRead(TextFile* file) { BeginRead(file); }

void SetReadRange(TextFile* file, int fd, uint64_t begin, uint64_t end,
                  bool deferred) {
  file->fd = fd;
  file->ranged = true;
  file->deferred = deferred;
  file->range_error = 0;
  file->range_next = begin;
  file->range_end = end;
  file->deferred_reads = 0;
  file->at_end = false;
  file->start = 0;
  file->end = 0;
}

void CollectWrites(TextFile* file, const TextFile& like,
                   unsigned char* collected, size_t room, WriteLog* log,
                   uint8_t log_index) {
  file->state = TextFile::State::kWriting;
  file->fd = -1;
  file->owns_fd = false;
  file->shares = nullptr;
  file->users = 1;
  file->pass_on_each = false;
  file->discards = like.discards;
  file->start = 0;
  file->end = 0;
  file->collected = collected;
  file->collected_size = 0;
  file->collected_room = room;
  file->overflowed = false;
  file->write_log = log;
  file->log_index = log_index;
}

bool FinishCollecting(TextFile* file) {
  Flush(file);
  return !file->overflowed;
}

void CatchUpReads(TextFile* file, uint64_t count, int error) {
  for (uint64_t i = 0; i < count; ++i) {
    CheckBreak();
    CheckInjectedFault(file, kReadOperation);
  }
  if (error != 0) FailOn(file, error, kReadOperation);
}

bool ReadMore(TextFile* file) {
  if (file->at_end) return false;
  const size_t kept = file->end - file->start;
  if (kept > 0 && file->start > 0) {
    std::memmove(file->buffer, file->buffer + file->start, kept);
  }
  file->start = 0;
  file->end = kept;
  return ReadBlockAt(file, kept);
}

void WriteText(TextFile* file, const unsigned char* bytes, size_t count,
               int width) {
  LogCollectedWrite(file, width > 0 && static_cast<size_t>(width) > count
                              ? static_cast<size_t>(width)
                              : count);
  if (!BeginWrite(file)) return;
  if ((width <= 0 || static_cast<size_t>(width) <= count) &&
      TakesBuffered(file, count)) {
    CopyBytes(file->buffer + file->end, bytes, count);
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
  LogCollectedWrite(file, 2);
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
  if (file->state == TextFile::State::kClosed) return;
  // Closing one of the files that share an output writes out all that is
  // pending in it, whichever file wrote it; a failure shows the file being
  // closed.
  TextFile* output = OutputOf(file);
  uint16_t own_tag = output->tag;
  output->tag = file->tag;
  if (file->state == TextFile::State::kWriting) Flush(output);
  file->state = TextFile::State::kClosed;
  file->shares = nullptr;
  if (--output->users == 0) ReleaseDescriptor(output);
  output->tag = own_tag;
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

ProbedFile ProbeForReading(const LongText& name) {
  CheckBreak();
  ProbedFile probe;
  char path[kPathCapacity];
  if (name.length == 0) return probe;
  ReadPath(name, path);
  int fd = OpenInterruptibly(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return probe;
  struct stat status;
  bool readable = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
  if (readable && !S_ISREG(status.st_mode)) {
    probe.found = true;
    probe.identity = IdentityFrom(status);
    probe.kept_fd = fd;
    return probe;
  }
  if (CloseInterruptibly(fd) != 0 || !readable) return probe;
  probe.found = true;
  probe.identity = IdentityFrom(status);
  return probe;
}

}  // namespace tarvinex
