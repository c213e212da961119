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

// The first line start at or after `at` in the bytes of `file` below `limit`,
// or `limit` when there is none: a line starts after a CR that no LF follows
// and after a CR LF, and, where `lone_line_feed_ends` is set, after any LF.
// A failed read gives `limit` with the system error in `*error`.
uint64_t LineStartFrom(PositionedFile file, uint64_t at, uint64_t limit,
                       bool lone_line_feed_ends, int* error);

// The offset of the first Ctrl-Z in the first `size` bytes of `file`, read on
// up to `threads` helper threads, or `size` when there is none or a read
// fails (the pass meets that failure where it reads).
uint64_t TextEnd(PositionedFile file, uint64_t size, int threads);

// The line reads of a piece read by `reader` in `format` that one thread
// makes too; `last` tells that the piece reaches the end of the text.
inline uint64_t ReadsOfPiece(const ListFormat& format,
                             const StretchReader& reader, bool last) {
  if (last || reader.deferred_error() != 0) return reader.deferred_reads();
  return reader.deferred_reads() - format.reads_past_piece;
}

// Pieces of a list that helper threads work on in order and the main
// thread takes up in order: at most `slot_count` of them are under way or
// waiting for the main thread, each in the slot of its number modulo that
// count. `Slot` is what a helper leaves for the main thread.
template <class Slot>
struct PiecePipeline {
  int piece_count = 0;
  int slot_count = 0;  // at most 2 * kMostThreads
  Slot slots[2 * kMostThreads];

  std::mutex lock;
  std::condition_variable piece_done;  // the main thread waits on it
  std::condition_variable slot_free;   // the helpers wait on it
  bool done[2 * kMostThreads] = {};
  int next_piece = 0;  // the first piece no helper has taken
  int taken_up = 0;    // the pieces the main thread is done with
  bool finished = false;

  // A helper's next piece, once its slot is free; false when none is left.
  bool TakePiece(int* piece) {
    std::unique_lock<std::mutex> hold(lock);
    slot_free.wait(hold, [this] {
      return finished || next_piece >= piece_count ||
             next_piece < taken_up + slot_count;
    });
    if (finished || next_piece >= piece_count) return false;
    *piece = next_piece++;
    return true;
  }

  Slot* SlotOf(int piece) { return &slots[piece % slot_count]; }

  // A helper has left its outcome in the piece's slot.
  void PieceDone(int piece) {
    {
      std::lock_guard<std::mutex> hold(lock);
      done[piece % slot_count] = true;
    }
    piece_done.notify_one();
  }

  // The main thread's wait for a piece; a Ctrl-C meanwhile ends the run at
  // once.
  Slot* WaitFor(int piece) {
    std::unique_lock<std::mutex> hold(lock);
    if (!done[piece % slot_count]) {
      BeginBlockingCall();
      piece_done.wait(hold, [this, piece] { return done[piece % slot_count]; });
      EndBlockingCall();
    }
    return SlotOf(piece);
  }

  // The main thread is done with the piece: its slot is free again.
  void TakenUp(int piece) {
    {
      std::lock_guard<std::mutex> hold(lock);
      done[piece % slot_count] = false;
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
