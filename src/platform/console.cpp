/*
 * One static writer serves every caller; its flag is set before opening, so the open is never
 * repeated.
 */
#include "platform/console.h"

namespace tarvinex {

namespace {

ReportWriter console;
bool console_open = false;

}  // namespace

ReportWriter* Console() {
  if (!console_open) {
    console_open = true;
    console.OpenOnConsole();
  }
  return &console;
}

void ClearConsole() {
  if (ConsoleIsTerminal()) WriteText(Console(), "\x1b[H\x1b[2J");
}

}  // namespace tarvinex
