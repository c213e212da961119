#ifndef TARVINEX_PLATFORM_CONSOLE_H_
#define TARVINEX_PLATFORM_CONSOLE_H_

#include "platform/text_file.h"

namespace tarvinex {

// Returns the console, opened on first use: the controlling terminal when it
// can be opened for writing, otherwise standard error. Every write is passed
// on at once.
TextFile* Console();

// File descriptor of the console, opening it if needed.
int ConsoleDescriptor();

// True when the console is a terminal.
bool ConsoleIsTerminal();

// Clears the screen (ESC[H ESC[2J) when the console is a terminal.
void ClearConsole();

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_CONSOLE_H_
