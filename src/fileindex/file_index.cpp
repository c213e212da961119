#include "fileindex/file_index.h"

#include <atomic>
#include <climits>
#include <initializer_list>
#include <new>

#include "text/name_order.h"

namespace tarvinex {

namespace {

template <class Format>
bool IsFree(const BasicFileEntry<Format>& slot) {
  return slot.name.length == 0;
}

template <class Name>
bool Below(const Name& a, const Name& b) {
  return CompareNames(a, b) < 0;
}
template <class Name>
bool Above(const Name& a, const Name& b) {
  return CompareNames(a, b) > 0;
}

// A name of the first format is held in place whole; a long one moves its
// bytes into the arena as its entry is stored.
inline void KeepName(ShortName*, Arena*) {}

// One allocation of a node, charged kIndexNodeCharge whatever its kind,
// then InitIndexNode on it.
template <class Format>
BasicIndexLink<Format> NewLeaf(Arena* arena) {
  using Leaf = BasicIndexLeaf<Format>;
  void* memory = arena->AllocateNode(sizeof(Leaf), kIndexNodeCharge);
  Leaf* leaf = ::new (memory) Leaf;
  InitIndexNode(leaf);
  return LeafLink(leaf);
}
template <class Format>
BasicIndexInner<Format>* NewInner(Arena* arena) {
  using Inner = BasicIndexInner<Format>;
  static_assert(sizeof(Inner) == kIndexNodeCharge);
  void* memory = arena->AllocateNode(sizeof(Inner), kIndexNodeCharge);
  Inner* inner = ::new (memory) Inner;
  InitIndexNode(inner);
  return inner;
}

// New root above the saved root `node` (reached through `*link`) after it
// split: the pending entry in slot 1, the node below link 1 and the pending
// right node below link 2.
template <class Format>
void MakeNewRoot(BasicIndexInsertion<Format>* insertion,
                 BasicIndexLink<Format>* link, BasicIndexLink<Format> node) {
  BasicIndexInner<Format>* root = NewInner<Format>(insertion->arena);
  root->link1 = node;
  root->link2 = insertion->pending_right;
  root->entries.slot1 = insertion->pending_entry;
  *link = InnerLink(root);
  insertion->pending_entry.name.length = 0;
}

// Leaf split of the full leaf `node` with the entry `entry`, which orders
// as `first` and `second` (CompareNames) against the two slots; `second`
// matters only when `first` is above 0. The split buffer serves this one
// step, so it lives here.
template <class Format>
void SplitLeaf(BasicIndexInsertion<Format>* insertion,
               BasicIndexLink<Format>* link, BasicIndexLink<Format> node,
               const BasicFileEntry<Format>& entry, int first, int second) {
  BasicIndexLeaf<Format>* leaf = LinkedLeaf(node);
  BasicFileEntry<Format> split_buffer[4];  // entries 1 to 3 (index 0 unused)
  split_buffer[1] = leaf->slot1;
  split_buffer[2] = leaf->slot2;
  if (first < 0) {
    split_buffer[3] = split_buffer[2];
    split_buffer[2] = split_buffer[1];
    split_buffer[1] = entry;
  } else if (second <= 0) {
    split_buffer[3] = split_buffer[2];
    split_buffer[2] = entry;
  } else {
    split_buffer[3] = entry;
  }
  const BasicIndexLink<Format> right = NewLeaf<Format>(insertion->arena);
  LinkedLeaf(right)->slot1 = split_buffer[3];
  insertion->pending_right = right;
  insertion->pending_entry = split_buffer[2];
  leaf->slot2.name.length = 0;
  leaf->slot1 = split_buffer[1];
  if (node == insertion->saved_root) MakeNewRoot(insertion, link, node);
}

// Takes the pending entry and the pending right node up into `node`, whose
// slot 2 is free; `first` is how the entry being inserted orders against
// its slot 1 (CompareNames).
template <class Format>
void TakeUp(BasicIndexInsertion<Format>* insertion,
            BasicIndexInner<Format>* node, int first) {
  if (first < 0) {
    node->entries.slot2 = node->entries.slot1;
    node->entries.slot1 = insertion->pending_entry;
    node->link3 = node->link2;
    node->link2 = insertion->pending_right;
  } else {
    node->entries.slot2 = insertion->pending_entry;
    node->link3 = insertion->pending_right;
  }
  insertion->pending_entry.name.length = 0;
}

// Inner split of the full inner node `node_link` designates with the
// pending entry and the pending right node.
template <class Format>
void SplitInner(BasicIndexInsertion<Format>* insertion,
                BasicIndexLink<Format>* link,
                BasicIndexLink<Format> node_link) {
  using Link = BasicIndexLink<Format>;
  BasicIndexInner<Format>* node = LinkedInner(node_link);
  BasicFileEntry<Format> split_buffer[4];  // entries 1 to 3 (index 0 unused)
  Link link_buffer[5];                     // links 1 to 4 (index 0 unused)
  const BasicFileEntry<Format>& pending_entry = insertion->pending_entry;
  const Link pending_right = insertion->pending_right;
  split_buffer[1] = node->entries.slot1;
  split_buffer[2] = node->entries.slot2;
  link_buffer[1] = node->link1;
  link_buffer[2] = node->link2;
  link_buffer[3] = node->link3;
  split_buffer[3].name.length = 0;
  link_buffer[4] = nullptr;
  if (Below(pending_entry.name, split_buffer[1].name)) {
    split_buffer[3] = split_buffer[2];
    split_buffer[2] = split_buffer[1];
    split_buffer[1] = pending_entry;
    link_buffer[4] = link_buffer[3];
    link_buffer[3] = link_buffer[2];
    link_buffer[2] = pending_right;
  } else if (Above(pending_entry.name, split_buffer[2].name)) {
    split_buffer[3] = pending_entry;
    link_buffer[4] = pending_right;
  } else {
    split_buffer[3] = split_buffer[2];
    split_buffer[2] = pending_entry;
    link_buffer[4] = link_buffer[3];
    link_buffer[3] = pending_right;
  }
  BasicIndexInner<Format>* right = NewInner<Format>(insertion->arena);
  right->entries.slot1 = split_buffer[3];
  right->link1 = link_buffer[3];
  right->link2 = link_buffer[4];
  InitIndexNode(node);
  node->entries.slot1 = split_buffer[1];
  node->link1 = link_buffer[1];
  node->link2 = link_buffer[2];
  insertion->pending_entry = split_buffer[2];
  insertion->pending_right = InnerLink(right);
  if (node_link == insertion->saved_root) {
    MakeNewRoot(insertion, link, node_link);
  }
}

// Orders `name` against the entries in `slots`: `*first` and `*second` as
// CompareNames against slot 1 and slot 2, `*second` 1 where it was not
// needed (a name below slot 1, or slot 2 free). Returns the entry that holds
// the name, or nil. Slot 1 always holds an entry and slot 2, when it does, a
// name above it, so one comparison with each slot both finds a name held
// and orders it; slot 2 needs one only for a name above slot 1 (an empty
// name lies below every stored one). A free slot 2 is above no name.
// Every step of a descent comes through here, so it is always inlined.
template <class Format>
[[gnu::always_inline]] inline BasicFileEntry<Format>* OrderInNode(
    BasicIndexLeaf<Format>* slots, const typename Format::Name& name,
    int* first, int* second) {
  *first = CompareNames(name, slots->slot1.name);
  *second = 1;
  if (*first == 0) return &slots->slot1;
  if (*first > 0 && !IsFree(slots->slot2)) {
    *second = CompareNames(name, slots->slot2.name);
    if (*second == 0) return &slots->slot2;
  }
  return nullptr;
}

// Steps 1, 3 and 4 of InsertIntoNode on the leaf that `*link` designates:
// a name already held ends the insertion; a leaf with room takes the entry;
// a full one splits.
template <class Format>
void InsertIntoLeaf(BasicIndexInsertion<Format>* insertion,
                    BasicIndexLink<Format>* link,
                    const BasicFileEntry<Format>& entry) {
  const BasicIndexLink<Format> node = *link;
  BasicIndexLeaf<Format>* leaf = LinkedLeaf(node);
  int first;
  int second;
  if (OrderInNode(leaf, entry.name, &first, &second) != nullptr) return;
  BasicFileEntry<Format> kept = entry;
  KeepName(&kept.name, insertion->arena);
  if (!IsFree(leaf->slot2)) {
    SplitLeaf(insertion, link, node, kept, first, second);
  } else if (first < 0) {
    leaf->slot2 = leaf->slot1;
    leaf->slot1 = kept;
  } else {
    leaf->slot2 = kept;
  }
}

template <class Format>
void WriteEntry(const BasicFileEntry<Format>& entry,
                const typename Format::ReportPath& prefix,
                const EntryReports& reports) {
  TextOutput* report = reports.missing;
  const EntryStatus status = StatusOf(entry);
  if (status == EntryStatus::kSame) {
    report = reports.same;
  } else if (status == EntryStatus::kChanged) {
    report = reports.changed;
  }
  WriteText(report, prefix);
  WriteText(report, entry.name);
  WriteLineEnd(report);  // each write checks its own outcome
}

}  // namespace

template <class Format>
void MarkEntry(BasicFileEntry<Format>* slot,
               const BasicFileEntry<Format>& sought) {
  const EntryStatus status =
      slot->size == sought.size && slot->stamp == sought.stamp
          ? EntryStatus::kSame
          : EntryStatus::kChanged;
  const uint8_t piece = static_cast<uint8_t>(sought.status);
  if (piece == 0) {
    slot->status = status;
    return;
  }
  // Threads mark concurrently, each a piece of the list in its order: the
  // mark of the latest piece stays, as the latest line's would.
  const auto marked =
      static_cast<EntryStatus>(piece | static_cast<uint8_t>(status));
  std::atomic_ref<EntryStatus> shared(slot->status);
  EntryStatus seen = shared.load(std::memory_order_relaxed);
  while (
      (static_cast<uint8_t>(seen) & ~kStatusBits) <= piece &&
      !shared.compare_exchange_weak(seen, marked, std::memory_order_relaxed)) {
  }
}

template <class Format>
void InitIndexNode(BasicIndexLeaf<Format>* node) {
  for (BasicFileEntry<Format>* slot : {&node->slot1, &node->slot2}) {
    slot->name.length = 0;
    slot->size = 0;
    slot->stamp = 0;
    slot->status = EntryStatus::kUnmatched;
  }
}

template <class Format>
void InitIndexNode(BasicIndexInner<Format>* node) {
  node->link1 = nullptr;
  node->link2 = nullptr;
  node->link3 = nullptr;
  InitIndexNode(&node->entries);
}

template <class Format>
void IndexInsert(BasicFileIndex<Format>* index, BasicFileEntry<Format> entry,
                 Arena* arena) {
  if (IsFree(entry)) return;
  // Entries are about to move: a table kept for lookups no longer holds.
  index->table = nullptr;
  if (index->root == nullptr) {
    const BasicIndexLink<Format> node = NewLeaf<Format>(arena);
    KeepName(&entry.name, arena);
    LinkedLeaf(node)->slot1 = entry;
    index->root = node;
    return;
  }
  BasicIndexInsertion<Format> insertion;
  insertion.saved_root = index->root;
  insertion.arena = arena;
  InsertIntoNode(&insertion, &index->root, entry);
}

template <class Format>
void InsertIntoNode(BasicIndexInsertion<Format>* insertion,
                    BasicIndexLink<Format>* link,
                    const BasicFileEntry<Format>& entry) {
  const BasicIndexLink<Format> node = *link;
  // A leaf stores the entry or splits; only an inner node takes up what a
  // split below it left pending.
  if (IsLeafLink(node)) {
    InsertIntoLeaf(insertion, link, entry);
    return;
  }
  BasicIndexInner<Format>* inner = LinkedInner(node);
  // Step 1: a name already held ends the insertion; nothing is pending.
  int first;
  int second;
  if (OrderInNode(&inner->entries, entry.name, &first, &second) != nullptr) {
    return;
  }
  // Step 2: descend by the name.
  BasicIndexLink<Format>* next;
  if (first < 0) {
    next = &inner->link1;
  } else if (second < 0) {
    next = &inner->link2;
  } else {
    next = inner->link3 != nullptr ? &inner->link3 : &inner->link2;
  }
  InsertIntoNode(insertion, next, entry);
  // Step 5: taking up.
  if (IsFree(insertion->pending_entry)) return;
  if (IsFree(inner->entries.slot2)) {
    TakeUp(insertion, inner, first);
  } else {
    SplitInner(insertion, link, node);
  }
}

namespace {

// The link below `inner` that a name not held there leads to, by how it
// orders (`first`, `second`: CompareNames) against the node's two slots.
template <class Format>
BasicIndexLink<Format> LinkTowards(const BasicIndexInner<Format>& inner,
                                   int first, int second) {
  if (first < 0) return inner.link1;
  if (second < 0 || inner.link3 == nullptr) return inner.link2;
  return inner.link3;
}

}  // namespace

template <class Format>
void IndexLookup(BasicIndexLink<Format> root, BasicFileEntry<Format> sought,
                 bool* found) {
  IndexLookupWithin(root, sought, found, INT_MAX);
}

template <class Format>
bool IndexLookupWithin(BasicIndexLink<Format> root,
                       const BasicFileEntry<Format>& sought, bool* found,
                       int depth) {
  *found = false;
  BasicIndexLink<Format> node = root;
  int first;
  int second;
  // The inner nodes on the way, then the leaf below them, where the
  // descent ends.
  for (int level = 1; !IsLeafLink(node); ++level) {
    BasicIndexInner<Format>* inner = LinkedInner(node);
    BasicFileEntry<Format>* hit =
        OrderInNode(&inner->entries, sought.name, &first, &second);
    if (hit != nullptr) {
      *found = true;
      MarkEntry(hit, sought);
      return true;
    }
    if (level == depth) return false;
    node = LinkTowards(*inner, first, second);
  }
  BasicFileEntry<Format>* hit =
      OrderInNode(LinkedLeaf(node), sought.name, &first, &second);
  if (hit != nullptr) {
    *found = true;
    MarkEntry(hit, sought);
  }
  return true;
}

template <class Format>
void WriteIndexReport(BasicIndexLink<Format> root,
                      const typename Format::ReportPath& prefix,
                      const EntryReports& reports) {
  VisitIndexEntries(root, [&](const BasicFileEntry<Format>* entry) {
    WriteEntry<Format>(*entry, prefix, reports);
  });
}

namespace {

// Asks for both cache lines of the node that `link` designates.
template <class Format>
void AskForNode(BasicIndexLink<Format> link) {
  const char* node = reinterpret_cast<const char*>(LinkedEntries(link));
  __builtin_prefetch(node);
  if (!IsLeafLink(link)) __builtin_prefetch(node + 64);
}

}  // namespace

template <class Format>
void BeginIndexPrefetch(IndexPrefetch<Format>* prefetch,
                        const BasicFileIndex<Format>& index,
                        const typename Format::Name& name) {
  prefetch->at = index.root;
  prefetch->name = name;
  if (prefetch->at != nullptr) AskForNode(prefetch->at);
}

template <class Format>
void StepIndexPrefetch(IndexPrefetch<Format>* prefetch) {
  const BasicIndexLink<Format> node = prefetch->at;
  if (node == nullptr) return;
  if (IsLeafLink(node)) {
    prefetch->at = nullptr;
    return;
  }
  BasicIndexInner<Format>* inner = LinkedInner(node);
  int first;
  int second;
  if (OrderInNode(&inner->entries, prefetch->name, &first, &second) !=
      nullptr) {
    prefetch->at = nullptr;
    return;
  }
  const BasicIndexLink<Format> next = LinkTowards(*inner, first, second);
  prefetch->at = next;
  if (next != nullptr) AskForNode(next);
}

template <class Format>
void WriteEntryReport(const BasicFileEntry<Format>& entry,
                      const typename Format::ReportPath& prefix,
                      const EntryReports& reports) {
  WriteEntry<Format>(entry, prefix, reports);
}

// The engine's two instantiations: the first format and the long one.
#define TARVINEX_INSTANTIATE_INDEX(Format)                                     \
  template void InitIndexNode(BasicIndexLeaf<Format>*);                        \
  template void InitIndexNode(BasicIndexInner<Format>*);                       \
  template void IndexInsert(BasicFileIndex<Format>*, BasicFileEntry<Format>,   \
                            Arena*);                                           \
  template void InsertIntoNode(BasicIndexInsertion<Format>*,                   \
                               BasicIndexLink<Format>*,                        \
                               const BasicFileEntry<Format>&);                 \
  template void IndexLookup(BasicIndexLink<Format>, BasicFileEntry<Format>,    \
                            bool*);                                            \
  template void MarkEntry(BasicFileEntry<Format>*,                             \
                          const BasicFileEntry<Format>&);                      \
  template bool IndexLookupWithin(BasicIndexLink<Format>,                      \
                                  const BasicFileEntry<Format>&, bool*, int);  \
  template void WriteIndexReport(                                              \
      BasicIndexLink<Format>, const Format::ReportPath&, const EntryReports&); \
  template void WriteEntryReport(const BasicFileEntry<Format>&,                \
                                 const Format::ReportPath&,                    \
                                 const EntryReports&);                         \
  template void BeginIndexPrefetch(IndexPrefetch<Format>*,                     \
                                   const BasicFileIndex<Format>&,              \
                                   const Format::Name&);                       \
  template void StepIndexPrefetch(IndexPrefetch<Format>*);
TARVINEX_INSTANTIATE_INDEX(FirstFormat)
TARVINEX_INSTANTIATE_INDEX(LongFormat)
#undef TARVINEX_INSTANTIATE_INDEX

}  // namespace tarvinex
