#ifndef TARVINEX_DRIVER_PIECE_RUNNER_H_
#define TARVINEX_DRIVER_PIECE_RUNNER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "driver/piece_pipeline.h"
#include "listing/line_reading.h"
#include "listing/list_format.h"
#include "platform/list_reader.h"
#include "platform/mapped_buffer.h"
#include "platform/worker_threads.h"

namespace tarvinex {

// A pass over a list in pieces. Helper threads read the pieces, in any
// order, and leave what the pass keeps of each line in the piece's output;
// the main thread takes the outputs up in list order and makes the checks of
// each line read, through ListReader::CatchUpReads, before it takes up what
// that line gave, so that the counted file operations and every end of the
// run fall as they do on one thread. A piece whose output has no room for a
// line, or whose line is longer than a helper's reader holds, stops there,
// and the main thread reads the rest of it itself.
//
// The pass is a type `Pass` that gives:
//   ThreadState: what a thread keeps while it reads a piece, beside its reader
//     (default-constructed in the runner's memory, one per thread);
//   kOutputRoom: the bytes of a piece's output;
//   PieceCut Cut(const ListText& text): how the text is cut (fewer than two
//     pieces leave the list to one thread);
//   void StartPiece(ThreadState*, uint64_t piece): before a thread reads the
//     lines of `piece`;
//   bool KeepLine(ThreadState*, LongBytes line, const LineReading&, uint64_t
//     reads, PieceOutput*): on a helper, a line that is not skipped, `reads`
//     being the piece's line reads up to and including its own: keeps what
//     the main thread needs of it; false, keeping nothing, when the output
//     has no room for it;
//   void TakeOutput(const PieceOutput&, ReadChecks*): on the main thread, a
//     piece's output in order, what each line gave after checks->UpTo(the
//     reads that KeepLine was handed);
//   void TakeLine(ThreadState*, LongBytes line, const LineReading&): on the
//     main thread, a line that it read itself, after the checks of its reads;
//   void SetGrowth(ListInput* reader): how the main thread's readers grow
//     for a line longer than they hold (a helper's never grows: it leaves
//     such a line to the main thread);
//   void TakeTooLong(ThreadState*, LongBytes read): on the main thread, a
//     line longer than its reader may grow for, after the checks of its
//     reads; `read` is what was read of it, and the reading ends there;
//   kMainThreadReads: true when the main thread, while its next piece is
//     under way, reads the pieces that no helper has taken yet, as a helper
//     does: for a pass bound by its helpers, not by the main thread's taking
//     up (flat 1M at 8 threads, with two slots more: the second pass 36 →
//     33 ms; real 1M's load by runs, bound by the main thread, 27 → 30 ms);
//   and, if it keeps lines back: void EndPiece(ThreadState*, PieceOutput*):
//     on a helper, once its piece's reading has ended for whatever reason:
//     leaves in the output what the lines it kept back give, in line order
//     after what it left before (it may keep back only lines whose output is
//     sure to fit).

// What a helper leaves for the main thread of its piece's lines, in memory
// of the runner's.
struct PieceOutput {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  size_t room = 0;

  // The next `count` bytes of the output, now taken; nil, with nothing
  // taken, when they do not fit.
  unsigned char* Extend(size_t count) {
    if (room - size < count) return nullptr;
    unsigned char* at = bytes + size;
    size += count;
    return at;
  }
};

// The checks of a piece's line reads, made on the main thread in order.
class ReadChecks {
 public:
  explicit ReadChecks(ListReader* list) : list_(list) {}

  // Makes the checks of the reads up to the `reads`-th of the piece.
  void UpTo(uint64_t reads) {
    list_->CatchUpReads(reads - checked_, 0);
    checked_ = reads;
  }
  // The same, then ends the run with the read's run-time error for the
  // `error` of a failed read.
  void Finish(uint64_t reads, int error) {
    list_->CatchUpReads(reads - checked_, error);
    checked_ = reads;
  }

