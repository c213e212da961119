#ifndef TARVINEX_FILEINDEX_LOOKUP_TABLE_H_
#define TARVINEX_FILEINDEX_LOOKUP_TABLE_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fileindex/file_index.h"

namespace tarvinex {

// A hash table beside a deep index, from a name to the entry that holds it.
// A lookup in an index of a million entries visits some fifteen nodes
// scattered over memory; the table reads one or two places. The table
// belongs to the FileIndex it serves, and serves only while that index does
// not change: entries move when nodes split, so IndexInsert drops it. Its
// memory is spare memory of the run's arena: a table that the figure cannot
// cover leaves the lookups to the descent.
// (LookupTable, declared in file_index.h.)
//
// Publication: a table is built whole by one thread (with helpers that
// only write its slots, each slot taken by a compare-and-swap so that no
// two entries share one) and only then stored into FileIndex::table with
// release order; a lookup loads that link with acquire order, so a thread
// that sees the table sees every slot written before the store, including
// the helpers', whose writes the builder has seen through their `placed`
// counts (sequentially consistent) before it stores. A lookup that sees
// nil takes the descent, which reads only what the first pass left. The
// link changes only from nil to a table during the second pass: IndexInsert
// drops it, but insertions end with the first pass. A slot is one word,
// the entry's address and its tag, so a placing thread that meets a taken
// slot sees it whole.
//
// Within a building (TableBuilding) every hand-over goes through its
// sequentially consistent atomics: the builder writes the parts before it
// sets `active`, and the table before it sets `placing`; helpers read them
// only after seeing those flags. The builder reads the counts only once
// `counted`, and stores the table only once `placed`, says every part is
// done. It returns, after which another building may rewrite the parts,
// only once `inside` shows that no helper is left in this one.

// An index whose lookups reach this depth gets a table: some thirty thousand
// entries or more.
constexpr int kTabledIndexDepth = 12;

// What threads that look up at once share about lookup tables. One table
// is built at a time, by the thread that holds `lock`: it cuts the index
// into subtrees and counts and places their entries with the threads that
// find the building under way, which help rather than wait. A lookup that
// finds the lock held and nothing to help with takes the descent.
struct TableBuilding {
  static constexpr int kMostParts = 256;
  std::mutex lock;
  std::atomic<int> inside{0};        // helpers within the building
  std::atomic<bool> active{false};   // there are parts to count or place
  std::atomic<bool> placing{false};  // the table is there to be filled
  std::atomic<int> next_count{0};    // the next part to count
  std::atomic<int> counted{0};
  std::atomic<int> next_place{0};  // the next part to place
  std::atomic<int> placed{0};
  int part_count = 0;
  IndexLink parts[kMostParts];  // the subtrees
  uint32_t counts[kMostParts];
  void* table = nullptr;  // the table being filled; nil when none could be had
};

// Looks `sought` up in `*index` (whose tree is not empty), sets `*found` and
// marks what it finds as IndexLookup does. The first lookup that would
// descend past kTabledIndexDepth levels gives the index its table, from
// `memory`; later lookups read the table. With `building` set (the state
// the threads of one pass share), threads may look up in one tree at once;
// nil for one thread. `holding` says how the names of the index and
// `sought` are held.
void TabledIndexLookup(FileIndex* index, const FileEntry& sought, bool* found,
                       const IndexMemory& memory, TableBuilding* building,
                       NameHolding holding = NameHolding::kAny);

// Where the lookup of one name in an index's table begins: the table and
// the name's hash, found once for the prefetches of a line and its lookup.
struct TableProbe {
  const LookupTable* table;
  uint32_t hash;
};

// When `index` has a table that lookups read, sets `*probe` to where a
// lookup of `name` begins, asks memory for that slot and returns true;
// otherwise returns false. Changes nothing else. A thread that looks lines
// up some lines after it asks finds the slot at hand.
bool BeginTableProbe(const FileIndex& index, const ListName& name,
                     TableProbe* probe);

// Asks memory for the entry that a lookup from `probe` reads, the first of
// its run whose tag is the name's, if any; changes nothing. Best some lines
// after BeginTableProbe, once the slot is read.
void PrefetchProbedEntry(const TableProbe& probe);

// Looks `sought` up in the table of `probe`, which BeginTableProbe set for
// its name, and sets `*found` and marks what it finds as TabledIndexLookup
// does.
void ProbedIndexLookup(const TableProbe& probe, const FileEntry& sought,
                       bool* found);

// True when `index` has a table that lookups read; an index for which none
// could be had has none.
bool HasLookupTable(const FileIndex& index);

}  // namespace tarvinex

#endif  // TARVINEX_FILEINDEX_LOOKUP_TABLE_H_
