#ifndef TARVINEX_FILETREE_FILE_TREE_H_
#define TARVINEX_FILETREE_FILE_TREE_H_

#include <cstdint>

#include "fileindex/file_index.h"
#include "filetree/directory_memo.h"
#include "listing/list_line.h"
#include "text/bounded_string.h"

namespace tarvinex {

struct SiblingIndex;

// One directory: its name with the trailing backslash (empty while a fresh
// placeholder), the next directory at its level, its first subdirectory and
// its file index. The first node of a long chain also holds that chain's
// index (sibling_index.h); every other node leaves it nil.
struct DirNode {
  ShortName name;
  DirNode* next_sibling;
  DirNode* first_child;
  FileIndex file_index;
  SiblingIndex* chain_index;
};

// The tree of the first list: the first node of the top-level chain (nil
// while the tree is empty), and what its nodes, chain indexes and lookup
// tables are made from. Everything it holds lives in `memory.arena` and goes
// with it.
struct FileTree {
  DirNode* root = nullptr;
  IndexMemory memory;
  uint64_t shape_changes = 0;  // directories made or named so far
};

// The working state of one pass of AddListLine or MatchListLine over a list:
// the reading of the latest line and the memo of its directory. Each pass
// over a tree has one of its own; nothing else reads it.
struct ListPass {
  PathReading reading;
  DirectoryMemo memo;
};

// Makes an unnamed node with nil links in `tree`'s arena and stores it in
// `*link`.
void NewDirNode(FileTree* tree, DirNode** link);

// Searches the chain from `start` (not nil) for the first node named `name`.
// Returns true with that node in `*node`, or false with the chain's last node.
bool FindSibling(const ShortName& name, DirNode* start, DirNode** node);

// Loads one first-list line: finds or creates the directories of its path
// and inserts its entry into the last one's index.
void AddListLine(const ListLine& line, FileTree* tree, ListPass* pass);

// Follows one second-list line through the tree without changing its shape,
// reading its path and name from the whole line as AddListLine does; returns
// true when its file was found (and marked Same or Changed) there. A deep
// index may get its lookup table from the tree's arena on the way.
bool MatchListLine(const ListLine& line, FileTree* tree, ListPass* pass);

// Writes the entries of `node`, its subdirectories and its later siblings
// to the reports in pre-order, each directory's path cut to 80 characters.
// Writes nothing for a nil `node`.
void WriteTreeReport(const DirNode* node, PathPrefix prefix,
                     const EntryReports& reports);

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_FILE_TREE_H_
