#ifndef TARVINEX_DRIVER_PIECE_PIPELINE_H_
#define TARVINEX_DRIVER_PIECE_PIPELINE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "listing/list_format.h"
#include "platform/list_reader.h"
#include "platform/run_exit.h"
#include "platform/worker_threads.h"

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

// Pieces of a list that helper threads work on in order and the main
// thread takes up in order: at most `slot_count` of them are under way or
// waiting for the main thread, each in the slot of its number modulo that
// count. `Slot` is what a helper leaves for the main thread.
template <class Slot>
struct PiecePipeline {
  uint64_t piece_count = 0;
  int slot_count = 0;  // at most 2 * kMostThreads
  Slot slots[2 * kMostThreads];

  std::mutex lock;
  std::condition_variable piece_done;  // the main thread waits on it
  std::condition_variable slot_free;   // the helpers wait on it
  bool done[2 * kMostThreads] = {};
  uint64_t next_piece = 0;  // the first piece no helper has taken
  uint64_t taken_up = 0;    // the pieces the main thread is done with
  bool finished = false;

  // A helper's next piece, once its slot is free; false when none is left.
  bool TakePiece(uint64_t* piece) {
    std::unique_lock<std::mutex> hold(lock);
    slot_free.wait(hold, [this] {
      return finished || next_piece >= piece_count ||
             next_piece < taken_up + static_cast<uint64_t>(slot_count);
    });
    if (finished || next_piece >= piece_count) return false;
    *piece = next_piece++;
    return true;
  }

  int SlotIndex(uint64_t piece) const {
    return static_cast<int>(piece % static_cast<uint64_t>(slot_count));
  }
  Slot* SlotOf(uint64_t piece) { return &slots[SlotIndex(piece)]; }

  // A helper has left its outcome in the piece's slot.
  void PieceDone(uint64_t piece) {
    {
      std::lock_guard<std::mutex> hold(lock);
      done[SlotIndex(piece)] = true;
    }
    piece_done.notify_one();
  }

  // The main thread's wait for a piece; a Ctrl-C meanwhile ends the run at
  // once.
  Slot* WaitFor(uint64_t piece) {
    std::unique_lock<std::mutex> hold(lock);
    if (!done[SlotIndex(piece)]) {
      BeginBlockingCall();
      piece_done.wait(hold, [this, piece] { return done[SlotIndex(piece)]; });
      EndBlockingCall();
    }
    return SlotOf(piece);
  }

  // The main thread is done with the piece: its slot is free again.
  void TakenUp(uint64_t piece) {
    {
      std::lock_guard<std::mutex> hold(lock);
      done[SlotIndex(piece)] = false;
      taken_up = piece + 1;
    }
    slot_free.notify_all();
  }

  // No helper takes another piece.
  void Finish() {
    {
      std::lock_guard<std::mutex> hold(lock);
      finished = true;
    }
    slot_free.notify_all();
  }
};

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_PIECE_PIPELINE_H_
