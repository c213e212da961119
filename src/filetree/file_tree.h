#ifndef TARVINEX_FILETREE_FILE_TREE_H_
#define TARVINEX_FILETREE_FILE_TREE_H_

#include <cstdint>

#include "fileindex/file_index.h"
#include "filetree/directory_memo.h"
#include "listing/list_format.h"
#include "listing/list_line.h"
#include "text/bounded_string.h"
#include "text/name_order.h"

namespace tarvinex {

// The index of a long sibling chain (sibling_index.h).
template <class Format>
struct BasicSiblingIndex;
using SiblingIndex = BasicSiblingIndex<FirstFormat>;

// One directory: its name with the trailing backslash (empty while a fresh
// placeholder), the next directory at its level, its first subdirectory and
// its file index. The first node of a long chain also holds that chain's
// index (sibling_index.h); every other node leaves it nil.
template <class Format>
struct BasicDirNode {
  typename Format::Name name;
  BasicDirNode* next_sibling;
  BasicDirNode* first_child;
  BasicFileIndex<Format> file_index;
  BasicSiblingIndex<Format>* chain_index;
};

// A directory of a long list keeps its name without the backslash, so an
// empty name is a name there (two backslashes in a row); whether the node
// is named yet is told apart. The flag takes the byte after the 15-byte
// name, so the node is as large as one of the first format.
template <>
struct BasicDirNode<LongFormat> {
  LongName name;
  bool named;
  BasicDirNode* next_sibling;
  BasicDirNode* first_child;
  BasicFileIndex<LongFormat> file_index;
  BasicSiblingIndex<LongFormat>* chain_index;
};
static_assert(sizeof(DirNode) == sizeof(LongDirNode),
              "both formats' directories take the same room");

// True when `node` is a placeholder that no line has named yet.
inline bool IsUnnamed(const DirNode& node) { return node.name.length == 0; }
inline bool IsUnnamed(const LongDirNode& node) { return !node.named; }

// True when `node` is named `name`.
inline bool HoldsName(const DirNode& node, const ShortName& name) {
  return NamesEqual(node.name, name);
}
inline bool HoldsName(const LongDirNode& node, const LongName& name) {
  return node.named && NamesEqual(node.name, name);
}

// The tree of the first list: the first node of the top-level chain (nil
// while the tree is empty), and what its nodes, chain indexes and lookup
// tables are made from. Everything it holds lives in `memory.arena` and goes
// with it.
template <class Format>
struct BasicFileTree {
  BasicDirNode<Format>* root = nullptr;
  IndexMemory memory;
  uint64_t shape_changes = 0;  // directories made or named so far
};

// The working state of one pass of AddListLine or MatchListLine over a list:
// the reading of the latest line and the memo of its directory. Each pass
// over a tree has one of its own; nothing else reads it.
template <class Format>
struct BasicListPass;
template <>
struct BasicListPass<FirstFormat> {
  PathReading reading;
  DirectoryMemo memo;
  uint8_t mark_piece = 0;  // MarkPiece of the piece matched, 0 for one thread
};
// About 1 MB, for the longest line's directory names: it belongs in static
// storage or on the heap, never on the stack.
template <>
struct BasicListPass<LongFormat> {
  LongPathReading reading;
  LongDirectoryMemo memo;
  uint8_t mark_piece = 0;
};

using FileTree = BasicFileTree<FirstFormat>;
using ListPass = BasicListPass<FirstFormat>;
using LongFileTree = BasicFileTree<LongFormat>;
using LongListPass = BasicListPass<LongFormat>;

// Makes an unnamed node with nil links in `tree`'s arena and stores it in
// `*link`.
template <class Format>
void NewDirNode(BasicFileTree<Format>* tree, BasicDirNode<Format>** link);

// Searches the chain from `start` (not nil) for the first node named `name`.
// Returns true with that node in `*node`, or false with the chain's last node.
template <class Format>
bool FindSibling(const typename Format::Name& name, BasicDirNode<Format>* start,
                 BasicDirNode<Format>** node);

// Loads one first-list line: finds or creates the directories of its path
// and inserts its entry into the last one's index. Long names are kept in
// the tree's arena.
template <class Format>
void AddListLine(const typename Format::Line& line, BasicFileTree<Format>* tree,
                 BasicListPass<Format>* pass);

// AddListLine for a first-format line whose size and stamp were parsed
// already (ParseLineFields).
void AddParsedListLine(const ListLine& line, int64_t size, PackedStamp stamp,
                       FileTree* tree, ListPass* pass);

// AddListLine for a long line read already (ReadLongLine) into `fields`,
// whose views lie in `line`.
void AddParsedListLine(LongBytes line, const LongLineReading& fields,
                       LongFileTree* tree, LongListPass* pass);

// Follows one second-list line through the tree without changing its shape,
// reading its path and name from the whole line as AddListLine does; returns
// true when its file was found (and marked Same or Changed) there. A deep
// index may get its lookup table from the tree's arena on the way.
template <class Format>
bool MatchListLine(const typename Format::Line& line,
                   BasicFileTree<Format>* tree, BasicListPass<Format>* pass);

// What the report walk hands each directory with entries: the root of its
// index and its path as the reports give it, with the `context` of the walk.
template <class Format>
using IndexVisit = void (*)(void* context, BasicIndexLink<Format> root,
                            const typename Format::ReportPath& path);

// Hands every directory with entries of `node`, its subdirectories and its
// later siblings to `visit`, in the order and with the paths that
// WriteTreeReport writes them in.
void VisitTreeIndexes(const DirNode* node, PathPrefix prefix,
                      IndexVisit<FirstFormat> visit, void* context);

// Writes the entries of `node`, its subdirectories and its later siblings
// to the reports in pre-order, each directory's path cut to 80 characters.
// Writes nothing for a nil `node`.
void WriteTreeReport(const DirNode* node, PathPrefix prefix,
                     const EntryReports& reports);

// One level of the report walk: the next node of its chain and the length
// of its prefix.
template <class Format>
struct ReportLevel {
  const BasicDirNode<Format>* next;
  decltype(Format::ReportPath::length) prefix_length;
};

// What the report walk over a long tree works in: the whole path, and a
// level for each directory level a long line can reach. Some 1.1 MB: it
// belongs in static storage or on the heap.
struct LongReportWalk {
  LongPath path;
  ReportLevel<LongFormat> levels[kMaxLongComponents + 1];
};

// The same walk over a long tree: each directory's whole path, each name
// followed by a backslash, then the whole entry name.
void WriteTreeReport(const LongDirNode* node, LongReportWalk* walk,
                     const EntryReports& reports);
void VisitTreeIndexes(const LongDirNode* node, LongReportWalk* walk,
                      IndexVisit<LongFormat> visit, void* context);

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_FILE_TREE_H_
