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
  // Skip the rest of the line through its CR and one LF right after it; a
  // Ctrl-Z is never passed over. Most lines end in a CR LF that the buffer
  // holds whole.
  if (file->end - file->start >= 2 &&
      file->buffer[file->start] == kCarriageReturn &&
      file->buffer[file->start + 1] == kLineFeed) {
    file->start += 2;
    return;
  }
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
  CheckBreak();
  CheckInjectedFault(file, WriteOperationOf(file));
  if (file->discards) return;
  if (width > 0 && static_cast<size_t>(width) > count) {
    AppendBlanks(file, static_cast<size_t>(width) - count);
  }
  Append(file, bytes, count);
  if (file->pass_on_each) Flush(file);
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
  WriteText(file, kLineEnd, 2);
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
