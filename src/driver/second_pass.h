#ifndef TARVINEX_DRIVER_SECOND_PASS_H_
#define TARVINEX_DRIVER_SECOND_PASS_H_

#include <cstdint>

#include "filetree/file_tree.h"
#include "platform/list_reader.h"
#include "platform/report_writer.h"

namespace tarvinex {

// A list this short is matched on one thread: a piece smaller than this
// costs more to hand out than it saves.
constexpr uint64_t kSmallestPiece = uint64_t{256} << 10;

// Matches every line of the second list, open for reading in `list` and
// read to its end, against `tree`, marking what it finds, and writes each
// line it does not find, with the format's line end, to `new_report` in
// list order. `pass` is the pass's state on the main thread, its format the
// list's. A regular file of at least
// two kSmallestPiece pieces is cut into pieces at line starts and matched on
// `threads` - 1 helper threads, the main thread writing the report in
// order and making every check of a line read where one thread would; the
// result, the report and the order of the counted file operations are
// those of one thread. Anything else, or when no thread or memory can be
// had, is matched line by line on this thread.
void MatchSecondList(ListReader* list, FileTree* tree, ListPass* pass,
                     ReportWriter* new_report, int threads);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_SECOND_PASS_H_
