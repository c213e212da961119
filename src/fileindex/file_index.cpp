#include "fileindex/file_index.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>

#include "text/name_order.h"

namespace tarvinex {

namespace {

bool IsFree(const FileEntry& slot) { return slot.name.length == 0; }

bool Below(const ListName& a, const ListName& b) {
  return CompareNames(a, b) < 0;
}
bool Above(const ListName& a, const ListName& b) {
  return CompareNames(a, b) > 0;
}

// One allocation of a node, charged kIndexNodeCharge whatever its kind,
// then InitIndexNode on it.
IndexLink NewLeaf(Arena* arena) {
  using Leaf = IndexLeaf;
  void* memory = arena->AllocateNode(sizeof(Leaf), kIndexNodeCharge);
  Leaf* leaf = ::new (memory) Leaf;
  InitIndexNode(leaf);
  return LeafLink(leaf);
}
IndexInner* NewInner(Arena* arena) {
  using Inner = IndexInner;
  static_assert(sizeof(Inner) == kIndexNodeCharge);
  void* memory = arena->AllocateNode(sizeof(Inner), kIndexNodeCharge);
  Inner* inner = ::new (memory) Inner;
  InitIndexNode(inner);
  return inner;
}

// New root above the saved root `node` (reached through `*link`) after it
// split: the pending entry in slot 1, the node below link 1 and the pending
// right node below link 2.
void MakeNewRoot(IndexInsertion* insertion, IndexLink* link, IndexLink node) {
  IndexInner* root = NewInner(insertion->arena);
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
void SplitLeaf(IndexInsertion* insertion, IndexLink* link, IndexLink node,
               const FileEntry& entry, int first, int second) {
  IndexLeaf* leaf = LinkedLeaf(node);
  FileEntry split_buffer[4];  // entries 1 to 3 (index 0 unused)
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
  const IndexLink right = NewLeaf(insertion->arena);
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
void TakeUp(IndexInsertion* insertion, IndexInner* node, int first) {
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
void SplitInner(IndexInsertion* insertion, IndexLink* link,
                IndexLink node_link) {
  using Link = IndexLink;
  IndexInner* node = LinkedInner(node_link);
  FileEntry split_buffer[4];  // entries 1 to 3 (index 0 unused)
  Link link_buffer[5];        // links 1 to 4 (index 0 unused)
  const FileEntry& pending_entry = insertion->pending_entry;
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
  IndexInner* right = NewInner(insertion->arena);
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

// Takes the pending entry and right node up into the inner node `node`
// (reached through `*link`): into its free slot 2, or by splitting it;
// `first` as TakeUp has it.
void TakeUpPending(IndexInsertion* insertion, IndexLink* link, IndexLink node,
                   int first) {
  IndexInner* inner = LinkedInner(node);
  if (IsFree(inner->entries.slot2)) {
    TakeUp(insertion, inner, first);
  } else {
    SplitInner(insertion, link, node);
  }
}

// Orders `name` against the entries in `slots`: `*first` and `*second` as
// CompareNames against slot 1 and slot 2, `*second` 1 where it was not
// needed (a name below slot 1, or slot 2 free). Returns the entry that holds
// the name, or nil. Slot 1 always holds an entry and slot 2, when it does, a
// name above it, so one comparison with each slot both finds a name held
// and orders it; slot 2 needs one only for a name above slot 1 (an empty
// name lies below every stored one). A free slot 2 is above no name.
// Every step of a descent comes through here, so it is always inlined, and
// compiled for the names' holding (NameHolding).
template <NameHolding kHolding>
[[gnu::always_inline]] inline FileEntry* OrderInNode(IndexLeaf* slots,
                                                     const ListName& name,
                                                     int* first, int* second) {
  *first = CompareNamesHeld<kHolding>(name, slots->slot1.name);
  *second = 1;
  if (*first == 0) return &slots->slot1;
  if (*first > 0 && !IsFree(slots->slot2)) {
    *second = CompareNamesHeld<kHolding>(name, slots->slot2.name);
    if (*second == 0) return &slots->slot2;
  }
  return nullptr;
}

// InsertIntoNode on the leaf that `*link` designates: a name already held
// ends the insertion; a leaf with room takes the entry; a full one splits.
// Out of line, so that the step of every inner level keeps a small frame.
template <NameHolding kHolding>
[[gnu::noinline]] void InsertIntoLeaf(IndexInsertion* insertion,
                                      IndexLink* link, const FileEntry& entry) {
  const IndexLink node = *link;
  IndexLeaf* leaf = LinkedLeaf(node);
  int first;
  int second;
  if (OrderInNode<kHolding>(leaf, entry.name, &first, &second) != nullptr) {
    return;
  }
  FileEntry kept = entry;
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

// Writes the name's bytes in one write: every write checks the break and
// its own outcome.
void WriteName(TextOutput* file, const ListName& name) {
  if (name.length <= ListName::kInlineLength) {
    WriteText(file, name.place, name.length);
    return;
  }
  if (name.length == ListName::kMarkedLength) {
    // A marked name's bytes lie in one piece.
    const unsigned char* rest = NameRest(name);
    WriteText(file, rest - ListName::kHeadLength, NameLength(name));
    return;
  }
  unsigned char bytes[ListName::kMarkedLength];
  CopyName(name, bytes);
  WriteText(file, bytes, name.length);
}

void WriteReportLineEnd(TextOutput* report, const EntryReports& reports) {
  if (reports.line_end_length == 2 && reports.line_end[0] == '\r' &&
      reports.line_end[1] == '\n') {
    WriteLineEnd(report);
    return;
  }
  WriteText(report, reinterpret_cast<const unsigned char*>(reports.line_end),
            reports.line_end_length);
}

void WriteEntry(const FileEntry& entry, const ReportPath& prefix,
                const EntryReports& reports) {
  TextOutput* report = reports.missing;
  const EntryStatus status = StatusOf(entry);
  if (status == EntryStatus::kSame) {
    report = reports.same;
  } else if (status == EntryStatus::kChanged) {
    report = reports.changed;
  }
  WriteText(report, prefix.chars, prefix.length);
  WriteName(report, entry.name);
  WriteReportLineEnd(report, reports);  // each write checks its own outcome
}

// The recursive step of IndexInsert of `entry` on the node that `*link`
// designates, with the working state of the insertion; the entry is copied
// only where it is stored.
template <NameHolding kHolding>
void InsertIntoNode(IndexInsertion* insertion, IndexLink* link,
                    const FileEntry& entry) {
  const IndexLink node = *link;
  // A leaf stores the entry or splits; only an inner node takes up what a
  // split below it left pending.
  if (IsLeafLink(node)) {
    InsertIntoLeaf<kHolding>(insertion, link, entry);
    return;
  }
  IndexInner* inner = LinkedInner(node);
  // A name already held ends the insertion; nothing is pending.
  int first;
  int second;
  if (OrderInNode<kHolding>(&inner->entries, entry.name, &first, &second) !=
      nullptr) {
    return;
  }
  // Otherwise the insertion goes on below, by the name's order.
  IndexLink* next;
  if (first < 0) {
    next = &inner->link1;
  } else if (second < 0) {
    next = &inner->link2;
  } else {
    next = inner->link3 != nullptr ? &inner->link3 : &inner->link2;
  }
  InsertIntoNode<kHolding>(insertion, next, entry);
  // A split below left an entry and a node pending: this node takes them
  // up into its free slot, or splits in turn and leaves its own pending.
  if (IsFree(insertion->pending_entry)) return;
  TakeUpPending(insertion, link, node, first);
}

}  // namespace

void KeepName(ListName* name, Arena* arena) {
  if (name->length <= ListName::kInlineLength) return;
  if (name->length == ListName::kMarkedLength) {
    // Kept whole, its head too, so that its bytes stay in one piece; one
    // past the largest bytes of a name is a node's block.
    const size_t length = NameLength(*name);
    unsigned char* kept =
        length <= Arena::kLargestBytes
            ? arena->AllocateBytes(length)
            : static_cast<unsigned char*>(arena->AllocateNode(length));
    std::memcpy(kept, NameRest(*name) - ListName::kHeadLength, length);
    SetNameRest(name, kept + ListName::kHeadLength);
    return;
  }
  const size_t count = name->length - size_t{ListName::kHeadLength};
  unsigned char* kept = arena->AllocateBytes(count);
  std::memcpy(kept, NameRest(*name), count);
  SetNameRest(name, kept);
}

void MarkEntry(FileEntry* slot, const FileEntry& sought) {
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
  // mark of the latest piece stays, as the latest line's would (the
  // argument is beside kMostMarkPieces in file_index.h).
  const auto marked =
      static_cast<EntryStatus>(piece | static_cast<uint8_t>(status));
  std::atomic_ref<EntryStatus> shared(slot->status);
  EntryStatus seen = shared.load(std::memory_order_relaxed);
  while (
      (static_cast<uint8_t>(seen) & ~kStatusBits) <= piece &&
      !shared.compare_exchange_weak(seen, marked, std::memory_order_relaxed)) {
  }
}

void InitIndexNode(IndexLeaf* node) {
  for (FileEntry* slot : {&node->slot1, &node->slot2}) {
    slot->name.length = 0;
    slot->size = 0;
    slot->stamp = 0;
    slot->status = EntryStatus::kUnmatched;
  }
}

void InitIndexNode(IndexInner* node) {
  node->link1 = nullptr;
  node->link2 = nullptr;
  node->link3 = nullptr;
  InitIndexNode(&node->entries);
}

void IndexInsert(FileIndex* index, FileEntry entry, Arena* arena,
                 NameHolding holding) {
  if (IsFree(entry)) return;
  // Entries are about to move: a table kept for lookups no longer holds.
  index->table = nullptr;
  if (index->root == nullptr) {
    const IndexLink node = NewLeaf(arena);
    KeepName(&entry.name, arena);
    LinkedLeaf(node)->slot1 = entry;
    index->root = node;
    return;
  }
  IndexInsertion insertion;
  insertion.saved_root = index->root;
  insertion.arena = arena;
  if (holding == NameHolding::kInPlace) {
    InsertIntoNode<NameHolding::kInPlace>(&insertion, &index->root, entry);
  } else {
    InsertIntoNode<NameHolding::kAny>(&insertion, &index->root, entry);
  }
}

namespace {

// The link below `inner` that a name not held there leads to, by how it
// orders (`first`, `second`: CompareNames) against the node's two slots.
IndexLink LinkTowards(const IndexInner& inner, int first, int second) {
  if (first < 0) return inner.link1;
  if (second < 0 || inner.link3 == nullptr) return inner.link2;
  return inner.link3;
}

// IndexLookupWithin compiled for the names' holding.
template <NameHolding kHolding>
bool LookupWithin(IndexLink root, const FileEntry& sought, bool* found,
                  int depth) {
  *found = false;
  IndexLink node = root;
  int first;
  int second;
  // The inner nodes on the way, then the leaf below them, where the
  // descent ends.
  for (int level = 1; !IsLeafLink(node); ++level) {
    IndexInner* inner = LinkedInner(node);
    FileEntry* hit =
        OrderInNode<kHolding>(&inner->entries, sought.name, &first, &second);
    if (hit != nullptr) {
      *found = true;
      MarkEntry(hit, sought);
      return true;
    }
    if (level == depth) return false;
    node = LinkTowards(*inner, first, second);
  }
  FileEntry* hit =
      OrderInNode<kHolding>(LinkedLeaf(node), sought.name, &first, &second);
  if (hit != nullptr) {
    *found = true;
    MarkEntry(hit, sought);
  }
  return true;
}

}  // namespace

void IndexLookup(IndexLink root, FileEntry sought, bool* found,
                 NameHolding holding) {
  IndexLookupWithin(root, sought, found, INT_MAX, holding);
}

bool IndexLookupWithin(IndexLink root, const FileEntry& sought, bool* found,
                       int depth, NameHolding holding) {
  if (holding == NameHolding::kInPlace) {
    return LookupWithin<NameHolding::kInPlace>(root, sought, found, depth);
  }
  return LookupWithin<NameHolding::kAny>(root, sought, found, depth);
}

void WriteIndexReport(IndexLink root, const ReportPath& prefix,
                      const EntryReports& reports) {
  VisitIndexEntries(root, [&](const FileEntry* entry) {
    WriteEntry(*entry, prefix, reports);
  });
}

namespace {

// Asks for both cache lines of the node that `link` designates.
void AskForNode(IndexLink link) {
  const char* node = reinterpret_cast<const char*>(LinkedEntries(link));
  __builtin_prefetch(node);
  if (!IsLeafLink(link)) __builtin_prefetch(node + 64);
}

}  // namespace

void BeginIndexPrefetch(IndexPrefetch* prefetch, const FileIndex& index,
                        const ListName& name) {
  prefetch->at = index.root;
  prefetch->name = name;
  if (prefetch->at != nullptr) AskForNode(prefetch->at);
}

void StepIndexPrefetch(IndexPrefetch* prefetch) {
  const IndexLink node = prefetch->at;
  if (node == nullptr) return;
  if (IsLeafLink(node)) {
    prefetch->at = nullptr;
    return;
  }
  IndexInner* inner = LinkedInner(node);
  int first;
  int second;
  if (OrderInNode<NameHolding::kAny>(&inner->entries, prefetch->name, &first,
                                     &second) != nullptr) {
    prefetch->at = nullptr;
    return;
  }
  const IndexLink next = LinkTowards(*inner, first, second);
  prefetch->at = next;
  if (next != nullptr) AskForNode(next);
}

void WriteEntryReport(const FileEntry& entry, const ReportPath& prefix,
                      const EntryReports& reports) {
  WriteEntry(entry, prefix, reports);
}

}  // namespace tarvinex
