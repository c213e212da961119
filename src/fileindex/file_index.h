#ifndef TARVINEX_FILEINDEX_FILE_INDEX_H_
#define TARVINEX_FILEINDEX_FILE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "listing/list_format.h"
#include "platform/arena.h"
#include "platform/report_writer.h"
#include "text/name_order.h"

namespace tarvinex {

enum class EntryStatus : uint8_t { kUnmatched = 0, kSame = 1, kChanged = 2 };

// One file of the first list, or the key of a second-list line. An empty
// name marks a free slot. The status sits beside the 15-byte name, so that
// an entry takes 32 bytes.
struct FileEntry {
  ListName name;
  EntryStatus status = EntryStatus::kUnmatched;
  int64_t size = 0;
  int64_t stamp = 0;
};

// A leaf of a directory's 2-3 tree: two entries and no links. Most nodes
// are leaves, and in a tree built by IndexInsert a node never changes level
// (a split makes a node beside it, a new root is made above), so a leaf
// needs no room for links.
struct IndexLeaf {
  FileEntry slot1;
  FileEntry slot2;
};

// What a link of a 2-3 tree designates; never defined, so that a link is
// followed only through LinkedLeaf, LinkedInner and LinkedEntries.
struct IndexLinked;

// A link of a 2-3 tree: the address of an inner node, or that of a leaf
// with its low bit set; nil for none. Nodes are aligned to 8, so the bit
// costs no room.
using IndexLink = IndexLinked*;

// An inner node: the entries of a leaf and three links; an inner node with
// one entry has link 3 nil. Its entries come first, so that they lie at the
// address of a link to either kind of node.
struct IndexInner {
  IndexLeaf entries;
  IndexLink link1;
  IndexLink link2;
  IndexLink link3;
};

// True when `link` (not nil) designates a leaf.
inline bool IsLeafLink(IndexLink link) {
  return (reinterpret_cast<uintptr_t>(link) & 1) != 0;
}

// The link to `leaf`, or to `inner`.
inline IndexLink LeafLink(IndexLeaf* leaf) {
  return reinterpret_cast<IndexLink>(reinterpret_cast<uintptr_t>(leaf) | 1);
}
inline IndexLink InnerLink(IndexInner* inner) {
  return reinterpret_cast<IndexLink>(inner);
}

// The leaf that `link` designates; only for a leaf link.
inline IndexLeaf* LinkedLeaf(IndexLink link) {
  return reinterpret_cast<IndexLeaf*>(reinterpret_cast<uintptr_t>(link) &
                                      ~uintptr_t{1});
}

// The inner node that `link` designates; only for a link that is not a
// leaf's.
inline IndexInner* LinkedInner(IndexLink link) {
  return reinterpret_cast<IndexInner*>(link);
}

// The two entries of the node that `link` (not nil) designates, whichever
// kind it is: an inner node begins with them.
inline IndexLeaf* LinkedEntries(IndexLink link) { return LinkedLeaf(link); }

struct LookupTable;

// One directory's index: the link to the root of its 2-3 tree, nil while it
// is empty, and the lookup table that its deep lookups make (see
// lookup_table.h), nil until then. The insertion drops the table, as entries
// move when nodes split; the table's memory stays in the arena.
struct FileIndex {
  IndexLink root = nullptr;
  const LookupTable* table = nullptr;
};

// Marks and threads. A mark keeps its status in the low bits of the stored
// entry's `status` byte. A pass matched in pieces on several threads gives
// the sought entry's `status` the number of its piece (1 to
// kMostMarkPieces, shifted above those bits); 0 marks as one thread does,
// in line order.
//
// Thread safety: while the second pass matches in pieces, the tree's shape
// and every entry's name, size and stamp stay as loaded (the first pass
// ended before the helpers were started, and starting a thread orders what
// was written before it), so lookups read them without synchronisation. The one
// byte written concurrently is `status`, and only through MarkEntry's
// compare-and-swap loop: a mark is stored only over one of the same or an
// earlier piece, so whatever the order in which the threads' marks land, the
// byte ends holding the mark of the latest piece that named the entry; a
// piece's lines are marked in list order by one thread, so that is the mark of
// the entry's latest line, as one thread leaves it. No other memory is
// published through the byte and nothing reads it before the helpers are joined
// (the report walk comes after the pass), and the join orders every mark before
// those reads, so relaxed order suffices.
constexpr uint8_t kStatusBits = 3;
constexpr int kMostMarkPieces = 63;
inline uint8_t MarkPiece(int piece) { return static_cast<uint8_t>(piece << 2); }

// The status of a stored entry without the piece its mark came from.
template <class Entry>
EntryStatus StatusOf(const Entry& entry) {
  return static_cast<EntryStatus>(static_cast<uint8_t>(entry.status) &
                                  kStatusBits);
}

static_assert(sizeof(FileEntry) == 32, "two entries fill a leaf's line");
static_assert(std::is_standard_layout_v<IndexInner>,
              "a link to an inner node is a link to its entries");
static_assert(sizeof(IndexLeaf) == 64 && sizeof(IndexInner) == 88,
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
};

// The working state of one insertion, shared by IndexInsert and every level
// of InsertIntoNode. Nothing is pending while the pending entry's name is
// empty; an insertion begins and ends that way.
struct IndexInsertion {
  FileEntry pending_entry;            // the middle entry of the latest split
  IndexLink pending_right = nullptr;  // linked in right of it
  IndexLink saved_root = nullptr;     // the root when it began
  Arena* arena = nullptr;  // where new nodes (and kept names) come from
};

// The three reports that entries are written to, by status.
struct EntryReports {
  TextOutput* missing;
  TextOutput* same;
  TextOutput* changed;
  // What ends each line, as the list format has it (ListFormat).
  const char* line_end = "\r\n";
  size_t line_end_length = 2;
};

// Moves the bytes of `*name` past its head, which view a line, into
// `arena`, so that the name outlives the line; a name held in place stays
// as it is. Every name the tree or an index stores is kept so.
void KeepName(ListName* name, Arena* arena);

// Clears `node`: both slots free with zero size and stamp, and for an inner
// node nil links.
void InitIndexNode(IndexLeaf* node);
void InitIndexNode(IndexInner* node);

// Adds `entry` to `*index`, creating its tree or giving it a new root as
// needed, with nodes from `arena`, and drops the index's lookup table. A
// name already held, or an empty name, is dropped; a long name that is
// stored is kept in `arena` (KeepName). `holding` says how the names of
// the index and `entry` are held.
void IndexInsert(FileIndex* index, FileEntry entry, Arena* arena,
                 NameHolding holding = NameHolding::kAny);

// Sets `*found` when the index under `root` (not nil) holds the name of
// `sought`, and marks that entry Same or Changed by its size and stamp;
// `holding` says how the names of the index and `sought` are held.
void IndexLookup(IndexLink root, FileEntry sought, bool* found,
                 NameHolding holding = NameHolding::kAny);

// Marks the stored entry `slot`, which holds the name of `sought`, Same when
// its size and stamp are those of `sought`, otherwise Changed.
void MarkEntry(FileEntry* slot, const FileEntry& sought);

// IndexLookup that gives up below `depth` levels: returns false, with
// nothing marked and `*found` false, when the descent would go deeper;
// otherwise true with the outcome of IndexLookup.
bool IndexLookupWithin(IndexLink root, const FileEntry& sought, bool* found,
                       int depth, NameHolding holding = NameHolding::kAny);

// Calls `visit` with the address of every entry held under `root` (nil:
// none) in ascending name order; never with a free slot. The recursion is
// one level per level of the tree.
template <class Visit>
void VisitIndexEntries(IndexLink root, const Visit& visit) {
  if (root == nullptr) return;
  if (IsLeafLink(root)) {
    IndexLeaf* leaf = LinkedLeaf(root);
    if (leaf->slot1.name.length > 0) visit(&leaf->slot1);
    if (leaf->slot2.name.length > 0) visit(&leaf->slot2);
    return;
  }
  IndexInner* inner = LinkedInner(root);
  // The later subtrees' nodes are asked for before the first is visited, so
  // that their cache misses overlap its work (the report walk of the v3
  // real 1M pair at 8 threads: 35 → 33 ms).
  __builtin_prefetch(inner->link2);
  __builtin_prefetch(inner->link3);
  VisitIndexEntries(inner->link1, visit);
  if (inner->entries.slot1.name.length > 0) visit(&inner->entries.slot1);
  VisitIndexEntries(inner->link2, visit);
  if (inner->entries.slot2.name.length > 0) visit(&inner->entries.slot2);
  VisitIndexEntries(inner->link3, visit);
}

// Writes every entry under `root` (not nil) in ascending name order, each
// as the prefix then the stored name, to the report of its status.
void WriteIndexReport(IndexLink root, const ReportPath& prefix,
                      const EntryReports& reports);

// A descent toward the leaf where `name` would be inserted, one level a
// step, each node asked of memory a step before it is read. The loader
// steps the descents of the lines after the one it inserts, so that the
// nodes their insertions read are at hand when they come; what the tree
// does meanwhile changes nothing but how much of that pays.
struct IndexPrefetch {
  IndexLink at = nullptr;  // the node asked for; nil: done
  ListName name;
};

// Starts the descent of `name` into `index`, asking for its root.
void BeginIndexPrefetch(IndexPrefetch* prefetch, const FileIndex& index,
                        const ListName& name);

// Reads the node asked for last and asks for the one below it on the way
// of the name; a leaf or the name held ends the descent.
void StepIndexPrefetch(IndexPrefetch* prefetch);

// Writes the one entry `entry` as WriteIndexReport writes each.
void WriteEntryReport(const FileEntry& entry, const ReportPath& prefix,
                      const EntryReports& reports);

// Hands the index under `root` (nil: nothing) over in ascending name order
// as parts no taller than `height` levels: each such subtree to `subtree`
// (with the link to it and the most entries it can hold), each entry above
// them to `entry`. An index no taller than `height` is one subtree. A
// subtree is written whole by WriteIndexReport.
template <class Subtree, class Entry>
void VisitIndexParts(IndexLink root, int height, const Subtree& subtree,
                     const Entry& entry);

// The levels of the tree under `root` (not nil): 1 for a leaf.
inline int IndexHeight(IndexLink root) {
  int height = 1;
  for (; !IsLeafLink(root); ++height) root = LinkedInner(root)->link1;
  return height;
}

template <class Subtree, class Entry>
void VisitIndexParts(IndexLink root, int height, const Subtree& subtree,
                     const Entry& entry) {
  if (root == nullptr) return;
  const int root_height = IndexHeight(root);
  if (root_height <= height) {
    uint64_t most = 2;
    for (int i = 1; i < root_height; ++i) most = most * 3 + 2;
    subtree(root, most);
    return;
  }
  const IndexInner* inner = LinkedInner(root);
  VisitIndexParts(inner->link1, height, subtree, entry);
  if (inner->entries.slot1.name.length > 0) entry(&inner->entries.slot1);
  VisitIndexParts(inner->link2, height, subtree, entry);
  if (inner->entries.slot2.name.length > 0) entry(&inner->entries.slot2);
  VisitIndexParts(inner->link3, height, subtree, entry);
}

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_FILE_INDEX_H_
