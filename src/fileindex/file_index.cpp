#include "fileindex/file_index.h"

#include <climits>
#include <initializer_list>
#include <new>

#include "text/name_order.h"

namespace tarvinex {

namespace {

bool IsFree(const FileEntry& slot) { return slot.name.length == 0; }

bool IsLeaf(const IndexNode* node) {
  return node->link1 == nullptr && node->link2 == nullptr &&
         node->link3 == nullptr;
}

bool Below(const ShortName& a, const ShortName& b) {
  return CompareNames(a, b) < 0;
}
bool Above(const ShortName& a, const ShortName& b) {
  return CompareNames(a, b) > 0;
}

// One allocation of a node, then InitIndexNode on it.
IndexNode* NewIndexNode(Arena* arena) {
  void* memory = arena->AllocateNode(sizeof(IndexNode));
  IndexNode* node = ::new (memory) IndexNode;
  InitIndexNode(node);
  return node;
}

// New root above the saved root `node` (reached through `*link`) after it
// split: the pending entry in slot 1, the node below link 1 and the pending
// right node below link 2.
void MakeNewRoot(IndexInsertion* insertion, IndexNode** link, IndexNode* node) {
  IndexNode* root = NewIndexNode(insertion->arena);
  root->link1 = node;
  root->link2 = insertion->pending_right;
  root->slot1 = insertion->pending_entry;
  *link = root;
  insertion->pending_entry.name.length = 0;
}

// Leaf split of the full leaf `node` with the entry `entry`. The split
// buffer serves this one step, so it lives here.
void SplitLeaf(IndexInsertion* insertion, IndexNode** link, IndexNode* node,
               const FileEntry& entry) {
  FileEntry split_buffer[4];  // entries 1 to 3 (index 0 unused)
  split_buffer[1] = node->slot1;
  split_buffer[2] = node->slot2;
  if (Below(entry.name, split_buffer[1].name)) {
    split_buffer[3] = split_buffer[2];
    split_buffer[2] = split_buffer[1];
    split_buffer[1] = entry;
  } else if (!Above(entry.name, split_buffer[2].name)) {
    split_buffer[3] = split_buffer[2];
    split_buffer[2] = entry;
  } else {
    split_buffer[3] = entry;
  }
  IndexNode* right = NewIndexNode(insertion->arena);
  right->slot1 = split_buffer[3];
  insertion->pending_right = right;
  insertion->pending_entry = split_buffer[2];
  insertion->split_node = node;
  node->slot2.name.length = 0;
  node->slot1 = split_buffer[1];
  if (node == insertion->saved_root) MakeNewRoot(insertion, link, node);
}

// Takes the pending entry and the pending right node up into `node`, whose
// slot 2 is free; `entry` is the entry being inserted.
void TakeUp(IndexInsertion* insertion, IndexNode* node,
            const FileEntry& entry) {
  if (Above(node->slot1.name, entry.name)) {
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
void SplitInner(IndexInsertion* insertion, IndexNode** link, IndexNode* node) {
  FileEntry split_buffer[4];  // entries 1 to 3 (index 0 unused)
  IndexNode* link_buffer[5];  // links 1 to 4 (index 0 unused)
  const FileEntry& pending_entry = insertion->pending_entry;
  IndexNode* const pending_right = insertion->pending_right;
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
  IndexNode* right = NewIndexNode(insertion->arena);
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

void WriteEntry(const FileEntry& entry, const PathPrefix& prefix,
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

void WriteSubtree(const IndexNode* node, const PathPrefix& prefix,
                  const EntryReports& reports) {
  if (node->link1 != nullptr) WriteSubtree(node->link1, prefix, reports);
  if (!IsFree(node->slot1)) WriteEntry(node->slot1, prefix, reports);
  if (node->link2 != nullptr) WriteSubtree(node->link2, prefix, reports);
  if (!IsFree(node->slot2)) WriteEntry(node->slot2, prefix, reports);
  if (node->link3 != nullptr) WriteSubtree(node->link3, prefix, reports);
}

}  // namespace

void MarkEntry(FileEntry* slot, const FileEntry& sought) {
  slot->status = slot->size == sought.size && slot->stamp == sought.stamp
                     ? EntryStatus::kSame
                     : EntryStatus::kChanged;
}

void InitIndexNode(IndexNode* node) {
  node->link1 = nullptr;
  node->link2 = nullptr;
  node->link3 = nullptr;
  for (FileEntry* slot : {&node->slot1, &node->slot2}) {
    slot->name.length = 0;
    slot->size = 0;
    slot->stamp = 0;
    slot->status = EntryStatus::kUnmatched;
  }
}

void IndexInsert(FileIndex* index, FileEntry entry, Arena* arena) {
  if (IsFree(entry)) return;
  // Entries are about to move: a table kept for lookups no longer holds.
  index->table = nullptr;
  if (index->root == nullptr) {
    IndexNode* node = NewIndexNode(arena);
    node->slot1 = entry;
    index->root = node;
    return;
  }
  IndexInsertion insertion;
  insertion.saved_root = index->root;
  insertion.arena = arena;
  InsertIntoNode(&insertion, &index->root, entry);
}

void InsertIntoNode(IndexInsertion* insertion, IndexNode** link,
                    FileEntry entry) {
  IndexNode* node = *link;
  // Step 1: a name already held ends the insertion; nothing is pending.
  if (NamesEqual(entry.name, node->slot1.name) ||
      NamesEqual(entry.name, node->slot2.name)) {
    return;
  }
  if (!IsLeaf(node)) {
    // Step 2: descend by the name.
    IndexNode** next;
    if (Below(entry.name, node->slot1.name)) {
      next = &node->link1;
    } else if (!Above(entry.name, node->slot2.name)) {
      next = &node->link2;
    } else {
      next = node->link3 != nullptr ? &node->link3 : &node->link2;
    }
    InsertIntoNode(insertion, next, entry);
  } else if (IsFree(node->slot2)) {
    // Step 3: a leaf with room.
    if (Above(node->slot1.name, entry.name)) {
      node->slot2 = node->slot1;
      node->slot1 = entry;
    } else {
      node->slot2 = entry;
    }
    return;
  } else {
    // Step 4: a full leaf.
    SplitLeaf(insertion, link, node, entry);
  }
  // Step 5: taking up.
  if (IsFree(insertion->pending_entry) || node == insertion->split_node) {
    return;
  }
  if (IsFree(node->slot2)) {
    TakeUp(insertion, node, entry);
  } else {
    SplitInner(insertion, link, node);
  }
}

void IndexLookup(IndexNode* root, FileEntry sought, bool* found) {
  IndexLookupWithin(root, sought, found, INT_MAX);
}

bool IndexLookupWithin(IndexNode* root, const FileEntry& sought, bool* found,
                       int depth) {
  *found = false;
  IndexNode* node = root;
  for (int level = 1;; ++level) {
    bool leaf = IsLeaf(node);
    for (FileEntry* slot : {&node->slot1, &node->slot2}) {
      if (IsFree(*slot) || !NamesEqual(slot->name, sought.name)) continue;
      *found = true;
      MarkEntry(slot, sought);
    }
    if (leaf || *found) return true;
    if (level == depth) return false;
    if (Below(sought.name, node->slot1.name)) {
      node = node->link1;
    } else if (!Above(sought.name, node->slot2.name)) {
      node = node->link2;
    } else {
      node = node->link3 != nullptr ? node->link3 : node->link2;
    }
  }
}

void WriteIndexReport(const IndexNode* root, PathPrefix prefix,
                      const EntryReports& reports) {
  WriteSubtree(root, prefix, reports);
}

}  // namespace tarvinex
