#ifndef TARVINEX_PLATFORM_CONSOLE_DEVICE_H_
#define TARVINEX_PLATFORM_CONSOLE_DEVICE_H_

namespace tarvinex {

// Where console lines go: the controlling terminal when it can be opened
// for writing, otherwise standard error when that is open for writing,
// otherwise nowhere. Chosen on first use; the console writer (console.h) and
// the run's last words (run_exit.h) both write to it.

// The console's descriptor, choosing it if needed; -1 when console lines are
// dropped.
int ConsoleDescriptor();

// The console's descriptor as a signal handler may read it: -1 while none
// has been chosen or lines are dropped.
int ConsoleDescriptorForSignals();

// True when the console is a terminal.
bool ConsoleIsTerminal();

// What MoveConsoleOn returns when a failed write stays failed.
constexpr int kNotMovedOn = -2;

// Called when a write to `fd` failed with `error`. When the console's
// terminal has gone away (EIO or ENXIO), the console goes on to standard
// error, and when that goes away too (or is not open for writing), console
// lines are dropped. For the console itself (`console` set) returns the
// descriptor it writes to now, -1 when its lines are dropped; for a report
// written to the terminal ("CON") returns where the console went, or
// kNotMovedOn when that is nowhere: such a report is never dropped. Returns
// kNotMovedOn for every other failure.
int MoveConsoleOn(int fd, int error, bool console);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_CONSOLE_DEVICE_H_
