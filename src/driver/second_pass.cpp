#include "driver/second_pass.h"

#include <cstring>
#include <mutex>
#include <new>

#include "driver/piece_pipeline.h"
#include "fileindex/lookup_table.h"
#include "listing/long_list_file.h"
#include "platform/mapped_buffer.h"
#include "platform/run_exit.h"
#include "platform/worker_threads.h"

namespace tarvinex {

namespace {

// The room a piece has for the lines it does not find. A piece that needs
// more stops there, and the main thread matches the rest of it itself: the
// room is taken before the pass, so a second list of new lines costs no
// more memory than one of known ones.
constexpr size_t kOutputRoom = size_t{1} << 20;

// An unmatched line in a piece's output: the count of line reads up to and
// including its own, its length, then its bytes.
constexpr size_t kRecordHeader = sizeof(uint64_t) + sizeof(uint32_t);

// Where a piece stopped for want of output room: the start of the line
// that did not fit, the reads before it and the reading's state there.
template <class Format>
struct Resumption {
  bool stopped = false;
  uint64_t at = 0;
  uint64_t reads = 0;
  typename PieceLines<Format>::State state;
};

// A helper's output: the records of its piece's unmatched lines.
struct PieceOutput {
  unsigned char* bytes;
  size_t size;

  bool Add(uint64_t reads, const unsigned char* line, size_t length) {
    if (kOutputRoom - size < kRecordHeader + length) return false;
    const uint32_t length32 = static_cast<uint32_t>(length);
    std::memcpy(bytes + size, &reads, sizeof(reads));
    std::memcpy(bytes + size + sizeof(reads), &length32, sizeof(length32));
    std::memcpy(bytes + size + kRecordHeader, line, length);
    size += kRecordHeader + length;
    return true;
  }
};

// The main thread's output: the report itself, each line after the checks
// of the reads up to it, when the reads are deferred.
struct ReportOutput {
  ReportWriter* report;
  ListReader* list = nullptr;
  uint64_t checked = 0;

