#include "platform/run_exit.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/console_device.h"
#include "platform/fault_injection.h"

namespace tarvinex {

namespace {

// The break flag and the blocking-call count.
//
// Thread safety: SIGINT is handled on the main thread (helpers start with
// every signal blocked, worker_threads.h), between any two of its
// instructions, while any thread may be inside a blocking-call bracket. Both
// values are lock-free atomics, which a signal handler may touch, and every
// access to them is sequentially consistent.
//
// A break must not fall between a thread's last check and a call that may
// wait for ever. BeginBlockingCall raises the count, then reads the flag;
// NoteBreak sets the flag, then reads the count. The four accesses fall in
// one total order in which one of the two stores comes first, so at least
// one side reads the other's store: the handler sees the count raised and
// ends the run at once, from within the call, or BeginBlockingCall sees the
// flag and ends the run before the call (if both do, the first to end it
// wins; the end is the same). On the main thread the same holds in program
// order, the handler running between two of its steps. A break outside
// every bracket only sets the flag and is met at the next CheckBreak, which
// every console write and file operation makes; EndBlockingCall only lowers
// the count, so a break after it is such a break.
std::atomic<int> break_noted{0};
// How many threads are in a system call, or a wait, that may wait on the
// world outside the run.
std::atomic<int> in_blocking_call{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler touches them");

// A plain bool: the main thread sets it before any helper starts (starting
// a thread orders what was written before it), and the signal handler never
// reads it.
bool messages_off_standard_output = false;

// Writes all of `text` to `fd`, giving up on the first failure: these lines
// are the run's last words and have nowhere else to go. A break also makes
// it give up, so that a reader that never drains cannot hold the end of the
// run. Returns true when everything was written.
bool WriteLastWords(int fd, const char* text, size_t length) {
  if (fd < 0) return false;
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR && !break_noted) continue;
    if (written <= 0) return false;
    text += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Runs in the signal handler, so it uses only async-signal-safe calls.
// The handler does not defer itself (SA_NODEFER): a second break while the
// first one's "^C" waits on a stuck console ends the run without it.
void NoteBreak(int) {
  const int saved_errno = errno;
  if (break_noted) _exit(255);
  break_noted = 1;
  if (in_blocking_call) {
    WriteLastWords(ConsoleDescriptorForSignals(), "^C\r\n", 4);
    _exit(255);
  }
  errno = saved_errno;
}

// True when the directory that would hold `path` exists.
bool ParentDirectoryExists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return true;  // the current directory
  char parent[256];
  size_t length = static_cast<size_t>(slash - path);
  if (length == 0) return true;  // the root
  if (length >= sizeof(parent)) length = sizeof(parent) - 1;
  std::memcpy(parent, path, length);
  parent[length] = '\0';
  struct stat status;
  return stat(parent, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void EnableBreakChecking() {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  // A shell starts a background job with SIGINT ignored so that a Ctrl-C
  // meant for the foreground does not reach it; that choice is kept.
  struct sigaction previous;
  if (sigaction(SIGINT, nullptr, &previous) == 0 &&
      previous.sa_handler == SIG_IGN) {
    return;
  }
  // No SA_RESTART: a call blocked on a FIFO, a pipe or a terminal returns
  // EINTR, and the break is checked before it is tried again.
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = NoteBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  sigaction(SIGINT, &action, nullptr);
}

void CheckBreak() {
  if (!break_noted) return;
  WriteLastWords(ConsoleDescriptor(), "^C\r\n", 4);
  EndRun(255);
}

void BeginBlockingCall() {
  in_blocking_call.fetch_add(1);
  // A break noted before the count went up has not ended the run yet.
  if (break_noted) {
    in_blocking_call.fetch_sub(1);
    CheckBreak();
  }
}

void EndBlockingCall() { in_blocking_call.fetch_sub(1); }

void EndRun(int code) {
  FlushFaultTrace();
  _exit(code);
}

void KeepMessagesOffStandardOutput() { messages_off_standard_output = true; }

void RunTimeError(int number, Operation operation, uint16_t tag) {
  CheckBreak();
  char message[64];
  int length = std::snprintf(
      message, sizeof(message), "Runtime error %03d at %04X:%04X.\r\n", number,
      static_cast<unsigned>(operation), static_cast<unsigned>(tag));
  int fd = messages_off_standard_output ? ConsoleDescriptor() : STDOUT_FILENO;
  // A break that cuts the message short wins: the failure never got out.
  if (!WriteLastWords(fd, message, static_cast<size_t>(length))) {
    CheckBreak();
  }
  EndRun(number);
}

int ErrorNumberFor(int error, const char* path) {
  switch (error) {
    case ENOENT:
      return ParentDirectoryExists(path) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // past the file size limit (SIGXFSZ is ignored)
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    default:
      return kGeneralFailure;
  }
}

}  // namespace tarvinex
