#include "driver/first_pass.h"

#include <cstring>

#include "driver/piece_runner.h"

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

// The loading of the first list as the piece runner drives it: helpers
// parse the lines' fields into their pieces' output, and the main thread
// makes every check, allocation and insertion in line order.
class Loading {
 public:
  struct ThreadState {};  // a thread reads with nothing of its own
  static constexpr size_t kOutputRoom = size_t{256} << 10;

  Loading(FileTree* tree, ListPass* pass, LoadCheck check)
      : tree_(tree), pass_(pass), check_(check) {}

  static PieceCut Cut(const ListText& text) {
    PieceCut cut;
    cut.text = text;
    cut.piece_size = kLoadPiece;
    cut.piece_count = (text.end - text.begin + kLoadPiece - 1) / kLoadPiece;
    return cut;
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

  void TakeLine(ThreadState*, LongBytes line, const LineReading& reading) {
    check_(*pass_->format, line, tree_->memory.arena->Budget());
    AddListLine(reading, tree_, pass_);
  }

  // A line longer than the reader's buffer is read on while the budget
  // could hold it; past that, its check stops the run with the bytes read.
  void SetGrowth(ListInput* reader) {
    reader->SetGrowth(ListInput::Growth::kWithinBudget,
                      &tree_->memory.arena->Budget());
  }
  void TakeTooLong(ThreadState*, LongBytes read) {
    check_(*pass_->format, read, tree_->memory.arena->Budget());
  }

 private:
  // Loads the parsed line at `*at`, moving it on, after the checks of the
  // reads up to it.
  void LoadRecord(const unsigned char** at, ReadChecks* checks);

  FileTree* const tree_;
  ListPass* const pass_;
  const LoadCheck check_;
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
  check_(*pass_->format, line, tree_->memory.arena->Budget());
  AddListLine(reading, tree_, pass_);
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

}  // namespace tarvinex