  bool Add(uint64_t reads, const unsigned char* line, size_t length) {
    if (list != nullptr) {
      list->CatchUpReads(reads - checked, 0);
      checked = reads;
    }
    WriteText(report, line, length);
    WriteLineEnd(report);
    return true;
  }
};

// The loop of the pass over the lines `in` gives, in the first format: a
// line read, then a check for the end, as the reads are counted.
template <class Output>
void MatchLines(ListInput* in, FileTree* tree, ListPass* pass, NoLineState*,
                Output* output, Resumption<FirstFormat>* stop) {
  ListLine line;
  line.length = 0;
  do {
    const uint64_t at = in->Position();
    const uint64_t reads = in->deferred_reads();
    ReadLine(in, &line);
    if (in->deferred_error() != 0) return;
    if (IsSkipped(line)) continue;
    if (MatchListLine(line, tree, pass)) continue;
    if (!output->Add(in->deferred_reads(), line.chars, line.length)) {
      stop->stopped = true;
      stop->at = at;
      stop->reads = reads;
      return;
    }
  } while (!AtEndOfFile(in));
}

// The same in the long format, where the read tells the end.
template <class Output>
void MatchLines(ListInput* in, LongFileTree* tree, LongListPass* pass,
                LongLineSplitter* splitter, Output* output,
                Resumption<LongFormat>* stop) {
  LongBytes line;
  for (;;) {
    const uint64_t at = in->Position();
    const uint64_t reads = in->deferred_reads();
    const LongLineSplitter state = *splitter;
    if (!ReadLongListLine(in, splitter, &line)) return;
    if (in->deferred_error() != 0) return;
    if (IsSkipped(line)) continue;
    if (MatchListLine(line, tree, pass)) continue;
    if (!output->Add(in->deferred_reads(), line.data(), line.size())) {
      stop->stopped = true;
      stop->at = at;
      stop->reads = reads;
      stop->state = state;
      return;
    }
  }
}

// What a helper works with: its reading of a piece and its pass state.
// Some 130 KB in the first format and over 1 MB in the long one, so it
// lives in memory of the pass's own.
template <class Format>
struct Helper {
  StretchReader reader;
  BasicListPass<Format> pass;
  typename PieceLines<Format>::State state;
};

// One piece as its helper leaves it for the main thread.
template <class Format>
struct PieceSlot {
  uint64_t end = 0;    // where the piece ends
  uint64_t reads = 0;  // line reads made, each still to be checked
  int error = 0;       // a failed read, after those reads
  Resumption<Format> stop;
  PieceOutput output = {nullptr, 0};
};

// The pieces of one list and what the threads share while they match them.
template <class Format>
struct PieceRun {
  BasicFileTree<Format>* tree = nullptr;
  PositionedFile file;
  uint64_t text_end = 0;
  uint64_t piece_size = 0;
  Helper<Format>* helpers[kMostThreads] = {};
  // The main thread's, for the rest of a piece that a helper left.
  StretchReader* resume_reader = nullptr;
  PiecePipeline<PieceSlot<Format>> pipeline;
};

// The start of piece `piece`: the first line start at or after its share of
// the text.
template <class Format>
uint64_t PieceStart(const PieceRun<Format>& run, int piece, int* error) {
  if (piece == 0) return 0;
  if (piece >= run.pipeline.piece_count) return run.text_end;
  const uint64_t at = run.piece_size * static_cast<uint64_t>(piece);
  return LineStartFrom(run.file, at < run.text_end ? at : run.text_end,
                       run.text_end, PieceLines<Format>::kLoneLineFeedEnds,
                       error);
}

template <class Format>
void MatchPiece(PieceRun<Format>* run, Helper<Format>* helper, int piece,
                PieceSlot<Format>* slot) {
  int error = 0;
  const uint64_t begin = PieceStart(*run, piece, &error);
  slot->end = PieceStart(*run, piece + 1, &error);
  slot->reads = 0;
  slot->error = error;
  slot->stop = Resumption<Format>();
  slot->output.size = 0;
  // No line starts in a piece that a longer line spans.
  if (error != 0 || (piece > 0 && begin >= slot->end)) return;
  helper->reader.Start(run->file, begin, slot->end);
  helper->pass.mark_piece = MarkPiece(piece + 1);
  helper->state = typename PieceLines<Format>::State();
  MatchLines(&helper->reader, run->tree, &helper->pass, &helper->state,
             &slot->output, &slot->stop);
  slot->reads =
      ReadsOfPiece<Format>(helper->reader, slot->end == run->text_end);
  slot->error = helper->reader.deferred_error();
}

template <class Format>
void RunHelper(void* context, int worker) {
  auto* run = static_cast<PieceRun<Format>*>(context);
  int piece;
  while (run->pipeline.TakePiece(&piece)) {
    MatchPiece(run, run->helpers[worker], piece, run->pipeline.SlotOf(piece));
    run->pipeline.PieceDone(piece);
  }
}

// Writes a piece's unmatched lines to the report, each after the checks
// of the line reads up to it, then makes the rest of the piece's checks;
// a failed read ends the run there.
template <class Format>
void WritePiece(ListReader* list, const PieceSlot<Format>& slot,
                ReportWriter* report) {
  uint64_t checked = 0;
  const unsigned char* bytes = slot.output.bytes;
  for (size_t at = 0; at < slot.output.size;) {
    uint64_t reads;
    uint32_t length;
    std::memcpy(&reads, bytes + at, sizeof(reads));
    std::memcpy(&length, bytes + at + sizeof(reads), sizeof(length));
    list->CatchUpReads(reads - checked, 0);
    checked = reads;
    WriteText(report, bytes + at + kRecordHeader, length);
    WriteLineEnd(report);
    at += kRecordHeader + length;
  }
  if (slot.stop.stopped) {
    list->CatchUpReads(slot.stop.reads - checked, 0);
  } else {
    list->CatchUpReads(slot.reads - checked, slot.error);
  }
}

// The one-thread pass over the whole list.
template <class Format>
void MatchAllLines(ListReader* list, BasicFileTree<Format>* tree,
                   BasicListPass<Format>* pass, ReportWriter* new_report) {
  typename PieceLines<Format>::State state;
  ReportOutput output = {new_report};
  Resumption<Format> never;
  MatchLines(list, tree, pass, &state, &output, &never);
}

// The memory of a run in pieces: the helpers' state, the main thread's
// reader, then the slots' output room. Mapped without reserve: the output
// pages of a list whose lines are known are never touched. The helpers'
// state and the reader go with it.
template <class Format>
class PieceMemory {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kHelperBytes =
      (sizeof(Helper<Format>) + kPage - 1) / kPage * kPage;
  static constexpr size_t kReaderBytes =
      (sizeof(StretchReader) + kPage - 1) / kPage * kPage;

  PieceMemory() = default;
  PieceMemory(const PieceMemory&) = delete;
  PieceMemory& operator=(const PieceMemory&) = delete;
  ~PieceMemory() {
    if (reader_ != nullptr) reader_->~StretchReader();
    for (int i = 0; i < helpers_; ++i) HelperAt(i)->~Helper<Format>();
  }

