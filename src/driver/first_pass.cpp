#include "driver/first_pass.h"

#include <cstring>
#include <new>

#include "driver/piece_pipeline.h"
#include "listing/long_list_file.h"
#include "platform/mapped_buffer.h"
#include "platform/worker_threads.h"
#include "text/byte_scan.h"

namespace tarvinex {

namespace {

// The pieces read ahead, and the room for the parsed lines of each. A
// piece whose lines need more room stops there and the main thread reads
// the rest of it itself.
constexpr uint64_t kLoadPiece = uint64_t{128} << 10;
constexpr size_t kParsedRoom = size_t{256} << 10;
// The main thread inserts more slowly than a helper parses: a few keep it
// fed, and their memory stays well within the figure's reserve.
constexpr int kMostLoadHelpers = 3;

// A piece as its helper leaves it.
struct LoadSlot {
  uint64_t reads = 0;       // line reads made, each still to be checked
  int error = 0;            // a failed read, after those reads
  bool text_ended = false;  // a Ctrl-Z within the piece ended the text
  // Where the piece stopped for want of room: the start of the line that
  // did not fit, the reads before it and the reading's state there.
  bool stopped = false;
  uint64_t resume_at = 0;
  uint64_t resume_reads = 0;
  LongLineSplitter resume_state;
  unsigned char* parsed = nullptr;
  size_t parsed_size = 0;
};

struct LoadRun {
  const ListFormat* format = nullptr;
  PositionedFile file;
  PieceCut cut;
  LongLineSplitter first_state;  // the reading's, at the text's begin
  StretchReader* readers[kMostLoadHelpers] = {};
  // The main thread's reader of what a stopped piece left.
  StretchReader* resume_reader = nullptr;
  PiecePipeline<LoadSlot> pipeline;
};

// A parsed line: the reads up to and including the line's own, the line's
// length, the length of its directories and of the entry name after them,
// its size and stamp, then its bytes.
constexpr size_t kRecordHeader =
    sizeof(uint64_t) + 3 * sizeof(uint32_t) + 2 * sizeof(int64_t);

// Appends `count` bytes at `from` to `*at`, moving it on.
inline void Put(unsigned char** at, const void* from, size_t count) {
  std::memcpy(*at, from, count);
  *at += count;
}
inline void Take(const unsigned char** at, void* to, size_t count) {
  std::memcpy(to, *at, count);
  *at += count;
}

// True when the reading of `list` in `format` has more lines after the one
// just handled: a format whose reads take each line end whole tests for
// the end after each line; the others learn of it from the read. Sets
// `*ended` when the test finds the end of the text.
inline bool MoreLines(const ListFormat& format, ListInput* list, bool* ended) {
  *ended = format.tests_end_after_line && AtEndOfFile(list);
  return !*ended;
}

// True when the next line of `in`, read with `state`, is a later piece's.
inline bool PieceEnds(const PieceLimit& limit, ListInput* in,
                      LineState* state) {
  return limit.Active() && limit.Reached(NextLineStart(in, &state->splitter));
}

// A helper's loop over the lines of its piece: each line read and, unless
// skipped, parsed into the slot, until the piece ends at `limit` or the
// slot's room does. Returns true when the text ended.
bool ParseLines(const ListFormat& format, StretchReader* reader,
                LineState* state, LoadSlot* slot, const PieceLimit& limit) {
  LongBytes line;
  bool ended = false;
  do {
    const uint64_t at = reader->Position();
    const uint64_t reads = reader->deferred_reads();
    const LongLineSplitter resume_state = state->splitter;
    const bool read = format.read_line(reader, state, &line);
    if (reader->deferred_error() != 0) return false;
    // A line longer than the reader's buffer is left to the main thread,
    // as one that does not fit the room.
    const bool too_long = !read && state->splitter.too_long;
    if (!read && !too_long) return true;
    if (!too_long && IsSkipped(line)) continue;
    if (too_long ||
        kParsedRoom - slot->parsed_size < kRecordHeader + line.size()) {
      slot->stopped = true;
      slot->resume_at = at;
      slot->resume_reads = reads;
      slot->resume_state = resume_state;
      return false;
    }
    LineReading reading;
    format.read_fields(line, state->readable, &reading);
    // The name follows the directories in every format's reading.
    const uint32_t lengths[3] = {
        static_cast<uint32_t>(line.size()),
        static_cast<uint32_t>(reading.directories.size()),
        static_cast<uint32_t>(NameLength(reading.name))};
    unsigned char* record = slot->parsed + slot->parsed_size;
    const uint64_t reads_so_far = reader->deferred_reads();
    Put(&record, &reads_so_far, sizeof(uint64_t));
    Put(&record, lengths, sizeof(lengths));
    Put(&record, &reading.size, sizeof(reading.size));
    Put(&record, &reading.stamp, sizeof(reading.stamp));
    Put(&record, line.data(), line.size());
    slot->parsed_size += kRecordHeader + line.size();
  } while (MoreLines(format, reader, &ended) &&
           !PieceEnds(limit, reader, state));
  return ended;
}

// The main thread's loading of one parsed line at `*at`, moving it on, after
// the checks of the reads up to it; `*checked` counts the reads checked.
void LoadRecord(const unsigned char** at, ListReader* list, FileTree* tree,
                ListPass* pass, LoadCheck check, uint64_t* checked) {
  uint64_t reads;
  uint32_t lengths[3];
  LineReading reading;
  Take(at, &reads, sizeof(reads));
  Take(at, lengths, sizeof(lengths));
  Take(at, &reading.size, sizeof(reading.size));
  Take(at, &reading.stamp, sizeof(reading.stamp));
  const LongBytes line(*at, lengths[0]);
  reading.directories = line.first(lengths[1]);
  ViewName(line.data() + lengths[1], lengths[2], &reading.name);
  *at += lengths[0];
  list->CatchUpReads(reads - *checked, 0);
  *checked = reads;
  check(*pass->format, line, tree->memory.arena->Budget());
  AddListLine(reading, tree, pass);
}

// Loads the parsed lines of a piece in order. While a deep index takes the
// lines, the descents of the next kAhead lines of the same directory are
// stepped at each line, so that each insertion finds its nodes in the cache
// instead of waiting on memory at every level.
constexpr int kAhead = 16;
constexpr int kDeepIndex = 12;  // levels

void LoadRecords(const LoadSlot& slot, ListReader* list, FileTree* tree,
                 ListPass* pass, LoadCheck check, uint64_t* checked) {
  IndexPrefetch ahead[kAhead];
  const unsigned char* at = slot.parsed;
  const unsigned char* const end = slot.parsed + slot.parsed_size;
  const unsigned char* next = at;  // the first record not yet looked ahead at
  uint64_t loaded = 0;             // records loaded
  uint64_t entered = 0;            // records looked ahead at
  const DirNode* directory = nullptr;
  bool deep = false;
  while (at < end) {
    LoadRecord(&at, list, tree, pass, check, checked);
    ++loaded;
    const DirectoryMemo& memo = pass->memo;
    if (!memo.valid) continue;
    if (memo.directory != directory) {
      directory = memo.directory;
      deep = directory->file_index.root != nullptr &&
             IndexHeight(directory->file_index.root) >= kDeepIndex;
    }
    if (!deep) continue;
    if (entered < loaded) {
      next = at;
      entered = loaded;
    }
    for (; entered < loaded + kAhead && next < end; ++entered) {
      uint32_t lengths[3];
      std::memcpy(lengths, next + sizeof(uint64_t), sizeof(lengths));
      const unsigned char* bytes = next + kRecordHeader;
      next = bytes + lengths[0];
      IndexPrefetch& prefetch = ahead[entered % kAhead];
      prefetch.at = nullptr;
      if (lengths[1] != memo.path_length ||
          std::memcmp(bytes, memo.path, lengths[1]) != 0) {
        continue;
      }
      ListName name;
      ViewName(bytes + lengths[1], lengths[2], &name);
      BeginIndexPrefetch(&prefetch, directory->file_index, name);
    }
    for (IndexPrefetch& prefetch : ahead) StepIndexPrefetch(&prefetch);
  }
}

// The one-thread loop over what is left to read of `list`, its reads
// checked as they are made, or over what is left of a piece in `stretch`
// up to `limit`, its reads checked on `list` just before each line is
// loaded (`*checked` counts them). Returns true when the text ended.
bool LoadLines(ListReader* list, StretchReader* stretch, FileTree* tree,
               ListPass* pass, LoadCheck check, LineState* state,
               uint64_t* checked, const PieceLimit& limit = PieceLimit()) {
  const ListFormat& format = *pass->format;
  const MemoryBudget& budget = tree->memory.arena->Budget();
  ListInput* in = stretch != nullptr ? static_cast<ListInput*>(stretch) : list;
  LongBytes line;
  LineReading reading;
  bool ended = false;
  do {
    const bool read = format.read_line(in, state, &line);
    if (stretch != nullptr) {
      if (stretch->deferred_error() != 0) return false;
      list->CatchUpReads(stretch->deferred_reads() - *checked, 0);
      *checked = stretch->deferred_reads();
    }
    if (!read && state->splitter.too_long) {
      // The budget does not cover the bytes of the line read so far: its
      // check stops the run with them.
      check(format, LongBytes(in->unread(), in->unread_size()), budget);
      return true;
    }
    if (!read) return true;
    if (IsSkipped(line)) continue;
    check(format, line, budget);
    format.read_fields(line, state->readable, &reading);
    AddListLine(reading, tree, pass);
  } while (MoreLines(format, in, &ended) && !PieceEnds(limit, in, state));
  return ended;
}

void ParsePiece(const LoadRun& run, StretchReader* reader, uint64_t piece,
                LoadSlot* slot) {
  const PieceCut& cut = run.cut;
  const uint64_t stretch_end = cut.StretchEnd(piece);
  const uint64_t begin =
      piece == 0 ? cut.text.begin
                 : FirstLineStart(reader, run.file, cut.StretchBegin(piece),
                                  stretch_end, run.format->lone_line_feed_ends);
  slot->reads = 0;
  slot->error = piece == 0 ? 0 : reader->deferred_error();
  slot->text_ended = false;
  slot->stopped = false;
  slot->parsed_size = 0;
  // No line starts in a stretch that a longer line spans.
  if (slot->error != 0 || (piece > 0 && begin >= stretch_end)) return;
  reader->Start(run.file, begin, cut.text.read_end);
  LineState state;
  if (piece == 0) state.splitter = run.first_state;
  const bool ended =
      ParseLines(*run.format, reader, &state, slot, cut.LimitOf(piece));
  slot->error = reader->deferred_error();
  slot->reads = reader->deferred_reads();
  slot->text_ended = ended && slot->error == 0;
}

void RunLoadHelper(void* context, int worker) {
  auto* run = static_cast<LoadRun*>(context);
  uint64_t piece;
  while (run->pipeline.TakePiece(&piece)) {
    ParsePiece(*run, run->readers[worker], piece, run->pipeline.SlotOf(piece));
    run->pipeline.PieceDone(piece);
  }
}

// Loads the parsed lines of a piece; then reads what the piece left, or
// makes the rest of its checks. Returns false when the text ended in it.
bool LoadPiece(const LoadRun& run, ListReader* list, FileTree* tree,
               ListPass* pass, LoadCheck check, uint64_t piece,
               const LoadSlot& slot) {
  uint64_t checked = 0;
  LoadRecords(slot, list, tree, pass, check, &checked);
  if (!slot.stopped) {
    list->CatchUpReads(slot.reads - checked, slot.error);
    return !slot.text_ended;
  }
  // The rest of the piece, read here as a helper would read it.
  list->CatchUpReads(slot.resume_reads - checked, 0);
  StretchReader* rest = run.resume_reader;
  rest->SetGrowth(ListInput::Growth::kWithinBudget,
                  &tree->memory.arena->Budget());
  rest->Start(run.file, slot.resume_at, run.cut.text.read_end);
  LineState state;
  state.splitter = slot.resume_state;
  checked = 0;
  const bool ended = LoadLines(list, rest, tree, pass, check, &state, &checked,
                               run.cut.LimitOf(piece));
  list->CatchUpReads(rest->deferred_reads() - checked, rest->deferred_error());
  return !ended;
}

// The readers, one for each helper and one for the main thread, and the
// slots' room, in memory mapped without reserve; the readers go with it.
class LoadMemory {
 public:
  static constexpr size_t kReaderBytes =
      (sizeof(StretchReader) + 4095) / 4096 * 4096;

