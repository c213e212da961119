#ifndef TARVINEX_PLATFORM_FILE_OPERATION_H_
#define TARVINEX_PLATFORM_FILE_OPERATION_H_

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

// Tag for the console in run-time error locations.
constexpr uint16_t kConsoleTag = 0xC0;

// Run-time error numbers the rest of the program relies on.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kDiskFull = 101;
constexpr int kWriteProtected = 150;
constexpr int kGeneralFailure = 162;
constexpr int kOutOfNodeMemory = 203;

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_FILE_OPERATION_H_
