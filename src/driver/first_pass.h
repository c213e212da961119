#ifndef TARVINEX_DRIVER_FIRST_PASS_H_
#define TARVINEX_DRIVER_FIRST_PASS_H_

#include "filetree/file_tree.h"
#include "listing/line_reading.h"
#include "listing/list_format.h"
#include "platform/list_reader.h"
#include "platform/memory_budget.h"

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

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_FIRST_PASS_H_
