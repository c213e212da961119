#include "fileindex/bulk_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "text/name_order.h"

namespace tarvinex {

namespace {

bool IsFree(const FileEntry& entry) { return entry.name.length == 0; }

// Runs this short are sorted by insertion before they are merged.
constexpr size_t kInsertionRun = 16;

template <NameHolding kHolding>
void InsertionSort(FileEntry* entries, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    if (CompareNamesHeld<kHolding>(entries[i - 1].name, entries[i].name) <= 0) {
      continue;
    }
    const FileEntry moving = entries[i];
    size_t at = i;
    // Only a strictly greater name moves past, so equal names keep their
    // order.
    while (at > 0 &&
           CompareNamesHeld<kHolding>(entries[at - 1].name, moving.name) > 0) {
      entries[at] = entries[at - 1];
      --at;
    }
    entries[at] = moving;
  }
}

// Merges [a, a + a_count) and [b, b + b_count) into `out`; on equal names
// the entry of `a` comes first.
template <NameHolding kHolding>
void MergeTwo(const FileEntry* a, size_t a_count, const FileEntry* b,
              size_t b_count, FileEntry* out) {
  const FileEntry* const a_end = a + a_count;
  const FileEntry* const b_end = b + b_count;
  while (a < a_end && b < b_end) {
    if (CompareNamesHeld<kHolding>(b->name, a->name) < 0) {
      *out++ = *b++;
    } else {
      *out++ = *a++;
    }
  }
  while (a < a_end) *out++ = *a++;
  while (b < b_end) *out++ = *b++;
}

// The fewest entries a 2-3 tree of `height` levels holds (every node one
// entry), and the most (every node two).
uint64_t FewestEntries(int height) { return (uint64_t{1} << height) - 1; }

// Cuts one node of an index as IndexInsert cuts it: charged as an inner
// node whatever its kind.
IndexLeaf* NewLeaf(Arena* arena) {
  void* memory = arena->AllocateNode(sizeof(IndexLeaf), kIndexNodeCharge);
  IndexLeaf* leaf = ::new (memory) IndexLeaf;
  InitIndexNode(leaf);
  return leaf;
}
IndexInner* NewInner(Arena* arena) {
  void* memory = arena->AllocateNode(sizeof(IndexInner), kIndexNodeCharge);
  IndexInner* inner = ::new (memory) IndexInner;
  InitIndexNode(inner);
  return inner;
}

// The entries of a sorted sequence held in pieces, taken one at a time in
// order.
class EntryCursor {
 public:
  explicit EntryCursor(const SortedRun* pieces) : next_(pieces) {}

  // The next entry; only while entries are left.
  const FileEntry& Take() {
    while (at_ == end_) {
      at_ = next_->begin;
      end_ = at_ + next_->count;
      ++next_;
    }
    return *at_++;
  }

