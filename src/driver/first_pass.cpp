#include "driver/first_pass.h"

#include <cstring>
#include <new>

#include "driver/piece_runner.h"
#include "fileindex/bulk_index.h"
#include "filetree/bulk_load.h"
#include "text/byte_scan.h"

namespace tarvinex {

namespace {

// The pieces read ahead, and the room for the parsed lines of each.
constexpr uint64_t kLoadPiece = uint64_t{128} << 10;
// The main thread inserts more slowly than a helper parses: a few keep it
// fed, and their memory stays well within the figure's reserve.
constexpr int kMostLoadHelpers = 3;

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

// What both loadings do with a line that the main thread reads itself: the
// line's memory check, then its load as one thread loads it.
class LineByLine {
 public:
  LineByLine(FileTree* tree, ListPass* pass, LoadCheck check)
      : tree_(tree), pass_(pass), check_(check) {}

  template <class ThreadState>
  void TakeLine(ThreadState*, LongBytes line, const LineReading& reading) {
    LoadLine(line, reading);
  }

  // A line longer than the reader's buffer is read on while the budget
  // could hold it; past that, its check stops the run with the bytes read.
  void SetGrowth(ListInput* reader) {
    reader->SetGrowth(ListInput::Growth::kWithinBudget,
                      &tree_->memory.arena->Budget());
  }
  template <class ThreadState>
  void TakeTooLong(ThreadState*, LongBytes read) {
    check_(*pass_->format, read, tree_->memory.arena->Budget());
  }

 protected:
  void LoadLine(LongBytes line, const LineReading& reading) {
    check_(*pass_->format, line, tree_->memory.arena->Budget());
    AddListLine(reading, tree_, pass_);
  }

  FileTree* const tree_;
  ListPass* const pass_;
  const LoadCheck check_;
};

// The loading of the first list as the piece runner drives it: helpers
// parse the lines' fields into their pieces' output, and the main thread
// makes every check, allocation and insertion in line order.
// `text` cut into pieces of `piece_size` bytes, the last one shorter.
PieceCut PiecesOf(const ListText& text, uint64_t piece_size) {
  PieceCut cut;
  cut.text = text;
  cut.piece_size = piece_size;
  cut.piece_count = (text.end - text.begin + piece_size - 1) / piece_size;
  return cut;
}

class Loading : public LineByLine {
 public:
  struct ThreadState {};  // a thread reads with nothing of its own
  static constexpr size_t kOutputRoom = size_t{256} << 10;
  static constexpr bool kMainThreadReads = false;

  Loading(FileTree* tree, ListPass* pass, LoadCheck check)
      : LineByLine(tree, pass, check) {}

  static PieceCut Cut(const ListText& text) {
    return PiecesOf(text, kLoadPiece);
  }

  void StartPiece(ThreadState*, uint64_t) {}

  bool KeepLine(ThreadState*, LongBytes line, const LineReading& reading,
                uint64_t reads, PieceOutput* output) {
    unsigned char* record = output->Extend(kRecordHeader + line.size());
    if (record == nullptr) return false;
    // The name follows the directories in every format's reading.
    const uint32_t lengths[3] = {
        static_cast<uint32_t>(line.size()),
        static_cast<uint32_t>(reading.directories.size()),
        static_cast<uint32_t>(NameLength(reading.name))};
    Put(&record, &reads, sizeof(reads));
    Put(&record, lengths, sizeof(lengths));
    Put(&record, &reading.size, sizeof(reading.size));
    Put(&record, &reading.stamp, sizeof(reading.stamp));
    Put(&record, line.data(), line.size());
    return true;
  }

  void TakeOutput(const PieceOutput& output, ReadChecks* checks);

