#include "platform/stack_room.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstring>

#include "platform/run_exit.h"

extern char** environ;

namespace tarvinex {

size_t StackRoomLeft() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  char here = 0;
  const auto frame = reinterpret_cast<uintptr_t>(&here);
  // The system puts the arguments and the environment at the top of the
  // stack, the program's name above them: a page covers that name and
  // the alignment.
  uintptr_t top = frame;
  for (char** variable = environ; variable != nullptr && *variable != nullptr;
       ++variable) {
    const uintptr_t end =
        reinterpret_cast<uintptr_t>(*variable) + std::strlen(*variable) + 1;
    if (end > top) top = end;
  }
  const uint64_t used = top - frame + 4096;
  return limit.rlim_cur > used ? static_cast<size_t>(limit.rlim_cur - used) : 0;
}

void CheckStackRoom() {
  if (StackRoomLeft() < kMainStackNeed) {
    RunTimeError(kStackOverflow, Operation{0}, 0);
  }
}

}  // namespace tarvinex
