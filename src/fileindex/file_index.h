#ifndef TARVINEX_FILEINDEX_FILE_INDEX_H_
#define TARVINEX_FILEINDEX_FILE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "listing/list_format.h"
#include "listing/list_line.h"
#include "platform/arena.h"
#include "platform/report_writer.h"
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

// A leaf of a directory's 2-3 tree: two entries and no links. Most nodes
// are leaves, and in a tree built by IndexInsert a node never changes level
// (a split makes a node beside it, a new root is made above), so a leaf
// needs no room for links.
template <class Format>
struct BasicIndexLeaf {
  BasicFileEntry<Format> slot1;
  BasicFileEntry<Format> slot2;
};

// What a link of a 2-3 tree designates; never defined, so that a link is
// followed only through LinkedLeaf, LinkedInner and LinkedEntries.
template <class Format>
struct BasicIndexLinked;

// A link of a 2-3 tree: the address of an inner node, or that of a leaf
// with its low bit set; nil for none. Nodes are aligned to 8, so the bit
// costs no room.
template <class Format>
using BasicIndexLink = BasicIndexLinked<Format>*;

// An inner node: the entries of a leaf and three links; an inner node with
// one entry has link 3 nil. Its entries come first, so that they lie at the
// address of a link to either kind of node.
template <class Format>
struct BasicIndexInner {
  BasicIndexLeaf<Format> entries;
  BasicIndexLink<Format> link1;
  BasicIndexLink<Format> link2;
  BasicIndexLink<Format> link3;
};

// True when `link` (not nil) designates a leaf.
template <class Format>
bool IsLeafLink(BasicIndexLink<Format> link) {
  return (reinterpret_cast<uintptr_t>(link) & 1) != 0;
}

// The link to `leaf`, or to `inner`.
template <class Format>
BasicIndexLink<Format> LeafLink(BasicIndexLeaf<Format>* leaf) {
  return reinterpret_cast<BasicIndexLink<Format>>(
      reinterpret_cast<uintptr_t>(leaf) | 1);
}
template <class Format>
BasicIndexLink<Format> InnerLink(BasicIndexInner<Format>* inner) {
  return reinterpret_cast<BasicIndexLink<Format>>(inner);
}

// The leaf that `link` designates; only for a leaf link.
template <class Format>
BasicIndexLeaf<Format>* LinkedLeaf(BasicIndexLink<Format> link) {
  return reinterpret_cast<BasicIndexLeaf<Format>*>(
      reinterpret_cast<uintptr_t>(link) & ~uintptr_t{1});
}

// The inner node that `link` designates; only for a link that is not a
// leaf's.
template <class Format>
BasicIndexInner<Format>* LinkedInner(BasicIndexLink<Format> link) {
  return reinterpret_cast<BasicIndexInner<Format>*>(link);
}

// The two entries of the node that `link` (not nil) designates, whichever
// kind it is: an inner node begins with them.
template <class Format>
BasicIndexLeaf<Format>* LinkedEntries(BasicIndexLink<Format> link) {
  return LinkedLeaf(link);
}

template <class Format>
struct BasicLookupTable;

