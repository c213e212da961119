#include "filetree/file_tree.h"

#include <new>

#include "listing/list_line.h"
#include "text/node_memory.h"

namespace tarvinex {

namespace {

// Both passes split the whole line. Were the matcher to see fewer characters
// than the loader, a path reaching past them would be sought in another
// directory than the one it was loaded into, and an identical line would end
// both new and missing.
constexpr int kWholeLine = ListLine::kCapacity;

// One reading serves every line: constructing a PathReading per line would
// clear all of its 255 component slots, a good part of the cost of a line,
// while the split sets every slot it reports. The run has one thread.
PathReading line_reading;

}  // namespace

void NewDirNode(DirNode** link) {
  // The memory comes zeroed, but the node still has to be begun as an object.
  *link = new (AllocateNode(sizeof(DirNode))) DirNode{};
}

bool FindSibling(const ShortName& name, DirNode* start, DirNode** node) {
  DirNode* at = start;
  while (!TextEqual(at->name, name)) {
    if (at->next_sibling == nullptr) {
      *node = at;
      return false;
    }
    at = at->next_sibling;
  }
  *node = at;
  return true;
}

void AddListLine(const ListLine& line, FileTree* tree) {
  PathReading& reading = line_reading;
  SplitListLine(line, kWholeLine, &reading);
  FileEntry entry;
  entry.name = reading.name;
  ParseLineFields(line, &entry.size, &entry.stamp);

  // `current` is always the first node of the chain the next component is
  // sought in, so every search covers its whole chain.
  DirNode* current = tree->root;
  const int count = reading.component_count;
  for (int i = 0; i < count; ++i) {
    const ShortName& component = reading.components[i];
    if (current == nullptr) {
      NewDirNode(&tree->root);
      current = tree->root;
      current->name = component;
    } else if (current->name.length == 0) {
      // A fresh first child, or a root made for lines without a path: an
      // unnamed node is alone in its chain, so naming it cannot clash.
      current->name = component;
    } else if (!FindSibling(component, current, &current)) {
      // `current` is now the chain's last node; new names go to the end so
      // that a chain keeps the order in which the list first named them.
      NewDirNode(&current->next_sibling);
      current = current->next_sibling;
      current->name = component;
    }
    if (i + 1 < count) {
      if (current->first_child == nullptr) NewDirNode(&current->first_child);
      current = current->first_child;
    }
  }
  if (current == nullptr) {
    // No path and no tree yet: the entry waits in an unnamed root, which the
    // first line with a path will name.
    NewDirNode(&tree->root);
    current = tree->root;
  }

  IndexInsert(&current->file_index, entry);
}

bool MatchListLine(const ListLine& line, const FileTree& tree) {
  if (tree.root == nullptr) return false;
  PathReading& reading = line_reading;
  SplitListLine(line, kWholeLine, &reading);

  // Every early return marks nothing: a file of the same name in another
  // directory must not be taken for this one.
  DirNode* current = tree.root;
  const int count = reading.component_count;
  for (int i = 0; i < count; ++i) {
    if (!FindSibling(reading.components[i], current, &current)) return false;
    if (i + 1 < count) {
      if (current->first_child == nullptr) return false;
      current = current->first_child;
    }
  }
  if (current->file_index == nullptr) return false;

  // The fields are read only once a directory is there to compare them with.
  FileEntry sought;
  sought.name = reading.name;
  ParseLineFields(line, &sought.size, &sought.stamp);
  bool found = false;
  IndexLookup(current->file_index, sought, &found);
  return found;
}

void WriteTreeReport(const DirNode* node, PathPrefix prefix,
                     const EntryReports& reports) {
  // A sibling chain is followed in this loop, not by a call per node: one
  // directory may hold hundreds of thousands of subdirectories. Only the
  // descent into children recurses, and a 255-character line cannot nest
  // directories more than 255 deep.
  for (; node != nullptr; node = node->next_sibling) {
    if (node->file_index == nullptr && node->first_child == nullptr) continue;
    // Storing the joined text into a PathPrefix keeps its first 80
    // characters, at every level.
    const PathPrefix path = TextAppend(prefix, node->name);
    if (node->file_index != nullptr) {
      WriteIndexReport(node->file_index, path, reports);
    }
    if (node->first_child != nullptr) {
      WriteTreeReport(node->first_child, path, reports);
    }
  }
}

}  // namespace tarvinex
