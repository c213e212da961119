#ifndef TARVINEX_PLATFORM_STACK_ROOM_H_
#define TARVINEX_PLATFORM_STACK_ROOM_H_

#include <cstddef>

namespace tarvinex {

// The deepest the main thread's stack goes below the start of a run, with
// room to spare: the passes and the walk keep their buffers elsewhere, and
// nothing recurses with the input. Helper threads have stacks of their own
// (worker_threads.h), which the stack limit does not bound.
constexpr size_t kMainStackNeed = size_t{32} << 10;

// Run-time error number of a stack that runs out.
constexpr int kStackOverflow = 202;

// The bytes the stack limit (RLIMIT_STACK) still leaves the calling
// thread below its current frame, as far as the environment strings at
// the top of the stack tell what the process has used; SIZE_MAX without a
// limit.
size_t StackRoomLeft();

// Ends the run with run-time error 202 when the main thread, calling it
// first thing, has less than kMainStackNeed left: a run either fits its
// stack or ends cleanly at once, on any number of threads.
void CheckStackRoom();

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_STACK_ROOM_H_
