#include "driver/first_pass.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "driver/piece_pipeline.h"
#include "listing/long_list_file.h"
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
  int fd = -1;
  uint64_t begin = 0;  // where the lines to load start
  uint64_t size = 0;
  typename Loading<Format>::State first_state;  // the reading's, at `begin`
  TextFile* readers[kMostLoadHelpers] = {};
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
void ParseLines(TextFile* reader, NoLineState*, LoadSlot<FirstFormat>* slot) {
  ListLine line;
  line.length = 0;
  do {
    const uint64_t at = ReadPosition(*reader);
    const uint64_t reads = reader->deferred_reads;
    ReadLine(reader, &line);
    if (reader->range_error != 0) return;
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
    Put(&record, &reader->deferred_reads, sizeof(uint64_t));
    Put(&record, &size, sizeof(size));
    Put(&record, &stamp, sizeof(stamp));
    Put(&record, &line.length, 1);
    Put(&record, line.chars, line.length);
    slot->parsed_size += kFirstHeader + line.length;
  } while (!AtEndOfFile(reader));
}

void ParseLines(TextFile* reader, LongLineSplitter* splitter,
                LoadSlot<LongFormat>* slot) {
  LongBytes line;
  for (;;) {
    const uint64_t at = ReadPosition(*reader);
    const uint64_t reads = reader->deferred_reads;
    const LongLineSplitter state = *splitter;
    if (!ReadLongListLine(reader, splitter, &line)) return;
    if (reader->range_error != 0) return;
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
    Put(&record, &reader->deferred_reads, sizeof(uint64_t));
    Put(&record, lengths, sizeof(lengths));
    Put(&record, &fields.size, sizeof(fields.size));
    Put(&record, &fields.stamp, sizeof(fields.stamp));
    Put(&record, line.data(), line.size());
    slot->parsed_size += kLongHeader + line.size();
  }
}

// The main thread's loading of one parsed line at `*at`, moving it on, after
// the checks of the reads up to it; `*checked` counts the reads checked.
void LoadRecord(const unsigned char** at, TextFile* list, FileTree* tree,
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
  CatchUpReads(list, reads - *checked, 0);
  *checked = reads;
  check(*line, *tree->memory.arena);
  AddParsedListLine(*line, size, stamp, tree, pass);
}