 private:
  const SortedRun* next_;
  const FileEntry* at_ = nullptr;
  const FileEntry* end_ = nullptr;
};

// The subtree of `height` levels holding the next `count` entries of
// `entries`; `count` lies between FewestEntries(height) and 3^height - 1. A
// node takes three children whenever the entries fill them, and the entries
// are shared evenly among the children, so every child's share lies within
// its own bounds. Nodes are cut in name order, so that a walk in that order
// reads memory forward.
IndexLink BuildSubtree(EntryCursor* entries, uint64_t count, int height,
                       Arena* arena) {
  if (height == 1) {
    IndexLeaf* leaf = NewLeaf(arena);
    leaf->slot1 = entries->Take();
    if (count == 2) leaf->slot2 = entries->Take();
    return LeafLink(leaf);
  }
  const uint64_t fewest_below = FewestEntries(height - 1);
  const uint64_t children = count >= 3 * fewest_below + 2 ? 3 : 2;
  const uint64_t below = count - (children - 1);
  IndexLink links[3] = {};
  IndexInner* inner = nullptr;
  for (uint64_t child = 0; child < children; ++child) {
    const uint64_t share =
        below / children + (child < below % children ? 1 : 0);
    links[child] = BuildSubtree(entries, share, height - 1, arena);
    // The node itself is cut after its first child, in name order.
    if (child == 0) inner = NewInner(arena);
    if (child + 1 < children) {
      (child == 0 ? inner->entries.slot1 : inner->entries.slot2) =
          entries->Take();
    }
  }
  inner->link1 = links[0];
  inner->link2 = links[1];
  inner->link3 = links[2];
  return InnerLink(inner);
}

// The bytes of the nodes that BuildSubtree cuts for `count` entries in
// `height` levels, shared among the children as it shares them. The shares
// of a node take two sizes at most, so a tree of h levels costs fewer than
// 2^h steps: some 8000 for a million entries, far less than its build.
uint64_t SubtreeBytes(uint64_t count, int height) {
  if (height == 1) return BlockSize(sizeof(IndexLeaf));
  const uint64_t fewest_below = FewestEntries(height - 1);
  const uint64_t children = count >= 3 * fewest_below + 2 ? 3 : 2;
  const uint64_t below = count - (children - 1);
  const uint64_t share = below / children;
  const uint64_t larger = below % children;
  uint64_t bytes = BlockSize(sizeof(IndexInner)) +
                   (children - larger) * SubtreeBytes(share, height - 1);
  if (larger > 0) bytes += larger * SubtreeBytes(share + 1, height - 1);
  return bytes;
}

// The height of the least 2-3 tree that holds `count` entries (not 0).
int LeastHeight(uint64_t count) {
  int height = 1;
  uint64_t most = 2;  // 3^height - 1
  while (most < count) {
    most = most * 3 + 2;
    ++height;
  }
  return height;
}

// Samples taken per part when a merge is cut: the parts' sizes stray from
// the mean by about the share of a sample in each run.
constexpr size_t kSamplesPerPart = 32;

// CutMergeByName compiled for the names' holding. The samples are taken at
// every step-th entry of the runs laid one after another, so that each
// stands for as many entries; the parts are cut at the names of evenly
// spaced ones, each run at the first entry not below the cut's name.
template <NameHolding kHolding>
void CutHeld(const SortedRun* runs, size_t run_count, size_t parts,
             SortedRun* cuts, const FileEntry** samples) {
  uint64_t total = 0;
  for (size_t r = 0; r < run_count; ++r) total += runs[r].count;
  const uint64_t wanted = kSamplesPerPart * parts;
  const uint64_t step = total > wanted ? (total + wanted - 1) / wanted : 1;
  size_t sampled = 0;
  uint64_t offset = 0;  // of the run's first entry, the runs laid end to end
  for (size_t r = 0; r < run_count; ++r) {
    for (uint64_t at = (step - offset % step) % step; at < runs[r].count;
         at += step) {
      samples[sampled++] = runs[r].begin + at;
    }
    offset += runs[r].count;
  }
  std::sort(samples, samples + sampled,
            [](const FileEntry* a, const FileEntry* b) {
              return CompareNamesHeld<kHolding>(a->name, b->name) < 0;
            });
  for (size_t r = 0; r < run_count; ++r) {
    const FileEntry* from = runs[r].begin;
    const FileEntry* const end = from + runs[r].count;
    for (size_t p = 0; p < parts; ++p) {
      const FileEntry* to = end;
      if (p + 1 < parts && sampled > 0) {
        const ListName& bound = samples[(p + 1) * sampled / parts]->name;
        to = std::lower_bound(
            from, end, bound, [](const FileEntry& entry, const ListName& name) {
              return CompareNamesHeld<kHolding>(entry.name, name) < 0;
            });
      }
      cuts[p * run_count + r] = {from, static_cast<size_t>(to - from)};
      from = to;
    }
  }
}

// SortEntriesByName compiled for the names' holding.
template <NameHolding kHolding>
void SortHeld(FileEntry* entries, size_t count, FileEntry* scratch) {
  for (size_t at = 0; at < count; at += kInsertionRun) {
    InsertionSort<kHolding>(
        entries + at, count - at < kInsertionRun ? count - at : kInsertionRun);
  }
  FileEntry* from = entries;
  FileEntry* to = scratch;
  for (size_t width = kInsertionRun; width < count; width *= 2) {
    for (size_t at = 0; at < count; at += 2 * width) {
      const size_t middle = at + width < count ? at + width : count;
      const size_t end = at + 2 * width < count ? at + 2 * width : count;
      MergeTwo<kHolding>(from + at, middle - at, from + middle, end - middle,
                         to + at);
    }
    FileEntry* swap = from;
    from = to;
    to = swap;
  }
  if (from != entries) std::memcpy(entries, from, count * sizeof(FileEntry));
}

// KeepFirstOfEachName compiled for the names' holding.
template <NameHolding kHolding>
size_t KeepFirstHeld(FileEntry* entries, size_t count) {
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (IsFree(entries[i])) continue;
    if (kept > 0 &&
        NamesEqualHeld<kHolding>(entries[kept - 1].name, entries[i].name)) {
      continue;
    }
    if (kept != i) entries[kept] = entries[i];
    ++kept;
  }
  return kept;
}

