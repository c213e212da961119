#ifndef TARVINEX_FILEINDEX_BULK_INDEX_H_
#define TARVINEX_FILEINDEX_BULK_INDEX_H_

#include <cstddef>
#include <cstdint>

#include "fileindex/file_index.h"
#include "platform/arena.h"

namespace tarvinex {

// A directory's index made from all of its entries at once, as B-trees are
// bulk loaded: the entries sorted by name (those of one name in the order
// they came), the first of each name kept, then the 2-3 tree built bottom
// up. Its in-order contents are those that IndexInsert leaves after the
// same entries inserted in the order they came; only the tree's shape may
// differ, and nothing but the out-of-memory stop ever depended on that.

// Sorts the `count` entries at `entries` by name, entries of one name
// keeping the order they had; `scratch` is room for `count` entries, whose
// contents are lost. `holding` says how the names are held.
void SortEntriesByName(FileEntry* entries, size_t count, FileEntry* scratch,
                       NameHolding holding = NameHolding::kAny);

// Keeps, of the `count` sorted entries at `entries`, the first of each name
// and drops empty names, moving the kept ones to the front; returns how
// many were kept. `holding` says how the names are held.
size_t KeepFirstOfEachName(FileEntry* entries, size_t count,
                           NameHolding holding = NameHolding::kAny);

// A run of entries sorted by name.
struct SortedRun {
  const FileEntry* begin = nullptr;
  size_t count = 0;
};

// Merges the `run_count` sorted runs at `runs` into `out`, keeping of each
// name only the first entry, an earlier run's before a later one's, and
// dropping empty names; returns how many entries were written. The runs
// lie in one array in the order they came (an earlier run at a lower
// address); `runs` is working room, its runs are consumed. `out` must not
// overlap them. `holding` says how the names are held.
size_t MergeKeepingFirst(SortedRun* runs, size_t run_count, FileEntry* out,
                         NameHolding holding = NameHolding::kAny);

// The addresses that CutMergeByName takes as room for its samples, at most,
// when it cuts a merge into `parts`.
size_t CutSampleRoom(size_t parts);

// Cuts the merge of the `run_count` sorted runs at `runs`, as
// MergeKeepingFirst takes them, into `parts` merges of disjoint name ranges
// in ascending order and of about equal size: `cuts[p * run_count + r]` is
// the stretch of run r whose names part p merges. All entries of one name
// fall in one part, so the parts merged one by one and laid one after
// another hold what the merge of the whole holds, whatever the number of
// parts. `samples` is room for CutSampleRoom(parts) addresses.
void CutMergeByName(const SortedRun* runs, size_t run_count, size_t parts,
                    SortedRun* cuts, const FileEntry** samples,
                    NameHolding holding = NameHolding::kAny);

// Builds `*index` (empty) from the `count` entries at `entries`, in
// ascending name order with no name twice and none empty: a 2-3 tree of the
// least height that holds them, its nodes cut from `arena` and charged as
// IndexInsert charges them. The entries' names must already be kept where
// they outlive the call (KeepName).
void BuildIndexFromSorted(FileIndex* index, const FileEntry* entries,
                          size_t count, Arena* arena);

// An index of this many entries or more that is built on more than one
// thread has its nodes in a block of their own (Arena::AllocateNodes),
// faulted in and filled on every thread.
inline constexpr uint64_t kSpreadIndexEntries = uint64_t{1} << 16;

// BuildIndexFromSorted over the entries of the `piece_count` pieces at
// `pieces` taken one after another, as if they lay in one array, on up to
// `threads` threads for an index of kSpreadIndexEntries or more: the same
// tree, its nodes counted and charged alike.
void BuildIndexFromPieces(FileIndex* index, const SortedRun* pieces,
                          size_t piece_count, Arena* arena, int threads = 1);

// The bytes of the blocks that BuildIndexFromSorted cuts from its arena for
// `count` entries, every node's block whole.
uint64_t BuiltIndexBytes(uint64_t count);

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_BULK_INDEX_H_
