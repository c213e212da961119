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

template <class Format>
bool IsLeaf(const BasicIndexNode<Format>* node) {
  return node->link1 == nullptr && node->link2 == nullptr &&
         node->link3 == nullptr;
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

// One allocation of a node, then InitIndexNode on it.
template <class Format>
BasicIndexNode<Format>* NewIndexNode(Arena* arena) {
  using Node = BasicIndexNode<Format>;
  void* memory = arena->AllocateNode(sizeof(Node));
  Node* node = ::new (memory) Node;
  InitIndexNode(node);
  return node;
}

// New root above the saved root `node` (reached through `*link`) after it
// split: the pending entry in slot 1, the node below link 1 and the pending
// right node below link 2.
template <class Format>
void MakeNewRoot(BasicIndexInsertion<Format>* insertion,
                 BasicIndexNode<Format>** link, BasicIndexNode<Format>* node) {
  BasicIndexNode<Format>* root = NewIndexNode<Format>(insertion->arena);
  root->link1 = node;
  root->link2 = insertion->pending_right;
  root->slot1 = insertion->pending_entry;
  *link = root;
  insertion->pending_entry.name.length = 0;
}

// Leaf split of the full leaf `node` with the entry `entry`, which orders
// as `first` and `second` (CompareNames) against the two slots; `second`
// matters only when `first` is above 0. The split buffer serves this one
// step, so it lives here.
template <class Format>
void SplitLeaf(BasicIndexInsertion<Format>* insertion,
               BasicIndexNode<Format>** link, BasicIndexNode<Format>* node,
               const BasicFileEntry<Format>& entry, int first, int second) {
  BasicFileEntry<Format> split_buffer[4];  // entries 1 to 3 (index 0 unused)
  split_buffer[1] = node->slot1;
  split_buffer[2] = node->slot2;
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
  BasicIndexNode<Format>* right = NewIndexNode<Format>(insertion->arena);
  right->slot1 = split_buffer[3];
  insertion->pending_right = right;
  insertion->pending_entry = split_buffer[2];
  insertion->split_node = node;
  node->slot2.name.length = 0;
  node->slot1 = split_buffer[1];
  if (node == insertion->saved_root) MakeNewRoot(insertion, link, node);
}

// Takes the pending entry and the pending right node up into `node`, whose
// slot 2 is free; `first` is how the entry being inserted orders against
// its slot 1 (CompareNames).
template <class Format>
void TakeUp(BasicIndexInsertion<Format>* insertion,
            BasicIndexNode<Format>* node, int first) {
  if (first < 0) {
    node->slot2 = node->slot1;
    node->slot1 = insertion->pending_entry;
    node->link3 = node->link2;
    node->link2 = insertion->pending_right;
  } else {
    node->slot2 = insertion->pending_entry;
    node->link3 = insertion->pending_right;
  }
  insertion->pending_entry.name.length = 0;
}

// Inner split of the full inner node `node` with the pending entry and the
// pending right node.
template <class Format>
void SplitInner(BasicIndexInsertion<Format>* insertion,
                BasicIndexNode<Format>** link, BasicIndexNode<Format>* node) {
  using Node = BasicIndexNode<Format>;
  BasicFileEntry<Format> split_buffer[4];  // entries 1 to 3 (index 0 unused)
  Node* link_buffer[5];                    // links 1 to 4 (index 0 unused)
  const BasicFileEntry<Format>& pending_entry = insertion->pending_entry;
  Node* const pending_right = insertion->pending_right;
  split_buffer[1] = node->slot1;
  split_buffer[2] = node->slot2;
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
  Node* right = NewIndexNode<Format>(insertion->arena);
  right->slot1 = split_buffer[3];
  right->link1 = link_buffer[3];
  right->link2 = link_buffer[4];
  InitIndexNode(node);
  node->slot1 = split_buffer[1];
  node->link1 = link_buffer[1];
  node->link2 = link_buffer[2];
  insertion->pending_entry = split_buffer[2];
  insertion->pending_right = right;
  if (node == insertion->saved_root) MakeNewRoot(insertion, link, node);
}

template <class Format>
void WriteEntry(const BasicFileEntry<Format>& entry,
                const typename Format::ReportPath& prefix,
                const EntryReports& reports) {
  TextFile* report = reports.missing;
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

template <class Format>
void WriteSubtree(const BasicIndexNode<Format>* node,
                  const typename Format::ReportPath& prefix,
                  const EntryReports& reports) {
  if (node->link1 != nullptr)
    WriteSubtree<Format>(node->link1, prefix, reports);
  if (!IsFree(node->slot1)) WriteEntry<Format>(node->slot1, prefix, reports);
  if (node->link2 != nullptr)
    WriteSubtree<Format>(node->link2, prefix, reports);
  if (!IsFree(node->slot2)) WriteEntry<Format>(node->slot2, prefix, reports);
  if (node->link3 != nullptr)
    WriteSubtree<Format>(node->link3, prefix, reports);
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
void InitIndexNode(BasicIndexNode<Format>* node) {
  node->link1 = nullptr;
  node->link2 = nullptr;
  node->link3 = nullptr;
  for (BasicFileEntry<Format>* slot : {&node->slot1, &node->slot2}) {
    slot->name.length = 0;
    slot->size = 0;
    slot->stamp = 0;
    slot->status = EntryStatus::kUnmatched;
  }
}

template <class Format>
void IndexInsert(BasicFileIndex<Format>* index, BasicFileEntry<Format> entry,
                 Arena* arena) {
  if (IsFree(entry)) return;
  // Entries are about to move: a table kept for lookups no longer holds.
  index->table = nullptr;
  if (index->root == nullptr) {
    BasicIndexNode<Format>* node = NewIndexNode<Format>(arena);
    KeepName(&entry.name, arena);
    node->slot1 = entry;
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
                    BasicIndexNode<Format>** link,
                    BasicFileEntry<Format> entry) {
  BasicIndexNode<Format>* node = *link;
  // Step 1: a name already held ends the insertion; nothing is pending.
  // Slot 1 always holds an entry and slot 2, when it does, a name above it,
  // so one comparison with each slot both finds a name held and orders the
  // entry; slot 2 needs one only for an entry above slot 1. A free slot 2
  // is above no entry.
  const int first = CompareNames(entry.name, node->slot1.name);
  if (first == 0) return;
  int second = 1;
  if (first > 0 && !IsFree(node->slot2)) {
    second = CompareNames(entry.name, node->slot2.name);
    if (second == 0) return;
  }
  if (!IsLeaf(node)) {
    // Step 2: descend by the name.
    BasicIndexNode<Format>** next;
    if (first < 0) {
      next = &node->link1;
    } else if (second < 0) {
      next = &node->link2;
    } else {
      next = node->link3 != nullptr ? &node->link3 : &node->link2;
    }
    InsertIntoNode(insertion, next, entry);
  } else if (IsFree(node->slot2)) {
    // Step 3: a leaf with room.
    KeepName(&entry.name, insertion->arena);
    if (first < 0) {
      node->slot2 = node->slot1;
      node->slot1 = entry;
    } else {
      node->slot2 = entry;
    }
    return;
  } else {
    // Step 4: a full leaf.
    KeepName(&entry.name, insertion->arena);
    SplitLeaf(insertion, link, node, entry, first, second);
  }
  // Step 5: taking up.
  if (IsFree(insertion->pending_entry) || node == insertion->split_node) {
    return;
  }
  if (IsFree(node->slot2)) {
    TakeUp(insertion, node, first);
  } else {
    SplitInner(insertion, link, node);
  }
}

template <class Format>
void IndexLookup(BasicIndexNode<Format>* root, BasicFileEntry<Format> sought,
                 bool* found) {
  IndexLookupWithin(root, sought, found, INT_MAX);
}

template <class Format>
bool IndexLookupWithin(BasicIndexNode<Format>* root,
                       const BasicFileEntry<Format>& sought, bool* found,
                       int depth) {
  *found = false;
  BasicIndexNode<Format>* node = root;
  for (int level = 1;; ++level) {
    // As in the insertion: slot 1 always holds a name (an empty one sought
    // lies below it), and slot 2 is compared only for a name above it.
    BasicFileEntry<Format>* hit = nullptr;
    BasicIndexNode<Format>* next = nullptr;
    const int first = CompareNames(sought.name, node->slot1.name);
    if (first < 0) {
      next = node->link1;
    } else if (first == 0) {
      hit = &node->slot1;
    } else {
      const int second =
          IsFree(node->slot2) ? 1 : CompareNames(sought.name, node->slot2.name);
      if (second < 0) {
        next = node->link2;
      } else if (second == 0) {
        hit = &node->slot2;
      } else {
        next = node->link3 != nullptr ? node->link3 : node->link2;
      }
    }
    if (hit != nullptr) {
      *found = true;
      MarkEntry(hit, sought);
      return true;
    }
    if (IsLeaf(node)) return true;
    if (level == depth) return false;
    node = next;
  }
}

template <class Format>
void WriteIndexReport(const BasicIndexNode<Format>* root,
                      const typename Format::ReportPath& prefix,
                      const EntryReports& reports) {
  WriteSubtree<Format>(root, prefix, reports);
}

// The engine's two instantiations: the first format and the long one.
#define TARVINEX_INSTANTIATE_INDEX(Format)                                    \
  template void InitIndexNode(BasicIndexNode<Format>*);                       \
  template void IndexInsert(BasicFileIndex<Format>*, BasicFileEntry<Format>,  \
                            Arena*);                                          \
  template void InsertIntoNode(BasicIndexInsertion<Format>*,                  \
                               BasicIndexNode<Format>**,                      \
                               BasicFileEntry<Format>);                       \
  template void IndexLookup(BasicIndexNode<Format>*, BasicFileEntry<Format>,  \
                            bool*);                                           \
  template void MarkEntry(BasicFileEntry<Format>*,                            \
                          const BasicFileEntry<Format>&);                     \
  template bool IndexLookupWithin(BasicIndexNode<Format>*,                    \
                                  const BasicFileEntry<Format>&, bool*, int); \
  template void WriteIndexReport(const BasicIndexNode<Format>*,               \
                                 const Format::ReportPath&,                   \
                                 const EntryReports&);
TARVINEX_INSTANTIATE_INDEX(FirstFormat)
TARVINEX_INSTANTIATE_INDEX(LongFormat)
#undef TARVINEX_INSTANTIATE_INDEX

}  // namespace tarvinex