// MergeKeepingFirst compiled for the names' holding.
template <NameHolding kHolding>
size_t MergeHeld(SortedRun* runs, size_t run_count, FileEntry* out) {
  // A heap of the runs not yet consumed, the least next name on top and, of
  // equal names, the earliest run: the first entry of a name that comes out
  // is the earliest one.
  auto later = [](const SortedRun& a, const SortedRun& b) {
    const int order = CompareNamesHeld<kHolding>(a.begin->name, b.begin->name);
    return order != 0 ? order > 0 : a.begin > b.begin;
  };
  size_t live = 0;
  for (size_t i = 0; i < run_count; ++i) {
    if (runs[i].count > 0) runs[live++] = runs[i];
  }
  std::make_heap(runs, runs + live, later);
  size_t written = 0;
  while (live > 0) {
    SortedRun& run = runs[0];
    const FileEntry& entry = *run.begin;
    if (!IsFree(entry) &&
        (written == 0 ||
         !NamesEqualHeld<kHolding>(out[written - 1].name, entry.name))) {
      out[written++] = entry;
    }
    ++run.begin;
    if (--run.count == 0) run = runs[--live];
    // The top run moved on, or was replaced by the last: it sinks to its
    // place in one pass, half the comparisons of a pop and a push (flat 1M
    // at 8 threads, 47 runs a part: merging 15 ms → 12 ms).
    const SortedRun moving = run;
    size_t at = 0;
    for (size_t child = 1; child < live; child = 2 * at + 1) {
      if (child + 1 < live && later(runs[child], runs[child + 1])) ++child;
      if (!later(moving, runs[child])) break;
      runs[at] = runs[child];
      at = child;
    }
    if (live > 0) runs[at] = moving;
  }
  return written;
}

}  // namespace

void SortEntriesByName(FileEntry* entries, size_t count, FileEntry* scratch,
                       NameHolding holding) {
  if (holding == NameHolding::kInPlace) {
    SortHeld<NameHolding::kInPlace>(entries, count, scratch);
  } else {
    SortHeld<NameHolding::kAny>(entries, count, scratch);
  }
}

size_t KeepFirstOfEachName(FileEntry* entries, size_t count,
                           NameHolding holding) {
  if (holding == NameHolding::kInPlace) {
    return KeepFirstHeld<NameHolding::kInPlace>(entries, count);
  }
  return KeepFirstHeld<NameHolding::kAny>(entries, count);
}

size_t MergeKeepingFirst(SortedRun* runs, size_t run_count, FileEntry* out,
                         NameHolding holding) {
  if (holding == NameHolding::kInPlace) {
    return MergeHeld<NameHolding::kInPlace>(runs, run_count, out);
  }
  return MergeHeld<NameHolding::kAny>(runs, run_count, out);
}

size_t CutSampleRoom(size_t parts) { return kSamplesPerPart * parts; }

void CutMergeByName(const SortedRun* runs, size_t run_count, size_t parts,
                    SortedRun* cuts, const FileEntry** samples,
                    NameHolding holding) {
  if (holding == NameHolding::kInPlace) {
    CutHeld<NameHolding::kInPlace>(runs, run_count, parts, cuts, samples);
  } else {
    CutHeld<NameHolding::kAny>(runs, run_count, parts, cuts, samples);
  }
}

void BuildIndexFromSorted(FileIndex* index, const FileEntry* entries,
                          size_t count, Arena* arena) {
  const SortedRun whole = {entries, count};
  BuildIndexFromPieces(index, &whole, 1, arena);
}

void BuildIndexFromPieces(FileIndex* index, const SortedRun* pieces,
                          size_t piece_count, Arena* arena) {
  index->table = nullptr;
  uint64_t count = 0;
  for (size_t p = 0; p < piece_count; ++p) count += pieces[p].count;
  if (count == 0) return;
  EntryCursor cursor(pieces);
  index->root = BuildSubtree(&cursor, count, LeastHeight(count), arena);
}

uint64_t BuiltIndexBytes(uint64_t count) {
  return count == 0 ? 0 : SubtreeBytes(count, LeastHeight(count));
}

}  // namespace tarvinex
