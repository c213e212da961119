#ifndef TARVINEX_FILETREE_DIR_NODE_H_
#define TARVINEX_FILETREE_DIR_NODE_H_

#include "fileindex/file_index.h"
#include "text/name_order.h"

namespace tarvinex {

// The index of a long sibling chain (sibling_index.h).
struct SiblingIndex;

// One directory: its name as the list format's reading gives it (with its
// trailing separator in the first format, without in the long one, so that
// an empty name may be a name), whether a line has named it yet (a fresh
// placeholder has not), the next directory at its level, its first
// subdirectory and its file index. The first node of a long chain also
// holds that chain's index (sibling_index.h); every other node leaves it
// nil.
struct DirNode {
  ListName name;
  bool named;
  DirNode* next_sibling;
  DirNode* first_child;
  FileIndex file_index;
  SiblingIndex* chain_index;
};
static_assert(sizeof(DirNode) == 56, "a directory is charged 56 bytes");

// True when `node` is a placeholder that no line has named yet.
inline bool IsUnnamed(const DirNode& node) { return !node.named; }

// True when `node` is named `name`.
// An unnamed node's name is empty, so the flag is asked only of a node
// whose name matches: most nodes of a chain differ from the name sought.
inline bool HoldsName(const DirNode& node, const ListName& name) {
  return NamesEqual(node.name, name) && node.named;
}

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_DIR_NODE_H_