  // Hands `run` its helpers' state, its reader and its room; false when
  // the memory cannot be had.
  bool Take(PieceRun<Format>* run, int helpers) {
    const int slots = run->pipeline.slot_count;
    if (!mapping_.Map(static_cast<size_t>(helpers) * kHelperBytes +
                      kReaderBytes +
                      static_cast<size_t>(slots) * kOutputRoom)) {
      return false;
    }
    for (; helpers_ < helpers; ++helpers_) {
      run->helpers[helpers_] = ::new (HelperAt(helpers_)) Helper<Format>;
    }
    unsigned char* at = mapping_.bytes() + helpers * kHelperBytes;
    reader_ = ::new (at) StretchReader;
    run->resume_reader = reader_;
    unsigned char* room = at + kReaderBytes;
    for (int i = 0; i < slots; ++i) {
      run->pipeline.slots[i].output.bytes = room + i * kOutputRoom;
    }
    return true;
  }

 private:
  Helper<Format>* HelperAt(int i) {
    return reinterpret_cast<Helper<Format>*>(mapping_.bytes() +
                                             i * kHelperBytes);
  }

  MappedBuffer mapping_;
  int helpers_ = 0;
  StretchReader* reader_ = nullptr;
};

// Matches the list in pieces on `helpers` threads; false, with nothing
// read, when the threads cannot be had.
template <class Format>
bool MatchInPieces(PieceRun<Format>* run, ListReader* list,
                   BasicListPass<Format>* pass, ReportWriter* new_report,
                   int helpers) {
  PieceMemory<Format> memory;
  if (!memory.Take(run, helpers)) return false;
  TableBuilding building;
  run->tree->memory.building = &building;
  WorkerThreads threads;
  if (threads.Start(helpers, RunHelper<Format>, run) == 0) {
    run->tree->memory.building = nullptr;
    return false;
  }
  PiecePipeline<PieceSlot<Format>>& pipeline = run->pipeline;
  for (int piece = 0; piece < pipeline.piece_count; ++piece) {
    const PieceSlot<Format>& slot = *pipeline.WaitFor(piece);
    WritePiece(list, slot, new_report);
    if (slot.stop.stopped) {
      // The rest of the piece, on this thread, its reads checked as they
      // would be had a helper made them.
      StretchReader* rest = run->resume_reader;
      rest->Start(run->file, slot.stop.at, slot.end);
      pass->mark_piece = MarkPiece(piece + 1);
      typename PieceLines<Format>::State state = slot.stop.state;
      ReportOutput output = {new_report, list};
      Resumption<Format> never;
      MatchLines(rest, run->tree, pass, &state, &output, &never);
      pass->mark_piece = 0;
      const uint64_t reads =
          ReadsOfPiece<Format>(*rest, slot.end == run->text_end);
      list->CatchUpReads(reads - output.checked, rest->deferred_error());
    }
    pipeline.TakenUp(piece);
  }
  pipeline.Finish();
  threads.Join();
  run->tree->memory.building = nullptr;
  return true;
}

}  // namespace

template <class Format>
void MatchSecondList(ListReader* list, BasicFileTree<Format>* tree,
                     BasicListPass<Format>* pass, ReportWriter* new_report,
                     int threads) {
  uint64_t size = 0;
  if (threads < 2 || !list->identity().regular || list->unread_size() != 0 ||
      !list->Size(&size) || size < 2 * kSmallestPiece) {
    MatchAllLines(list, tree, pass, new_report);
    return;
  }
  PieceRun<Format> pieces_run;
  PieceRun<Format>* run = &pieces_run;
  run->tree = tree;
  run->file = list->File();
  // Bytes after the first Ctrl-Z are never read as lines; the Ctrl-Z itself
  // stays in the last piece, whose reading ends there as one thread's does.
  const uint64_t end = TextEnd(run->file, size, threads - 1);
  run->text_end = end < size ? end + 1 : size;
  uint64_t pieces = run->text_end / kSmallestPiece;
  if (pieces > kMostMarkPieces) pieces = kMostMarkPieces;
  if (pieces < 1) pieces = 1;
  run->pipeline.piece_count = static_cast<int>(pieces);
  run->piece_size = (run->text_end + pieces - 1) / pieces;
  const int helpers = threads - 1 < kMostThreads ? threads - 1 : kMostThreads;
  run->pipeline.slot_count = 2 * helpers;
  if (!MatchInPieces(run, list, pass, new_report, helpers)) {
    MatchAllLines(list, tree, pass, new_report);
  }
}

template void MatchSecondList(ListReader*, FileTree*, ListPass*, ReportWriter*,
                              int);
template void MatchSecondList(ListReader*, LongFileTree*, LongListPass*,
                              ReportWriter*, int);

}  // namespace tarvinex