 private:
  ListReader* list_;
  uint64_t checked_ = 0;
};

// Where a helper stopped, for want of output room or at a line longer than
// its reader holds: the start of that line, the line reads before it and
// the reading's state there.
struct PieceStop {
  bool stopped = false;
  uint64_t at = 0;
  uint64_t reads = 0;
  LongLineSplitter state;
};

// Reads the lines of `in` in `format` from where it stands, with `state`,
// until the text ends or the next line is a later piece's (`limit`). Each
// line that is not skipped is read into a LineReading and handed to
// `take(line, reading, reads)`, `reads` being the line reads made up to
// and including its own; when `take` returns false, or the line is longer
// than the reader may hold, the line is left to be read again, its start in
// `*stop`. A failed read ends the reading. Returns true when the text ended:
// a read found no line, or the test for the end after a line (where the
// format makes one) found it.
template <class Take>
bool ReadPieceLines(const ListFormat& format, ListInput* in, LineState* state,
                    const PieceLimit& limit, PieceStop* stop, Take&& take) {
  LongBytes line;
  LineReading reading;
  for (;;) {
    const uint64_t at = in->Position();
    const uint64_t reads = in->deferred_reads();
    const LongLineSplitter before = state->splitter;
    const bool read = format.read_line(in, state, &line);
    if (in->deferred_error() != 0) return false;
    if (!read) {
      if (!state->splitter.too_long) return true;
      // A line longer than the reader may hold is left as one that does not
      // fit.
      *stop = {true, at, reads, before};
      return false;
    }
    if (!IsSkipped(line)) {
      format.read_fields(line, state->readable, &reading);
      if (!take(line, reading, in->deferred_reads())) {
        *stop = {true, at, reads, before};
        return false;
      }
    }
    if (format.tests_end_after_line && AtEndOfFile(in)) return true;
    if (limit.Active() && limit.Reached(NextLineStart(in, &state->splitter))) {
      return false;
    }
  }
}

// Reads every line left in `list` on this thread, each read checked as it
// is made, and hands each line that is not skipped to the pass's TakeLine
// with `thread_state` (the pass's ThreadState, or whatever else its
// TakeLine takes).
template <class Pass, class ThreadState>
void ReadAllLines(Pass* pass, const ListFormat& format, ListReader* list,
                  ThreadState* thread_state) {
  LineState state;
  PieceStop too_long;
  ReadPieceLines(format, list, &state, PieceLimit(), &too_long,
                 [pass, thread_state](LongBytes line,
                                      const LineReading& reading, uint64_t) {
                   pass->TakeLine(thread_state, line, reading);
                   return true;
                 });
  if (too_long.stopped) {
    pass->TakeTooLong(thread_state,
                      LongBytes(list->unread(), list->unread_size()));
  }
}

// A piece as its helper leaves it for the main thread.
struct PieceSlot {
  uint64_t reads = 0;       // line reads made, each still to be checked
  int error = 0;            // a failed read, after those reads
  bool text_ended = false;  // the text ended within the piece
  PieceStop stop;
  PieceOutput output;
};

// The slots through which pieces pass from the helpers to the main thread:
// at most `slot_count` pieces are under way or waiting for the main thread,
// each in the slot of its number modulo that count.
//
// Thread safety: the counts and the `done` flags change only under the
// lock. A helper takes the next piece under the lock once the main thread
// has taken up the piece that held its slot before, so no one else touches
// the slot until the helper marks it done under the lock, which publishes
// what it left there. The main thread reads a slot only after seeing it
// done under the lock, and frees it under the lock once taken up, after
// which the slot's next helper may write it again. The main thread takes
// a piece to read itself as a helper does, under the lock and only into a
// free slot, so it is one more helper for that piece. It waits inside a
// blocking call (run_exit.h), so that a Ctrl-C ends the run at once; while
// it reads a piece, the break waits for that piece's end.
class PieceSlots {
 public:
  // Slots for `piece_count` pieces, `slot_count` of them (at most
  // 2 * kMostThreads), none taken.
  PieceSlots(uint64_t piece_count, int slot_count);
  PieceSlots(const PieceSlots&) = delete;
  PieceSlots& operator=(const PieceSlots&) = delete;

