#include "driver/first_pass.h"

#include <string.h>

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

// What a format's loading differs in besides its pieces: its check.
template <class Format>
struct Loading;
template <>
struct Loading<FirstFormat> : PieceLines<FirstFormat> {
  using Check = LoadCheck;
};
template <>
struct Loading<LongFormat> : PieceLines<LongFormat> {
  using Check = LongLoadCheck;
};

// A piece as its helper leaves it.
template <class Format>
struct LoadSlot {
  uint64_t end = 0;         // where the piece ends
  uint64_t reads = 0;       // line reads made, each still to be checked
  int error = 0;            // a failed read, after those reads
  bool text_ended = false;  // a Ctrl-Z within the piece ended the text
  // Where the piece stopped for want of room: the start of the line that
  // did not fit, the reads before it and the reading's state there.
  bool stopped = false;
  uint64_t resume_at = 0;
  uint64_t resume_reads = 0;
  typename Loading<Format>::State resume_state;
  unsigned char* parsed = nullptr;
  size_t parsed_size = 0;
};

template <class Format>
struct LoadRun {
  PositionedFile file;
  uint64_t begin = 0;  // where the lines to load start
  uint64_t size = 0;
  typename Loading<Format>::State first_state;  // the reading's, at `begin`
  StretchReader* readers[kMostLoadHelpers] = {};
  // The main thread's, for the rest of a piece that a helper left.
  StretchReader* resume_reader = nullptr;
  PiecePipeline<LoadSlot<Format>> pipeline;
};

// Parsed lines. The first format's: the reads up to and including the
// line's own, its size, its stamp, its length, its bytes.
constexpr size_t kFirstHeader =
    sizeof(uint64_t) + sizeof(int64_t) + sizeof(PackedStamp) + 1;
// The long format's: the reads, the line's length, the length of its
// directories, the offset and length of its name, its size and stamp, its
// bytes.
constexpr size_t kLongHeader = sizeof(uint64_t) + 4 * sizeof(uint32_t) +
                               sizeof(int64_t) + sizeof(LongStamp);

// Appends `count` bytes at `from` to `*at`, moving it on.
inline void Put(unsigned char** at, const void* from, size_t count) {
  std::memcpy(*at, from, count);
  *at += count;
}
inline void Take(const unsigned char** at, void* to, size_t count) {
  std::memcpy(to, *at, count);
  *at += count;
}

// A helper's loop over the lines of its piece: each line read and, unless
// skipped, parsed into the slot; false from `record` stops it.
void ParseLines(StretchReader* reader, NoLineState*,
                LoadSlot<FirstFormat>* slot) {
  ListLine line;
  line.length = 0;
  do {
    const uint64_t at = reader->Position();
    const uint64_t reads = reader->deferred_reads();
    ReadLine(reader, &line);
    if (reader->deferred_error() != 0) return;
    if (IsSkipped(line)) continue;
    if (kParsedRoom - slot->parsed_size < kFirstHeader + line.length) {
      slot->stopped = true;
      slot->resume_at = at;
      slot->resume_reads = reads;
      return;
    }
    int64_t size;
    PackedStamp stamp;
    ParseLineFields(line, &size, &stamp);
    unsigned char* record = slot->parsed + slot->parsed_size;
    const uint64_t reads_so_far = reader->deferred_reads();
    Put(&record, &reads_so_far, sizeof(uint64_t));
    Put(&record, &size, sizeof(size));
    Put(&record, &stamp, sizeof(stamp));
    Put(&record, &line.length, 1);
    Put(&record, line.chars, line.length);
    slot->parsed_size += kFirstHeader + line.length;
  } while (!AtEndOfFile(reader));
}

