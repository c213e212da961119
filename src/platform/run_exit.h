#ifndef TARVINEX_PLATFORM_RUN_EXIT_H_
#define TARVINEX_PLATFORM_RUN_EXIT_H_

#include <cstdint>

namespace tarvinex {

// The operation that failed: the first four hexadecimal digits of the
// location in "Runtime error NNN at OOOO:TTTT.". The last four are the tag of
// the file involved (kConsoleTag for the console, 0 for no file).
enum Operation : uint16_t {
  kOpenOperation = 1,
  kCreateOperation = 2,
  kReadOperation = 3,
  kWriteOperation = 4,
  kCloseOperation = 5,
  kConsoleOperation = 6,
  kAllocateOperation = 7,
};

// Run-time error numbers the rest of the program relies on.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kDiskFull = 101;
constexpr int kWriteProtected = 150;
constexpr int kGeneralFailure = 162;
constexpr int kOutOfNodeMemory = 203;

// Notes SIGINT from now on, and makes a write to a closed pipe fail with
// EPIPE instead of killing the process.
void EnableBreakChecking();

// Ends the run with "^C" on the console and exit code 255 when SIGINT has
// been noted; returns otherwise. Called before every console write and file
// operation.
void CheckBreak();

// Ends the process with `code`; open reports are not flushed.
[[noreturn]] void EndRun(int code);

// Writes "Runtime error NNN at OOOO:TTTT." and a line end to standard output
// and ends the run with exit code `number`.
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
