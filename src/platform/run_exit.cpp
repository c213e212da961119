#include "platform/run_exit.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace tarvinex {

namespace {

volatile sig_atomic_t break_noted = 0;
bool messages_off_standard_output = false;

void NoteBreak(int) { break_noted = 1; }

// Writes all of `text` to `fd`, giving up on the first failure: these lines
// are the run's last words and have nowhere else to go.
void WriteLastWords(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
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
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = NoteBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void CheckBreak() {
  if (!break_noted) return;
  WriteLastWords(ConsoleDescriptor(), "^C\r\n", 4);
  EndRun(255);
}

void EndRun(int code) { _exit(code); }

void KeepMessagesOffStandardOutput() { messages_off_standard_output = true; }

void RunTimeError(int number, Operation operation, uint16_t tag) {
  char message[64];
  int length = std::snprintf(
      message, sizeof(message), "Runtime error %03d at %04X:%04X.\r\n", number,
      static_cast<unsigned>(operation), static_cast<unsigned>(tag));
  int fd = messages_off_standard_output ? ConsoleDescriptor() : STDOUT_FILENO;
  WriteLastWords(fd, message, static_cast<size_t>(length));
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
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    default:
      return kGeneralFailure;
  }
}

}  // namespace tarvinex
