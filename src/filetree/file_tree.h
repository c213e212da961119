#ifndef TARVINEX_FILETREE_FILE_TREE_H_
#define TARVINEX_FILETREE_FILE_TREE_H_

#include <cstdint>

#include "fileindex/file_index.h"
#include "text/bounded_string.h"

namespace tarvinex {

// One directory: its name with the trailing backslash (empty while a fresh
// placeholder), the next directory at its level, its first subdirectory and
// its file index.
struct DirNode {
  ShortName name;
  DirNode* next_sibling;
  DirNode* first_child;
  FileIndex file_index;
};

// The directory that the latest line of a pass led to. Lines of one
// directory come in runs, and a line whose path (everything up to its last
// backslash) is that of the latest line leads to the same place, so the walk
// is done once per run. Kept by AddListLine and MatchListLine only.
struct DirectoryMemo {
  bool valid = false;
  uint8_t path_length = 0;
  unsigned char path[ListLine::kCapacity];
  DirNode* root = nullptr;       // the tree's root when it was kept
  DirNode* directory = nullptr;  // nil: the path is not in the tree
};

// The first node of the top-level chain; nil while the tree is empty.
struct FileTree {
  DirNode* root = nullptr;
  mutable DirectoryMemo memo;  // a cache: matching stays a reading
};

// Allocates an unnamed node with nil links and stores it in `*link`.
void NewDirNode(DirNode** link);

// Searches the chain from `start` (not nil) for the first node named `name`.
// Returns true with that node in `*node`, or false with the chain's last node.
bool FindSibling(const ShortName& name, DirNode* start, DirNode** node);

// Loads one first-list line: finds or creates the directories of its path
// and inserts its entry into the last one's index.
void AddListLine(const ListLine& line, FileTree* tree);

// Follows one second-list line through the tree without changing its shape,
// reading its path and name from the whole line as AddListLine does; returns
// true when its file was found (and marked Same or Changed) there.
bool MatchListLine(const ListLine& line, const FileTree& tree);

// Writes the entries of `node`, its subdirectories and its later siblings
// to the reports in pre-order, each directory's path cut to 80 characters.
// Writes nothing for a nil `node`.
void WriteTreeReport(const DirNode* node, PathPrefix prefix,
                     const EntryReports& reports);

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_FILE_TREE_H_
