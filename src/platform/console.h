#ifndef TARVINEX_PLATFORM_CONSOLE_H_
#define TARVINEX_PLATFORM_CONSOLE_H_

#include "platform/console_device.h"
#include "platform/report_writer.h"

namespace tarvinex {

// Returns the console's writer, opened on first use on the console's
// descriptor (console_device.h): console lines bypass standard output.
// Every write is passed on at once; when the console goes nowhere, its
// lines are dropped.
ReportWriter* Console();

// Clears the screen (ESC[H ESC[2J) when the console is a terminal.
void ClearConsole();

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_CONSOLE_H_
