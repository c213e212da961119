#include "fileindex/lookup_table.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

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

// The same for threads that place at once: a slot is taken by the first
// that claims it.
template <class Format>
void PlaceShared(BasicLookupTable<Format>* table,
                 BasicFileEntry<Format>* entry) {
  const uint32_t hash = HashName(entry->name, table->hash_seed);
  const uint32_t mask = table->capacity - 1;
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    std::atomic_ref<BasicFileEntry<Format>*> slot(table->slots[at].entry);
    BasicFileEntry<Format>* free = nullptr;
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(free, entry, std::memory_order_relaxed)) {
      table->slots[at].hash = hash;
      return;
    }
  }
}

// An empty table for `count` entries, or nil when the figure has no room.
template <class Format>
BasicLookupTable<Format>* NewTable(uint64_t count, const IndexMemory& memory) {
  using Table = BasicLookupTable<Format>;
  uint32_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  void* block = memory.arena->AllocateSpare(
      sizeof(Table) + capacity * sizeof(LookupSlot<Format>));
  if (block == nullptr) return nullptr;
  Table* table = ::new (block) Table;
  table->hash_seed = memory.hash_seed;
  table->capacity = capacity;
  // The arena's memory comes zeroed: every slot starts free.
  table->slots = reinterpret_cast<LookupSlot<Format>*>(table + 1);
  return table;
}

template <class Format>
const BasicLookupTable<Format>* BuildTable(BasicIndexLink<Format> root,
                                           const IndexMemory& memory) {
  uint32_t count = 0;
  VisitIndexEntries(root, [&count](const BasicFileEntry<Format>*) { ++count; });
  BasicLookupTable<Format>* table = NewTable<Format>(count, memory);
  if (table == nullptr) return &kNoTable<Format>;
  VisitIndexEntries(
      root, [table](BasicFileEntry<Format>* entry) { Place(table, entry); });
  return table;
}

inline void Yield() { std::this_thread::yield(); }

// Counts, then places, the parts of the building under way that no thread
// has taken yet.
template <class Format>
void WorkOnParts(TableBuilding* building) {
  const int parts = building->part_count;
  for (int part; (part = building->next_count.fetch_add(1)) < parts;) {
    uint32_t count = 0;
    VisitIndexEntries(
        static_cast<BasicIndexLink<Format>>(building->parts[part]),
        [&count](const BasicFileEntry<Format>*) { ++count; });
    building->counts[part] = count;
    building->counted.fetch_add(1);
  }
  while (!building->placing.load()) Yield();
  auto* table = static_cast<BasicLookupTable<Format>*>(building->table);
  if (table == nullptr) return;
  for (int part; (part = building->next_place.fetch_add(1)) < parts;) {
    VisitIndexEntries(
        static_cast<BasicIndexLink<Format>>(building->parts[part]),
        [table](BasicFileEntry<Format>* entry) { PlaceShared(table, entry); });
    building->placed.fetch_add(1);
  }
}

// BuildTable with the threads that come to help: the index is cut into its
// subtrees some levels down and the entries above them, which this thread
// places itself.
template <class Format>
const BasicLookupTable<Format>* BuildTableTogether(BasicIndexLink<Format> root,
                                                   const IndexMemory& memory,
                                                   TableBuilding* building) {
  constexpr int kWantedParts = 64;
  BasicIndexLink<Format> frontier[TableBuilding::kMostParts];
  BasicIndexLink<Format> below[TableBuilding::kMostParts];
  BasicFileEntry<Format>* above[2 * TableBuilding::kMostParts];
  int parts = 1;
  int above_count = 0;
  frontier[0] = root;
  // All leaves lie at one depth, so the frontier is all inner nodes or all
  // leaves.
  while (parts < kWantedParts && !IsLeafLink(frontier[0])) {
    int next = 0;
    for (int i = 0; i < parts; ++i) {
      BasicIndexInner<Format>* inner = LinkedInner(frontier[i]);
      for (BasicFileEntry<Format>* slot :
           {&inner->entries.slot1, &inner->entries.slot2}) {
        if (slot->name.length > 0) above[above_count++] = slot;
      }
      for (BasicIndexLink<Format> link :
           {inner->link1, inner->link2, inner->link3}) {
        if (link != nullptr) below[next++] = link;
      }
    }
    for (int i = 0; i < next; ++i) frontier[i] = below[i];
    parts = next;
  }
  building->part_count = parts;
  for (int i = 0; i < parts; ++i) building->parts[i] = frontier[i];
  building->next_count = 0;
  building->counted = 0;
  building->next_place = 0;
  building->placed = 0;
  building->placing = false;
  building->table = nullptr;
  building->active = true;

  for (int part; (part = building->next_count.fetch_add(1)) < parts;) {
    uint32_t count = 0;
    VisitIndexEntries(frontier[part],
                      [&count](const BasicFileEntry<Format>*) { ++count; });
    building->counts[part] = count;
    building->counted.fetch_add(1);
  }
  while (building->counted.load() < parts) Yield();
  uint64_t count = static_cast<uint64_t>(above_count);
  for (int i = 0; i < parts; ++i) count += building->counts[i];
  BasicLookupTable<Format>* table =
      count <= UINT32_MAX ? NewTable<Format>(count, memory) : nullptr;
  building->table = table;
  building->placing = true;
  if (table != nullptr) {
    for (int i = 0; i < above_count; ++i) PlaceShared(table, above[i]);
    for (int part; (part = building->next_place.fetch_add(1)) < parts;) {
      VisitIndexEntries(frontier[part], [table](BasicFileEntry<Format>* entry) {
        PlaceShared(table, entry);
      });
      building->placed.fetch_add(1);
    }
    while (building->placed.load() < parts) Yield();
  }
  // No helper may still read the parts once another building begins.
  building->active = false;
  while (building->inside.load() > 0) Yield();
  if (table == nullptr) return &kNoTable<Format>;
  return table;
}

// Helps the building under way, if any.
template <class Format>
void HelpBuilding(TableBuilding* building) {
  building->inside.fetch_add(1);
  if (building->active.load()) WorkOnParts<Format>(building);
  building->inside.fetch_sub(1);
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
    TableBuilding* building = memory.building;
    if (building == nullptr) {
      table = BuildTable(index->root, memory);
      index->table = table;
    } else if (building->lock.try_lock()) {
      table = shared_table.load(std::memory_order_acquire);
      if (table == nullptr) {
        table = BuildTableTogether(index->root, memory, building);
        shared_table.store(table, std::memory_order_release);
      }
      building->lock.unlock();
    } else {
      // Another thread is building a table: this one helps, and takes the
      // descent unless the table it wants is there by then.
      HelpBuilding<Format>(building);
      table = shared_table.load(std::memory_order_acquire);
      if (table == nullptr) {
        IndexLookup(index->root, sought, found);
        return;
      }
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