  PieceSlot* Slot(int i) { return &slots_[i]; }

  // A helper's next piece, once its slot is free; false when none is left.
  bool TakePiece(uint64_t* piece);
  // The main thread's next piece to read while it waits for `awaited`:
  // false, taking none, when that one is done or no piece is left whose
  // slot is free now.
  bool TakePieceWhileWaiting(uint64_t awaited, uint64_t* piece);
  PieceSlot* SlotOf(uint64_t piece) { return &slots_[SlotIndex(piece)]; }
  // A helper has left its piece in the piece's slot.
  void PieceDone(uint64_t piece);

  // The main thread's wait for a piece.
  const PieceSlot& WaitFor(uint64_t piece);
  // The main thread is done with the piece: its slot is free again.
  void TakenUp(uint64_t piece);
  // No helper takes another piece.
  void Finish();

 private:
  int SlotIndex(uint64_t piece) const {
    return static_cast<int>(piece % static_cast<uint64_t>(slot_count_));
  }

  const uint64_t piece_count_;
  const int slot_count_;
  PieceSlot slots_[2 * kMostThreads];

  std::mutex lock_;
  std::condition_variable piece_done_;  // the main thread waits on it
  std::condition_variable slot_free_;   // the helpers wait on it
  bool done_[2 * kMostThreads] = {};
  uint64_t next_piece_ = 0;  // the first piece no helper has taken
  uint64_t taken_up_ = 0;    // the pieces the main thread is done with
  bool finished_ = false;
};

// Runs `pass` over the text of the regular file open in `list`, read in
// `format` from `begin` up to its length `size`, in pieces on `helpers`
// helper threads (at most kMostThreads - 1), or with none on this thread,
// each piece read and taken up in turn. Returns false, with nothing read,
// when their memory or the threads cannot be had or the pass cuts the text
// into fewer than two pieces.
template <class Pass>
bool RunInPieces(Pass* pass, const ListFormat& format, ListReader* list,
                 int helpers, uint64_t begin, uint64_t size);

// The most memory that RunInPieces maps for `Pass`, with the most helpers:
// its workers, a page more each at most, and its slots' outputs.
template <class Pass>
constexpr uint64_t MostPieceRunnerRoom() {
  return (kMostThreads + 1) * (sizeof(StretchReader) +
                               sizeof(typename Pass::ThreadState) + 4096) +
         2 * kMostThreads * Pass::kOutputRoom;
}

// The runner itself, for RunInPieces.
template <class Pass>
class PieceRunner {
 public:
  PieceRunner(Pass* pass, const ListFormat& format, ListReader* list)
      : pass_(pass), format_(format), list_(list), file_(list->File()) {}
  PieceRunner(const PieceRunner&) = delete;
  PieceRunner& operator=(const PieceRunner&) = delete;
  ~PieceRunner() {
    for (int i = 0; i < workers_; ++i) WorkerAt(i)->~Worker();
  }

  bool Run(int helpers, uint64_t begin, uint64_t size);

 private:
  // A thread's reader and what the pass keeps beside it. Some 130 KB or
  // more, so the workers live in memory of the runner's own.
  struct Worker {
    StretchReader reader;
    typename Pass::ThreadState thread_state;
  };
  static constexpr size_t kPage = 4096;
  static constexpr size_t kWorkerBytes =
      (sizeof(Worker) + kPage - 1) / kPage * kPage;