void LoadRecord(const unsigned char** at, TextFile* list, LongFileTree* tree,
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
  CatchUpReads(list, reads - *checked, 0);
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

void LoadRecords(const LoadSlot<FirstFormat>& slot, TextFile* list,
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

void LoadRecords(const LoadSlot<LongFormat>& slot, TextFile* list,
                 LongFileTree* tree, LongListPass* pass, LongLoadCheck check,
                 uint64_t* checked, ListLine* line) {
  const unsigned char* at = slot.parsed;
  while (at < slot.parsed + slot.parsed_size) {
    LoadRecord(&at, list, tree, pass, check, checked, line);
  }
}

// The one-thread loop over what is left to read of `list`, its reads
// checked as they are made, or, for a deferred reading, just before each
// line is loaded (`*checked` counts them).
void LoadLines(TextFile* list, FileTree* tree, ListPass* pass, LoadCheck check,
               NoLineState*, uint64_t* checked, ListLine* line) {
  const Arena& arena = *tree->memory.arena;
  do {
    ReadLine(list, line);
    if (list->deferred) {
      if (list->range_error != 0) return;
      CatchUpReads(list, list->deferred_reads - *checked, 0);
      *checked = list->deferred_reads;
    }
    if (IsSkipped(*line)) continue;
    check(*line, arena);
    AddListLine(*line, tree, pass);
  } while (!AtEndOfFile(list));
}

void LoadLines(TextFile* list, LongFileTree* tree, LongListPass* pass,
               LongLoadCheck check, LongLineSplitter* splitter,
               uint64_t* checked, ListLine*) {
  const Arena& arena = *tree->memory.arena;
  LongBytes line;
  while (ReadLongListLine(list, splitter, &line)) {
    if (list->deferred) {
      if (list->range_error != 0) return;
      CatchUpReads(list, list->deferred_reads - *checked, 0);
      *checked = list->deferred_reads;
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
  return LineStartFrom(run.fd,
                       run.begin + kLoadPiece * static_cast<uint64_t>(piece),
                       run.size, Loading<Format>::kLoneLineFeedEnds, error);
}

template <class Format>
void ParsePiece(const LoadRun<Format>& run, TextFile* reader, int piece,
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
  SetReadRange(reader, run.fd, begin, slot->end, true);
  typename Loading<Format>::State state;
  if (piece == 0) state = run.first_state;
  ParseLines(reader, &state, slot);
  const bool last = slot->end == run.size;
  slot->error = reader->range_error;
  slot->reads = ReadsOfPiece<Format>(*reader, last || slot->stopped);
  // The reading stops short of the piece's end only at a Ctrl-Z.
  slot->text_ended =
      !slot->stopped && slot->error == 0 && ReadPosition(*reader) < slot->end;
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
bool LoadPiece(const LoadRun<Format>& run, TextFile* list,
               BasicFileTree<Format>* tree, BasicListPass<Format>* pass,
               typename Loading<Format>::Check check,
               const LoadSlot<Format>& slot, ListLine* line) {
  uint64_t checked = 0;
  LoadRecords(slot, list, tree, pass, check, &checked, line);
  if (!slot.stopped) {
    CatchUpReads(list, slot.reads - checked, slot.error);
    return !slot.text_ended;
  }
  // The rest of the piece, read here as a helper would read it.
  CatchUpReads(list, slot.resume_reads - checked, 0);
  SetReadRange(list, list->fd, slot.resume_at, slot.end, true);
  typename Loading<Format>::State state = slot.resume_state;
  checked = 0;
  LoadLines(list, tree, pass, check, &state, &checked, line);
  list->deferred = false;
  const uint64_t reads = ReadsOfPiece<Format>(*list, slot.end == run.size);
  CatchUpReads(list, reads - checked, list->range_error);
  return true;
}

// The helpers' readers and the slots' room, mapped without reserve.
template <class Format>
struct LoadMemory {
  static constexpr size_t kReaderBytes =
      (sizeof(TextFile) + 4095) / 4096 * 4096;
  size_t size = 0;
  unsigned char* bytes = nullptr;

  bool Take(LoadRun<Format>* run, int helpers) {
    const int slots = run->pipeline.slot_count;
    size = helpers * kReaderBytes + slots * kParsedRoom;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return false;
    bytes = static_cast<unsigned char*>(memory);
    for (int i = 0; i < helpers; ++i) {
      run->readers[i] = ::new (bytes + i * kReaderBytes) TextFile;
    }
    unsigned char* room = bytes + helpers * kReaderBytes;
    for (int i = 0; i < slots; ++i) {
      run->pipeline.slots[i].parsed = room + i * kParsedRoom;
    }
    return true;
  }

  void Give(LoadRun<Format>* run, int helpers) {
    for (int i = 0; i < helpers; ++i) run->readers[i]->~TextFile();
    munmap(bytes, size);
  }
};

// Loads the list in pieces read ahead by `helpers` threads; false, with
// nothing read, when the threads or their memory cannot be had.
template <class Format>
bool LoadInPieces(LoadRun<Format>* run, TextFile* list,
                  BasicFileTree<Format>* tree, BasicListPass<Format>* pass,
                  typename Loading<Format>::Check check, int helpers,
                  ListLine* line) {
  LoadMemory<Format> memory;
  if (!memory.Take(run, helpers)) return false;
  WorkerThreads threads;
  if (threads.Start(helpers, RunLoadHelper<Format>, run) == 0) {
    memory.Give(run, helpers);
    return false;
  }
  PiecePipeline<LoadSlot<Format>>& pipeline = run->pipeline;
  for (int piece = 0; piece < pipeline.piece_count; ++piece) {
    const bool more = LoadPiece(*run, list, tree, pass, check,
                                *pipeline.WaitFor(piece), line);
    pipeline.TakenUp(piece);
    if (!more) break;
  }
  pipeline.Finish();
  threads.Join();
  memory.Give(run, helpers);
  return true;
}

// The loading of the list from `begin`, where the reading's state is
// `*state`: in pieces when it pays and can be had, else on this thread.
template <class Format>
void Load(TextFile* list, BasicFileTree<Format>* tree,
          BasicListPass<Format>* pass, typename Loading<Format>::State* state,
          uint64_t begin, typename Loading<Format>::Check check, int threads) {
  ListLine line;
  line.length = 0;
  uint64_t checked = 0;
  struct stat status;
  const int helpers =
      threads - 1 < kMostLoadHelpers ? threads - 1 : kMostLoadHelpers;
  if (helpers < 1 || !list->identity.regular || list->ranged ||
      fstat(list->fd, &status) != 0 ||
      static_cast<uint64_t>(status.st_size) <= begin + kLoadPiece) {
    LoadLines(list, tree, pass, check, state, &checked, &line);
    return;
  }
  LoadRun<Format> run;
  run.fd = list->fd;
  run.begin = begin;
  run.size = static_cast<uint64_t>(status.st_size);
  run.first_state = *state;
  run.pipeline.piece_count =
      static_cast<int>((run.size - begin + kLoadPiece - 1) / kLoadPiece);
  run.pipeline.slot_count = 2 * helpers;
  if (!LoadInPieces(&run, list, tree, pass, check, helpers, &line)) {
    LoadLines(list, tree, pass, check, state, &checked, &line);
  }
}

// Where the lines still to read begin in the list's file: the system's
// offset less what is buffered (bytes looked at to tell the format, or a
// long list's header); false when the system cannot say.
bool ReadingOffset(const TextFile& list, uint64_t* offset) {
  const off_t at = lseek(list.fd, 0, SEEK_CUR);
  if (at < 0 || list.ranged) return false;
  *offset = static_cast<uint64_t>(at) - (list.end - list.start);
  return true;
}

}  // namespace

void LoadFirstList(TextFile* list, FileTree* tree, ListPass* pass,
                   LoadCheck check, int threads) {
  Loading<FirstFormat>::State state;
  uint64_t begin = 0;
  if (!ReadingOffset(*list, &begin)) threads = 1;
  Load(list, tree, pass, &state, begin, check, threads);
}

void LoadFirstList(TextFile* list, LongFileTree* tree, LongListPass* pass,
                   LongLineSplitter* splitter, LongLoadCheck check,
                   int threads) {
  uint64_t begin = 0;
  if (!ReadingOffset(*list, &begin)) threads = 1;
  Load(list, tree, pass, splitter, begin, check, threads);
}

}  // namespace tarvinex
