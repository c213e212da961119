/*
 * Asks the kernel for eight random bytes and falls back to mixing clock and process number unless
 * all eight come at once.
 */
#include "platform/run_seed.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace tarvinex {

uint64_t RunSeed() {
  uint64_t seed = 0;
  // GRND_NONBLOCK makes the call fail rather than wait while the system's random source is not
  // ready.
  if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) ==
      static_cast<ssize_t>(sizeof(seed))) {
    return seed;
  }
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  seed = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^
         static_cast<uint64_t>(now.tv_nsec) ^
         static_cast<uint64_t>(getpid()) << 40;
  return seed;
}

}  // namespace tarvinex
