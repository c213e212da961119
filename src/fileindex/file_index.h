#ifndef TARVINEX_FILEINDEX_FILE_INDEX_H_
#define TARVINEX_FILEINDEX_FILE_INDEX_H_

#include <cstdint>

#include "listing/list_line.h"
#include "platform/arena.h"
#include "platform/text_file.h"
#include "text/bounded_string.h"

namespace tarvinex {

enum class EntryStatus : uint8_t { kUnmatched = 0, kSame = 1, kChanged = 2 };

// One file of the first list, or the key of a second-list line. An empty
// name marks a free slot.
struct FileEntry {
  ShortName name;
  int64_t size = 0;
  PackedStamp stamp = 0;
  EntryStatus status = EntryStatus::kUnmatched;
};

// A node of a directory's 2-3 tree. A leaf has all three links nil.
struct IndexNode {
  IndexNode* link1;
  IndexNode* link2;
  IndexNode* link3;
  FileEntry slot1;
  FileEntry slot2;
};

struct LookupTable;

// One directory's index: the link to the root of its 2-3 tree, nil while it
// is empty, and the lookup table that its deep lookups make (see
// lookup_table.h), nil until then. The insertion drops the table, as entries
// move when nodes split; the table's memory stays in the arena.
struct FileIndex {
  IndexNode* root = nullptr;
  const LookupTable* table = nullptr;
};

// What a run's indexes are built from: the arena that their nodes and
// tables are cut from, and the seed of the tables' name hash, chosen per run
// (results never depend on it).
struct IndexMemory {
  Arena* arena = nullptr;
  uint64_t hash_seed = 0;
};

// The working state of one insertion, shared by IndexInsert and every level
// of InsertIntoNode. Nothing is pending while the pending entry's name is
// empty; an insertion begins and ends that way, with both node links nil.
struct IndexInsertion {
  FileEntry pending_entry;             // the middle entry of the latest split
  IndexNode* pending_right = nullptr;  // linked in right of the pending entry
  IndexNode* split_node = nullptr;     // the leaf that split
  IndexNode* saved_root = nullptr;     // the root when the insertion began
  Arena* arena = nullptr;              // where new nodes come from
};

// The three reports that entries are written to, by status.
struct EntryReports {
  TextFile* missing;
  TextFile* same;
  TextFile* changed;
};

// Clears `node`: nil links, both slots free with zero size and stamp.
void InitIndexNode(IndexNode* node);

// Adds `entry` to `*index`, creating its tree or giving it a new root as
// needed, with nodes from `arena`, and drops the index's lookup table. A
// name already held, or an empty name, is dropped.
void IndexInsert(FileIndex* index, FileEntry entry, Arena* arena);

// The recursive step of IndexInsert on the node that `*node` designates,
// with the working state of the insertion. Only IndexInsert calls it.
void InsertIntoNode(IndexInsertion* insertion, IndexNode** node,
                    FileEntry entry);

// Sets `*found` when the index under `root` (not nil) holds the name of
// `sought`, and marks that entry Same or Changed by its size and stamp.
void IndexLookup(IndexNode* root, FileEntry sought, bool* found);

// Marks the stored entry `slot`, which holds the name of `sought`, Same when
// its size and stamp are those of `sought`, otherwise Changed.
void MarkEntry(FileEntry* slot, const FileEntry& sought);

// IndexLookup that gives up below `depth` levels: returns false, with
// nothing marked and `*found` false, when the descent would go deeper;
// otherwise true with the outcome of IndexLookup.
bool IndexLookupWithin(IndexNode* root, const FileEntry& sought, bool* found,
                       int depth);

// Writes every entry under `root` (not nil) in ascending name order, each
// as the prefix then the stored name, to the report of its status.
void WriteIndexReport(const IndexNode* root, PathPrefix prefix,
                      const EntryReports& reports);

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_FILE_INDEX_H_
