#include "filetree/file_tree.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "fileindex/lookup_table.h"
#include "filetree/bulk_load.h"
#include "filetree/sibling_index.h"
#include "text/byte_scan.h"
#include "text/name_order.h"

namespace tarvinex {

namespace {

// The bytes that `a` and `b` begin with alike.
size_t SharedBytes(const unsigned char* a, size_t a_size,
                   const unsigned char* b, size_t b_size) {
  const size_t common = a_size < b_size ? a_size : b_size;
  size_t at = 0;
  while (at + 8 <= common && LoadWord64(a + at) == LoadWord64(b + at)) at += 8;
  while (at < common && a[at] == b[at]) ++at;
  return at;
}

// Gives the placeholder `node` its name, kept in the arena.
inline void NameDirectory(DirNode* node, const ListName& name, Arena* arena) {
  node->name = name;
  KeepName(&node->name, arena);
  node->named = true;
}

// The walk of AddListLine: finds or creates the directories of the line's
// path and returns the last one.
DirNode* FileDirectory(const LineReading& reading, FileTree* tree,
                       ListPass* pass) {
  // `current` is always the first node of the chain the next component is
  // sought in, so every search covers its whole chain.
  DirNode* current = tree->root;
  Arena* arena = tree->memory.arena;
  const ListFormat& format = *pass->format;
  const LongBytes path = reading.directories;
  LongBytes rest = path;
  DirectoryMemo& memo = pass->memo;
  // The directories that the path shares with the latest one walked are
  // taken from that walk (real 1M at 8 threads, medians of 8: the main
  // thread's share of the load 26 → 22 ms).
  int depth = 0;
  if (memo.valid && memo.trail_depth > 0) {
    const size_t shared =
        SharedBytes(path.data(), path.size(), memo.path, memo.path_length);
    while (depth < memo.trail_depth && memo.trail_ends[depth] <= shared) {
      ++depth;
    }
    if (depth > 0) {
      current = memo.trail_nodes[depth - 1];
      rest = path.subspan(memo.trail_ends[depth - 1]);
      if (!rest.empty()) {
        if (current->first_child == nullptr) {
          NewDirNode(tree, &current->first_child);
        }
        current = current->first_child;
      }
    }
  }
  ListName component;
  while (NextDirectory(format, &rest, &component)) {
    if (current == nullptr) {
      NewDirNode(tree, &tree->root);
      current = tree->root;
      NameDirectory(current, component, arena);
    } else if (IsUnnamed(*current)) {
      // A fresh first child, or a root made for lines without a path: an
      // unnamed node is alone in its chain, so naming it cannot clash. A
      // path that led nowhere may lead here now.
      NameDirectory(current, component, arena);
      ++tree->shape_changes;
    } else {
      DirNode* chain = current;
      if (!FindSibling(component, chain, &current, format.name_holding)) {
        // `current` is now the chain's last node; new names go to the end so
        // that a chain keeps the order in which the list first named them.
        NewDirNode(tree, &current->next_sibling);
        current = current->next_sibling;
        NameDirectory(current, component, arena);
        NoteAppendedSibling(chain, tree->memory);
      }
    }
    if (depth < DirectoryMemo::kTrail) {
      memo.trail_ends[depth] = static_cast<uint32_t>(path.size() - rest.size());
      memo.trail_nodes[depth] = current;
      ++depth;
    }
    if (!rest.empty()) {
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
  RememberDirectory(reading, tree->shape_changes, current, &memo);
  memo.trail_depth = depth;
  return current;
}

// A directory's index nodes are cut from node memory one after another
// while its lines load, most of them before its root, which a split makes
// last. Once the second pass or the report walk turns to a directory, its
// nodes are wanted one after another but not in memory order; asking for
// that stretch at once lets the misses overlap instead of queueing.
constexpr uintptr_t kIndexStretch = 2048;
constexpr uintptr_t kCacheLine = 64;

void PrefetchIndexNodes(IndexLink index_root) {
  if (index_root == nullptr) return;
  const uintptr_t root = reinterpret_cast<uintptr_t>(index_root);
  for (uintptr_t at = root - kIndexStretch; at <= root + 2 * kCacheLine;
       at += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

// The walk of MatchListLine, which changes nothing: the directory of the
// line's path, or nil when the tree does not hold it.
DirNode* FollowPath(const LineReading& reading, const FileTree& tree,
                    ListPass* pass) {
  DirNode* current = tree.root;
  LongBytes rest = reading.directories;
  ListName component;
  while (NextDirectory(*pass->format, &rest, &component)) {
    if (!FindSibling(component, current, &current,
                     pass->format->name_holding)) {
      current = nullptr;
      break;
    }
    if (!rest.empty()) {
      current = current->first_child;
      if (current == nullptr) break;
    }
  }
  RememberDirectory(reading, tree.shape_changes, current, &pass->memo);
  if (current != nullptr) PrefetchIndexNodes(current->file_index.root);
  return current;
}

}  // namespace

void NewDirNode(FileTree* tree, DirNode** link) {
  // The memory comes zeroed, but the node still has to be begun as an object.
  *link = new (tree->memory.arena->AllocateNode(sizeof(DirNode))) DirNode{};
  ++tree->shape_changes;
}

namespace {

// The walk along a chain of FindSibling, compiled for the names' holding.
// An unnamed node's name is empty, so the flag is asked only of a node
// whose name matches.
template <NameHolding kHolding>
bool FindInChain(const ListName& name, DirNode* start, DirNode** node) {
  DirNode* at = start;
  while (!(NamesEqualHeld<kHolding>(at->name, name) && at->named)) {
    if (at->next_sibling == nullptr) {
      *node = at;
      return false;
    }
    at = at->next_sibling;
  }
  *node = at;
  return true;
}

}  // namespace

bool FindSibling(const ListName& name, DirNode* start, DirNode** node,
                 NameHolding holding) {
  // A long chain is searched through its index, which gives the same node:
  // the first of the chain with that name.
  if (start->chain_index != nullptr) {
    return FindInChainIndex(start->chain_index, name, node);
  }
  if (holding == NameHolding::kInPlace) {
    return FindInChain<NameHolding::kInPlace>(name, start, node);
  }
  return FindInChain<NameHolding::kAny>(name, start, node);
}

DirNode* LoadListDirectory(const LineReading& reading, FileTree* tree,
                           ListPass* pass) {
  DirNode* current = nullptr;
  // The loader always ends in a directory, so its memo never says "not held".
  if (!RecallDirectory(pass->memo, reading, tree->shape_changes, &current) ||
      current == nullptr) {
    current = FileDirectory(reading, tree, pass);
  }
  return current;
}

void AddDirectoryEntries(DirNode* directory, const FileIndex& entries,
                         FileTree* tree, ListPass* pass) {
  if (entries.root == nullptr) return;
  if (directory->file_index.root == nullptr) {
    directory->file_index.root = entries.root;
    return;
  }
  Arena* arena = tree->memory.arena;
  const NameHolding holding = pass->format->name_holding;
  VisitIndexEntries(
      entries.root, [directory, arena, holding](FileEntry* entry) {
        IndexInsert(&directory->file_index, *entry, arena, holding);
      });
}

namespace {

// The list has grown since it was measured: what was gathered is built
// now, and the lines after it are inserted, each after those before.
void EndBulkLoad(FileTree* tree, ListPass* pass) {
  pass->bulk->Build(tree->memory.arena, 1, pass->format->name_holding);
  pass->bulk = nullptr;
}

}  // namespace

void AddListLine(const LineReading& reading, FileTree* tree, ListPass* pass) {
  DirNode* current = LoadListDirectory(reading, tree, pass);
  FileEntry entry;
  entry.name = reading.name;
  entry.size = reading.size;
  entry.stamp = reading.stamp;
  if (pass->bulk != nullptr) {
    if (pass->bulk->Gather(current, entry, tree->memory.arena)) return;
    EndBulkLoad(tree, pass);
  }
  IndexInsert(&current->file_index, entry, tree->memory.arena,
              pass->format->name_holding);
}

void AddSortedEntries(DirNode* directory, const FileEntry* entries,
                      size_t count, FileTree* tree, ListPass* pass) {
  if (pass->bulk != nullptr) {
    if (pass->bulk->GatherSorted(directory, entries, count)) return;
    EndBulkLoad(tree, pass);
  }
  // Within one directory, the first of each name is what insertion in line
  // order keeps, whatever the order of the names.
  for (size_t i = 0; i < count; ++i) {
    IndexInsert(&directory->file_index, entries[i], tree->memory.arena,
                pass->format->name_holding);
  }
}

DirNode* MatchDirectory(const LineReading& reading, FileTree* tree,
                        ListPass* pass) {
  if (tree->root == nullptr) return nullptr;
  DirNode* current = nullptr;
  if (!RecallDirectory(pass->memo, reading, tree->shape_changes, &current)) {
    current = FollowPath(reading, *tree, pass);
  }
  // A file of the same name in another directory must not be taken for one
  // of this.
  if (current == nullptr || current->file_index.root == nullptr) return nullptr;
  return current;
}

namespace {

// What a lookup of a second-list line seeks: its file, marked with the
// pass's piece.
FileEntry SoughtEntry(const ListName& name, int64_t size, int64_t stamp,
                      const ListPass& pass) {
  FileEntry sought;
  sought.name = name;
  sought.size = size;
  sought.stamp = stamp;
  sought.status = static_cast<EntryStatus>(pass.mark_piece);
  return sought;
}

}  // namespace

bool MatchInDirectory(DirNode* directory, const ListName& name, int64_t size,
                      int64_t stamp, FileTree* tree, ListPass* pass) {
  const FileEntry sought = SoughtEntry(name, size, stamp, *pass);
  bool found = false;
  TabledIndexLookup(&directory->file_index, sought, &found, tree->memory,
                    pass->building, pass->format->name_holding);
  return found;
}

bool MatchInTable(const TableProbe& probe, const ListName& name, int64_t size,
                  int64_t stamp, const ListPass& pass) {
  bool found = false;
  ProbedIndexLookup(probe, SoughtEntry(name, size, stamp, pass), &found);
  return found;
}

bool MatchListLine(const LineReading& reading, FileTree* tree, ListPass* pass) {
  DirNode* directory = MatchDirectory(reading, tree, pass);
  return directory != nullptr &&
         MatchInDirectory(directory, reading.name, reading.size, reading.stamp,
                          tree, pass);
}

namespace {

// One level of the report walk: the next node of its chain and the length
// of its prefix.
struct ReportLevel {
  const DirNode* next;
  uint32_t prefix_length;
};

// The levels a walk keeps on its own stack; a deeper tree goes on in a
// nested walk. The loader of the first format nests no deeper.
constexpr int kWalkLevels = 256;

// The report walk. It keeps its own stack, `levels` with kWalkLevels
// places, one level per directory level, so that no stack limit the run
// starts with can end it: a sibling chain is followed along its level, a
// first child opens the next level. Every level's prefix is the names above
// it run together as the format makes paths, so all of them are the front
// of one text, `*path`: a level's prefix is `*path` cut to its length,
// which the levels below it never shorten. A tree deeper than the levels
// goes on in a nested walk at every such depth, which leaves `*path` as the
// levels above it expect. Each directory with entries is handed to `visit`
// with its path.
void WalkTree(const DirNode* node, const ListFormat& format, ReportPath* path,
              IndexVisit visit, void* context) {
  ReportLevel levels[kWalkLevels];
  int depth = 0;
  levels[0] = {node, path->length};
  while (depth >= 0) {
    ReportLevel& level = levels[depth];
    const DirNode* at = level.next;
    if (at == nullptr) {
      --depth;
      continue;
    }
    level.next = at->next_sibling;
    if (at->file_index.root == nullptr && at->first_child == nullptr) continue;
    path->length = level.prefix_length;
    if (at->named) AppendReportDirectory(format, at->name, path);
    if (at->file_index.root != nullptr) {
      visit(context, at->file_index.root, *path);
    }
    if (at->first_child == nullptr) continue;
    if (depth + 1 == kWalkLevels) {
      WalkTree(at->first_child, format, path, visit, context);
      continue;
    }
    levels[++depth] = {at->first_child, path->length};
  }
}

// Writes one directory's entries to the reports that `context` holds.
void WriteIndex(void* context, IndexLink root, const ReportPath& path) {
  PrefetchIndexNodes(root);
  WriteIndexReport(root, path, *static_cast<const EntryReports*>(context));
}

}  // namespace

void VisitTreeIndexes(const DirNode* node, const ListFormat& format,
                      ReportPath* path, IndexVisit visit, void* context) {
  const uint32_t prefix_length = path->length;
  WalkTree(node, format, path, visit, context);
  path->length = prefix_length;
}

void WriteTreeReport(const DirNode* node, const ListFormat& format,
                     const EntryReports& reports) {
  // The report lines end as the format has them.
  EntryReports targets = reports;
  targets.line_end = format.report_line_end;
  targets.line_end_length = format.report_line_end_length;
  auto path = std::make_unique<ReportPath>();  // 64 KB: not on the stack
  VisitTreeIndexes(node, format, path.get(), WriteIndex, &targets);
}

}  // namespace tarvinex
