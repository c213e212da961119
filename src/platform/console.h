#ifndef TARVINEX_PLATFORM_CONSOLE_H_
#define TARVINEX_PLATFORM_CONSOLE_H_

#include "platform/text_file.h"

namespace tarvinex {

// Returns the console, opened on first use: the controlling terminal when it
// can be opened for writing, otherwise standard error when that is open for
// writing, otherwise nowhere (console lines are dropped). Every write is
// passed on at once.
TextFile* Console();

// File descriptor of the console, opening it if needed; -1 when console
// lines are dropped.
int ConsoleDescriptor();

// The console's descriptor as a signal handler may read it: -1 while the
// console is not open or lines are dropped.
int ConsoleDescriptorForSignals();

// True when the console is a terminal.
bool ConsoleIsTerminal();

// Clears the screen (ESC[H ESC[2J) when the console is a terminal.
void ClearConsole();

// Called when a write of `file` failed with `error`. When the console's
// terminal has gone away (EIO or ENXIO), the console goes on to standard
// error, and when that goes away too (or is not open for writing), console
// lines are dropped; a report written to the terminal ("CON") follows the
// console to standard error but is never dropped. Returns true when `file`
// was moved on: the write is then to be made again, or, when `file` now
// discards, given up. Returns false for every other failure.
bool MoveConsoleOn(TextFile* file, int error);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_CONSOLE_H_
