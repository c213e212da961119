#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarvinex {

namespace {

TextFile console;
bool console_open = false;
bool console_is_terminal = false;

void OpenConsole() {
  if (console_open) return;
  console_open = true;
  // Console lines bypass standard output, so that redirecting it captures
  // only a report sent there; without a terminal they go to standard error.
  int fd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fd = STDERR_FILENO;
  console.name = MakeText<255>("CON");
  console.tag = kConsoleTag;
  console.state = TextFile::State::kWriting;
  console.fd = fd;
  console.owns_fd = false;
  console.pass_on_each = true;
  console_is_terminal = isatty(fd) == 1;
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

bool ConsoleIsTerminal() {
  OpenConsole();
  return console_is_terminal;
}

void ClearConsole() {
  if (ConsoleIsTerminal()) WriteText(Console(), "\x1b[H\x1b[2J");
}

}  // namespace tarvinex