  // Maps the workers, one per helper (or one that reads the pieces, without
  // helpers) and one for the main thread, then the slots' output room; without
  // reserve, so only the room that outputs fill is touched. False when the
  // system refuses.
  bool TakeMemory(int helpers, int slot_count);
  Worker* WorkerAt(int i) {
    return reinterpret_cast<Worker*>(memory_.bytes() + i * kWorkerBytes);
  }

  static void RunHelper(void* context, int helper);
  void ReadPiece(Worker* worker, uint64_t piece, PieceSlot* slot);
  // Takes up a piece that its helper left; false when the text ended in it.
  bool TakeUp(uint64_t piece, const PieceSlot& slot);
  // Reads the rest of a piece that its helper left at `stop`, here, each
  // read checked where a helper's would be; false when the text ended.
  bool ReadRest(uint64_t piece, const PieceStop& stop);

  Pass* const pass_;
  const ListFormat& format_;
  ListReader* const list_;
  const PositionedFile file_;
  PieceCut cut_;
  PieceSlots* slots_ = nullptr;
  MappedBuffer memory_;
  int workers_ = 0;
};

template <class Pass>
bool PieceRunner<Pass>::TakeMemory(int helpers, int slot_count) {
  // A worker a helper, one with which the main thread reads pieces as a
  // helper does, and the main thread's own, which reads the rests of pieces
  // and whose reader may grow for a long line.
  const int workers = helpers + 2;
  if (!memory_.Map(static_cast<size_t>(workers) * kWorkerBytes +
                   static_cast<size_t>(slot_count) * Pass::kOutputRoom)) {
    return false;
  }
  for (; workers_ < workers; ++workers_) ::new (WorkerAt(workers_)) Worker;
  return true;
}

template <class Pass>
void PieceRunner<Pass>::RunHelper(void* context, int helper) {
  auto* runner = static_cast<PieceRunner*>(context);
  Worker* worker = runner->WorkerAt(helper);
  uint64_t piece;
  while (runner->slots_->TakePiece(&piece)) {
    runner->ReadPiece(worker, piece, runner->slots_->SlotOf(piece));
    runner->slots_->PieceDone(piece);
  }
}

// A piece's lines begin at the first line start of its stretch; no line
// starts in a stretch that a longer line spans.
template <class Pass>
void PieceRunner<Pass>::ReadPiece(Worker* worker, uint64_t piece,
                                  PieceSlot* slot) {
  StretchReader* reader = &worker->reader;
  const uint64_t stretch_end = cut_.StretchEnd(piece);
  const uint64_t begin =
      piece == 0 ? cut_.text.begin
                 : FirstLineStart(reader, file_, cut_.StretchBegin(piece),
                                  stretch_end, format_.lone_line_feed_ends);
  slot->reads = 0;
  slot->error = piece == 0 ? 0 : reader->deferred_error();
  slot->text_ended = false;
  slot->stop = PieceStop();
  slot->output.size = 0;
  if (slot->error != 0 || (piece > 0 && begin >= stretch_end)) return;
  reader->Start(file_, begin, cut_.text.read_end);
  pass_->StartPiece(&worker->thread_state, piece);
  LineState state;
  Pass* pass = pass_;
  const bool ended = ReadPieceLines(
      format_, reader, &state, cut_.LimitOf(piece), &slot->stop,
      [pass, worker, slot](LongBytes line, const LineReading& reading,
                           uint64_t reads) {
        return pass->KeepLine(&worker->thread_state, line, reading, reads,
                              &slot->output);
      });
  if constexpr (requires {
                  pass->EndPiece(&worker->thread_state, &slot->output);
                }) {
    pass->EndPiece(&worker->thread_state, &slot->output);
  }
  slot->reads = reader->deferred_reads();
  slot->error = reader->deferred_error();
  slot->text_ended = ended && slot->error == 0;
}

template <class Pass>
bool PieceRunner<Pass>::TakeUp(uint64_t piece, const PieceSlot& slot) {
  ReadChecks checks(list_);
  pass_->TakeOutput(slot.output, &checks);
  if (!slot.stop.stopped) {
    checks.Finish(slot.reads, slot.error);
    return !slot.text_ended;
  }
  checks.UpTo(slot.stop.reads);
  return ReadRest(piece, slot.stop);
}

template <class Pass>
bool PieceRunner<Pass>::ReadRest(uint64_t piece, const PieceStop& stop) {
  Worker* worker = WorkerAt(workers_ - 1);
  StretchReader* rest = &worker->reader;
  pass_->SetGrowth(rest);
  rest->Start(file_, stop.at, cut_.text.read_end);
  pass_->StartPiece(&worker->thread_state, piece);
  LineState state;
  state.splitter = stop.state;
  ReadChecks checks(list_);
  PieceStop too_long;
  Pass* pass = pass_;
  const bool ended = ReadPieceLines(
      format_, rest, &state, cut_.LimitOf(piece), &too_long,
      [pass, worker, &checks](LongBytes line, const LineReading& reading,
                              uint64_t reads) {
        checks.UpTo(reads);
        pass->TakeLine(&worker->thread_state, line, reading);
        return true;
      });
  if (too_long.stopped) {
    checks.UpTo(rest->deferred_reads());
    pass->TakeTooLong(&worker->thread_state,
                      LongBytes(rest->unread(), rest->unread_size()));
  }
  checks.Finish(rest->deferred_reads(), rest->deferred_error());
  return !ended && !too_long.stopped;
}

template <class Pass>
bool PieceRunner<Pass>::Run(int helpers, uint64_t begin, uint64_t size) {
  const int slot_count = helpers == 0 ? 1 : 2 * helpers + 2;
  if (!TakeMemory(helpers, slot_count)) return false;
  StretchReader* readers[kMostThreads];
  for (int i = 0; i < helpers; ++i) readers[i] = &WorkerAt(i)->reader;
  if (helpers == 0) readers[0] = &WorkerAt(0)->reader;
  cut_ = pass_->Cut(FindListText(file_, begin, size, readers, helpers));
  if (cut_.piece_count < 2) return false;
  unsigned char* room = memory_.bytes() + workers_ * kWorkerBytes;
  Worker* const reading = WorkerAt(helpers);
  if (helpers == 0) {
    // Each piece read and taken up in turn.
    PieceSlot slot;
    slot.output = {room, 0, Pass::kOutputRoom};
    for (uint64_t piece = 0; piece < cut_.piece_count; ++piece) {
      ReadPiece(reading, piece, &slot);
      if (!TakeUp(piece, slot)) break;
    }
    return true;
  }
  PieceSlots slots(cut_.piece_count, slot_count);
  for (int i = 0; i < slot_count; ++i) {
    slots.Slot(i)->output = {room + i * Pass::kOutputRoom, 0,
                             Pass::kOutputRoom};
  }
  slots_ = &slots;
  WorkerThreads threads;
  if (threads.Start(helpers, RunHelper, this) == 0) return false;
  for (uint64_t piece = 0; piece < cut_.piece_count; ++piece) {
    uint64_t other;
    while (Pass::kMainThreadReads &&
           slots.TakePieceWhileWaiting(piece, &other)) {
      ReadPiece(reading, other, slots.SlotOf(other));
      slots.PieceDone(other);
    }
    const bool more = TakeUp(piece, slots.WaitFor(piece));
    slots.TakenUp(piece);
    if (!more) break;
  }
  slots.Finish();
  threads.Join();
  return true;
}

template <class Pass>
bool RunInPieces(Pass* pass, const ListFormat& format, ListReader* list,
                 int helpers, uint64_t begin, uint64_t size) {
  PieceRunner<Pass> runner(pass, format, list);
  return runner.Run(helpers, begin, size);
}

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_PIECE_RUNNER_H_
