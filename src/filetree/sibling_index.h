#ifndef TARVINEX_FILETREE_SIBLING_INDEX_H_
#define TARVINEX_FILETREE_SIBLING_INDEX_H_

#include <cstdint>

#include "filetree/file_tree.h"
#include "text/bounded_string.h"
#include "text/name_order.h"

namespace tarvinex {

// A chain of at least this many nodes gets an index: a directory may hold
// hundreds of thousands of subdirectories, and a walk of its chain per line
// would make a line's cost grow with their number. Shorter chains are
// walked: the index costs more memory than their nodes.
constexpr int kIndexedChainLength = 128;

// The index of one long sibling chain: a hash table from a name to the first
// node of the chain with that name. Its memory comes from AllocateNode, so
// the free-memory figure counts it.
struct SiblingIndex;

// Returns the index of the chain whose first node is `start`, or nil when it
// has none; free of cost while no chain has an index.
SiblingIndex* ChainIndexOf(const DirNode* start);

// Searches the indexed chain for the first node named `name`. Returns true
// with that node in `*node`, or false with the chain's last node, as
// FindSibling. Nodes appended since the index last saw the chain are taken
// in on the way.
bool FindInChainIndex(SiblingIndex* index, const ShortName& name,
                      DirNode** node);

// Called when a node has just been appended to the chain whose first node
// is `start`: adds it to the chain's index, and gives the chain an index
// once it has kIndexedChainLength nodes. The chain's nodes must live to the
// end of the run, as nodes from NewDirNode do.
void NoteAppendedSibling(DirNode* start);

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_SIBLING_INDEX_H_
