#include "fileindex/file_index.h"

#include <initializer_list>
#include <new>

#include "fileindex/lookup_table.h"
#include "platform/node_memory.h"
#include "text/name_order.h"

namespace tarvinex {

namespace {

// The working state of one insertion, shared by IndexInsert and every level
// of InsertIntoNode. Empty at program start; between two insertions nothing
// is pending and the two node links are nil.
FileEntry split_buffer[4];  // entries 1 to 3 (index 0 unused)
IndexNode* link_buffer[5];  // links 1 to 4 (index 0 unused)
FileEntry pending_entry;    // nothing pending while its name is empty
IndexNode* pending_right = nullptr;
IndexNode* split_node = nullptr;
IndexNode* saved_root = nullptr;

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

// One heap allocation of a node, then InitIndexNode on it.
IndexNode* NewIndexNode() {
  void* memory = AllocateNode(sizeof(IndexNode));
  IndexNode* node = ::new (memory) IndexNode;
  InitIndexNode(node);
  return node;
}

// New root above the saved root `node` (reached through `*link`) after it
// split: the pending entry in slot 1, the node below link 1 and the pending
// right node below link 2.
void MakeNewRoot(IndexNode** link, IndexNode* node) {
  IndexNode* root = NewIndexNode();
  root->link1 = node;
  root->link2 = pending_right;
  root->slot1 = pending_entry;
  *link = root;
  pending_entry.name.length = 0;
}

// Leaf split of the full leaf `node` with the entry `entry`.
void SplitLeaf(IndexNode** link, IndexNode* node, const FileEntry& entry) {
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
  IndexNode* right = NewIndexNode();
  right->slot1 = split_buffer[3];
  pending_right = right;
  pending_entry = split_buffer[2];
  split_node = node;
  node->slot2.name.length = 0;
  node->slot1 = split_buffer[1];
  if (node == saved_root) MakeNewRoot(link, node);
}

// Takes the pending entry and the pending right node up into `node`, whose
// slot 2 is free; `entry` is the entry being inserted.
void TakeUp(IndexNode* node, const FileEntry& entry) {
  if (Above(node->slot1.name, entry.name)) {
    node->slot2 = node->slot1;
    node->slot1 = pending_entry;
    node->link3 = node->link2;
    node->link2 = pending_right;
  } else {
    node->slot2 = pending_entry;
    node->link3 = pending_right;
  }
  pending_entry.name.length = 0;
}

// Inner split of the full inner node `node` with the pending entry and the
// pending right node.
void SplitInner(IndexNode** link, IndexNode* node) {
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
  IndexNode* right = NewIndexNode();
  right->slot1 = split_buffer[3];
  right->link1 = link_buffer[3];
  right->link2 = link_buffer[4];
  InitIndexNode(node);
  node->slot1 = split_buffer[1];
  node->link1 = link_buffer[1];
  node->link2 = link_buffer[2];
  pending_entry = split_buffer[2];
  pending_right = right;
  if (node == saved_root) MakeNewRoot(link, node);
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

// Step 4 of the lookup for a slot that holds the sought name.
void MarkEntry(FileEntry* slot, const FileEntry& sought) {
  slot->status = slot->size == sought.size && slot->stamp == sought.stamp
                     ? EntryStatus::kSame
                     : EntryStatus::kChanged;
}

}  // namespace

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

void IndexInsert(FileIndex* index, FileEntry entry) {
  if (IsFree(entry)) return;
  // Entries are about to move: a table kept for lookups no longer holds.
  if (*index != nullptr) DropLookupTable(*index);
  if (*index == nullptr) {
    IndexNode* node = NewIndexNode();
    node->slot1 = entry;
    *index = node;
    return;
  }
  split_node = nullptr;
  pending_right = nullptr;
  saved_root = *index;
  InsertIntoNode(index, entry);
  split_node = nullptr;
  pending_right = nullptr;
}

void InsertIntoNode(IndexNode** link, FileEntry entry) {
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
    InsertIntoNode(next, entry);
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
    SplitLeaf(link, node, entry);
  }
  // Step 5: taking up.
  if (IsFree(pending_entry) || node == split_node) return;
  if (IsFree(node->slot2)) {
    TakeUp(node, entry);
  } else {
    SplitInner(link, node);
  }
}

void IndexLookup(IndexNode* root, FileEntry sought, bool* found) {
  *found = false;
  // A deep index answers from its table, which holds the same entries.
  LookupTable* table = LookupTableOf(root);
  IndexNode* node = table != nullptr ? nullptr : root;
  for (int depth = 1; node != nullptr; ++depth) {
    bool leaf = IsLeaf(node);
    for (FileEntry* slot : {&node->slot1, &node->slot2}) {
      if (IsFree(*slot) || !NamesEqual(slot->name, sought.name)) continue;
      *found = true;
      MarkEntry(slot, sought);
    }
    if (leaf || *found) return;
    if (depth == kTabledIndexDepth) {
      table = BuildLookupTable(root);
      if (table != nullptr) break;
    }
    if (Below(sought.name, node->slot1.name)) {
      node = node->link1;
    } else if (!Above(sought.name, node->slot2.name)) {
      node = node->link2;
    } else {
      node = node->link3 != nullptr ? node->link3 : node->link2;
    }
  }
  if (table == nullptr) return;
  FileEntry* entry = FindInLookupTable(table, sought.name);
  if (entry == nullptr) return;
  *found = true;
  MarkEntry(entry, sought);
}

void WriteIndexReport(const IndexNode* root, PathPrefix prefix,
                      const EntryReports& reports) {
  WriteSubtree(root, prefix, reports);
}

}  // namespace tarvinex
