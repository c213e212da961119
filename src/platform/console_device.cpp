#include "platform/console_device.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tarvinex {

namespace {

bool chosen = false;
bool is_terminal = false;
int console_fd = -1;
// The controlling terminal as opened for the console, or -1. It stays open
// after the terminal has gone, so that its number is never given to another
// file of the run while a "CON" report may still hold it.
int terminal_fd = -1;
// Standard error was open for writing when the console was chosen.
bool error_writable = false;
volatile sig_atomic_t signal_fd = -1;

bool IsOpenForWriting(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

// True for the errors of a terminal that hung up or is no longer there.
bool TerminalGone(int error) { return error == EIO || error == ENXIO; }

// Points the console at `fd`; -1 drops its lines from now on.
void UseDescriptor(int fd) {
  console_fd = fd;
  is_terminal = fd >= 0 && isatty(fd) == 1;
  signal_fd = fd;
}

void Choose() {
  if (chosen) return;
  chosen = true;
  // Console lines bypass standard output, so that redirecting it captures
  // only a report sent there; without a terminal they go to standard error.
  // Standard error closed at start holds a read-only /dev/null by now
  // (ReserveStandardDescriptors), and a run started so (a cron line with
  // 2>&-) drops its console lines rather than fail on the first.
  terminal_fd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  error_writable = IsOpenForWriting(STDERR_FILENO);
  UseDescriptor(terminal_fd >= 0 ? terminal_fd
                : error_writable ? STDERR_FILENO
                                 : -1);
}

}  // namespace

int ConsoleDescriptor() {
  Choose();
  return console_fd;
}

int ConsoleDescriptorForSignals() { return signal_fd; }

bool ConsoleIsTerminal() {
  Choose();
  return is_terminal;
}

int MoveConsoleOn(int fd, int error, bool console) {
  if (!chosen || !TerminalGone(error) || fd < 0) return kNotMovedOn;
  const bool on_terminal = fd == terminal_fd;
  const bool on_error = fd == STDERR_FILENO && console_fd == fd;
  if (!on_terminal && !on_error) return kNotMovedOn;
  if (console_fd == fd) {
    UseDescriptor(on_terminal && error_writable ? STDERR_FILENO : -1);
  }
  if (console) return console_fd;
  // A report: it goes where the console went, unless that is nowhere.
  if (console_fd < 0 || console_fd == fd) return kNotMovedOn;
  return console_fd;
}

}  // namespace tarvinex
