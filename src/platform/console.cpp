#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tarvinex {

namespace {

TextFile console;
bool console_open = false;
bool console_is_terminal = false;
// The controlling terminal as opened for the console, or -1. It stays open
// after the terminal has gone, so that its number is never given to another
// file of the run while a "CON" report may still hold it.
int terminal_fd = -1;
// Standard error was open for writing when the console was opened.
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
  console.fd = fd;
  console.discards = fd < 0;
  console_is_terminal = fd >= 0 && isatty(fd) == 1;
  signal_fd = fd;
}

void OpenConsole() {
  if (console_open) return;
  console_open = true;
  // Console lines bypass standard output, so that redirecting it captures
  // only a report sent there; without a terminal they go to standard error.
  // Standard error closed at start holds a read-only /dev/null by now
  // (ReserveStandardDescriptors), and a run started so (a cron line with
  // 2>&-) drops its console lines rather than fail on the first.
  terminal_fd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  error_writable = IsOpenForWriting(STDERR_FILENO);
  console.name = MakeText<255>("CON");
  console.tag = kConsoleTag;
  console.state = TextFile::State::kWriting;
  console.owns_fd = false;
  console.pass_on_each = true;
  UseDescriptor(terminal_fd >= 0 ? terminal_fd
                : error_writable ? STDERR_FILENO
                                 : -1);
}

}  // namespace

TextFile* Console() {
  OpenConsole();
  return &console;
}

int ConsoleDescriptor() {
  OpenConsole();
  return console.fd;
}

int ConsoleDescriptorForSignals() { return signal_fd; }

bool ConsoleIsTerminal() {
  OpenConsole();
  return console_is_terminal;
}

void ClearConsole() {
  if (ConsoleIsTerminal()) WriteText(Console(), "\x1b[H\x1b[2J");
}

bool MoveConsoleOn(TextFile* file, int error) {
  if (!console_open || !TerminalGone(error) || file->fd < 0) return false;
  const bool on_terminal = file->fd == terminal_fd;
  const bool on_error = file->fd == STDERR_FILENO && console.fd == file->fd;
  if (!on_terminal && !on_error) return false;
  if (console.fd == file->fd) {
    UseDescriptor(on_terminal && error_writable ? STDERR_FILENO : -1);
  }
  if (file == &console) return true;
  // A report: it goes where the console went, unless that is nowhere.
  if (console.fd < 0 || console.fd == file->fd) return false;
  file->fd = console.fd;
  return true;
}

}  // namespace tarvinex
