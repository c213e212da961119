#ifndef TARVINEX_DRIVER_PIECE_PIPELINE_H_
#define TARVINEX_DRIVER_PIECE_PIPELINE_H_

#include <cstdint>

#include "listing/list_format.h"
#include "platform/list_reader.h"

namespace tarvinex {

// Where the text of a list ends, as one thread reads it: at its first
// Ctrl-Z, or at its length when the pass began. Both passes cut their
// pieces from [begin, end) and read them up to `read_end`.
struct ListText {
  uint64_t begin = 0;  // the first byte of the lines still to read
  uint64_t end = 0;    // the first Ctrl-Z, or the length
  // Past the Ctrl-Z, so that a reading meets it as one thread does; with
  // none, no bound, so that a list that grows while it is read is read on
  // to whatever end it then has, as one thread reads it.
  uint64_t read_end = 0;
};

// The text of the list open in `file` whose lines start at `begin` and
// which is `size` bytes long: its Ctrl-Z is sought in blocks taken in
// order by one helper thread per reader of `readers` (`count` of them,
// their buffers only used), while this thread waits in a blocking call so
// that a Ctrl-C ends the run at once. A failed read ends the search there:
// the pass meets that failure where it reads.
ListText FindListText(PositionedFile file, uint64_t begin, uint64_t size,
                      StretchReader* const* readers, int count);

// The first line start in [from, bound) of the bytes of `file`, or `bound`
// when there is none there or a read fails (its error in
// `reader->deferred_error()`); `bound` is at most the text's end. A line
// starts after a CR that no LF follows and after a CR LF, and, where
// `lone_line_feed_ends` is set, after any LF. Reads the bytes from
// `from` - 2 on through `reader`'s buffer, and no byte at or past `bound`.
uint64_t FirstLineStart(StretchReader* reader, PositionedFile file,
                        uint64_t from, uint64_t bound,
                        bool lone_line_feed_ends);

// The lines of a piece: those that start before `limit`, the piece's
// first one at the first line start of its stretch of the text. A line
// that starts at or past the text's end (a list that grew) is read on by
// the piece that reaches it, as no later piece has it. The one-thread
// reading has no limit.
struct PieceLimit {
  uint64_t limit = UINT64_MAX;
  uint64_t text_end = 0;

  bool Active() const { return limit != UINT64_MAX; }
  // True when the line that starts at `at` is a later piece's.
  bool Reached(uint64_t at) const { return at >= limit && at < text_end; }
};

// Where the next line that the reading of `input` with `splitter` gives
// starts: the LF of a CR LF is stepped over. A format
// whose reads take each line end whole keeps its splitter at rest, and its
// next line starts where the reading stands.
uint64_t NextLineStart(ListInput* input, LongLineSplitter* splitter);

// A list of `text` cut into pieces of `piece_size` bytes from its begin:
// piece k holds the lines that start in its stretch. Counts in 64 bits
// whatever the list's length.
struct PieceCut {
  ListText text;
  uint64_t piece_size = 1;
  uint64_t piece_count = 0;

  uint64_t StretchBegin(uint64_t piece) const {
    return text.begin + piece * piece_size;
  }
  uint64_t StretchEnd(uint64_t piece) const {
    return piece + 1 >= piece_count ? text.end : StretchBegin(piece + 1);
  }
  PieceLimit LimitOf(uint64_t piece) const {
    return PieceLimit{StretchEnd(piece), text.end};
  }
};

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_PIECE_PIPELINE_H_
