#ifndef TARVINEX_FILEINDEX_LOOKUP_TABLE_H_
#define TARVINEX_FILEINDEX_LOOKUP_TABLE_H_

#include "fileindex/file_index.h"

namespace tarvinex {

// A hash table beside a deep index, from a name to the entry that holds it.
// A lookup in an index of a million entries visits some fifteen nodes
// scattered over memory; the table reads one or two places. Entries move
// when nodes split, so a table serves only while its index does not change:
// the insertion drops it first. Its memory is the C library's, not node
// memory: the second pass allocates no nodes, and a table that cannot be had
// leaves the lookups to the descent.
struct LookupTable;

// An index whose lookups reach this depth gets a table: some thirty thousand
// entries or more.
constexpr int kTabledIndexDepth = 12;

// Returns the table of the index whose root is `root`, or nil; free of cost
// while no index has one.
LookupTable* LookupTableOf(const IndexNode* root);

// Makes the table of the index under `root` (not nil); returns nil when no
// memory or no room for another table is left.
LookupTable* BuildLookupTable(IndexNode* root);

// Returns the entry of the table's index named `name`, or nil.
FileEntry* FindInLookupTable(const LookupTable* table, const ShortName& name);

// Forgets the table of the index whose root is `root`, if it has one.
void DropLookupTable(const IndexNode* root);

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_LOOKUP_TABLE_H_
