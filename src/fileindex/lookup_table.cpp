#include "fileindex/lookup_table.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>

#include "text/name_order.h"

namespace tarvinex {

namespace {

// A slot of a table: a word that holds the address of an entry in its low
// kAddressBits and a tag of the entry's name hash above them; free while
// zero. Linux gives user space addresses above 47 bits only to a mapping
// that asks for them, which the arena never does, so an entry's address
// fits. The tag keeps most lookups that meet another name's slot from
// reading its entry. A slot of an address and a whole hash took 16 bytes;
// the table is written all over as it is built, and at half the size it
// faults in half the pages (flat 1M at 8 threads: placing 7.2 → 5.2 ms, the
// lookups after it 34.6 → 31.1 ms).
using LookupSlot = uint64_t;
constexpr int kAddressBits = 48;
static_assert(sizeof(FileEntry*) == sizeof(LookupSlot), "an address a word");

// The tag of a name whose hash is `hash`, in a slot's high bits: the high
// bits of a product, so that names whose hashes share the low bits that
// give their place still differ in it.
inline LookupSlot Tag(uint32_t hash) {
  return (uint64_t{hash} * 0x9E3779B97F4A7C15u) >> kAddressBits << kAddressBits;
}

inline LookupSlot SlotOf(FileEntry* entry, uint32_t hash) {
  return reinterpret_cast<uintptr_t>(entry) | Tag(hash);
}

inline FileEntry* EntryOf(LookupSlot slot) {
  return reinterpret_cast<FileEntry*>(slot &
                                      ((uint64_t{1} << kAddressBits) - 1));
}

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

// Names are unique in an index, so no entry is met twice.
void Place(LookupTable* table, FileEntry* entry, uint32_t hash) {
  const uint32_t mask = table->capacity - 1;
  uint32_t at = hash & mask;
  while (table->slots[at] != 0) at = (at + 1) & mask;
  table->slots[at] = SlotOf(entry, hash);
}

// The same for threads that place at once: a slot is taken by the first
// that claims it. The claim is a write from the first touch: a read before
// it mapped the zero page, and the write then faulted the page in again
// (flat 1M at 8 threads: placing 17 ms → 9 ms).
void PlaceShared(LookupTable* table, FileEntry* entry, uint32_t hash) {
  const uint32_t mask = table->capacity - 1;
  const LookupSlot taken = SlotOf(entry, hash);
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    std::atomic_ref<LookupSlot> slot(table->slots[at]);
    LookupSlot free = 0;
    if (slot.compare_exchange_strong(free, taken, std::memory_order_relaxed)) {
      return;
    }
  }
}

// Places entries kAhead behind their hashing, with `kPlace`, the slot where
// each begins asked of memory for writing as it is hashed: the slots are
// scattered over the table, and their cache misses overlap rather than
// follow one another (flat 1M at 8 threads: placing 9.5 → 6.2 ms).
template <void (*kPlace)(LookupTable*, FileEntry*, uint32_t)>
class Placing {
 public:
  explicit Placing(LookupTable* table) : table_(table) {}
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;

  // Hashes `entry` and places the one added kAhead entries before it.
  void Add(FileEntry* entry) {
    const uint32_t hash = HashName(entry->name, table_->hash_seed);
    __builtin_prefetch(&table_->slots[hash & (table_->capacity - 1)], 1);
    if (count_ == kAhead) {
      PlaceOldest();
    } else {
      ++count_;
    }
    pending_[(head_ + count_ - 1) % kAhead] = {entry, hash};
  }

  // Places the entries added and not yet placed.
  void Finish() {
    for (; count_ > 0; --count_) PlaceOldest();
  }

 private:
  static constexpr int kAhead = 16;
  struct Pending {
    FileEntry* entry;
    uint32_t hash;
  };
  void PlaceOldest() {
    kPlace(table_, pending_[head_].entry, pending_[head_].hash);
    head_ = (head_ + 1) % kAhead;
  }

