#include "fileindex/file_index.h"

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
  root->slot1 = insertion->pending_entry;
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
  insertion->split_node = node;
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
  BasicIndexInner<Format>* right = NewInner<Format>(insertion->arena);
  right->slot1 = split_buffer[3];
  right->link1 = link_buffer[3];
  right->link2 = link_buffer[4];
  InitIndexNode(node);
  node->slot1 = split_buffer[1];
  node->link1 = link_buffer[1];
  node->link2 = link_buffer[2];
  insertion->pending_entry = split_buffer[2];
  insertion->pending_right = InnerLink(right);
  if (node_link == insertion->saved_root) {
    MakeNewRoot(insertion, link, node_link);
  }
}

template <class Format>
void WriteEntry(const BasicFileEntry<Format>& entry,
                const typename Format::ReportPath& prefix,
                const EntryReports& reports) {
  TextFile* report = reports.missing;
  if (entry.status == EntryStatus::kSame) {
    report = reports.same;
  } else if (entry.status == EntryStatus::kChanged) {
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
  slot->status = slot->size == sought.size && slot->stamp == sought.stamp
                     ? EntryStatus::kSame
                     : EntryStatus::kChanged;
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
  InitIndexNode(static_cast<BasicIndexLeaf<Format>*>(node));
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
                    BasicFileEntry<Format> entry) {
  const BasicIndexLink<Format> node = *link;
  BasicIndexLeaf<Format>* slots = LinkedEntries(node);
  // Step 1: a name already held ends the insertion; nothing is pending.
  // Slot 1 always holds an entry and slot 2, when it does, a name above it,
  // so one comparison with each slot both finds a name held and orders the
  // entry; slot 2 needs one only for an entry above slot 1. A free slot 2
  // is above no entry.
  const int first = CompareNames(entry.name, slots->slot1.name);
  if (first == 0) return;
  int second = 1;
  if (first > 0 && !IsFree(slots->slot2)) {
    second = CompareNames(entry.name, slots->slot2.name);
    if (second == 0) return;
  }
  if (!IsLeafLink(node)) {
    // Step 2: descend by the name.
    BasicIndexInner<Format>* inner = LinkedInner(node);
    BasicIndexLink<Format>* next;
    if (first < 0) {
      next = &inner->link1;
    } else if (second < 0) {
      next = &inner->link2;
    } else {
      next = inner->link3 != nullptr ? &inner->link3 : &inner->link2;
    }
    InsertIntoNode(insertion, next, entry);
  } else if (IsFree(slots->slot2)) {
    // Step 3: a leaf with room.
    KeepName(&entry.name, insertion->arena);
    if (first < 0) {
      slots->slot2 = slots->slot1;
      slots->slot1 = entry;
    } else {
      slots->slot2 = entry;
    }
    return;
  } else {
    // Step 4: a full leaf.
    KeepName(&entry.name, insertion->arena);
    SplitLeaf(insertion, link, node, entry, first, second);
  }
  // Step 5: taking up, which only an inner node does: the leaf that split
  // is the split node.
  if (IsFree(insertion->pending_entry) || node == insertion->split_node) {
    return;
  }
  if (IsFree(slots->slot2)) {
    TakeUp(insertion, LinkedInner(node), first);
  } else {
    SplitInner(insertion, link, node);
  }
}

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
  for (int level = 1;; ++level) {
    // As in the insertion: slot 1 always holds a name (an empty one sought
    // lies below it), and slot 2 is compared only for a name above it.
    BasicIndexLeaf<Format>* slots = LinkedEntries(node);
    BasicFileEntry<Format>* hit = nullptr;
    int branch = 1;  // the link that the descent takes
    const int first = CompareNames(sought.name, slots->slot1.name);
    if (first == 0) {
      hit = &slots->slot1;
    } else if (first > 0) {
      const int second = IsFree(slots->slot2)
                             ? 1
                             : CompareNames(sought.name, slots->slot2.name);
      if (second < 0) {
        branch = 2;
      } else if (second == 0) {
        hit = &slots->slot2;
      } else {
        branch = 3;
      }
    }
    if (hit != nullptr) {
      *found = true;
      MarkEntry(hit, sought);
      return true;
    }
    if (IsLeafLink(node)) return true;
    if (level == depth) return false;
    const BasicIndexInner<Format>* inner = LinkedInner(node);
    if (branch == 1) {
      node = inner->link1;
    } else if (branch == 2 || inner->link3 == nullptr) {
      node = inner->link2;
    } else {
      node = inner->link3;
    }
  }
}

template <class Format>
void WriteIndexReport(BasicIndexLink<Format> root,
                      const typename Format::ReportPath& prefix,
                      const EntryReports& reports) {
  VisitIndexEntries(root, [&](const BasicFileEntry<Format>* entry) {
    WriteEntry<Format>(*entry, prefix, reports);
  });
}

// The engine's two instantiations: the first format and the long one.
#define TARVINEX_INSTANTIATE_INDEX(Format)                                    \
  template void InitIndexNode(BasicIndexLeaf<Format>*);                       \
  template void InitIndexNode(BasicIndexInner<Format>*);                      \
  template void IndexInsert(BasicFileIndex<Format>*, BasicFileEntry<Format>,  \
                            Arena*);                                          \
  template void InsertIntoNode(BasicIndexInsertion<Format>*,                  \
                               BasicIndexLink<Format>*,                       \
                               BasicFileEntry<Format>);                       \
  template void IndexLookup(BasicIndexLink<Format>, BasicFileEntry<Format>,   \
                            bool*);                                           \
  template void MarkEntry(BasicFileEntry<Format>*,                            \
                          const BasicFileEntry<Format>&);                     \
  template bool IndexLookupWithin(BasicIndexLink<Format>,                     \
                                  const BasicFileEntry<Format>&, bool*, int); \
  template void WriteIndexReport(                                             \
      BasicIndexLink<Format>, const Format::ReportPath&, const EntryReports&);
TARVINEX_INSTANTIATE_INDEX(FirstFormat)
TARVINEX_INSTANTIATE_INDEX(LongFormat)
#undef TARVINEX_INSTANTIATE_INDEX

}  // namespace tarvinex