// One directory's index: the link to the root of its 2-3 tree, nil while it
// is empty, and the lookup table that its deep lookups make (see
// lookup_table.h), nil until then. The insertion drops the table, as entries
// move when nodes split; the table's memory stays in the arena.
template <class Format>
struct BasicFileIndex {
  BasicIndexLink<Format> root = nullptr;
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
using IndexLeaf = BasicIndexLeaf<FirstFormat>;
using IndexInner = BasicIndexInner<FirstFormat>;
using IndexLink = BasicIndexLink<FirstFormat>;
using LookupTable = BasicLookupTable<FirstFormat>;
using FileIndex = BasicFileIndex<FirstFormat>;
using LongFileEntry = BasicFileEntry<LongFormat>;
using LongIndexLeaf = BasicIndexLeaf<LongFormat>;
using LongIndexInner = BasicIndexInner<LongFormat>;
using LongIndexLink = BasicIndexLink<LongFormat>;
using LongFileIndex = BasicFileIndex<LongFormat>;
static_assert(sizeof(FileEntry) == 32 && sizeof(LongFileEntry) == 32,
              "both formats' nodes take the same room");
static_assert(std::is_standard_layout_v<IndexInner> &&
                  std::is_standard_layout_v<LongIndexInner>,
              "a link to an inner node is a link to its entries");
static_assert(sizeof(IndexLeaf) == 64 && sizeof(IndexInner) == 88 &&
                  sizeof(LongIndexLeaf) == 64 && sizeof(LongIndexInner) == 88,
              "a leaf is an inner node without its links");

// What every node of an index is charged, leaf or inner: the room of an
// inner node, which every node took before leaves lost their links. The
// free-memory figure, and with it the out-of-memory stop, moves by the
// shape of the trees alone, as it always has.
inline constexpr size_t kIndexNodeCharge = sizeof(IndexInner);

// What a run's indexes are built from: the arena that their nodes and
// tables are cut from, and the seed of the tables' name hash, chosen per run
// (results never depend on it).
struct IndexMemory {
  Arena* arena = nullptr;
  uint64_t hash_seed = 0;
  // What threads that look up at once share to build lookup tables
  // (lookup_table.h); nil for one thread.
  struct TableBuilding* building = nullptr;
};

// The working state of one insertion, shared by IndexInsert and every level
// of InsertIntoNode. Nothing is pending while the pending entry's name is
// empty; an insertion begins and ends that way.
template <class Format>
struct BasicIndexInsertion {
  BasicFileEntry<Format> pending_entry;  // the middle entry of the latest split
  BasicIndexLink<Format> pending_right = nullptr;  // linked in right of it
  BasicIndexLink<Format> saved_root = nullptr;     // the root when it began
  Arena* arena = nullptr;  // where new nodes (and kept names) come from
};
using IndexInsertion = BasicIndexInsertion<FirstFormat>;

// The three reports that entries are written to, by status.
struct EntryReports {
  TextOutput* missing;
  TextOutput* same;
  TextOutput* changed;
};

// Clears `node`: both slots free with zero size and stamp, and for an inner
// node nil links.
template <class Format>
void InitIndexNode(BasicIndexLeaf<Format>* node);
template <class Format>
void InitIndexNode(BasicIndexInner<Format>* node);

// Adds `entry` to `*index`, creating its tree or giving it a new root as
// needed, with nodes from `arena`, and drops the index's lookup table. A
// name already held, or an empty name, is dropped; a long name that is
// stored is kept in `arena` (KeepName).
template <class Format>
void IndexInsert(BasicFileIndex<Format>* index, BasicFileEntry<Format> entry,
                 Arena* arena);

// The recursive step of IndexInsert of `entry` on the node that `*link`
// designates, with the working state of the insertion; the entry is copied
// only where it is stored. Only IndexInsert calls it.
template <class Format>
void InsertIntoNode(BasicIndexInsertion<Format>* insertion,
                    BasicIndexLink<Format>* link,
                    const BasicFileEntry<Format>& entry);

// Sets `*found` when the index under `root` (not nil) holds the name of
// `sought`, and marks that entry Same or Changed by its size and stamp.
template <class Format>
void IndexLookup(BasicIndexLink<Format> root, BasicFileEntry<Format> sought,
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
bool IndexLookupWithin(BasicIndexLink<Format> root,
                       const BasicFileEntry<Format>& sought, bool* found,
                       int depth);

// Calls `visit` with the address of every entry held under `root` (nil:
// none) in ascending name order; never with a free slot. The recursion is
// one level per level of the tree.
template <class Format, class Visit>
void VisitIndexEntries(BasicIndexLink<Format> root, const Visit& visit) {
  if (root == nullptr) return;
  if (IsLeafLink(root)) {
    BasicIndexLeaf<Format>* leaf = LinkedLeaf(root);
    if (leaf->slot1.name.length > 0) visit(&leaf->slot1);
    if (leaf->slot2.name.length > 0) visit(&leaf->slot2);
    return;
  }
  BasicIndexInner<Format>* inner = LinkedInner(root);
  VisitIndexEntries(inner->link1, visit);
  if (inner->entries.slot1.name.length > 0) visit(&inner->entries.slot1);
  VisitIndexEntries(inner->link2, visit);
  if (inner->entries.slot2.name.length > 0) visit(&inner->entries.slot2);
  VisitIndexEntries(inner->link3, visit);
}

// Writes every entry under `root` (not nil) in ascending name order, each
// as the prefix then the stored name, to the report of its status.
template <class Format>
void WriteIndexReport(BasicIndexLink<Format> root,
                      const typename Format::ReportPath& prefix,
                      const EntryReports& reports);

// A descent toward the leaf where `name` would be inserted, one level a
// step, each node asked of memory a step before it is read. The loader
// steps the descents of the lines after the one it inserts, so that the
// nodes their insertions read are at hand when they come; what the tree
// does meanwhile changes nothing but how much of that pays.
template <class Format>
struct IndexPrefetch {
  BasicIndexLink<Format> at = nullptr;  // the node asked for; nil: done
  typename Format::Name name;
};

// Starts the descent of `name` into `index`, asking for its root.
template <class Format>
void BeginIndexPrefetch(IndexPrefetch<Format>* prefetch,
                        const BasicFileIndex<Format>& index,
                        const typename Format::Name& name);

// Reads the node asked for last and asks for the one below it on the way
// of the name; a leaf or the name held ends the descent.
template <class Format>
void StepIndexPrefetch(IndexPrefetch<Format>* prefetch);

// Writes the one entry `entry` as WriteIndexReport writes each.
template <class Format>
void WriteEntryReport(const BasicFileEntry<Format>& entry,
                      const typename Format::ReportPath& prefix,
                      const EntryReports& reports);

// The levels of the tree under `root` (not nil): 1 for a leaf.
template <class Format>
int IndexHeight(BasicIndexLink<Format> root) {
  int height = 1;
  for (; !IsLeafLink(root); ++height) root = LinkedInner(root)->link1;
  return height;
}

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_FILE_INDEX_H_
