#ifndef TARVINEX_FILEINDEX_FILE_INDEX_H_
#define TARVINEX_FILEINDEX_FILE_INDEX_H_

#include <cstdint>
#include <mutex>

#include "listing/list_format.h"
#include "listing/list_line.h"
#include "platform/arena.h"
#include "platform/text_file.h"
#include "text/bounded_string.h"

namespace tarvinex {

enum class EntryStatus : uint8_t { kUnmatched = 0, kSame = 1, kChanged = 2 };

// One file of the first list, or the key of a second-list line. An empty
// name marks a free slot. Written over the list format (list_format.h).
template <class Format>
struct BasicFileEntry {
  typename Format::Name name;
  int64_t size = 0;
  typename Format::Stamp stamp = 0;
  EntryStatus status = EntryStatus::kUnmatched;
};

// A long entry puts its status beside its 15-byte name, so that it takes
// the 32 bytes of a first-format entry.
template <>
struct BasicFileEntry<LongFormat> {
  LongName name;
  EntryStatus status = EntryStatus::kUnmatched;
  int64_t size = 0;
  LongStamp stamp = 0;
};

// A node of a directory's 2-3 tree. A leaf has all three links nil.
template <class Format>
struct BasicIndexNode {
  BasicIndexNode* link1;
  BasicIndexNode* link2;
  BasicIndexNode* link3;
  BasicFileEntry<Format> slot1;
  BasicFileEntry<Format> slot2;
};

template <class Format>
struct BasicLookupTable;

// One directory's index: the link to the root of its 2-3 tree, nil while it
// is empty, and the lookup table that its deep lookups make (see
// lookup_table.h), nil until then. The insertion drops the table, as entries
// move when nodes split; the table's memory stays in the arena.
template <class Format>
struct BasicFileIndex {
  BasicIndexNode<Format>* root = nullptr;
  const BasicLookupTable<Format>* table = nullptr;
};

// A mark keeps its status in the low bits of `status`. A pass matched in
// pieces on several threads gives the sought entry's `status` the number of
// its piece (1 to kMostMarkPieces, shifted above those bits), and a mark
// made with it yields only to one of a later piece; 0 marks as one thread
// does, in line order.
constexpr uint8_t kStatusBits = 3;
constexpr int kMostMarkPieces = 63;
inline uint8_t MarkPiece(int piece) { return static_cast<uint8_t>(piece << 2); }

// The status of a stored entry without the piece its mark came from.
template <class Entry>
EntryStatus StatusOf(const Entry& entry) {
  return static_cast<EntryStatus>(static_cast<uint8_t>(entry.status) &
                                  kStatusBits);
}

using FileEntry = BasicFileEntry<FirstFormat>;
using IndexNode = BasicIndexNode<FirstFormat>;
using LookupTable = BasicLookupTable<FirstFormat>;
using FileIndex = BasicFileIndex<FirstFormat>;
using LongFileEntry = BasicFileEntry<LongFormat>;
using LongIndexNode = BasicIndexNode<LongFormat>;
using LongFileIndex = BasicFileIndex<LongFormat>;
static_assert(sizeof(FileEntry) == 32 && sizeof(LongFileEntry) == 32,
              "both formats' nodes take the same room");

// What a run's indexes are built from: the arena that their nodes and
// tables are cut from, and the seed of the tables' name hash, chosen per run
// (results never depend on it).
struct IndexMemory {
  Arena* arena = nullptr;
  uint64_t hash_seed = 0;
  // Held while a lookup table is built when several threads look up at
  // once; nil for one thread.
  std::mutex* table_lock = nullptr;
};

// The working state of one insertion, shared by IndexInsert and every level
// of InsertIntoNode. Nothing is pending while the pending entry's name is
// empty; an insertion begins and ends that way, with both node links nil.
template <class Format>
struct BasicIndexInsertion {
  BasicFileEntry<Format> pending_entry;  // the middle entry of the latest split
  BasicIndexNode<Format>* pending_right = nullptr;  // linked in right of it
  BasicIndexNode<Format>* split_node = nullptr;     // the leaf that split
  BasicIndexNode<Format>* saved_root = nullptr;     // the root when it began
  Arena* arena = nullptr;  // where new nodes (and kept names) come from
};
using IndexInsertion = BasicIndexInsertion<FirstFormat>;

// The three reports that entries are written to, by status.
struct EntryReports {
  TextFile* missing;
  TextFile* same;
  TextFile* changed;
};

// Clears `node`: nil links, both slots free with zero size and stamp.
template <class Format>
void InitIndexNode(BasicIndexNode<Format>* node);

// Adds `entry` to `*index`, creating its tree or giving it a new root as
// needed, with nodes from `arena`, and drops the index's lookup table. A
// name already held, or an empty name, is dropped; a long name that is
// stored is kept in `arena` (KeepName).
template <class Format>
void IndexInsert(BasicFileIndex<Format>* index, BasicFileEntry<Format> entry,
                 Arena* arena);

// The recursive step of IndexInsert on the node that `*node` designates,
// with the working state of the insertion. Only IndexInsert calls it.
template <class Format>
void InsertIntoNode(BasicIndexInsertion<Format>* insertion,
                    BasicIndexNode<Format>** node,
                    BasicFileEntry<Format> entry);

// Sets `*found` when the index under `root` (not nil) holds the name of
// `sought`, and marks that entry Same or Changed by its size and stamp.
template <class Format>
void IndexLookup(BasicIndexNode<Format>* root, BasicFileEntry<Format> sought,
                 bool* found);

// Marks the stored entry `slot`, which holds the name of `sought`, Same when
// its size and stamp are those of `sought`, otherwise Changed.
template <class Format>
void MarkEntry(BasicFileEntry<Format>* slot,
               const BasicFileEntry<Format>& sought);

// IndexLookup that gives up below `depth` levels: returns false, with
// nothing marked and `*found` false, when the descent would go deeper;
// otherwise true with the outcome of IndexLookup.
template <class Format>
bool IndexLookupWithin(BasicIndexNode<Format>* root,
                       const BasicFileEntry<Format>& sought, bool* found,
                       int depth);

// Writes every entry under `root` (not nil) in ascending name order, each
// as the prefix then the stored name, to the report of its status.
template <class Format>
void WriteIndexReport(const BasicIndexNode<Format>* root,
                      const typename Format::ReportPath& prefix,
                      const EntryReports& reports);

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_FILE_INDEX_H_