 private:
  // Loads the parsed line at `*at`, moving it on, after the checks of the
  // reads up to it.
  void LoadRecord(const unsigned char** at, ReadChecks* checks);
};

void Loading::LoadRecord(const unsigned char** at, ReadChecks* checks) {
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
  checks->UpTo(reads);
  LoadLine(line, reading);
}

// Loads the parsed lines of a piece in order. While a deep index takes the
// lines, the descents of the next kAhead lines of the same directory are
// stepped at each line, so that each insertion finds its nodes in the cache
// instead of waiting on memory at every level.
constexpr int kAhead = 16;
constexpr int kDeepIndex = 12;  // levels

void Loading::TakeOutput(const PieceOutput& output, ReadChecks* checks) {
  IndexPrefetch ahead[kAhead];
  const unsigned char* at = output.bytes;
  const unsigned char* const end = output.bytes + output.size;
  const unsigned char* next = at;  // the first record not yet looked ahead at
  uint64_t loaded = 0;             // records loaded
  uint64_t entered = 0;            // records looked ahead at
  const DirNode* directory = nullptr;
  bool deep = false;
  while (at < end) {
    LoadRecord(&at, checks);
    ++loaded;
    const DirectoryMemo& memo = pass_->memo;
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

// The pieces of a load by directory runs: a directory whose lines a piece
// boundary parts has its later lines merged into its index, and on a source
// tree's shape these merges halve as the pieces double; a list of 1M lines
// still gives some 70 pieces for the threads to share.
constexpr uint64_t kRunPiece = uint64_t{1} << 20;

// The lines of one directory within a piece as its reader leaves them: the
// reads up to the latest of them, their entries' index, what its
// allocations came to, the length of the directory text that follows and
// the record's size with that text, a multiple of 8; while the reader
// gathers its entries, their count and its place among the records of the
// window (see RunLoading). A piece's records lie in the order their
// directories first come in it.
struct RunRecord {
  uint64_t reads;
  IndexLink root;
  Arena::Tally taken;
  uint32_t directories_length;
  uint32_t size;
  uint32_t gathered;
  uint32_t order;
};
static_assert(sizeof(RunRecord) % 8 == 0, "records stay aligned");

// Where the records of a piece's directories lie in its output, by the
// hash of their text: a directory that comes back later in the piece, after
// lines of its subdirectories, adds to its record. A slot is in use for the
// piece whose tag it holds, so nothing is cleared between pieces. There are
// more slots than records fit in an output.
struct RunTable {
  static constexpr uint32_t kSlots = 32768;
  struct Slot {
    uint32_t tag;     // the piece's number plus one; 0: never used
    uint32_t offset;  // of the record in the piece's output
  };
  // Zeroed as it is made, by the thread that makes the runner: a helper
  // whose first look at a slot is a read maps the zero page there and
  // faults again at its first write, and helpers faulting at once queue on
  // the page tables' locks (pass 1 of real 1M at 8 threads: 74 → 61 ms).
  Slot slots[kSlots]{};
};

// The hash of the `size` bytes at `bytes`, a word at a time.
uint32_t HashText(const unsigned char* bytes, size_t size) {
  uint64_t hash = size * 0x9E3779B97F4A7C15u;
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    hash = (hash ^ LoadWord64(bytes + at)) * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 29;
  }
  uint64_t last = 0;
  for (; at < size; ++at) last = last << 8 | bytes[at];
  hash = (hash ^ last) * 0x165667B19E3779F9u;
  return static_cast<uint32_t>(hash >> 32);
}

// Adds to `*taken` what the allocations of `arena` came to since they were
// `before`.
void AddTaken(const Arena& arena, const Arena::Tally& before,
              Arena::Tally* taken) {
  const Arena::Tally& after = arena.Allocations();
  taken->allocations += after.allocations - before.allocations;
  taken->charged += after.charged - before.charged;
}

// Makes the room at `entry` the file of the line that `reading` read, its
// name kept in `arena`, and adds what keeping it took to `*taken`.
void KeepEntry(const LineReading& reading, Arena* arena, FileEntry* entry,
               Arena::Tally* taken) {
  ::new (entry) FileEntry;
  entry->name = reading.name;
  entry->size = reading.size;
  entry->stamp = reading.stamp;
  const Arena::Tally before = arena->Allocations();
  KeepName(&entry->name, arena);
  AddTaken(*arena, before, taken);
}

// Hands a reader that keeps its first line an arena of `arenas`, and the
// format's holding of names, once: only readers that keep lines take one,
// so that the worker that reads the rests of pieces on the main thread
// takes none.
inline void TakeArena(RunArenas* arenas, const ListFormat& format,
                      Arena** arena, NameHolding* holding) {
  if (*arena != nullptr) return;
  *arena = arenas->Take();
  *holding = format.name_holding;
}

// The loading of a first list whose load the figure covers, as the piece
// runner drives it: a piece's reader makes each directory's index of the
// piece in its own arena, and the main thread finds each record's directory
// and gives it the record's entries, in list order.
//
// A reader gathers the entries of a window of lines, kWindowEntries at most
// from the piece's start or the window before, each with its record; at the
// window's end it sorts each record's entries by name, keeps the first of a
// name, and builds the record's index bottom up, as the bulk load builds
// one, where an insertion a line took more than twice as long (real 1M at 8
// threads: each reader busy 29 → 20 ms of the load, user time 0.41 → 0.30
// s, peak 76 → 66 MB; the load is the main thread's then). A directory that
// comes back after the window's end gets a record of its own. Each line makes
// sure, before it is kept, that the chunk in use holds a node for every entry
// of the window and its own name, so that the building needs no memory from the
// system: a node holds one entry at least.
//
// Thread safety: a reader's arena is used by its thread alone while it reads
// pieces; the nodes and names it makes for a piece are handed to the main
// thread with the piece, under the runner's lock, and the reader never
// touches them again, so the main thread may then link them into the tree
// and insert into them. The main thread charges what they took to the run's
// budget and counts their allocations (Arena::TakeOver) as it takes each
// record up, so the figure and the counted allocations follow the list, not
// the threads.
class RunLoading : public LineByLine {
 public:
  static constexpr uint32_t kWindowEntries = 8192;
  static constexpr bool kMainThreadReads = false;
  struct ThreadState {
    Arena* arena = nullptr;
    // How the list's names are held, kept here: the pass's format link
    // shares a cache line with its memo, which the main thread rewrites as
    // it takes records up, and a read of it each line missed the cache on
    // every helper (pass 1 of real 1M at 8 threads: 10% of the helpers'
    // time).
    NameHolding name_holding = NameHolding::kAny;
    bool refused = false;      // the system refused the arena memory
    uint32_t tag = 0;          // of the window being read
    RunRecord* run = nullptr;  // the record of the latest line's directory
    uint32_t gathered = 0;     // entries of the window
    uint32_t records = 0;      // records of the window
    RunTable table;
    RunRecord* window[kWindowEntries];  // the window's records in order
    uint32_t owners[kWindowEntries];    // the record of each entry
    uint32_t starts[kWindowEntries];    // each record's first, once grouped
    // The entries in line order, then grouped by record; touched only as
    // far as the windows reach.
    alignas(
        FileEntry) unsigned char entries[kWindowEntries * sizeof(FileEntry)];
    alignas(
        FileEntry) unsigned char grouped[kWindowEntries * sizeof(FileEntry)];
  };
  static constexpr size_t kOutputRoom = size_t{1} << 20;
  static_assert(kOutputRoom / sizeof(RunRecord) < RunTable::kSlots);

  RunLoading(FileTree* tree, ListPass* pass, LoadCheck check, RunArenas* arenas)
      : LineByLine(tree, pass, check), arenas_(arenas) {}

  static PieceCut Cut(const ListText& text) {
    return PiecesOf(text, kRunPiece);
  }

  void StartPiece(ThreadState* state, uint64_t) { NewWindow(state); }

  bool KeepLine(ThreadState* state, LongBytes, const LineReading& reading,
                uint64_t reads, PieceOutput* output);

  // Builds the indexes of the window under way.
  void EndPiece(ThreadState* state, PieceOutput*) { BuildWindow(state); }

  void TakeOutput(const PieceOutput& output, ReadChecks* checks);

 private:
  static void NewWindow(ThreadState* state) {
    ++state->tag;
    state->run = nullptr;
    state->gathered = 0;
    state->records = 0;
  }
  static void BuildWindow(ThreadState* state);

  // The record of the directory `directories` in the piece's output, made
  // when the piece has none yet; nil when the output has no room for it.
  static RunRecord* FindRecord(ThreadState* state, LongBytes directories,
                               PieceOutput* output);

  RunArenas* const arenas_;
};

RunRecord* RunLoading::FindRecord(ThreadState* state, LongBytes directories,
                                  PieceOutput* output) {
  const size_t length = directories.size();
  uint32_t at = HashText(directories.data(), length);
  for (;; ++at) {
    RunTable::Slot& slot = state->table.slots[at % RunTable::kSlots];
    if (slot.tag != state->tag) {
      const size_t size = (sizeof(RunRecord) + length + 7) & ~size_t{7};
      unsigned char* bytes = output->Extend(size);
      if (bytes == nullptr) return nullptr;
      auto* run = ::new (bytes) RunRecord{};
      run->directories_length = static_cast<uint32_t>(length);
      run->size = static_cast<uint32_t>(size);
      run->order = state->records;
      state->window[state->records++] = run;
      std::memcpy(run + 1, directories.data(), length);
      slot = {state->tag, static_cast<uint32_t>(bytes - output->bytes)};
      return run;
    }
    auto* run = reinterpret_cast<RunRecord*>(output->bytes + slot.offset);
    if (run->directories_length == length &&
        std::memcmp(run + 1, directories.data(), length) == 0) {
      return run;
    }
  }
}

static_assert(MostPieceRunnerRoom<RunLoading>() <= kMostRunLoadRoom,
              "the bound counts what the load by runs maps");

bool RunLoading::KeepLine(ThreadState* state, LongBytes,
                          const LineReading& reading, uint64_t reads,
                          PieceOutput* output) {
  TakeArena(arenas_, *pass_->format, &state->arena, &state->name_holding);
  // Each line makes a record at most, and an entry at most.
  if (state->gathered == kWindowEntries || state->records == kWindowEntries) {
    BuildWindow(state);
    NewWindow(state);
  }
  // The names the window keeps are cut from the far end of the chunk that
  // its nodes will be cut from.
  const size_t need =
      (state->gathered + size_t{1}) * BlockSize(kIndexNodeCharge) +
      BlockSize(NameLength(reading.name));
  if (state->refused || !state->arena->MakeRoom(need)) {
    state->refused = true;
    return false;
  }
  const LongBytes directories = reading.directories;
  RunRecord* run = state->run;
  if (run == nullptr || run->directories_length != directories.size() ||
      std::memcmp(run + 1, directories.data(), directories.size()) != 0) {
    run = FindRecord(state, directories, output);
    if (run == nullptr) return false;
    state->run = run;
  }
  run->reads = reads;
  // An empty name makes the directory and no entry, as insertion drops it.
  if (reading.name.length == 0) return true;
  KeepEntry(reading, state->arena,
            reinterpret_cast<FileEntry*>(state->entries) + state->gathered,
            &run->taken);
  state->owners[state->gathered++] = run->order;
  ++run->gathered;
  return true;
}

void RunLoading::BuildWindow(ThreadState* state) {
  const uint32_t records = state->records;
  uint32_t start = 0;
  for (uint32_t r = 0; r < records; ++r) {
    state->starts[r] = start;
    start += state->window[r]->gathered;
  }
  // Grouped by record, in line order within each.
  auto* entries = reinterpret_cast<FileEntry*>(state->entries);
  auto* grouped = reinterpret_cast<FileEntry*>(state->grouped);
  for (uint32_t i = 0; i < state->gathered; ++i) {
    ::new (&grouped[state->starts[state->owners[i]]++]) FileEntry(entries[i]);
  }
  Arena* arena = state->arena;
  const NameHolding holding = state->name_holding;
  start = 0;
  for (uint32_t r = 0; r < records; ++r) {
    RunRecord* run = state->window[r];
    FileEntry* own = grouped + start;
    start += run->gathered;
    if (run->gathered == 0) continue;
    // The entries in line order are room enough to sort in.
    SortEntriesByName(own, run->gathered, entries, holding);
    const size_t kept = KeepFirstOfEachName(own, run->gathered, holding);
    FileIndex index;
    const Arena::Tally before = arena->Allocations();
    BuildIndexFromSorted(&index, own, kept, arena);
    AddTaken(*arena, before, &run->taken);
    run->root = index.root;
  }
  state->gathered = 0;
  state->records = 0;
}

void RunLoading::TakeOutput(const PieceOutput& output, ReadChecks* checks) {
  const unsigned char* at = output.bytes;
  const unsigned char* const end = output.bytes + output.size;
  uint64_t checked = 0;
  while (at < end) {
    const auto* run = reinterpret_cast<const RunRecord*>(at);
    // A record of a directory that came back holds lines after those of
    // the records that follow it: the reads are checked up to the latest.
    if (run->reads > checked) {
      checked = run->reads;
      checks->UpTo(checked);
    }
    tree_->memory.arena->TakeOver(run->taken);
    LineReading reading;
    reading.directories =
        LongBytes(reinterpret_cast<const unsigned char*>(run + 1),
                  run->directories_length);
    DirNode* directory = LoadListDirectory(reading, tree_, pass_);
    FileIndex entries;
    entries.root = run->root;
    AddDirectoryEntries(directory, entries, tree_, pass_);
    at += run->size;
  }
}

// The lines of one directory that come one after another in a piece, as its
// reader leaves them for a bulk load: the reads up to the latest of them,
// what keeping their names took, the length of the directory text that
// follows (padded to 8) and the count of the entries after it, sorted by
// name with the first of each name kept.
struct StretchRecord {
  uint64_t reads;
  Arena::Tally taken;
  uint32_t directories_length;
  uint32_t count;
};
static_assert(sizeof(StretchRecord) % 8 == 0 && sizeof(FileEntry) % 8 == 0,
              "records and entries stay aligned");

// The bytes of a record before its entries.
size_t StretchHeader(size_t directories_length) {
  return (sizeof(StretchRecord) + directories_length + 7) & ~size_t{7};
}
FileEntry* StretchEntries(StretchRecord* stretch) {
  return reinterpret_cast<FileEntry*>(
      reinterpret_cast<unsigned char*>(stretch) +
      StretchHeader(stretch->directories_length));
}

// The loading of a first list of large directories in bulk, as the piece
// runner drives it: a piece's reader gathers the entries of each stretch of
// lines with one directory and sorts them in its cache, and the main thread
// finds each stretch's directory in list order and hands its entries to the
// bulk load, which then only merges the stretches of each directory. The
// main thread's work is a copy an entry where it was a line's fields, and
// no run is left to sort (flat 1M at 8 threads, medians of 10: the load
// 42 → 31 ms, the build of the indexes 39 → 31 ms).
//
// Thread safety: as in RunLoading, a reader's arena, which keeps the long
// names of its entries, is its thread's alone while it reads; what it made
// for a piece passes to the main thread with the piece, under the runner's
// lock, which charges it to the run's budget as it takes each stretch up.
class BulkLoading : public LineByLine {
 public:
  static constexpr size_t kOutputRoom = size_t{1} << 20;
  static constexpr bool kMainThreadReads = true;
  struct ThreadState {
    Arena* arena = nullptr;
    NameHolding name_holding = NameHolding::kAny;  // a copy, as in RunLoading
    bool refused = false;              // the system refused the arena memory
    StretchRecord* stretch = nullptr;  // the latest line's, not yet sorted
    // Room for sorting a stretch, which an output holds; touched only as
    // far as a stretch reaches.
    alignas(FileEntry) unsigned char scratch[kOutputRoom];
  };

  BulkLoading(FileTree* tree, ListPass* pass, LoadCheck check,
              RunArenas* arenas)
      : LineByLine(tree, pass, check), arenas_(arenas) {}

  static PieceCut Cut(const ListText& text) {
    return PiecesOf(text, kRunPiece);
  }

  void StartPiece(ThreadState* state, uint64_t) { state->stretch = nullptr; }

  bool KeepLine(ThreadState* state, LongBytes, const LineReading& reading,
                uint64_t reads, PieceOutput* output);

  void EndPiece(ThreadState* state, PieceOutput* output) {
    EndStretch(state, output);
  }

  void TakeOutput(const PieceOutput& output, ReadChecks* checks);

 private:
  // Sorts the entries of the stretch under way, the last thing in
  // `output`, keeps the first of each name and gives the rest of its room
  // back to the output.
  static void EndStretch(ThreadState* state, PieceOutput* output);

  RunArenas* const arenas_;
};

static_assert(MostPieceRunnerRoom<BulkLoading>() <= kMostRunLoadRoom,
              "the bound counts what the bulk load by pieces maps");

bool BulkLoading::KeepLine(ThreadState* state, LongBytes,
                           const LineReading& reading, uint64_t reads,
                           PieceOutput* output) {
  TakeArena(arenas_, *pass_->format, &state->arena, &state->name_holding);
  const LongBytes directories = reading.directories;
  StretchRecord* stretch = state->stretch;
  const bool same =
      stretch != nullptr && stretch->directories_length == directories.size() &&
      std::memcmp(stretch + 1, directories.data(), directories.size()) == 0;
  // A line of an empty name makes its directory and gathers nothing.
  const bool named = reading.name.length > 0;
  const size_t need = (same ? 0 : StretchHeader(directories.size())) +
                      (named ? sizeof(FileEntry) : 0);
  if (output->room - output->size < need) return false;
  if (named && (state->refused ||
                !state->arena->MakeRoom(BlockSize(NameLength(reading.name))))) {
    state->refused = true;
    return false;
  }
  if (!same) {
    EndStretch(state, output);
    unsigned char* bytes = output->Extend(StretchHeader(directories.size()));
    stretch = ::new (bytes) StretchRecord{};
    stretch->directories_length = static_cast<uint32_t>(directories.size());
    std::memcpy(stretch + 1, directories.data(), directories.size());
    state->stretch = stretch;
  }
  stretch->reads = reads;
  if (!named) return true;
  KeepEntry(reading, state->arena,
            reinterpret_cast<FileEntry*>(output->Extend(sizeof(FileEntry))),
            &stretch->taken);
  ++stretch->count;
  return true;
}

void BulkLoading::EndStretch(ThreadState* state, PieceOutput* output) {
  StretchRecord* stretch = state->stretch;
  if (stretch == nullptr) return;
  state->stretch = nullptr;
  FileEntry* entries = StretchEntries(stretch);
  SortEntriesByName(entries, stretch->count,
                    reinterpret_cast<FileEntry*>(state->scratch),
                    state->name_holding);
  const size_t kept =
      KeepFirstOfEachName(entries, stretch->count, state->name_holding);
  output->size -= (stretch->count - kept) * sizeof(FileEntry);
  stretch->count = static_cast<uint32_t>(kept);
}

void BulkLoading::TakeOutput(const PieceOutput& output, ReadChecks* checks) {
  unsigned char* at = output.bytes;
  unsigned char* const end = output.bytes + output.size;
  while (at < end) {
    auto* stretch = reinterpret_cast<StretchRecord*>(at);
    checks->UpTo(stretch->reads);
    tree_->memory.arena->TakeOver(stretch->taken);
    LineReading reading;
    reading.directories =
        LongBytes(reinterpret_cast<const unsigned char*>(stretch + 1),
                  stretch->directories_length);
    DirNode* directory = LoadListDirectory(reading, tree_, pass_);
    const FileEntry* entries = StretchEntries(stretch);
    AddSortedEntries(directory, entries, stretch->count, tree_, pass_);
    at = reinterpret_cast<unsigned char*>(StretchEntries(stretch) +
                                          stretch->count);
  }
}

// Loads by pieces of kRunPiece on `threads` - 1 helpers, whatever the
// thread count, so that every count makes the same; false, with nothing
// read, when the list is not a regular file of more than one piece or the
// runner cannot be had.
template <class Pass>
bool LoadInRunPieces(Pass* loading, ListReader* list, const ListFormat& format,
                     int threads) {
  loading->SetGrowth(list);
  const int helpers = threads > kMostThreads ? kMostThreads - 1 : threads - 1;
  const uint64_t begin = list->Position();
  uint64_t size = 0;
  return list->identity().regular && list->Size(&size) &&
         size > begin + kRunPiece &&
         RunInPieces(loading, format, list, helpers < 0 ? 0 : helpers, begin,
                     size);
}

}  // namespace

// The lines still to read begin at the list's position: after the bytes
// looked at to tell the format.
void LoadFirstList(ListReader* list, FileTree* tree, ListPass* pass,
                   LoadCheck check, int threads) {
  Loading loading(tree, pass, check);
  loading.SetGrowth(list);
  const int helpers =
      threads - 1 < kMostLoadHelpers ? threads - 1 : kMostLoadHelpers;
  const uint64_t begin = list->Position();
  uint64_t size = 0;
  // In pieces when it pays and can be had, else on this thread.
  if (helpers >= 1 && list->identity().regular && list->Size(&size) &&
      size > begin + kLoadPiece &&
      RunInPieces(&loading, *pass->format, list, helpers, begin, size)) {
    return;
  }
  Loading::ThreadState none;
  ReadAllLines(&loading, *pass->format, list, &none);
}

void LoadFirstListByRuns(ListReader* list, FileTree* tree, ListPass* pass,
                         LoadCheck check, int threads, RunArenas* arenas) {
  RunLoading loading(tree, pass, check, arenas);
  if (LoadInRunPieces(&loading, list, *pass->format, threads)) return;
  LoadFirstList(list, tree, pass, check, threads);
}

void LoadFirstListInBulk(ListReader* list, FileTree* tree, ListPass* pass,
                         LoadCheck check, int threads, RunArenas* arenas) {
  BulkLoading loading(tree, pass, check, arenas);
  if (LoadInRunPieces(&loading, list, *pass->format, threads)) return;
  LoadFirstList(list, tree, pass, check, threads);
}

}  // namespace tarvinex
