#include "filetree/file_tree.h"

#include <cstdint>
#include <cstring>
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

// What the two formats do differently at each step of a line: the rest of
// the walk, the index and the report are one body of code.

// Reads what has to be read before the memo is asked: nothing in the first
// format; in the long one the fields and the path's end, from the line's
// end.
inline void BeginLine(const ListLine&, ListPass*) {}
inline void BeginLine(LongBytes line, LongListPass* pass) {
  ReadLongPath(line, &pass->reading);
}

inline bool Recall(const ListLine& line, const ListPass& pass,
                   uint64_t shape_changes, DirNode** directory,
                   ShortName* name) {
  return RecallDirectory(pass.memo, line, shape_changes, directory, name);
}
inline bool Recall(LongBytes, const LongListPass& pass, uint64_t shape_changes,
                   LongDirNode** directory, LongName* name) {
  return RecallDirectory(pass.memo, pass.reading, shape_changes, directory,
                         name);
}

inline void Remember(const ListLine& line, uint64_t shape_changes,
                     DirNode* directory, ListPass* pass) {
  RememberDirectory(line, shape_changes, directory, &pass->memo);
}
inline void Remember(LongBytes, uint64_t shape_changes, LongDirNode* directory,
                     LongListPass* pass) {
  RememberDirectory(pass->reading, shape_changes, directory, &pass->memo);
}

// Splits the line's path into its directory names and its entry name.
inline void SplitPath(const ListLine& line, ListPass* pass) {
  SplitListLine(line, kWholeLine, &pass->reading);
}
inline void SplitPath(LongBytes, LongListPass* pass) {
  SplitLongPath(&pass->reading);
}

inline void ReadFields(const ListLine& line, const ListPass&, int64_t* size,
                       PackedStamp* stamp) {
  ParseLineFields(line, size, stamp);
}
inline void ReadFields(LongBytes, const LongListPass& pass, int64_t* size,
                       LongStamp* stamp) {
  *size = pass.reading.fields.size;
  *stamp = pass.reading.fields.stamp;
}

// Gives the placeholder `node` its name; a long name is kept in the arena.
inline void NameDirectory(DirNode* node, const ShortName& name, Arena*) {
  node->name = name;
}
inline void NameDirectory(LongDirNode* node, const LongName& name,
                          Arena* arena) {
  node->name = name;
  KeepName(&node->name, arena);
  node->named = true;
}

// Appends the name of `node` to the report path: cut to 80 characters in
// the first format, whole and followed by its backslash in the long one.
inline void AppendDirectory(const DirNode& node, PathPrefix* path) {
  *path = TextAppend(*path, node.name);
}
inline void AppendDirectory(const LongDirNode& node, LongPath* path) {
  // No path the loader builds outgrows the line it came from; a tree built
  // by other means has its path cut at the capacity.
  const size_t length = node.name.length;
  if (path->length + length + 1 > LongPath::kCapacity) return;
  CopyName(node.name, path->chars + path->length);
  path->length += static_cast<uint32_t>(length);
  if (node.named) path->chars[path->length++] = '\\';
}

