#ifndef TARVINEX_PLATFORM_RUN_SEED_H_
#define TARVINEX_PLATFORM_RUN_SEED_H_

#include <cstdint>

namespace tarvinex {

// Returns a seed for the run's name hashes that a list cannot foresee: from
// the system's random source, or from the clock and the process number when
// that gives nothing. Results never depend on it, only the time a run takes.
uint64_t RunSeed();

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_RUN_SEED_H_
