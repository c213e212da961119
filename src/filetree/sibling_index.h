#ifndef TARVINEX_FILETREE_SIBLING_INDEX_H_
#define TARVINEX_FILETREE_SIBLING_INDEX_H_

#include <cstdint>

#include "fileindex/file_index.h"
#include "filetree/dir_node.h"
#include "text/name_order.h"

namespace tarvinex {

// A chain of at least this many nodes gets an index: a directory may hold
// hundreds of thousands of subdirectories, and a walk of its chain per line
// would make a line's cost grow with their number. Shorter chains are
// walked: the index costs more memory than their nodes.
constexpr int kIndexedChainLength = 128;

// The index of one long sibling chain: a hash table from a name to the first
// node of the chain with that name, under the tree's hash seed. It belongs
// to the chain's first node (DirNode::chain_index) and its memory is spare
// memory of the tree's arena: when the figure cannot cover a larger table,
// the index stops growing and the nodes appended after that are walked.
// (SiblingIndex, declared in dir_node.h.)

// Searches the chain that `index` serves for the first node named `name`.
// Returns true with that node in `*node`, or false with the chain's last
// node, as FindSibling does.
bool FindInChainIndex(const SiblingIndex* index, const ListName& name,
                      DirNode** node);

// Called when a node has just been appended to the chain whose first node
// is `start`: takes it into the chain's index, or gives the chain an index
// once it has kIndexedChainLength nodes.
void NoteAppendedSibling(DirNode* start, const IndexMemory& memory);

// True when the index has stopped growing for want of memory.
bool IndexStoppedGrowing(const SiblingIndex* index);

// True when the index holds every node of its chain.
bool IndexHoldsWholeChain(const SiblingIndex* index);

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_SIBLING_INDEX_H_