// The walk of AddListLine: finds or creates the directories of the line's
// path, and stores the entry name in `*name`. Returns the last directory.
// The reading is the pass's: constructing a PathReading per line would clear
// all of its 255 component slots, a good part of the cost of a line, while
// the split sets every slot it reports.
template <class Format>
BasicDirNode<Format>* FileDirectory(const typename Format::Line& line,
                                    BasicFileTree<Format>* tree,
                                    BasicListPass<Format>* pass,
                                    typename Format::Name* name) {
  using Node = BasicDirNode<Format>;
  auto& reading = pass->reading;
  SplitPath(line, pass);
  *name = reading.name;

  // `current` is always the first node of the chain the next component is
  // sought in, so every search covers its whole chain.
  Node* current = tree->root;
  Arena* arena = tree->memory.arena;
  const int count = reading.component_count;
  for (int i = 0; i < count; ++i) {
    const typename Format::Name& component = reading.components[i];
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
      Node* chain = current;
      if (!FindSibling(component, chain, &current)) {
        // `current` is now the chain's last node; new names go to the end so
        // that a chain keeps the order in which the list first named them.
        NewDirNode(tree, &current->next_sibling);
        current = current->next_sibling;
        NameDirectory(current, component, arena);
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
  Remember(line, tree->shape_changes, current, pass);
  return current;
}

// A directory's index nodes are cut from node memory one after another
// while its lines load, most of them before its root, which a split makes
// last. Once the second pass or the report walk turns to a directory, its
// nodes are wanted one after another but not in memory order; asking for
// that stretch at once lets the misses overlap instead of queueing.
constexpr uintptr_t kIndexStretch = 2048;
constexpr uintptr_t kCacheLine = 64;

template <class Format>
void PrefetchIndexNodes(BasicIndexLink<Format> index_root) {
  if (index_root == nullptr) return;
  const uintptr_t root = reinterpret_cast<uintptr_t>(index_root);
  for (uintptr_t at = root - kIndexStretch; at <= root + 2 * kCacheLine;
       at += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

template <class Format>
void PrefetchIndex(const BasicDirNode<Format>* directory) {
  if (directory != nullptr) PrefetchIndexNodes(directory->file_index.root);
}

// The walk of MatchListLine, which changes nothing: the directory of the
// line's path, or nil when the tree does not hold it; the entry name goes to
// `*name`.
template <class Format>
BasicDirNode<Format>* FollowPath(const typename Format::Line& line,
                                 const BasicFileTree<Format>& tree,
                                 BasicListPass<Format>* pass,
                                 typename Format::Name* name) {
  auto& reading = pass->reading;
  SplitPath(line, pass);
  *name = reading.name;

  BasicDirNode<Format>* current = tree.root;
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
  Remember(line, tree.shape_changes, current, pass);
  PrefetchIndex(current);
  return current;
}

}  // namespace

template <class Format>
void NewDirNode(BasicFileTree<Format>* tree, BasicDirNode<Format>** link) {
  using Node = BasicDirNode<Format>;
  // The memory comes zeroed, but the node still has to be begun as an object.
  *link = new (tree->memory.arena->AllocateNode(sizeof(Node))) Node{};
  ++tree->shape_changes;
}

template <class Format>
bool FindSibling(const typename Format::Name& name, BasicDirNode<Format>* start,
                 BasicDirNode<Format>** node) {
  // A long chain is searched through its index, which gives the same node:
  // the first of the chain with that name.
  if (start->chain_index != nullptr) {
    return FindInChainIndex(start->chain_index, name, node);
  }
  BasicDirNode<Format>* at = start;
  while (!HoldsName(*at, name)) {
    if (at->next_sibling == nullptr) {
      *node = at;
      return false;
    }
    at = at->next_sibling;
  }
  *node = at;
  return true;
}

namespace {

// The directory that the first-list line `line`, whose reading has begun
// (BeginLine), goes into, made as needed, with its entry name in `*name`.
template <class Format>
BasicDirNode<Format>* LoadingDirectory(const typename Format::Line& line,
                                       BasicFileTree<Format>* tree,
                                       BasicListPass<Format>* pass,
                                       typename Format::Name* name) {
  BasicDirNode<Format>* current = nullptr;
  // The loader always ends in a directory, so its memo never says "not held".
  if (!Recall(line, *pass, tree->shape_changes, &current, name) ||
      current == nullptr) {
    current = FileDirectory(line, tree, pass, name);
  }
  return current;
}

// AddListLine once the line's reading has begun.
template <class Format>
void AddBegunLine(const typename Format::Line& line,
                  BasicFileTree<Format>* tree, BasicListPass<Format>* pass) {
  BasicFileEntry<Format> entry;
  BasicDirNode<Format>* current =
      LoadingDirectory(line, tree, pass, &entry.name);
  ReadFields(line, *pass, &entry.size, &entry.stamp);
  IndexInsert(&current->file_index, entry, tree->memory.arena);
}

}  // namespace

template <class Format>
void AddListLine(const typename Format::Line& line, BasicFileTree<Format>* tree,
                 BasicListPass<Format>* pass) {
  BeginLine(line, pass);
  AddBegunLine(line, tree, pass);
}

void AddParsedListLine(const ListLine& line, int64_t size, PackedStamp stamp,
                       FileTree* tree, ListPass* pass) {
  FileEntry entry;
  DirNode* current = LoadingDirectory(line, tree, pass, &entry.name);
  entry.size = size;
  entry.stamp = stamp;
  IndexInsert(&current->file_index, entry, tree->memory.arena);
}

void AddParsedListLine(LongBytes line, const LongLineReading& fields,
                       LongFileTree* tree, LongListPass* pass) {
  pass->reading.fields = fields;
  ViewName(fields.name, &pass->reading.name);
  AddBegunLine(line, tree, pass);
}

template <class Format>
bool MatchListLine(const typename Format::Line& line,
                   BasicFileTree<Format>* tree, BasicListPass<Format>* pass) {
  if (tree->root == nullptr) return false;
  BasicFileEntry<Format> sought;
  sought.status = static_cast<EntryStatus>(pass->mark_piece);
  BasicDirNode<Format>* current = nullptr;
  BeginLine(line, pass);
  if (!Recall(line, *pass, tree->shape_changes, &current, &sought.name)) {
    current = FollowPath(line, *tree, pass, &sought.name);
  }

  // Every early return marks nothing: a file of the same name in another
  // directory must not be taken for this one.
  if (current == nullptr || current->file_index.root == nullptr) return false;

  // The fields are read only once a directory is there to compare them with.
  ReadFields(line, *pass, &sought.size, &sought.stamp);
  bool found = false;
  TabledIndexLookup(&current->file_index, sought, &found, tree->memory);
  return found;
}

namespace {

// The report walk over either format. It keeps its own stack, `levels`
// with `level_count` places, one level per directory level, so that no
// stack limit the run starts with can end it: a sibling chain is followed
// along its level, a first child opens the next level. Every level's prefix
// is the names above it run together (cut to 80 characters in the first
// format), so all of them are the front of one text, `*path`: a level's
// prefix is `*path` cut to its length, which the levels below it never
// shorten. A tree deeper than the levels goes on in a nested walk at every
// such depth, which leaves `*path` as the levels above it expect. Each
// directory with entries is handed to `visit` with its path.
template <class Format>
void WalkTree(const BasicDirNode<Format>* node,
              typename Format::ReportPath* path, ReportLevel<Format>* levels,
              int level_count, IndexVisit<Format> visit, void* context) {
  using Length = decltype(path->length);
  int depth = 0;
  levels[0] = {node, path->length};
  while (depth >= 0) {
    ReportLevel<Format>& level = levels[depth];
    const BasicDirNode<Format>* at = level.next;
    if (at == nullptr) {
      --depth;
      continue;
    }
    level.next = at->next_sibling;
    if (at->file_index.root == nullptr && at->first_child == nullptr) continue;
    path->length = level.prefix_length;
    AppendDirectory(*at, path);
    if (at->file_index.root != nullptr) {
      visit(context, at->file_index.root, *path);
    }
    if (at->first_child == nullptr) continue;
    if (depth + 1 == level_count) {
      constexpr int kNestedLevels = kMaxComponents + 1;
      ReportLevel<Format> nested[kNestedLevels];
      WalkTree(at->first_child, path, nested, kNestedLevels, visit, context);
      continue;
    }
    levels[++depth] = {at->first_child, static_cast<Length>(path->length)};
  }
}

// Writes one directory's entries to the reports that `context` holds.
template <class Format>
void WriteIndex(void* context, BasicIndexLink<Format> root,
                const typename Format::ReportPath& path) {
  PrefetchIndexNodes(root);
  WriteIndexReport(root, path, *static_cast<const EntryReports*>(context));
}

}  // namespace

void VisitTreeIndexes(const DirNode* node, PathPrefix prefix,
                      IndexVisit<FirstFormat> visit, void* context) {
  // The loader nests no deeper than the components a line can hold.
  constexpr int kMaxLevels = kMaxComponents + 1;
  ReportLevel<FirstFormat> levels[kMaxLevels];
  WalkTree(node, &prefix, levels, kMaxLevels, visit, context);
}

void VisitTreeIndexes(const LongDirNode* node, LongReportWalk* walk,
                      IndexVisit<LongFormat> visit, void* context) {
  walk->path.length = 0;
  WalkTree(node, &walk->path, walk->levels, kMaxLongComponents + 1, visit,
           context);
}

void WriteTreeReport(const DirNode* node, PathPrefix prefix,
                     const EntryReports& reports) {
  EntryReports targets = reports;
  VisitTreeIndexes(node, prefix, WriteIndex<FirstFormat>, &targets);
}

void WriteTreeReport(const LongDirNode* node, LongReportWalk* walk,
                     const EntryReports& reports) {
  EntryReports targets = reports;
  VisitTreeIndexes(node, walk, WriteIndex<LongFormat>, &targets);
}

#define TARVINEX_INSTANTIATE_TREE(Format)                                   \
  template void NewDirNode(BasicFileTree<Format>*, BasicDirNode<Format>**); \
  template bool FindSibling(const Format::Name&, BasicDirNode<Format>*,     \
                            BasicDirNode<Format>**);                        \
  template void AddListLine(const Format::Line&, BasicFileTree<Format>*,    \
                            BasicListPass<Format>*);                        \
  template bool MatchListLine(const Format::Line&, BasicFileTree<Format>*,  \
                              BasicListPass<Format>*);
TARVINEX_INSTANTIATE_TREE(FirstFormat)
TARVINEX_INSTANTIATE_TREE(LongFormat)
#undef TARVINEX_INSTANTIATE_TREE

}  // namespace tarvinex
