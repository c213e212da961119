#include "filetree/sibling_index.h"

#include <new>

#include "text/name_order.h"

namespace tarvinex {

namespace {

// A slot of a chain's table; free while `node` is nil.
struct SiblingSlot {
  DirNode* node;
  uint32_t hash;
};

}  // namespace

struct SiblingIndex {
  DirNode* last;  // the chain's last node the table has taken in
  uint64_t hash_seed;
  uint32_t count;     // nodes in the table
  uint32_t capacity;  // slots: a power of two, more than `count`
  bool stopped;       // the figure had no room for a larger table
  SiblingSlot* slots;
};

namespace {

// A table is doubled when it would be more than half full. One that cannot
// be doubled goes on taking nodes up to seven eighths: probes stay short
// with the seeded hash, and at that point the memory left holds far fewer
// nodes than the table has room for.
bool WantsLargerTable(const SiblingIndex& index) {
  return (index.count + uint64_t{1}) * 2 > index.capacity;
}
bool IsFull(const SiblingIndex& index) {
  return (index.count + uint64_t{1}) * 8 > index.capacity * uint64_t{7};
}

SiblingSlot* AllocateSlots(uint32_t capacity, Arena* arena) {
  return static_cast<SiblingSlot*>(
      arena->AllocateSpare(capacity * sizeof(SiblingSlot)));
}

// Puts `node` into a free slot unless an earlier node of the chain holds its
// name already: the table keeps the first node of each name.
void PlaceNode(SiblingIndex* index, DirNode* node, uint32_t hash) {
  const uint32_t mask = index->capacity - 1;
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    SiblingSlot& slot = index->slots[at];
    if (slot.node == nullptr) {
      slot.node = node;
      slot.hash = hash;
      ++index->count;
      return;
    }
    if (slot.hash == hash && NamesEqual(slot.node->name, node->name)) return;
  }
}

// Doubles the table, or marks the index as stopped when the figure has no
// room. The old slots stay in the arena, as every node does.
void GrowTable(SiblingIndex* index, Arena* arena) {
  const uint32_t old_capacity = index->capacity;
  SiblingSlot* slots = AllocateSlots(old_capacity * 2, arena);
  if (slots == nullptr) {
    index->stopped = true;
    return;
  }
  SiblingSlot* old_slots = index->slots;
  index->slots = slots;
  index->capacity = old_capacity * 2;
  index->count = 0;
  for (uint32_t at = 0; at < old_capacity; ++at) {
    const SiblingSlot& slot = old_slots[at];
    if (slot.node != nullptr) PlaceNode(index, slot.node, slot.hash);
  }
}

// Takes in the nodes appended after the last one the table has seen, as far
// as the table has room.
void TakeInAppended(SiblingIndex* index, Arena* arena) {
  while (index->last->next_sibling != nullptr) {
    // A chain cannot outgrow 32-bit slot numbers: its nodes would need more
    // memory than the address space holds.
    if (!index->stopped && WantsLargerTable(*index)) GrowTable(index, arena);
    if (index->stopped && IsFull(*index)) return;
    index->last = index->last->next_sibling;
    PlaceNode(index, index->last,
              HashName(index->last->name, index->hash_seed));
  }
}

void BuildIndex(DirNode* start, const IndexMemory& memory) {
  using Index = SiblingIndex;
  uint32_t capacity = 2 * kIndexedChainLength;
  void* block = memory.arena->AllocateSpare(sizeof(Index));
  SiblingSlot* slots = AllocateSlots(capacity, memory.arena);
  // Without room for both the chain is walked; a later append asks again.
  if (block == nullptr || slots == nullptr) return;
  Index* index = ::new (block) Index;
  index->last = start;
  index->hash_seed = memory.hash_seed;
  index->count = 0;
  index->capacity = capacity;
  index->stopped = false;
  index->slots = slots;
  PlaceNode(index, start, HashName(start->name, index->hash_seed));
  TakeInAppended(index, memory.arena);
  start->chain_index = index;
}

}  // namespace

bool FindInChainIndex(const SiblingIndex* index, const ListName& name,
                      DirNode** node) {
  const uint32_t hash = HashName(name, index->hash_seed);
  const uint32_t mask = index->capacity - 1;
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    const SiblingSlot& slot = index->slots[at];
    if (slot.node == nullptr) break;
    if (slot.hash == hash && HoldsName(*slot.node, name)) {
      *node = slot.node;
      return true;
    }
  }
  // Nodes the table has not taken in: none, unless it stopped growing or
  // nodes were linked in by other means than AddListLine.
  DirNode* at = index->last;
  while (at->next_sibling != nullptr) {
    at = at->next_sibling;
    if (HoldsName(*at, name)) {
      *node = at;
      return true;
    }
  }
  *node = at;
  return false;
}

void NoteAppendedSibling(DirNode* start, const IndexMemory& memory) {
  if (start->chain_index != nullptr) {
    TakeInAppended(start->chain_index, memory.arena);
    return;
  }
  // Count the chain, but no further than the length that earns an index.
  int length = 0;
  for (const DirNode* at = start; at != nullptr && length < kIndexedChainLength;
       at = at->next_sibling) {
    ++length;
  }
  if (length == kIndexedChainLength) BuildIndex(start, memory);
}

bool IndexStoppedGrowing(const SiblingIndex* index) { return index->stopped; }

bool IndexHoldsWholeChain(const SiblingIndex* index) {
  return index->last->next_sibling == nullptr;
}

}  // namespace tarvinex
