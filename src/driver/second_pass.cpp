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
struct Resumption {
  bool stopped = false;
  uint64_t at = 0;
  uint64_t reads = 0;
  LongLineSplitter state;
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

// Writes a line of the new report: its bytes and the format's line end,
// each write checking its own outcome.
void WriteNewLine(ReportWriter* report, const ListFormat& format,
                  const unsigned char* line, size_t length) {
  WriteText(report, line, length);
  if (format.report_line_end_length == 2 && format.report_line_end[0] == '\r' &&
      format.report_line_end[1] == '\n') {
    WriteLineEnd(report);
    return;
  }
  WriteText(report,
            reinterpret_cast<const unsigned char*>(format.report_line_end),
            format.report_line_end_length);
}

// The main thread's output: the report itself, each line after the checks
// of the reads up to it, when the reads are deferred.
struct ReportOutput {
  ReportWriter* report;
  const ListFormat* format;
  ListReader* list = nullptr;
  uint64_t checked = 0;

  bool Add(uint64_t reads, const unsigned char* line, size_t length) {
    if (list != nullptr) {
      list->CatchUpReads(reads - checked, 0);
      checked = reads;
    }
    WriteNewLine(report, *format, line, length);
    return true;
  }
};

// The loop of the pass over the lines `in` gives, up to `limit` when it
// has one: a line read, then, where the format tests for the end after each
// line, that test, as the reads are counted.
template <class Output>
void MatchLines(ListInput* in, FileTree* tree, ListPass* pass, LineState* state,
                Output* output, Resumption* stop,
                const PieceLimit& limit = PieceLimit()) {
  const ListFormat& format = *pass->format;
  LongBytes line;
  LineReading reading;
  do {
    const uint64_t at = in->Position();
    const uint64_t reads = in->deferred_reads();
    const LongLineSplitter resume_state = state->splitter;
    const bool read = format.read_line(in, state, &line);
    if (in->deferred_error() != 0) return;
    // A helper leaves a line longer than its buffer to the main thread,
    // whose reader grows.
    const bool too_long = !read && state->splitter.too_long;
    if (!read && !too_long) return;
    if (!too_long && IsSkipped(line)) continue;
    if (!too_long) format.read_fields(line, state->readable, &reading);
    if (!too_long && MatchListLine(reading, tree, pass)) continue;
    if (too_long ||
        !output->Add(in->deferred_reads(), line.data(), line.size())) {
      stop->stopped = true;
      stop->at = at;
      stop->reads = reads;
      stop->state = resume_state;
      return;
    }
  } while (
      (!format.tests_end_after_line || !AtEndOfFile(in)) &&
      !(limit.Active() && limit.Reached(NextLineStart(in, &state->splitter))));
}

// What a helper works with: its reading of a piece and its pass state.
// Some 200 KB, so it lives in memory of the pass's own.
struct Helper {
  StretchReader reader;
  ListPass pass;
  LineState state;
};

// One piece as its helper leaves it for the main thread.
struct PieceSlot {
  uint64_t reads = 0;  // line reads made, each still to be checked
  int error = 0;       // a failed read, after those reads
  Resumption stop;
  PieceOutput output = {nullptr, 0};
};

// The pieces of one list and what the threads share while they match them.
struct PieceRun {
  FileTree* tree = nullptr;
  const ListFormat* format = nullptr;
  PositionedFile file;
  PieceCut cut;
  Helper* helpers[kMostThreads] = {};
  StretchReader* readers[kMostThreads] = {};  // the helpers' own
  // The main thread's, for the rest of a piece that a helper left.
  StretchReader* resume_reader = nullptr;
  PiecePipeline<PieceSlot> pipeline;
};

void MatchPiece(PieceRun* run, Helper* helper, uint64_t piece,
                PieceSlot* slot) {
  const PieceCut& cut = run->cut;
  const uint64_t stretch_end = cut.StretchEnd(piece);
  const uint64_t begin =
      piece == 0
          ? cut.text.begin
          : FirstLineStart(&helper->reader, run->file, cut.StretchBegin(piece),
                           stretch_end, run->format->lone_line_feed_ends);
  slot->reads = 0;
  slot->error = piece == 0 ? 0 : helper->reader.deferred_error();
  slot->stop = Resumption();
  slot->output.size = 0;
  // No line starts in a stretch that a longer line spans.
  if (slot->error != 0 || (piece > 0 && begin >= stretch_end)) return;
  helper->reader.Start(run->file, begin, cut.text.read_end);
  helper->pass.mark_piece = MarkPiece(static_cast<int>(piece) + 1);
  helper->state.splitter = LongLineSplitter();
  MatchLines(&helper->reader, run->tree, &helper->pass, &helper->state,
             &slot->output, &slot->stop, cut.LimitOf(piece));
  slot->reads = helper->reader.deferred_reads();
  slot->error = helper->reader.deferred_error();
}

void RunHelper(void* context, int worker) {
  auto* run = static_cast<PieceRun*>(context);
  uint64_t piece;
  while (run->pipeline.TakePiece(&piece)) {
    MatchPiece(run, run->helpers[worker], piece, run->pipeline.SlotOf(piece));
    run->pipeline.PieceDone(piece);
  }
}

// Writes a piece's unmatched lines to the report, each after the checks
// of the line reads up to it, then makes the rest of the piece's checks;
// a failed read ends the run there.
void WritePiece(ListReader* list, const ListFormat& format,
                const PieceSlot& slot, ReportWriter* report) {
  uint64_t checked = 0;
  const unsigned char* bytes = slot.output.bytes;
  for (size_t at = 0; at < slot.output.size;) {
    uint64_t reads;
    uint32_t length;
    std::memcpy(&reads, bytes + at, sizeof(reads));
    std::memcpy(&length, bytes + at + sizeof(reads), sizeof(length));
    list->CatchUpReads(reads - checked, 0);
    checked = reads;
    WriteNewLine(report, format, bytes + at + kRecordHeader, length);
    at += kRecordHeader + length;
  }
  if (slot.stop.stopped) {
    list->CatchUpReads(slot.stop.reads - checked, 0);
  } else {
    list->CatchUpReads(slot.reads - checked, slot.error);
  }
}

// The one-thread pass over the whole list.
void MatchAllLines(ListReader* list, FileTree* tree, ListPass* pass,
                   ReportWriter* new_report) {
  LineState state;
  ReportOutput output = {new_report, pass->format};
  Resumption never;
  MatchLines(list, tree, pass, &state, &output, &never);
}

// The memory of a run in pieces: the helpers' state, the main thread's
// reader, then the slots' output room. Mapped without reserve: the output
// pages of a list whose lines are known are never touched. The helpers'
// state and the reader go with it.
class PieceMemory {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kHelperBytes =
      (sizeof(Helper) + kPage - 1) / kPage * kPage;
  static constexpr size_t kReaderBytes =
      (sizeof(StretchReader) + kPage - 1) / kPage * kPage;

