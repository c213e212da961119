#include "fileindex/lookup_table.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "text/name_order.h"

namespace tarvinex {

namespace {

// A slot of a table; free while `entry` is nil.
template <class Format>
struct LookupSlot {
  BasicFileEntry<Format>* entry;
  uint32_t hash;
};

}  // namespace

template <class Format>
struct BasicLookupTable {
  uint64_t hash_seed;
  uint32_t capacity;  // a power of two, at least twice the entries; 0: none
  LookupSlot<Format>* slots;
};

namespace {

// The table of an index for which the figure had no room: its lookups take
// the descent, and no later lookup tries again.
template <class Format>
constexpr BasicLookupTable<Format> kNoTable = {0, 0, nullptr};

// Names are unique in an index, so no entry is met twice.
template <class Format>
void Place(BasicLookupTable<Format>* table, BasicFileEntry<Format>* entry) {
  const uint32_t hash = HashName(entry->name, table->hash_seed);
  const uint32_t mask = table->capacity - 1;
  uint32_t at = hash & mask;
  while (table->slots[at].entry != nullptr) at = (at + 1) & mask;
  table->slots[at].entry = entry;
  table->slots[at].hash = hash;
}

template <class Format>
const BasicLookupTable<Format>* BuildTable(BasicIndexLink<Format> root,
                                           const IndexMemory& memory) {
  using Table = BasicLookupTable<Format>;
  uint32_t count = 0;
  VisitIndexEntries(root, [&count](const BasicFileEntry<Format>*) { ++count; });
  uint32_t capacity = 16;
  while (capacity < count * uint64_t{2}) capacity *= 2;
  void* block = memory.arena->AllocateSpare(
      sizeof(Table) + capacity * sizeof(LookupSlot<Format>));
  if (block == nullptr) return &kNoTable<Format>;
  Table* table = ::new (block) Table;
  table->hash_seed = memory.hash_seed;
  table->capacity = capacity;
  // The arena's memory comes zeroed: every slot starts free.
  table->slots = reinterpret_cast<LookupSlot<Format>*>(table + 1);
  VisitIndexEntries(
      root, [table](BasicFileEntry<Format>* entry) { Place(table, entry); });
  return table;
}

template <class Format>
BasicFileEntry<Format>* FindInTable(const BasicLookupTable<Format>* table,
                                    const typename Format::Name& name) {
  const uint32_t hash = HashName(name, table->hash_seed);
  const uint32_t mask = table->capacity - 1;
  for (uint32_t at = hash & mask; table->slots[at].entry != nullptr;
       at = (at + 1) & mask) {
    const LookupSlot<Format>& slot = table->slots[at];
    if (slot.hash == hash && NamesEqual(slot.entry->name, name)) {
      return slot.entry;
    }
  }
  return nullptr;
}

}  // namespace

template <class Format>
void TabledIndexLookup(BasicFileIndex<Format>* index,
                       const BasicFileEntry<Format>& sought, bool* found,
                       const IndexMemory& memory) {
  using Table = const BasicLookupTable<Format>*;
  // Threads that look up at once read the table only once it is whole.
  std::atomic_ref<Table> shared_table(index->table);
  Table table = shared_table.load(std::memory_order_acquire);
  if (table == nullptr) {
    if (IndexLookupWithin(index->root, sought, found, kTabledIndexDepth)) {
      return;
    }
    if (memory.table_lock == nullptr) {
      table = BuildTable(index->root, memory);
      index->table = table;
    } else if (memory.table_lock->try_lock()) {
      table = shared_table.load(std::memory_order_acquire);
      if (table == nullptr) {
        table = BuildTable(index->root, memory);
        shared_table.store(table, std::memory_order_release);
      }
      memory.table_lock->unlock();
    } else {
      // Another thread is building a table: the descent finds the same.
      IndexLookup(index->root, sought, found);
      return;
    }
  }
  if (table->capacity == 0) {
    IndexLookup(index->root, sought, found);
    return;
  }
  // An empty name is in no index, and no free slot holds one.
  BasicFileEntry<Format>* entry = FindInTable(table, sought.name);
  *found = entry != nullptr;
  if (*found) MarkEntry(entry, sought);
}

template <class Format>
bool HasLookupTable(const BasicFileIndex<Format>& index) {
  return index.table != nullptr && index.table->capacity > 0;
}

template void TabledIndexLookup(FileIndex*, const FileEntry&, bool*,
                                const IndexMemory&);
template void TabledIndexLookup(LongFileIndex*, const LongFileEntry&, bool*,
                                const IndexMemory&);
template bool HasLookupTable(const FileIndex&);
template bool HasLookupTable(const LongFileIndex&);

}  // namespace tarvinex
