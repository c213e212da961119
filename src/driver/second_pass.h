#ifndef TARVINEX_DRIVER_SECOND_PASS_H_
#define TARVINEX_DRIVER_SECOND_PASS_H_

#include <cstdint>

#include "filetree/file_tree.h"
#include "listing/list_line.h"
#include "listing/long_line.h"
#include "platform/text_file.h"

namespace tarvinex {

// The lines a pass passes over: empty ones and comments.
inline bool IsSkipped(const ListLine& line) {
  return line.length == 0 || line.chars[0] == ';';
}
inline bool IsSkipped(LongBytes line) { return line.empty() || line[0] == ';'; }

// A list this short is matched on one thread: a piece smaller than this
// costs more to hand out than it saves.
constexpr uint64_t kSmallestPiece = uint64_t{256} << 10;

// Matches every line of the second list, open for reading in `list` and
// read to its end, against `tree`, marking what it finds, and writes each
// line it does not find, with a line end, to `new_report` in list order.
// `pass` is the pass's state on the main thread. A regular file of at least
// two kSmallestPiece pieces is cut into pieces at line starts and matched on
// up to `threads` helper threads, the main thread writing the report in
// order and making every check of a line read where one thread would; the
// result, the report and the order of the counted file operations are
// those of one thread. Anything else, or when no thread or memory can be
// had, is matched line by line on this thread.
template <class Format>
void MatchSecondList(TextFile* list, BasicFileTree<Format>* tree,
                     BasicListPass<Format>* pass, TextFile* new_report,
                     int threads);

// The first line start at or after `at` in the bytes of `fd` below `limit`,
// or `limit` when there is none: a line starts after a CR that no LF follows
// and after a CR LF, and, where `lone_line_feed_ends` is set, after any LF.
// A failed read gives `limit` with the system error in `*error`.
uint64_t LineStartFrom(int fd, uint64_t at, uint64_t limit,
                       bool lone_line_feed_ends, int* error);

// The offset of the first Ctrl-Z in the first `size` bytes of `fd`, read on
// up to `threads` helper threads, or `size` when there is none or a read
// fails (the pass meets that failure where it reads).
uint64_t TextEnd(int fd, uint64_t size, int threads);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_SECOND_PASS_H_