void ParseLines(StretchReader* reader, LongLineSplitter* splitter,
                LoadSlot<LongFormat>* slot) {
  LongBytes line;
  for (;;) {
    const uint64_t at = reader->Position();
    const uint64_t reads = reader->deferred_reads();
    const LongLineSplitter state = *splitter;
    if (!ReadLongListLine(reader, splitter, &line)) return;
    if (reader->deferred_error() != 0) return;
    if (IsSkipped(line)) continue;
    if (kParsedRoom - slot->parsed_size < kLongHeader + line.size()) {
      slot->stopped = true;
      slot->resume_at = at;
      slot->resume_reads = reads;
      slot->resume_state = state;
      return;
    }
    LongLineReading fields;
    ReadLongLine(line, &fields);
    const uint32_t lengths[4] = {
        static_cast<uint32_t>(line.size()),
        static_cast<uint32_t>(fields.directories.size()),
        static_cast<uint32_t>(
            fields.name.empty() ? 0 : fields.name.data() - line.data()),
        static_cast<uint32_t>(fields.name.size())};
    unsigned char* record = slot->parsed + slot->parsed_size;
    const uint64_t reads_so_far = reader->deferred_reads();
    Put(&record, &reads_so_far, sizeof(uint64_t));
    Put(&record, lengths, sizeof(lengths));
    Put(&record, &fields.size, sizeof(fields.size));
    Put(&record, &fields.stamp, sizeof(fields.stamp));
    Put(&record, line.data(), line.size());
    slot->parsed_size += kLongHeader + line.size();
  }
}

// The main thread's loading of one parsed line at `*at`, moving it on, after
// the checks of the reads up to it; `*checked` counts the reads checked.
void LoadRecord(const unsigned char** at, ListReader* list, FileTree* tree,
                ListPass* pass, LoadCheck check, uint64_t* checked,
                ListLine* line) {
  uint64_t reads;
  int64_t size;
  PackedStamp stamp;
  Take(at, &reads, sizeof(reads));
  Take(at, &size, sizeof(size));
  Take(at, &stamp, sizeof(stamp));
  Take(at, &line->length, 1);
  CopyBytes(line->chars, *at, line->length);
  *at += line->length;
  list->CatchUpReads(reads - *checked, 0);
  *checked = reads;
  check(*line, *tree->memory.arena);
  AddParsedListLine(*line, size, stamp, tree, pass);
}

void LoadRecord(const unsigned char** at, ListReader* list, LongFileTree* tree,
                LongListPass* pass, LongLoadCheck check, uint64_t* checked,
                ListLine*) {
  uint64_t reads;
  uint32_t lengths[4];
  LongLineReading fields;
  Take(at, &reads, sizeof(reads));
  Take(at, lengths, sizeof(lengths));
  Take(at, &fields.size, sizeof(fields.size));
  Take(at, &fields.stamp, sizeof(fields.stamp));
  const LongBytes line(*at, lengths[0]);
  fields.directories = line.first(lengths[1]);
  fields.name = line.subspan(lengths[2], lengths[3]);
  *at += lengths[0];
  list->CatchUpReads(reads - *checked, 0);
  *checked = reads;
  check(line, *tree->memory.arena);
  AddParsedListLine(line, fields, tree, pass);
}

// Loads the parsed lines of a piece in order. In the first format, while a
// deep index takes the lines, the descents of the next kAhead lines of the
// same directory are stepped at each line, so that each insertion finds
// its nodes in the cache instead of waiting on memory at every level.
constexpr int kAhead = 16;
constexpr int kDeepIndex = 12;  // levels

void LoadRecords(const LoadSlot<FirstFormat>& slot, ListReader* list,
                 FileTree* tree, ListPass* pass, LoadCheck check,
                 uint64_t* checked, ListLine* line) {
  IndexPrefetch<FirstFormat> ahead[kAhead];
  const unsigned char* at = slot.parsed;
  const unsigned char* const end = slot.parsed + slot.parsed_size;
  const unsigned char* next = at;  // the first record not yet looked ahead at
  uint64_t loaded = 0;             // records loaded
  uint64_t entered = 0;            // records looked ahead at
  const DirNode* directory = nullptr;
  bool deep = false;
  while (at < end) {
    LoadRecord(&at, list, tree, pass, check, checked, line);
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
      const unsigned char* bytes = next + kFirstHeader;
      const size_t length = next[kFirstHeader - 1];
      next = bytes + length;
      IndexPrefetch<FirstFormat>& prefetch = ahead[entered % kAhead];
      prefetch.at = nullptr;
      const void* last = memrchr(bytes, '\\', length);
      const size_t path_length =
          last == nullptr
              ? 0
              : static_cast<size_t>(static_cast<const unsigned char*>(last) -
                                    bytes) +
                    1;
      if (path_length != memo.path_length ||
          std::memcmp(bytes, memo.path, path_length) != 0) {
        continue;
      }
      ShortName name;
      const size_t rest = length - path_length;
      name.Assign(bytes + path_length,
                  rest < ShortName::kCapacity ? rest : ShortName::kCapacity);
      BeginIndexPrefetch(&prefetch, directory->file_index, name);
    }
    for (IndexPrefetch<FirstFormat>& prefetch : ahead) {
      StepIndexPrefetch(&prefetch);
    }
  }
}

