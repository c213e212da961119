#ifndef TARVINEX_FILETREE_BULK_LOAD_H_
#define TARVINEX_FILETREE_BULK_LOAD_H_

#include <cstddef>
#include <cstdint>

#include "fileindex/bulk_index.h"
#include "fileindex/file_index.h"
#include "filetree/dir_node.h"
#include "platform/arena.h"
#include "platform/mapped_buffer.h"
#include "platform/worker_threads.h"
#include "text/name_order.h"

namespace tarvinex {

// The first list loaded without an insertion a line: the loader finds or
// makes each line's directories as always, but gathers the line's entry
// here instead of inserting it, and at the end every directory's index is
// built from its entries at once (bulk_index.h), the sorting spread over
// the run's threads. The tree that results holds what insertion in line
// order leaves (the first entry of a name in a directory, the directories
// in the order the list names them); only the shapes of the indexes may
// differ, and with them what the nodes are charged. So this is for a list
// whose whole load the free-memory figure is known to cover, where no
// out-of-memory stop can come.
//
// Threads: gathering and the building of the indexes run on the thread
// that owns the tree. FaultIn faults the room in on helpers, each in a
// stretch of its own, before anything is gathered. Build hands the sorting
// and merging of disjoint runs of entries to helpers, which touch nothing
// but those runs and their share of the scratch room, and joins them before
// any node is cut from the arena. A large directory's merge is cut into
// parts by name, each merged by one helper into its own stretch of the
// directory's room.
class BulkLoad {
 public:
  BulkLoad() = default;
  BulkLoad(const BulkLoad&) = delete;
  BulkLoad& operator=(const BulkLoad&) = delete;

  // Takes room, mapped without reserve, for `most_entries` entries; false
  // when the system refuses it.
  bool Reserve(uint64_t most_entries);

  // Faults in the room of the first `entries` entries on up to `threads`
  // threads, before anything is gathered; nothing on one thread, where the
  // faults cost the same wherever they come.
  void FaultIn(uint64_t entries, int threads);

  // The bytes that Reserve takes for `most_entries`, at most, touched or
  // not.
  static uint64_t RoomFor(uint64_t most_entries);

  // Gathers `entry` for `directory`: dropped when its name is empty, as
  // insertion drops it; otherwise its name is kept in `arena` (KeepName).
  // Returns false, gathering nothing, when the reserved room is full.
  bool Gather(DirNode* directory, FileEntry entry, Arena* arena) {
    if (entry.name.length == 0) return true;
    if (count_ == capacity_) return false;
    KeepName(&entry.name, arena);
    if (run_count_ == 0 || runs_[run_count_ - 1].directory != directory ||
        runs_[run_count_ - 1].count == kLongestRun ||
        runs_[run_count_ - 1].sorted) {
      runs_[run_count_++] = {directory, count_, 0, false};
    }
    ++runs_[run_count_ - 1].count;
    entries_[count_++] = entry;
    return true;
  }

  // Gathers the `count` entries at `entries` for `directory` as one run:
  // sorted by name, each name once and none empty, their names kept where
  // they outlive the load. They come after every entry gathered before.
  // Returns false, gathering nothing, when the reserved room cannot hold
  // them.
  bool GatherSorted(DirNode* directory, const FileEntry* entries,
                    uint64_t count);

  // Builds the index of every directory that entries were gathered for
  // (each without an index yet), with nodes from the tree's `arena`,
  // sorting on up to `threads` threads, the names held as `holding` says;
  // nothing is left gathered.
  void Build(Arena* arena, int threads,
             NameHolding holding = NameHolding::kAny);

  // The entries gathered so far.
  uint64_t count() const { return count_; }

 private:
  // Entries gathered one after another for one directory, up to a length
  // that one thread sorts in its cache.
  static constexpr uint64_t kLongestRun = uint64_t{1} << 16;
  static constexpr uint64_t kSortRoom =
      kMostThreads * kLongestRun * sizeof(FileEntry);
  struct Run {
    DirNode* directory;
    uint64_t begin;
    uint64_t count;
    bool sorted;  // gathered sorted, each name once (GatherSorted)
  };
  // A directory's runs, [first, first + count) of the runs once grouped;
  // where in the room for merges a merge of them goes; for more than one
  // run, the pieces in which its entries lie sorted and each name once, one
  // after another: one, or one for each part of a merge cut by name.
  struct Group {
    DirNode* directory;
    uint64_t first;
    uint64_t count;
    uint64_t place;
    SortedRun* pieces;
    uint64_t piece_count;
  };
  // A part of a large directory's merge: a stretch of each of its runs, the
  // room it merges into, and the piece of the directory that it fills.
  struct Part {
    SortedRun* heads;
    uint64_t head_count;
    FileEntry* out;
    SortedRun* piece;
  };
  // A large directory's merge is cut into a few parts a thread, so that
  // the threads finish together, each part of this many entries at least,
  // so that the cutting stays a small share of the merge.
  static constexpr uint64_t kPartsPerThread = 2;
  static constexpr uint64_t kShortestPart = uint64_t{1} << 14;
  struct Work;
  static void SortRuns(void* work, int worker);
  static void MergeGroups(void* work, int worker);
  // Cuts the merge of each large directory into parts by name, for
  // `threads`, with the room of the runs' sorting as its own; returns the
  // number of parts, laid out at `parts_`.
  uint64_t CutMerges(uint64_t groups, int threads);

  MappedBuffer room_;
  NameHolding holding_ = NameHolding::kAny;  // of the Build under way
  FileEntry* entries_ = nullptr;
  FileEntry* merged_ = nullptr;
  FileEntry* sort_room_ = nullptr;
  Run* runs_ = nullptr;
  Group* groups_ = nullptr;
  SortedRun* merging_ = nullptr;
  Part* parts_ = nullptr;  // in the sorting room, once the runs are sorted
  uint64_t part_count_ = 0;
  uint64_t capacity_ = 0;
  uint64_t count_ = 0;
  uint64_t run_count_ = 0;
  uint64_t faulted_in_ = 0;  // entries whose room FaultIn faulted in
};

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_BULK_LOAD_H_
