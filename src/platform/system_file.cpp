/*
 * Turns a program's file names into system paths and opens, probes, reads and closes the files
 * behind them. SystemPath settles the device names first; ReadPath and FailOnFile build on its
 * answer. Opens and explicit closes run inside the blocking-call bracket of run_exit.h, so a break
 * can end a wait on a FIFO or terminal. FileDescriptor tracks whether a number is owned, and
 * closes it only then.
 */
#include "platform/system_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/run_exit.h"

namespace tarvinex {

namespace {

// Compares without regard to ASCII case, so "nul" and "Nul" both match "NUL"; a longer name such
// as "NUL.txt" does not.
bool IsDeviceName(const LongText& name, const char* device) {
  if (name.length != 3) return false;
  for (int i = 0; i < 3; ++i) {
    unsigned char c = name.chars[i];
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(device[i])) return false;
  }
  return true;
}

FileIdentity IdentityFrom(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.character_device = S_ISCHR(status.st_mode);
  identity.device = static_cast<uint64_t>(status.st_dev);
  identity.inode = static_cast<uint64_t>(status.st_ino);
  identity.special = static_cast<uint64_t>(status.st_rdev);
  identity.size = static_cast<uint64_t>(status.st_size);
  return identity;
}

// Closes `fd`; returns 0 or the system error. The system calls here may
// wait on a FIFO, a pipe or a terminal: a break interrupts them (EINTR),
// and while one waits a break ends the run at once (BeginBlockingCall).
int CloseInterruptibly(int fd) {
  BeginBlockingCall();
  int result = close(fd);
  int error = errno;
  EndBlockingCall();
  if (result == 0) return 0;
  // Linux has released the descriptor even when close is interrupted. A second close could hit a
  // number that another thread has just been given, so only the break is checked.
  if (error == EINTR) {
    CheckBreak();
    return 0;
  }
  return error;
}

}  // namespace

// False means that no path stands for the name: it is empty or the console, and `path` is then the
// empty string.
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

void FailOnFile(const LongText& name, int error, Operation operation,
                uint16_t tag) {
  char path[kPathCapacity];
  // The console has no path, so ENOENT is looked up with "", which has no slash and therefore
  // gives kFileNotFound.
  if (!SystemPath(name, path)) path[0] = '\0';
  RunTimeError(ErrorNumberFor(error, path), operation, tag);
}

// Device and inode together identify a file, so two links to it compare equal. An unknown identity
// equals nothing, not even another unknown one.
bool SameRegularFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.regular && b.regular && a.device == b.device &&
         a.inode == b.inode;
}

FileIdentity IdentityOf(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return FileIdentity();
  return IdentityFrom(status);
}

FileIdentity IdentityOfStandardOutput() { return IdentityOf(STDOUT_FILENO); }

FileDescriptor::~FileDescriptor() {
  if (owned_ && fd_ >= 0) close(fd_);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(other.fd_), owned_(other.owned_) {
  // The source gives up the number, otherwise both destructors would close it.
  other.fd_ = -1;
  other.owned_ = false;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (owned_ && fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    owned_ = other.owned_;
    other.fd_ = -1;
    other.owned_ = false;
  }
  return *this;
}

void FileDescriptor::Borrow(int fd) {
  if (owned_ && fd_ >= 0) close(fd_);
  fd_ = fd;
  owned_ = false;
}

// Forgets the number even when closing fails, so neither a second Close nor the destructor closes
// it again. A borrowed descriptor is let go without being closed.
int FileDescriptor::Close() {
  int error = 0;
  if (owned_ && fd_ >= 0) error = CloseInterruptibly(fd_);
  fd_ = -1;
  owned_ = false;
  return error;
}

int OpenInterruptibly(const char* path, int flags, unsigned mode) {
  int fd;
  int error;
  do {
    BeginBlockingCall();
    fd = open(path, flags, static_cast<mode_t>(mode));
    error = errno;
    EndBlockingCall();
  } while (fd < 0 && error == EINTR);
  errno = error;
  return fd;
}

// pread leaves the descriptor's own position alone. The result may be less than `count`, and
// `*error` is set only when it is negative.
int64_t PositionedFile::ReadAt(uint64_t offset, void* into, size_t count,
                               int* error) const {
  const ssize_t got = pread(fd, into, count, static_cast<off_t>(offset));
  if (got < 0) *error = errno;
  return got;
}

void ReadPath(const LongText& name, char (&path)[kPathCapacity]) {
  if (!SystemPath(name, path)) std::strcpy(path, "/dev/tty");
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
  // A FIFO or device stays open in `kept`, since opening it a second time could wait or lose
  // input; a regular file is closed and can be opened again by name.
  if (readable && !S_ISREG(status.st_mode)) {
    probe.found = true;
    probe.identity = IdentityFrom(status);
    probe.kept = FileDescriptor(fd, true);
    return probe;
  }
  if (CloseInterruptibly(fd) != 0 || !readable) return probe;
  probe.found = true;
  probe.identity = IdentityFrom(status);
  return probe;
}

// Keeps files opened later from landing on 0, 1 or 2, where they would receive the run's messages.
// open returns the lowest free number: with only 1 closed it yields 1 itself, and no dup2 is
// needed.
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

}  // namespace tarvinex