void LoadRecords(const LoadSlot<LongFormat>& slot, ListReader* list,
                 LongFileTree* tree, LongListPass* pass, LongLoadCheck check,
                 uint64_t* checked, ListLine* line) {
  const unsigned char* at = slot.parsed;
  while (at < slot.parsed + slot.parsed_size) {
    LoadRecord(&at, list, tree, pass, check, checked, line);
  }
}

// The one-thread loop over what is left to read of `list`, its reads
// checked as they are made, or over what is left of a piece in `stretch`,
// its reads checked on `list` just before each line is loaded (`*checked`
// counts them).
void LoadLines(ListReader* list, StretchReader* stretch, FileTree* tree,
               ListPass* pass, LoadCheck check, NoLineState*, uint64_t* checked,
               ListLine* line) {
  const Arena& arena = *tree->memory.arena;
  ListInput* in = stretch != nullptr ? static_cast<ListInput*>(stretch) : list;
  do {
    ReadLine(in, line);
    if (stretch != nullptr) {
      if (stretch->deferred_error() != 0) return;
      list->CatchUpReads(stretch->deferred_reads() - *checked, 0);
      *checked = stretch->deferred_reads();
    }
    if (IsSkipped(*line)) continue;
    check(*line, arena);
    AddListLine(*line, tree, pass);
  } while (!AtEndOfFile(in));
}

void LoadLines(ListReader* list, StretchReader* stretch, LongFileTree* tree,
               LongListPass* pass, LongLoadCheck check,
               LongLineSplitter* splitter, uint64_t* checked, ListLine*) {
  const Arena& arena = *tree->memory.arena;
  ListInput* in = stretch != nullptr ? static_cast<ListInput*>(stretch) : list;
  LongBytes line;
  while (ReadLongListLine(in, splitter, &line)) {
    if (stretch != nullptr) {
      if (stretch->deferred_error() != 0) return;
      list->CatchUpReads(stretch->deferred_reads() - *checked, 0);
      *checked = stretch->deferred_reads();
    }
    if (IsSkipped(line)) continue;
    check(line, arena);
    AddListLine(line, tree, pass);
  }
}

template <class Format>
uint64_t PieceStart(const LoadRun<Format>& run, int piece, int* error) {
  if (piece == 0) return run.begin;
  if (piece >= run.pipeline.piece_count) return run.size;
  return LineStartFrom(run.file,
                       run.begin + kLoadPiece * static_cast<uint64_t>(piece),
                       run.size, Loading<Format>::kLoneLineFeedEnds, error);
}

template <class Format>
void ParsePiece(const LoadRun<Format>& run, StretchReader* reader, int piece,
                LoadSlot<Format>* slot) {
  int error = 0;
  const uint64_t begin = PieceStart(run, piece, &error);
  slot->end = PieceStart(run, piece + 1, &error);
  slot->reads = 0;
  slot->error = error;
  slot->text_ended = false;
  slot->stopped = false;
  slot->parsed_size = 0;
  if (error != 0 || (piece > 0 && begin >= slot->end)) return;
  reader->Start(run.file, begin, slot->end);
  typename Loading<Format>::State state;
  if (piece == 0) state = run.first_state;
  ParseLines(reader, &state, slot);
  const bool last = slot->end == run.size;
  slot->error = reader->deferred_error();
  slot->reads = ReadsOfPiece<Format>(*reader, last || slot->stopped);
  // The reading stops short of the piece's end only at a Ctrl-Z.
  slot->text_ended =
      !slot->stopped && slot->error == 0 && reader->Position() < slot->end;
}

template <class Format>
void RunLoadHelper(void* context, int worker) {
  auto* run = static_cast<LoadRun<Format>*>(context);
  int piece;
  while (run->pipeline.TakePiece(&piece)) {
    ParsePiece(*run, run->readers[worker], piece, run->pipeline.SlotOf(piece));
    run->pipeline.PieceDone(piece);
  }
}