  LoadMemory() = default;
  LoadMemory(const LoadMemory&) = delete;
  LoadMemory& operator=(const LoadMemory&) = delete;
  ~LoadMemory() {
    for (int i = 0; i < readers_; ++i) Reader(i)->~StretchReader();
  }

  // Hands `run` its readers and room; false when the memory cannot be had.
  bool Take(LoadRun* run, int helpers) {
    const int slots = run->pipeline.slot_count;
    if (!mapping_.Map((helpers + 1) * kReaderBytes + slots * kParsedRoom)) {
      return false;
    }
    for (; readers_ <= helpers; ++readers_) {
      ::new (mapping_.bytes() + readers_ * kReaderBytes) StretchReader;
    }
    for (int i = 0; i < helpers; ++i) run->readers[i] = Reader(i);
    run->resume_reader = Reader(helpers);
    unsigned char* room = mapping_.bytes() + (helpers + 1) * kReaderBytes;
    for (int i = 0; i < slots; ++i) {
      run->pipeline.slots[i].parsed = room + i * kParsedRoom;
    }
    return true;
  }

 private:
  StretchReader* Reader(int i) {
    return reinterpret_cast<StretchReader*>(mapping_.bytes() +
                                            i * kReaderBytes);
  }

  MappedBuffer mapping_;
  int readers_ = 0;
};

// Loads the list of `size` bytes from `begin` in pieces read ahead by
// `helpers` threads; false, with nothing read, when the threads or their
// memory cannot be had or the text is too short for pieces.
bool LoadInPieces(LoadRun* run, ListReader* list, FileTree* tree,
                  ListPass* pass, LoadCheck check, int helpers, uint64_t begin,
                  uint64_t size) {
  PiecePipeline<LoadSlot>& pipeline = run->pipeline;
  pipeline.slot_count = 2 * helpers;
  LoadMemory memory;
  if (!memory.Take(run, helpers)) return false;
  PieceCut& cut = run->cut;
  cut.text = FindListText(run->file, begin, size, run->readers, helpers);
  cut.piece_size = kLoadPiece;
  cut.piece_count = (cut.text.end - begin + kLoadPiece - 1) / kLoadPiece;
  pipeline.piece_count = cut.piece_count;
  WorkerThreads threads;
  if (cut.piece_count < 2 || threads.Start(helpers, RunLoadHelper, run) == 0) {
    return false;
  }
  for (uint64_t piece = 0; piece < pipeline.piece_count; ++piece) {
    const bool more = LoadPiece(*run, list, tree, pass, check, piece,
                                *pipeline.WaitFor(piece));
    pipeline.TakenUp(piece);
    if (!more) break;
  }
  pipeline.Finish();
  threads.Join();
  return true;
}

}  // namespace

// The lines still to read begin at the list's position: after the bytes
// looked at to tell the format.
void LoadFirstList(ListReader* list, FileTree* tree, ListPass* pass,
                   LoadCheck check, int threads) {
  LineState state;
  uint64_t checked = 0;
  uint64_t size = 0;
  const uint64_t begin = list->Position();
  // A line longer than the buffer is read on while the budget could hold
  // it; past that, its check stops the run.
  list->SetGrowth(ListInput::Growth::kWithinBudget,
                  &tree->memory.arena->Budget());
  const int helpers =
      threads - 1 < kMostLoadHelpers ? threads - 1 : kMostLoadHelpers;
  // In pieces when it pays and can be had, else on this thread.
  if (helpers < 1 || !list->identity().regular || !list->Size(&size) ||
      size <= begin + kLoadPiece) {
    LoadLines(list, nullptr, tree, pass, check, &state, &checked);
    return;
  }
  LoadRun run;
  run.format = pass->format;
  run.file = list->File();
  run.first_state = state.splitter;
  if (!LoadInPieces(&run, list, tree, pass, check, helpers, begin, size)) {
    LoadLines(list, nullptr, tree, pass, check, &state, &checked);
  }
}

}  // namespace tarvinex
