#include "fileindex/lookup_table.h"

#include <cstdint>
#include <initializer_list>
#include <new>

#include "text/name_order.h"

namespace tarvinex {

namespace {

// A slot of a table; free while `entry` is nil.
struct LookupSlot {
  FileEntry* entry;
  uint32_t hash;
};

}  // namespace

struct LookupTable {
  uint64_t hash_seed;
  uint32_t capacity;  // a power of two, at least twice the entries; 0: none
  LookupSlot* slots;
};

namespace {

// The table of an index for which the figure had no room: its lookups take
// the descent, and no later lookup tries again.
constexpr LookupTable kNoTable = {0, 0, nullptr};

uint32_t CountEntries(const IndexNode* node) {
  if (node == nullptr) return 0;
  uint32_t count = node->slot2.name.length > 0 ? 2 : 1;
  return count + CountEntries(node->link1) + CountEntries(node->link2) +
         CountEntries(node->link3);
}

// Names are unique in an index, so no entry is met twice.
void Place(LookupTable* table, FileEntry* entry) {
  const uint32_t hash = HashName(entry->name, table->hash_seed);
  const uint32_t mask = table->capacity - 1;
  uint32_t at = hash & mask;
  while (table->slots[at].entry != nullptr) at = (at + 1) & mask;
  table->slots[at].entry = entry;
  table->slots[at].hash = hash;
}

// Places every entry under `node`; the recursion is one level per level of
// the index.
void PlaceSubtree(LookupTable* table, IndexNode* node) {
  if (node == nullptr) return;
  for (FileEntry* slot : {&node->slot1, &node->slot2}) {
    if (slot->name.length > 0) Place(table, slot);
  }
  PlaceSubtree(table, node->link1);
  PlaceSubtree(table, node->link2);
  PlaceSubtree(table, node->link3);
}

const LookupTable* BuildTable(IndexNode* root, const IndexMemory& memory) {
  const uint32_t count = CountEntries(root);
  uint32_t capacity = 16;
  while (capacity < count * uint64_t{2}) capacity *= 2;
  void* block = memory.arena->AllocateSpare(sizeof(LookupTable) +
                                            capacity * sizeof(LookupSlot));
  if (block == nullptr) return &kNoTable;
  LookupTable* table = ::new (block) LookupTable;
  table->hash_seed = memory.hash_seed;
  table->capacity = capacity;
  // The arena's memory comes zeroed: every slot starts free.
  table->slots = reinterpret_cast<LookupSlot*>(table + 1);
  PlaceSubtree(table, root);
  return table;
}

FileEntry* FindInTable(const LookupTable* table, const ShortName& name) {
  const uint32_t hash = HashName(name, table->hash_seed);
  const uint32_t mask = table->capacity - 1;
  for (uint32_t at = hash & mask; table->slots[at].entry != nullptr;
       at = (at + 1) & mask) {
    const LookupSlot& slot = table->slots[at];
    if (slot.hash == hash && NamesEqual(slot.entry->name, name)) {
      return slot.entry;
    }
  }
  return nullptr;
}

}  // namespace

void TabledIndexLookup(FileIndex* index, const FileEntry& sought, bool* found,
                       const IndexMemory& memory) {
  if (index->table == nullptr) {
    if (IndexLookupWithin(index->root, sought, found, kTabledIndexDepth)) {
      return;
    }
    index->table = BuildTable(index->root, memory);
  }
  if (index->table->capacity == 0) {
    IndexLookup(index->root, sought, found);
    return;
  }
  // An empty name is in no index, and no free slot holds one.
  FileEntry* entry = FindInTable(index->table, sought.name);
  *found = entry != nullptr;
  if (*found) MarkEntry(entry, sought);
}

bool HasLookupTable(const FileIndex& index) {
  return index.table != nullptr && index.table->capacity > 0;
}

}  // namespace tarvinex