// Loads the parsed lines of a piece; then reads what the piece left, or
// makes the rest of its checks. Returns false when the text ended in it.
template <class Format>
bool LoadPiece(const LoadRun<Format>& run, ListReader* list,
               BasicFileTree<Format>* tree, BasicListPass<Format>* pass,
               typename Loading<Format>::Check check,
               const LoadSlot<Format>& slot, ListLine* line) {
  uint64_t checked = 0;
  LoadRecords(slot, list, tree, pass, check, &checked, line);
  if (!slot.stopped) {
    list->CatchUpReads(slot.reads - checked, slot.error);
    return !slot.text_ended;
  }
  // The rest of the piece, read here as a helper would read it.
  list->CatchUpReads(slot.resume_reads - checked, 0);
  StretchReader* rest = run.resume_reader;
  rest->Start(run.file, slot.resume_at, slot.end);
  typename Loading<Format>::State state = slot.resume_state;
  checked = 0;
  LoadLines(list, rest, tree, pass, check, &state, &checked, line);
  const uint64_t reads = ReadsOfPiece<Format>(*rest, slot.end == run.size);
  list->CatchUpReads(reads - checked, rest->deferred_error());
  return true;
}

// The readers, one for each helper and one for the main thread, and the
// slots' room, in memory mapped without reserve; the readers go with it.
template <class Format>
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
  bool Take(LoadRun<Format>* run, int helpers) {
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

// Loads the list in pieces read ahead by `helpers` threads; false, with
// nothing read, when the threads or their memory cannot be had.
template <class Format>
bool LoadInPieces(LoadRun<Format>* run, ListReader* list,
                  BasicFileTree<Format>* tree, BasicListPass<Format>* pass,
                  typename Loading<Format>::Check check, int helpers,
                  ListLine* line) {
  LoadMemory<Format> memory;
  if (!memory.Take(run, helpers)) return false;
  WorkerThreads threads;
  if (threads.Start(helpers, RunLoadHelper<Format>, run) == 0) return false;
  PiecePipeline<LoadSlot<Format>>& pipeline = run->pipeline;
  for (int piece = 0; piece < pipeline.piece_count; ++piece) {
    const bool more = LoadPiece(*run, list, tree, pass, check,
                                *pipeline.WaitFor(piece), line);
    pipeline.TakenUp(piece);
    if (!more) break;
  }
  pipeline.Finish();
  threads.Join();
  return true;
}

// The loading of the list from `begin`, where the reading's state is
// `*state`: in pieces when it pays and can be had, else on this thread.
template <class Format>
void Load(ListReader* list, BasicFileTree<Format>* tree,
          BasicListPass<Format>* pass, typename Loading<Format>::State* state,
          uint64_t begin, typename Loading<Format>::Check check, int threads) {
  ListLine line;
  line.length = 0;
  uint64_t checked = 0;
  uint64_t size = 0;
  const int helpers =
      threads - 1 < kMostLoadHelpers ? threads - 1 : kMostLoadHelpers;
  if (helpers < 1 || !list->identity().regular || !list->Size(&size) ||
      size <= begin + kLoadPiece) {
    LoadLines(list, nullptr, tree, pass, check, state, &checked, &line);
    return;
  }
  LoadRun<Format> run;
  run.file = list->File();
  run.begin = begin;
  run.size = size;
  run.first_state = *state;
  run.pipeline.piece_count =
      static_cast<int>((run.size - begin + kLoadPiece - 1) / kLoadPiece);
  run.pipeline.slot_count = 2 * helpers;
  if (!LoadInPieces(&run, list, tree, pass, check, helpers, &line)) {
    LoadLines(list, nullptr, tree, pass, check, state, &checked, &line);
  }
}

}  // namespace

// The lines still to read begin at the list's position: after the bytes
// looked at to tell the format, or a long list's header.
void LoadFirstList(ListReader* list, FileTree* tree, ListPass* pass,
                   LoadCheck check, int threads) {
  Loading<FirstFormat>::State state;
  Load(list, tree, pass, &state, list->Position(), check, threads);
}

void LoadFirstList(ListReader* list, LongFileTree* tree, LongListPass* pass,
                   LongLineSplitter* splitter, LongLoadCheck check,
                   int threads) {
  Load(list, tree, pass, splitter, list->Position(), check, threads);
}

}  // namespace tarvinex