  LookupTable* const table_;
  Pending pending_[kAhead];
  int head_ = 0;
  int count_ = 0;
};

// An empty table for `count` entries, or nil when the figure has no room.
LookupTable* NewTable(uint64_t count, const IndexMemory& memory) {
  using Table = LookupTable;
  uint32_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  void* block = memory.arena->AllocateSpare(sizeof(Table) +
                                            capacity * sizeof(LookupSlot));
  if (block == nullptr) return nullptr;
  Table* table = ::new (block) Table;
  table->hash_seed = memory.hash_seed;
  table->capacity = capacity;
  // The arena's memory comes zeroed: every slot starts free.
  table->slots = reinterpret_cast<LookupSlot*>(table + 1);
  return table;
}

const LookupTable* BuildTable(IndexLink root, const IndexMemory& memory) {
  uint32_t count = 0;
  VisitIndexEntries(root, [&count](const FileEntry*) { ++count; });
  LookupTable* table = NewTable(count, memory);
  if (table == nullptr) return &kNoTable;
  Placing<Place> placing(table);
  VisitIndexEntries(root, [&placing](FileEntry* entry) { placing.Add(entry); });
  placing.Finish();
  return table;
}

inline void Yield() { std::this_thread::yield(); }

// Counts, then places, the parts of the building under way that no thread
// has taken yet.
void WorkOnParts(TableBuilding* building) {
  const int parts = building->part_count;
  for (int part; (part = building->next_count.fetch_add(1)) < parts;) {
    uint32_t count = 0;
    VisitIndexEntries(static_cast<IndexLink>(building->parts[part]),
                      [&count](const FileEntry*) { ++count; });
    building->counts[part] = count;
    building->counted.fetch_add(1);
  }
  while (!building->placing.load()) Yield();
  auto* table = static_cast<LookupTable*>(building->table);
  if (table == nullptr) return;
  for (int part; (part = building->next_place.fetch_add(1)) < parts;) {
    Placing<PlaceShared> placing(table);
    VisitIndexEntries(static_cast<IndexLink>(building->parts[part]),
                      [&placing](FileEntry* entry) { placing.Add(entry); });
    placing.Finish();
    building->placed.fetch_add(1);
  }
}

// BuildTable with the threads that come to help: the index is cut into its
// subtrees some levels down and the entries above them, which this thread
// places itself.
const LookupTable* BuildTableTogether(IndexLink root, const IndexMemory& memory,
                                      TableBuilding* building) {
  constexpr int kWantedParts = 64;
  IndexLink frontier[TableBuilding::kMostParts];
  IndexLink below[TableBuilding::kMostParts];
  FileEntry* above[2 * TableBuilding::kMostParts];
  int parts = 1;
  int above_count = 0;
  frontier[0] = root;
  // All leaves lie at one depth, so the frontier is all inner nodes or all
  // leaves.
  while (parts < kWantedParts && !IsLeafLink(frontier[0])) {
    int next = 0;
    for (int i = 0; i < parts; ++i) {
      IndexInner* inner = LinkedInner(frontier[i]);
      for (FileEntry* slot : {&inner->entries.slot1, &inner->entries.slot2}) {
        if (slot->name.length > 0) above[above_count++] = slot;
      }
      for (IndexLink link : {inner->link1, inner->link2, inner->link3}) {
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
    VisitIndexEntries(frontier[part], [&count](const FileEntry*) { ++count; });
    building->counts[part] = count;
    building->counted.fetch_add(1);
  }
  while (building->counted.load() < parts) Yield();
  uint64_t count = static_cast<uint64_t>(above_count);
  for (int i = 0; i < parts; ++i) count += building->counts[i];
  LookupTable* table = count <= UINT32_MAX ? NewTable(count, memory) : nullptr;
  building->table = table;
  building->placing = true;
  if (table != nullptr) {
    Placing<PlaceShared> placing(table);
    for (int i = 0; i < above_count; ++i) placing.Add(above[i]);
    for (int part; (part = building->next_place.fetch_add(1)) < parts;) {
      VisitIndexEntries(frontier[part],
                        [&placing](FileEntry* entry) { placing.Add(entry); });
      placing.Finish();
      building->placed.fetch_add(1);
    }
    // The entries above the parts, when this thread placed no part.
    placing.Finish();
    while (building->placed.load() < parts) Yield();
  }
  // No helper may still read the parts once another building begins.
  building->active = false;
  while (building->inside.load() > 0) Yield();
  if (table == nullptr) return &kNoTable;
  return table;
}

// Helps the building under way, if any.
void HelpBuilding(TableBuilding* building) {
  building->inside.fetch_add(1);
  if (building->active.load()) WorkOnParts(building);
  building->inside.fetch_sub(1);
}

// The entry of `name`, whose hash is `hash`, in `table`; nil when none.
FileEntry* FindInTable(const LookupTable* table, const ListName& name,
                       uint32_t hash) {
  const uint32_t mask = table->capacity - 1;
  const LookupSlot tag = Tag(hash);
  for (uint32_t at = hash & mask; table->slots[at] != 0; at = (at + 1) & mask) {
    const LookupSlot slot = table->slots[at];
    if ((slot ^ tag) >> kAddressBits == 0 &&
        NamesEqual(EntryOf(slot)->name, name)) {
      return EntryOf(slot);
    }
  }
  return nullptr;
}

}  // namespace

void TabledIndexLookup(FileIndex* index, const FileEntry& sought, bool* found,
                       const IndexMemory& memory, TableBuilding* building,
                       NameHolding holding) {
  using Table = const LookupTable*;
  // Threads that look up at once read the table only once it is whole.
  std::atomic_ref<Table> shared_table(index->table);
  Table table = shared_table.load(std::memory_order_acquire);
  if (table == nullptr) {
    if (IndexLookupWithin(index->root, sought, found, kTabledIndexDepth,
                          holding)) {
      return;
    }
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
      HelpBuilding(building);
      table = shared_table.load(std::memory_order_acquire);
      if (table == nullptr) {
        IndexLookup(index->root, sought, found, holding);
        return;
      }
    }
  }
  if (table->capacity == 0) {
    IndexLookup(index->root, sought, found, holding);
    return;
  }
  // An empty name is in no index, and no free slot holds one.
  FileEntry* entry =
      FindInTable(table, sought.name, HashName(sought.name, table->hash_seed));
  *found = entry != nullptr;
  if (*found) MarkEntry(entry, sought);
}

bool BeginTableProbe(const FileIndex& index, const ListName& name,
                     TableProbe* probe) {
  // The table is read only once the thread sees it published, as
  // TabledIndexLookup reads it.
  std::atomic_ref<const LookupTable*> shared_table(
      const_cast<const LookupTable*&>(index.table));
  const LookupTable* table = shared_table.load(std::memory_order_acquire);
  if (table == nullptr || table->capacity == 0) return false;
  probe->table = table;
  probe->hash = HashName(name, table->hash_seed);
  __builtin_prefetch(&table->slots[probe->hash & (table->capacity - 1)]);
  return true;
}

void PrefetchProbedEntry(const TableProbe& probe) {
  const LookupTable* table = probe.table;
  const uint32_t mask = table->capacity - 1;
  const LookupSlot tag = Tag(probe.hash);
  // The entry that the lookup will read is the first of the run whose tag
  // is the name's: in a third of the lookups the run begins with another
  // name's (flat 1M at 8 threads: the lookups 36.4 → 29.6 ms).
  for (uint32_t at = probe.hash & mask; table->slots[at] != 0;
       at = (at + 1) & mask) {
    const LookupSlot slot = table->slots[at];
    if ((slot ^ tag) >> kAddressBits == 0) {
      __builtin_prefetch(EntryOf(slot));
      return;
    }
  }
}

void ProbedIndexLookup(const TableProbe& probe, const FileEntry& sought,
                       bool* found) {
  FileEntry* entry = FindInTable(probe.table, sought.name, probe.hash);
  *found = entry != nullptr;
  if (*found) MarkEntry(entry, sought);
}

bool HasLookupTable(const FileIndex& index) {
  return index.table != nullptr && index.table->capacity > 0;
}

}  // namespace tarvinex
