#include "filetree/file_tree.h"

#include <string.h>

#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filetree/sibling_index.h"
#include "listing/list_line.h"
#include "platform/node_memory.h"
#include "text/byte_scan.h"
#include "text/name_order.h"

namespace tarvinex {

namespace {

// Both passes split the whole line. Were the matcher to see fewer characters
// than the loader, a path reaching past them would be sought in another
// directory than the one it was loaded into, and an identical line would end
// both new and missing.
constexpr int kWholeLine = ListLine::kCapacity;
constexpr int kNameLength = ShortName::kCapacity;

// One reading serves every line: constructing a PathReading per line would
// clear all of its 255 component slots, a good part of the cost of a line,
// while the split sets every slot it reports. The run has one thread.
PathReading line_reading;

// The length of the line's path: the bytes up to and including its last
// backslash, 0 when it has none. SplitListLine reads the whole line, so two
// lines with the same path bytes have the same components.
int PathLength(const ListLine& line) {
  const void* last = memrchr(line.chars, '\\', line.length);
  if (last == nullptr) return 0;
  return static_cast<int>(static_cast<const unsigned char*>(last) -
                          line.chars) +
         1;
}

// The entry name of a line whose path is `path_length` bytes long: the first
// 13 characters after it, as SplitListLine gives it.
void TakeEntryName(const ListLine& line, int path_length, ShortName* name) {
  const int rest = line.length - path_length;
  name->Assign(line.chars + path_length,
               static_cast<size_t>(rest < kNameLength ? rest : kNameLength));
}

// Keeps `directory` as the place of the line's path in `tree`. Lines
// without a path are not kept: they need no walk.
void Remember(const ListLine& line, const FileTree& tree, DirNode* directory) {
  DirectoryMemo& memo = tree.memo;
  const int path_length = PathLength(line);
  memo.valid = path_length > 0;
  if (!memo.valid) return;
  memo.path_length = static_cast<uint8_t>(path_length);
  std::memcpy(memo.path, line.chars, static_cast<size_t>(path_length));
  memo.root = tree.root;
  memo.directory = directory;
}

// True when the `count` bytes at `a` and `b` are the same; both lie in
// arrays of ListLine::kCapacity bytes. Blocks of 16, the last one
// overlapping the one before, as paths are a few dozen bytes.
bool SameBytes(const unsigned char* a, const unsigned char* b, int count) {
#if defined(__SSE2__)
  if (count >= 16) {
    int at = 0;
    for (; at + 16 < count; at += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF) return false;
    }
    __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + count - 16));
    __m128i y =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + count - 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
  }
#endif
  return std::memcmp(a, b, static_cast<size_t>(count)) == 0;
}

// True when the line holds a backslash from offset `from` on.
bool HoldsBackslash(const ListLine& line, int from) {
  const size_t count = static_cast<size_t>(line.length - from);
  return FindByte('\\', line.chars + from, count,
                  static_cast<size_t>(ListLine::kCapacity - from)) < count;
}

// True when the line's path is the one kept last for `tree`: then
// `*directory` is where it leads (nil when nowhere) and `*name` the line's
// entry name.
bool RecallDirectory(const ListLine& line, const FileTree& tree,
                     DirNode** directory, ShortName* name) {
  const DirectoryMemo& memo = tree.memo;
  if (!memo.valid || memo.root != tree.root) return false;
  const int path_length = memo.path_length;
  if (line.length < path_length ||
      !SameBytes(line.chars, memo.path, path_length) ||
      HoldsBackslash(line, path_length)) {
    return false;
  }
  *directory = memo.directory;
  TakeEntryName(line, path_length, name);
  return true;
}

// The loader's use of the memo: a directory it created or found. A path the
// matcher found missing may have been filed since, so that is no answer here.
DirNode* RememberedDirectory(const ListLine& line, const FileTree& tree,
                             ShortName* name) {
  DirNode* directory = nullptr;
  if (!RecallDirectory(line, tree, &directory, name)) return nullptr;
  return directory;
}

// The walk of AddListLine: finds or creates the directories of the line's
// path, and stores the entry name in `*name`. Returns the last directory.
DirNode* FileDirectory(const ListLine& line, FileTree* tree, ShortName* name) {
  PathReading& reading = line_reading;
  SplitListLine(line, kWholeLine, &reading);
  *name = reading.name;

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
    } else {
      DirNode* chain = current;
      if (!FindSibling(component, chain, &current)) {
        // `current` is now the chain's last node; new names go to the end so
        // that a chain keeps the order in which the list first named them.
        NewDirNode(&current->next_sibling);
        current = current->next_sibling;
        current->name = component;
        NoteAppendedSibling(chain);
      }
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
  Remember(line, *tree, current);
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
  if (directory == nullptr || directory->file_index == nullptr) return;
  const uintptr_t root = reinterpret_cast<uintptr_t>(directory->file_index);
  for (uintptr_t at = root - kIndexStretch; at <= root + 2 * kCacheLine;
       at += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
}

// The walk of MatchListLine, which changes nothing: the directory of the
// line's path, or nil when the tree does not hold it; the entry name goes to
// `*name`.
DirNode* FollowPath(const ListLine& line, const FileTree& tree,
                    ShortName* name) {
  PathReading& reading = line_reading;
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
  Remember(line, tree, current);
  PrefetchIndex(current);
  return current;
}

}  // namespace

void NewDirNode(DirNode** link) {
  // The memory comes zeroed, but the node still has to be begun as an object.
  *link = new (AllocateNode(sizeof(DirNode))) DirNode{};
}

bool FindSibling(const ShortName& name, DirNode* start, DirNode** node) {
  // A long chain is searched through its index, which gives the same node:
  // the first of the chain with that name.
  SiblingIndex* index = ChainIndexOf(start);
  if (index != nullptr) return FindInChainIndex(index, name, node);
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

void AddListLine(const ListLine& line, FileTree* tree) {
  FileEntry entry;
  DirNode* current = RememberedDirectory(line, *tree, &entry.name);
  if (current == nullptr) {
    current = FileDirectory(line, tree, &entry.name);
  }
  ParseLineFields(line, &entry.size, &entry.stamp);
  IndexInsert(&current->file_index, entry);
}

bool MatchListLine(const ListLine& line, const FileTree& tree) {
  if (tree.root == nullptr) return false;
  FileEntry sought;
  DirNode* current = nullptr;
  if (!RecallDirectory(line, tree, &current, &sought.name)) {
    current = FollowPath(line, tree, &sought.name);
  }

  // Every early return marks nothing: a file of the same name in another
  // directory must not be taken for this one.
  if (current == nullptr || current->file_index == nullptr) return false;

  // The fields are read only once a directory is there to compare them with.
  ParseLineFields(line, &sought.size, &sought.stamp);
  bool found = false;
  IndexLookup(current->file_index, sought, &found);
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
    if (at->file_index == nullptr && at->first_child == nullptr) continue;
    // Storing the joined text into a PathPrefix keeps its first 80
    // characters, at every level.
    path.length = level.prefix_length;
    path = TextAppend(path, at->name);
    if (at->file_index != nullptr) {
      PrefetchIndex(at);
      WriteIndexReport(at->file_index, path, reports);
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
