#include "filetree/sibling_index.h"

#include <cstring>

#include "platform/node_memory.h"
#include "text/name_order.h"

namespace tarvinex {

namespace {

// A slot of a chain's table; free while `node` is nil.
struct SiblingSlot {
  DirNode* node;
  uint32_t hash;
};

// AllocateNode hands out pieces of one chunk at a time, so a large table is
// kept in segments of at most this many slots (512 KiB).
constexpr int kSegmentShift = 15;
constexpr uint32_t kSegmentSlots = uint32_t{1} << kSegmentShift;
constexpr uint32_t kSmallestTable = 32;

// The registry of indexed chains, by their first node: open addressing,
// kept at most half full. Once it reaches kLargestRegistry slots no further
// chain is indexed, and those chains are walked as before.
constexpr uint32_t kLargestRegistry = uint32_t{1} << 16;

}  // namespace

struct SiblingIndex {
  DirNode* start;
  DirNode* last;      // the chain's last node as far as the table has seen it
  uint32_t count;     // nodes in the table
  uint32_t capacity;  // slots: a power of two, at least twice `count`
  SiblingSlot** segments;
};

namespace {

SiblingIndex** registry = nullptr;
uint32_t registry_capacity = 0;
uint32_t registry_count = 0;

uint32_t HashPointer(const void* pointer) {
  uint64_t value = reinterpret_cast<uintptr_t>(pointer);
  value *= 0x9E3779B97F4A7C15u;
  return static_cast<uint32_t>(value >> 32);
}

SiblingSlot& SlotAt(const SiblingIndex* index, uint32_t at) {
  return index->segments[at >> kSegmentShift][at & (kSegmentSlots - 1)];
}

// Gives `index` a table of `capacity` free slots; the memory comes zeroed.
void AllocateTable(SiblingIndex* index, uint32_t capacity) {
  uint32_t segment_slots = capacity < kSegmentSlots ? capacity : kSegmentSlots;
  uint32_t segment_count = capacity / segment_slots;
  index->segments = static_cast<SiblingSlot**>(
      AllocateNode(segment_count * sizeof(SiblingSlot*)));
  for (uint32_t i = 0; i < segment_count; ++i) {
    index->segments[i] = static_cast<SiblingSlot*>(
        AllocateNode(segment_slots * sizeof(SiblingSlot)));
  }
  index->capacity = capacity;
  index->count = 0;
}

// Puts `node` into a free slot unless an earlier node of the chain holds its
// name already: the table keeps the first node of each name.
void PlaceNode(SiblingIndex* index, DirNode* node, uint32_t hash) {
  const uint32_t mask = index->capacity - 1;
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    SiblingSlot& slot = SlotAt(index, at);
    if (slot.node == nullptr) {
      slot.node = node;
      slot.hash = hash;
      ++index->count;
      return;
    }
    if (slot.hash == hash && NamesEqual(slot.node->name, node->name)) return;
  }
}

// Doubles the table. The old slots stay allocated, as every node does; the
// free-memory figure has counted them.
void GrowTable(SiblingIndex* index) {
  const uint32_t old_capacity = index->capacity;
  SiblingSlot** old_segments = index->segments;
  const uint32_t old_segment_slots =
      old_capacity < kSegmentSlots ? old_capacity : kSegmentSlots;
  AllocateTable(index, old_capacity * 2);
  for (uint32_t at = 0; at < old_capacity; ++at) {
    const SiblingSlot& slot =
        old_segments[at / old_segment_slots][at % old_segment_slots];
    if (slot.node != nullptr) PlaceNode(index, slot.node, slot.hash);
  }
}

void AddNode(SiblingIndex* index, DirNode* node) {
  // A chain cannot outgrow 32-bit slot numbers: its nodes would need more
  // memory than the address space holds.
  if ((index->count + 1) * uint64_t{2} > index->capacity) GrowTable(index);
  PlaceNode(index, node, HashName(node->name));
}

// Takes in the nodes appended after the last one the table has seen.
void TakeInAppended(SiblingIndex* index) {
  while (index->last->next_sibling != nullptr) {
    index->last = index->last->next_sibling;
    AddNode(index, index->last);
  }
}

// True when the registry can take one more chain, growing it if need be.
void Register(SiblingIndex* index) {
  const uint32_t mask = registry_capacity - 1;
  uint32_t at = HashPointer(index->start) & mask;
  while (registry[at] != nullptr) at = (at + 1) & mask;
  registry[at] = index;
  ++registry_count;
}

bool RegistryHasRoom() {
  if ((registry_count + 1) * 2 <= registry_capacity) return true;
  if (registry_capacity == kLargestRegistry) return false;
  const uint32_t old_capacity = registry_capacity;
  SiblingIndex** old_registry = registry;
  registry_capacity = old_capacity == 0 ? 64 : old_capacity * 2;
  registry = static_cast<SiblingIndex**>(
      AllocateNode(registry_capacity * sizeof(SiblingIndex*)));
  registry_count = 0;
  for (uint32_t at = 0; at < old_capacity; ++at) {
    if (old_registry[at] != nullptr) Register(old_registry[at]);
  }
  return true;
}

void BuildIndex(DirNode* start) {
  if (!RegistryHasRoom()) return;
  SiblingIndex* index =
      static_cast<SiblingIndex*>(AllocateNode(sizeof(SiblingIndex)));
  index->start = start;
  AllocateTable(index, kSmallestTable);
  index->last = start;
  AddNode(index, start);
  TakeInAppended(index);
  Register(index);
}

}  // namespace

SiblingIndex* ChainIndexOf(const DirNode* start) {
  if (registry_count == 0) return nullptr;
  const uint32_t mask = registry_capacity - 1;
  for (uint32_t at = HashPointer(start) & mask; registry[at] != nullptr;
       at = (at + 1) & mask) {
    if (registry[at]->start == start) return registry[at];
  }
  return nullptr;
}

bool FindInChainIndex(SiblingIndex* index, const ShortName& name,
                      DirNode** node) {
  TakeInAppended(index);
  const uint32_t hash = HashName(name);
  const uint32_t mask = index->capacity - 1;
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    const SiblingSlot& slot = SlotAt(index, at);
    if (slot.node == nullptr) break;
    if (slot.hash == hash && NamesEqual(slot.node->name, name)) {
      *node = slot.node;
      return true;
    }
  }
  *node = index->last;
  return false;
}

void NoteAppendedSibling(DirNode* start) {
  SiblingIndex* index = ChainIndexOf(start);
  if (index != nullptr) {
    TakeInAppended(index);
    return;
  }
  // Count the chain, but no further than the length that earns an index.
  int length = 0;
  for (const DirNode* at = start; at != nullptr && length < kIndexedChainLength;
       at = at->next_sibling) {
    ++length;
  }
  if (length == kIndexedChainLength) BuildIndex(start);
}

}  // namespace tarvinex
