#include "filetree/file_tree.h"

#include <cstdint>
#include <new>

#include "fileindex/lookup_table.h"
#include "filetree/sibling_index.h"
#include "listing/list_line.h"
#include "text/name_order.h"

namespace tarvinex {

namespace {

// Both passes split the whole line. Were the matcher to see fewer characters
// than the loader, a path reaching past them would be sought in another
// directory than the one it was loaded into, and an identical line would end
// both new and missing.
constexpr int kWholeLine = ListLine::kCapacity;

// The walk of AddListLine: finds or creates the directories of the line's
// path, and stores the entry name in `*name`. Returns the last directory.
// The reading is the pass's: constructing a PathReading per line would clear
// all of its 255 component slots, a good part of the cost of a line, while
// the split sets every slot it reports.
DirNode* FileDirectory(const ListLine& line, FileTree* tree, ListPass* pass,
                       ShortName* name) {
  PathReading& reading = pass->reading;
  SplitListLine(line, kWholeLine, &reading);
  *name = reading.name;

  // `current` is always the first node of the chain the next component is
  // sought in, so every search covers its whole chain.
  DirNode* current = tree->root;
  const int count = reading.component_count;
  for (int i = 0; i < count; ++i) {
    const ShortName& component = reading.components[i];
    if (current == nullptr) {
      NewDirNode(tree, &tree->root);
      current = tree->root;
      current->name = component;
    } else if (current->name.length == 0) {
      // A fresh first child, or a root made for lines without a path: an
      // unnamed node is alone in its chain, so naming it cannot clash. A
      // path that led nowhere may lead here now.
      current->name = component;
      ++tree->shape_changes;
    } else {
      DirNode* chain = current;
      if (!FindSibling(component, chain, &current)) {
        // `current` is now the chain's last node; new names go to the end so
        // that a chain keeps the order in which the list first named them.
        NewDirNode(tree, &current->next_sibling);
        current = current->next_sibling;
        current->name = component;
        NoteAppendedSibling(chain, tree->memory);
      }
    }
    if (i + 1 < count) {
      if (current->first_child == nullptr) {
        NewDirNode(tree, &current->first_child);
      }
      current = current->first_child;
    }
  }
  if (current == nullptr) {
    // No path and no tree yet: the entry waits in an unnamed root, which the
    // first line with a path will name.
    NewDirNode(tree, &tree->root);
    current = tree->root;
  }
  RememberDirectory(line, tree->shape_changes, current, &pass->memo);
  return current;
}

// A directory's index nodes are cut from node memory one after another
// while its lines load, most of them before its root, which a split makes
// last. Once the second pass or the report walk turns to a directory, its
// nodes are wanted one after another but not in memory order; asking for
// that stretch at once lets the misses overlap instead of queueing.
constexpr uintptr_t kIndexStretch = 2048;
constexpr uintptr_t kCacheLine = 64;

void PrefetchIndex(const DirNode* directory) {
  if (directory == nullptr || directory->file_index.root == nullptr) return;
  const uintptr_t root =
      reinterpret_cast<uintptr_t>(directory->file_index.root);
  for (uintptr_t at = root - kIndexStretch; at <= root + 2 * kCacheLine;
       at += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

// The walk of MatchListLine, which changes nothing: the directory of the
// line's path, or nil when the tree does not hold it; the entry name goes to
// `*name`.
DirNode* FollowPath(const ListLine& line, const FileTree& tree, ListPass* pass,
                    ShortName* name) {
  PathReading& reading = pass->reading;
  SplitListLine(line, kWholeLine, &reading);
  *name = reading.name;

  DirNode* current = tree.root;
  const int count = reading.component_count;
  for (int i = 0; i < count; ++i) {
    if (!FindSibling(reading.components[i], current, &current)) {
      current = nullptr;
      break;
    }
    if (i + 1 < count) {
      current = current->first_child;
      if (current == nullptr) break;
    }
  }
  RememberDirectory(line, tree.shape_changes, current, &pass->memo);
  PrefetchIndex(current);
  return current;
}

}  // namespace

void NewDirNode(FileTree* tree, DirNode** link) {
  // The memory comes zeroed, but the node still has to be begun as an object.
  *link = new (tree->memory.arena->AllocateNode(sizeof(DirNode))) DirNode{};
  ++tree->shape_changes;
}

bool FindSibling(const ShortName& name, DirNode* start, DirNode** node) {
  // A long chain is searched through its index, which gives the same node:
  // the first of the chain with that name.
  if (start->chain_index != nullptr) {
    return FindInChainIndex(start->chain_index, name, node);
  }
  DirNode* at = start;
  while (!NamesEqual(at->name, name)) {
    if (at->next_sibling == nullptr) {
      *node = at;
      return false;
    }
    at = at->next_sibling;
  }
  *node = at;
  return true;
}

void AddListLine(const ListLine& line, FileTree* tree, ListPass* pass) {
  FileEntry entry;
  DirNode* current = nullptr;
  // The loader always ends in a directory, so its memo never says "not held".
  if (!RecallDirectory(pass->memo, line, tree->shape_changes, &current,
                       &entry.name) ||
      current == nullptr) {
    current = FileDirectory(line, tree, pass, &entry.name);
  }
  ParseLineFields(line, &entry.size, &entry.stamp);
  IndexInsert(&current->file_index, entry, tree->memory.arena);
}

bool MatchListLine(const ListLine& line, FileTree* tree, ListPass* pass) {
  if (tree->root == nullptr) return false;
  FileEntry sought;
  DirNode* current = nullptr;
  if (!RecallDirectory(pass->memo, line, tree->shape_changes, &current,
                       &sought.name)) {
    current = FollowPath(line, *tree, pass, &sought.name);
  }

  // Every early return marks nothing: a file of the same name in another
  // directory must not be taken for this one.
  if (current == nullptr || current->file_index.root == nullptr) return false;

  // The fields are read only once a directory is there to compare them with.
  ParseLineFields(line, &sought.size, &sought.stamp);
  bool found = false;
  TabledIndexLookup(&current->file_index, sought, &found, tree->memory);
  return found;
}

void WriteTreeReport(const DirNode* node, PathPrefix prefix,
                     const EntryReports& reports) {
  // The walk keeps its own stack, one level per directory level, so that no
  // stack limit the run starts with can end it: a sibling chain is followed
  // along its level, a first child opens the next level. A level holds the
  // next node of its chain and the length of its prefix. Every prefix is
  // the first 80 characters of the names above it run together, so all of
  // them are the front of one text, `path`: a level's prefix is `path` cut
  // to its length, which the levels below it never shorten. The loader
  // nests no deeper than the components a line can hold; a tree built
  // deeper by other means goes on in a nested walk at every such depth.
  struct Level {
    const DirNode* next;
    uint8_t prefix_length;
  };
  constexpr int kMaxLevels = kMaxComponents + 1;
  Level levels[kMaxLevels];
  PathPrefix path = prefix;
  int depth = 0;
  levels[0] = {node, static_cast<uint8_t>(path.length)};
  while (depth >= 0) {
    Level& level = levels[depth];
    const DirNode* at = level.next;
    if (at == nullptr) {
      --depth;
      continue;
    }
    level.next = at->next_sibling;
    if (at->file_index.root == nullptr && at->first_child == nullptr) continue;
    // Storing the joined text into a PathPrefix keeps its first 80
    // characters, at every level.
    path.length = level.prefix_length;
    path = TextAppend(path, at->name);
    if (at->file_index.root != nullptr) {
      PrefetchIndex(at);
      WriteIndexReport(at->file_index.root, path, reports);
    }
    if (at->first_child == nullptr) continue;
    if (depth + 1 == kMaxLevels) {
      WriteTreeReport(at->first_child, path, reports);
      continue;
    }
    levels[++depth] = {at->first_child, static_cast<uint8_t>(path.length)};
  }
}

}  // namespace tarvinex
