#ifndef TARVINEX_DRIVER_FIRST_PASS_H_
#define TARVINEX_DRIVER_FIRST_PASS_H_

#include <atomic>
#include <cstdint>

#include "filetree/file_tree.h"
#include "listing/line_reading.h"
#include "listing/list_format.h"
#include "platform/arena.h"
#include "platform/list_reader.h"
#include "platform/memory_budget.h"
#include "platform/worker_threads.h"

namespace tarvinex {

// Made before each line is loaded, with the line's format and the budget
// of the tree's arena: ends the run when memory is short for the line.
using LoadCheck = void (*)(const ListFormat& format, LongBytes line,
                           const MemoryBudget& budget);

// Loads every line of the first list, open for reading in `list` in the
// format of `pass`, into `tree` as one thread does: a line read, then,
// unless it is skipped, `check` and its insertion, then the test for the
// end where the format has one. A regular file of more than one piece has
// its lines read and parsed ahead on up to `threads` - 1 helper threads
// while this thread makes every check, allocation and insertion in line
// order, so that the tree, the counted operations and where memory runs
// out are those of one thread. The helpers' memory is small enough for the
// reserve that the free-memory figure leaves (memory_budget.h).
void LoadFirstList(ListReader* list, FileTree* tree, ListPass* pass,
                   LoadCheck check, int threads);

// The arenas of a first list loaded by directory runs, one for each thread
// that reads pieces, each charging a budget of its own that never refuses:
// the run's budget is charged what they took as the main thread takes the
// pieces up. They hold index nodes and names of the tree, so they live as
// long as it does.
class RunArenas {
 public:
  RunArenas() = default;
  RunArenas(const RunArenas&) = delete;
  RunArenas& operator=(const RunArenas&) = delete;

  // An arena that no other thread has been handed; may be called by several
  // threads at once, at most kMostThreads times.
  Arena* Take() {
    return &memories_[taken_.fetch_add(1, std::memory_order_relaxed)].arena;
  }

  // The `i`-th arena, of kMostThreads, handed out or not.
  Arena* At(int i) { return &memories_[i].arena; }

 private:
  // On cache lines of its own: a helper's arena and budget change with
  // every node, and beside another helper's they went back and forth
  // between the caches (pass 1 of real 1M at 8 threads: 59 → 57 ms).
  struct alignas(128) Memory {
    MemoryBudget budget{INT64_MAX / 4};
    Arena arena{&budget, Arena::Counting::kByOwner};
  };
  Memory memories_[kMostThreads];
  std::atomic<int> taken_{0};
};

// The most memory that LoadFirstListByRuns maps beside the tree's arenas:
// its threads' readers and tables and its pieces' outputs. The bound that
// decides the load counts it (first_list_bound.h).
inline constexpr uint64_t kMostRunLoadRoom = uint64_t{28} << 20;

// LoadFirstList for a list whose whole load the free-memory figure is
// known to cover, so that no out-of-memory stop can come: the pieces are
// read on `threads` - 1 helpers, or on this thread alone for one thread,
// and each piece's reader makes of every run of lines with one directory
// an index of its own in an arena of `arenas`; this thread then finds or
// makes each run's directory in list order and gives it the run's entries
// (AddDirectoryEntries). The pieces and what each makes are the same at
// every thread count, and so are the counted operations and allocations.
// Lines that a reader could not take (its output full, a line too long, its
// arena refused by the system) are loaded as LoadFirstList loads them; so is
// a list of one piece or one that is not a regular file.
void LoadFirstListByRuns(ListReader* list, FileTree* tree, ListPass* pass,
                         LoadCheck check, int threads, RunArenas* arenas);

// LoadFirstListByRuns for a list of large directories, with `pass->bulk`
// set: each piece's reader gathers the entries of each stretch of lines
// with one directory, sorted by name with the first of each name kept and
// their long names kept in an arena of `arenas`; this thread then finds or
// makes each stretch's directory in list order and gathers its entries in
// the bulk load (AddSortedEntries), whose Build then merges them. The
// pieces, what each gathers and the counted operations are the same at
// every thread count. Lines that a reader could not take are loaded as
// LoadFirstList loads them, and so is a list of one piece or one that is
// not a regular file.
void LoadFirstListInBulk(ListReader* list, FileTree* tree, ListPass* pass,
                         LoadCheck check, int threads, RunArenas* arenas);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_FIRST_PASS_H_
