#ifndef TARVINEX_DRIVER_FIRST_LIST_BOUND_H_
#define TARVINEX_DRIVER_FIRST_LIST_BOUND_H_

#include <cstdint>

#include "listing/list_format.h"
#include "platform/list_reader.h"
#include "platform/memory_budget.h"

namespace tarvinex {

// What a scan of a list's bytes counts: every byte that may end a line (CR
// and LF alike), every directory separator of its format, and all bytes;
// and, over a sample at the head of each fixed block of the list, the whole
// lines and the directory runs among them (lines whose part up to the last
// separator differs from the line before's).
struct ListShape {
  uint64_t line_ends = 0;
  uint64_t separators = 0;
  uint64_t bytes = 0;
  uint64_t sampled_lines = 0;
  uint64_t directory_runs = 0;
  uint64_t sampled_bytes = 0;  // the samples' bytes
};

// Scans the bytes of `file` in [begin, size) on this thread and up to
// `threads` - 1 helpers, `separator` as the separator, and sets `*shape`:
// its line ends, separators and bytes, and the sampled lines, directory
// runs and bytes of the sample at the head of each block (a few percent of
// the list, enough to tell large directories), read once for both. The
// reads are the helpers' own, neither checked nor counted as the list's.
// Returns false when a read fails or the memory for the readers cannot be
// had.
bool ScanList(PositionedFile file, uint64_t begin, uint64_t size,
              unsigned char separator, int threads, ListShape* shape);

// The most lines that a list of `shape` holds, and so the most entries.
inline uint64_t MostLines(const ListShape& shape) {
  return shape.line_ends + 1;
}

// The lines that a list of `shape` likely holds, as its samples tell, at
// most MostLines: for memory to fault in ahead of the load, never a bound.
uint64_t LikelyLines(const ListShape& shape);

// The most that loading a list of `shape`, line by line, in bulk or by
// directory runs, can take from the free-memory figure: an index node for
// each line, a directory node and its share of a chain's index for each
// separator and each line, the bytes of all its names, what the checks
// before each line ask to be left, the chunks' headers and lost tails, and
// the larger of the bulk load's room (bulk_load.h), which lies outside the
// figure but in the same memory, and what the load by runs adds (a second
// index node and copy of the name a line, a chunk for each arena).
uint64_t MostLoadTakes(const ListShape& shape);

// True when the sampled lines of `shape` lie in directory runs long enough
// that loading them in bulk pays for its room.
bool LargeDirectories(const ListShape& shape);

// False when `budget` cannot cover the load of `bytes` bytes of list
// whatever they hold, so that a list far too large is not even scanned.
bool LoadMayBeCovered(uint64_t bytes, const MemoryBudget& budget);

// True when `budget` covers MostLoadTakes(`shape`) with the loader's
// reserve to spare: then no out-of-memory stop can come while the list
// loads, whatever the order or shape of its insertions.
bool LoadIsCovered(const ListShape& shape, const MemoryBudget& budget);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_FIRST_LIST_BOUND_H_
