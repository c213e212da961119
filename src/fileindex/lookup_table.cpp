#include "fileindex/lookup_table.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "text/name_order.h"

namespace tarvinex {

namespace {

// A slot of a table; free while `entry` is nil.
struct LookupSlot {
  FileEntry* entry;
  uint32_t hash;
};

// Tables are few: one per directory of tens of thousands of files. Past
// this many, further indexes do without.
constexpr int kMaxTables = 64;
constexpr uint32_t kFirstCapacity = uint32_t{1} << 12;

}  // namespace

struct LookupTable {
  const IndexNode* root;
  uint32_t count;
  uint32_t capacity;  // a power of two, at least twice `count`
  LookupSlot* slots;
};

namespace {

LookupTable* tables[kMaxTables];
int table_count = 0;
bool out_of_memory = false;

void Place(LookupSlot* slots, uint32_t capacity, FileEntry* entry,
           uint32_t hash) {
  const uint32_t mask = capacity - 1;
  uint32_t at = hash & mask;
  while (slots[at].entry != nullptr) at = (at + 1) & mask;
  slots[at].entry = entry;
  slots[at].hash = hash;
}

// Adds `entry`; false when the table could not grow. Names are unique in an
// index, so no entry is met twice.
bool Add(LookupTable* table, FileEntry* entry) {
  if ((table->count + 1) * uint64_t{2} > table->capacity) {
    const uint32_t capacity = table->capacity * 2;
    LookupSlot* slots =
        static_cast<LookupSlot*>(std::calloc(capacity, sizeof(LookupSlot)));
    if (slots == nullptr) return false;
    for (uint32_t at = 0; at < table->capacity; ++at) {
      const LookupSlot& slot = table->slots[at];
      if (slot.entry != nullptr) Place(slots, capacity, slot.entry, slot.hash);
    }
    std::free(table->slots);
    table->slots = slots;
    table->capacity = capacity;
  }
  Place(table->slots, table->capacity, entry, HashName(entry->name));
  ++table->count;
  return true;
}

// Adds every entry under `node`; false when memory ran out. The recursion is
// one level per level of the index.
bool AddSubtree(LookupTable* table, IndexNode* node) {
  if (node == nullptr) return true;
  for (FileEntry* slot : {&node->slot1, &node->slot2}) {
    if (slot->name.length > 0 && !Add(table, slot)) return false;
  }
  return AddSubtree(table, node->link1) && AddSubtree(table, node->link2) &&
         AddSubtree(table, node->link3);
}

void Release(LookupTable* table) {
  std::free(table->slots);
  std::free(table);
}

}  // namespace

LookupTable* LookupTableOf(const IndexNode* root) {
  for (int i = 0; i < table_count; ++i) {
    if (tables[i]->root == root) return tables[i];
  }
  return nullptr;
}

LookupTable* BuildLookupTable(IndexNode* root) {
  if (out_of_memory || table_count == kMaxTables) return nullptr;
  LookupTable* table =
      static_cast<LookupTable*>(std::calloc(1, sizeof(LookupTable)));
  LookupSlot* slots =
      static_cast<LookupSlot*>(std::calloc(kFirstCapacity, sizeof(LookupSlot)));
  if (table == nullptr || slots == nullptr) {
    std::free(table);
    std::free(slots);
    out_of_memory = true;
    return nullptr;
  }
  table->root = root;
  table->capacity = kFirstCapacity;
  table->slots = slots;
  if (!AddSubtree(table, root)) {
    Release(table);
    out_of_memory = true;
    return nullptr;
  }
  tables[table_count++] = table;
  return table;
}

FileEntry* FindInLookupTable(const LookupTable* table, const ShortName& name) {
  const uint32_t hash = HashName(name);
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

void DropLookupTable(const IndexNode* root) {
  for (int i = 0; i < table_count; ++i) {
    if (tables[i]->root != root) continue;
    Release(tables[i]);
    tables[i] = tables[--table_count];
    return;
  }
}

}  // namespace tarvinex
