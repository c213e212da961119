#ifndef TARVINEX_PLATFORM_RUN_EXIT_H_
#define TARVINEX_PLATFORM_RUN_EXIT_H_

#include <cstdint>

#include "platform/file_operation.h"

namespace tarvinex {

// Sets up the run's signals; the first thing a run does. SIGINT is noted
// from then on (unless it was ignored when the program started, as for a
// job run in the background) and interrupts a blocked system call instead
// of restarting it. SIGPIPE and SIGXFSZ are ignored, so that a write to a
// closed pipe fails with EPIPE and one past the file size limit with EFBIG.
void EnableBreakChecking();

// Ends the run with "^C" on the console and exit code 255 when SIGINT has
// been noted; returns otherwise. Called before every console write and file
// operation, and again whenever a system call was interrupted.
void CheckBreak();

// Bracket a system call that may wait on something outside the run (a
// FIFO, a pipe, a terminal). BeginBlockingCall checks the break first; a
// break that comes after it, until EndBlockingCall, ends the run at once
// from within the call, so that none is lost between the check and the
// call; while any thread is within such a bracket, a break ends the run at
// once. Neither touches errno.
void BeginBlockingCall();
void EndBlockingCall();

// Ends the process with `code`; open reports are not flushed.
[[noreturn]] void EndRun(int code);

// Writes "Runtime error NNN at OOOO:TTTT." and a line end to standard output
// and ends the run with exit code `number`. A break noted by then ends the
// run as a break instead: the failure may be its consequence (a reader in
// the same process group that died of the same Ctrl-C).
[[noreturn]] void RunTimeError(int number, Operation operation, uint16_t tag);

// Sends the run-time failure message to the console from now on: for a
// standard output that is one of the lists, which the message would
// overwrite or lengthen.
void KeepMessagesOffStandardOutput();

// Maps the system error `error` of an operation on the file named `path`
// (a NUL-terminated name as handed to the system) to its run-time error
// number.
int ErrorNumberFor(int error, const char* path);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_RUN_EXIT_H_