  PieceMemory() = default;
  PieceMemory(const PieceMemory&) = delete;
  PieceMemory& operator=(const PieceMemory&) = delete;
  ~PieceMemory() {
    if (reader_ != nullptr) reader_->~StretchReader();
    for (int i = 0; i < helpers_; ++i) HelperAt(i)->~Helper();
  }

  // Hands `run` its helpers' state, its reader and its room; false when
  // the memory cannot be had.
  bool Take(PieceRun* run, int helpers) {
    const int slots = run->pipeline.slot_count;
    if (!mapping_.Map(static_cast<size_t>(helpers) * kHelperBytes +
                      kReaderBytes +
                      static_cast<size_t>(slots) * kOutputRoom)) {
      return false;
    }
    for (; helpers_ < helpers; ++helpers_) {
      run->helpers[helpers_] = ::new (HelperAt(helpers_)) Helper;
      run->readers[helpers_] = &run->helpers[helpers_]->reader;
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
  Helper* HelperAt(int i) {
    return reinterpret_cast<Helper*>(mapping_.bytes() + i * kHelperBytes);
  }

  MappedBuffer mapping_;
  int helpers_ = 0;
  StretchReader* reader_ = nullptr;
};

// Matches the list of `size` bytes in pieces on `helpers` threads; false,
// with nothing read, when the threads cannot be had or its text is too
// short for two pieces.
bool MatchInPieces(PieceRun* run, ListReader* list, ListPass* pass,
                   ReportWriter* new_report, int helpers, uint64_t size) {
  PieceMemory memory;
  if (!memory.Take(run, helpers)) return false;
  // Bytes after the first Ctrl-Z are never read as lines; the Ctrl-Z itself
  // is read by the piece that reaches it, whose reading ends there as one
  // thread's does.
  PieceCut& cut = run->cut;
  cut.text = FindListText(run->file, 0, size, run->readers, helpers);
  cut.piece_count = cut.text.end / kSmallestPiece;
  if (cut.piece_count > kMostMarkPieces) cut.piece_count = kMostMarkPieces;
  if (cut.piece_count < 2) return false;
  cut.piece_size = (cut.text.end + cut.piece_count - 1) / cut.piece_count;
  run->pipeline.piece_count = cut.piece_count;
  // The lookup tables that the threads' lookups make are built together.
  TableBuilding building;
  for (int i = 0; i < helpers; ++i) {
    run->helpers[i]->pass.format = pass->format;
    run->helpers[i]->pass.building = &building;
  }
  pass->building = &building;
  WorkerThreads threads;
  if (threads.Start(helpers, RunHelper, run) == 0) {
    pass->building = nullptr;
    return false;
  }
  PiecePipeline<PieceSlot>& pipeline = run->pipeline;
  for (uint64_t piece = 0; piece < pipeline.piece_count; ++piece) {
    const PieceSlot& slot = *pipeline.WaitFor(piece);
    WritePiece(list, *pass->format, slot, new_report);
    if (slot.stop.stopped) {
      // The rest of the piece, on this thread, its reads checked as they
      // would be had a helper made them.
      StretchReader* rest = run->resume_reader;
      rest->SetGrowth(ListInput::Growth::kAlways);
      rest->Start(run->file, slot.stop.at, cut.text.read_end);
      pass->mark_piece = MarkPiece(static_cast<int>(piece) + 1);
      LineState state;
      state.splitter = slot.stop.state;
      ReportOutput output = {new_report, pass->format, list};
      Resumption never;
      MatchLines(rest, run->tree, pass, &state, &output, &never,
                 cut.LimitOf(piece));
      pass->mark_piece = 0;
      list->CatchUpReads(rest->deferred_reads() - output.checked,
                         rest->deferred_error());
    }
    pipeline.TakenUp(piece);
  }
  pipeline.Finish();
  threads.Join();
  pass->building = nullptr;
  return true;
}

}  // namespace

void MatchSecondList(ListReader* list, FileTree* tree, ListPass* pass,
                     ReportWriter* new_report, int threads) {
  uint64_t size = 0;
  // The second list's lines cost the budget nothing: a long one is read
  // whole, as far as the system gives memory.
  list->SetGrowth(ListInput::Growth::kAlways);
  if (threads < 2 || !list->identity().regular || list->Position() != 0 ||
      !list->Size(&size) || size < 2 * kSmallestPiece) {
    MatchAllLines(list, tree, pass, new_report);
    return;
  }
  PieceRun pieces_run;
  PieceRun* run = &pieces_run;
  run->tree = tree;
  run->format = pass->format;
  run->file = list->File();
  const int helpers = threads - 1 < kMostThreads ? threads - 1 : kMostThreads;
  run->pipeline.slot_count = 2 * helpers;
  if (!MatchInPieces(run, list, pass, new_report, helpers, size)) {
    MatchAllLines(list, tree, pass, new_report);
  }
}

}  // namespace tarvinex
