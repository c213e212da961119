#ifndef TARVINEX_FILEINDEX_FILE_INDEX_H_
#define TARVINEX_FILEINDEX_FILE_INDEX_H_

#include <cstdint>

#include "listing/list_line.h"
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

// The link to the root of one directory's index; nil while it is empty.
using FileIndex = IndexNode*;

// The three reports that entries are written to, by status.
struct EntryReports {
  TextFile* missing;
  TextFile* same;
  TextFile* changed;
};

// Clears `node`: nil links, both slots free with zero size and stamp.
void InitIndexNode(IndexNode* node);

// Adds `entry` to the index at `*index`, creating it or giving it a new root
// as needed. A name already held, or an empty name, is dropped.
void IndexInsert(FileIndex* index, FileEntry entry);

// The recursive step of IndexInsert on the node that `*node` designates;
// uses the insertion's working state. Only IndexInsert calls it.
void InsertIntoNode(IndexNode** node, FileEntry entry);

// Sets `*found` when the index under `root` (not nil) holds the name of
// `sought`, and marks that entry Same or Changed by its size and stamp.
void IndexLookup(IndexNode* root, FileEntry sought, bool* found);

// Writes every entry under `root` (not nil) in ascending name order, each
// as the prefix then the stored name, to the report of its status.
void WriteIndexReport(const IndexNode* root, PathPrefix prefix,
                      const EntryReports& reports);

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_FILE_INDEX_H_
