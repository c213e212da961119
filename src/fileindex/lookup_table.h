#ifndef TARVINEX_FILEINDEX_LOOKUP_TABLE_H_
#define TARVINEX_FILEINDEX_LOOKUP_TABLE_H_

#include "fileindex/file_index.h"

namespace tarvinex {

// A hash table beside a deep index, from a name to the entry that holds it.
// A lookup in an index of a million entries visits some fifteen nodes
// scattered over memory; the table reads one or two places. The table
// belongs to the FileIndex it serves, and serves only while that index does
// not change: entries move when nodes split, so IndexInsert drops it. Its
// memory is spare memory of the run's arena: a table that the figure cannot
// cover leaves the lookups to the descent.
// (BasicLookupTable, declared in file_index.h.)

// An index whose lookups reach this depth gets a table: some thirty thousand
// entries or more.
constexpr int kTabledIndexDepth = 12;

// Looks `sought` up in `*index` (whose tree is not empty), sets `*found` and
// marks what it finds as IndexLookup does. The first lookup that would
// descend past kTabledIndexDepth levels gives the index its table, from
// `memory`; later lookups read the table.
template <class Format>
void TabledIndexLookup(BasicFileIndex<Format>* index,
                       const BasicFileEntry<Format>& sought, bool* found,
                       const IndexMemory& memory);

// True when `index` has a table that lookups read (none could be had is
// not one).
template <class Format>
bool HasLookupTable(const BasicFileIndex<Format>& index);

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_LOOKUP_TABLE_H_
