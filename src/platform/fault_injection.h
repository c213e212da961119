#ifndef TARVINEX_PLATFORM_FAULT_INJECTION_H_
#define TARVINEX_PLATFORM_FAULT_INJECTION_H_

#include <cstdint>

#include "platform/file_operation.h"

// Hooks through which a test build (TARVINEX_FAULT_INJECTION) makes a chosen
// file operation or node allocation fail. In the normal build they are
// inline no-ops that the compiler removes.
//
// The test build reads four environment variables on first use:
//   TARVINEX_FAIL_OPERATION=N   the Nth file operation (from 1) fails
//   TARVINEX_FAIL_ALLOCATION=N  the Nth node allocation (from 1) fails
//   TARVINEX_FAULT_TRACE=PATH   every counted event is appended to PATH as
//                               one line "OPERATION TAG", both in decimal
//   TARVINEX_MEMORY_FIGURE=N    the run's memory starts from a figure of N
//                               bytes, whatever the system leaves, so that
//                               where memory runs out depends on nothing
//                               but the lists
// A failing operation gets the system error of its kind: EACCES for an open,
// EROFS for a create, EIO for a read or a close, ENOSPC for a write.

namespace tarvinex {

#ifdef TARVINEX_FAULT_INJECTION

// Counts one file operation on the file tagged `tag`; returns the system
// error it is to fail with, or 0 to let it run.
int InjectedFileError(Operation operation, uint16_t tag);

// Counts one node allocation; true when it is to fail.
bool InjectedAllocationFailure();

// Returns the starting memory figure that the environment sets, or -1.
int64_t InjectedMemoryFigure();

// Writes the traced events still pending; every end of the run does, a
// signal that kills it aside, so that the trace is whole.
void FlushFaultTrace();

#else

inline int InjectedFileError(Operation, uint16_t) { return 0; }
inline bool InjectedAllocationFailure() { return false; }
inline int64_t InjectedMemoryFigure() { return -1; }
inline void FlushFaultTrace() {}

#endif

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_FAULT_INJECTION_H_
