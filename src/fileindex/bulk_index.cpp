#include "fileindex/bulk_index.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/worker_threads.h"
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

// Names held in place are ordered as the 15 bytes of a key: the 14 bytes
// of the place, those past the length read as 0, then the length. A name
// and its extension by zero bytes agree up to the shorter one's length and
// differ in the length; names that differ within the shorter length differ
// there first. So the key orders as CompareInPlace does, and equal keys are
// equal names.

// The 16 bytes from an entry's start (the length, the place and the status
// byte) as two words, in the machine's byte order.
struct EntryHead {
  uint64_t first;
  uint64_t second;
};
static_assert(offsetof(FileEntry, name) == 0 &&
                  offsetof(ListName, length) == 0 &&
                  offsetof(ListName, place) == 1,
              "an entry begins with its name's length and place");

// The masks that keep, of an entry's head, the length and the place's
// bytes within a name of each length (the status dropped).
struct HeadMasks {
  EntryHead of_length[ListName::kInlineLength + 1];
};

constexpr HeadMasks MakeHeadMasks() {
  HeadMasks masks = {};
  for (int length = 0; length <= ListName::kInlineLength; ++length) {
    unsigned char bytes[16] = {0xFF};
    for (int i = 1; i <= length; ++i) bytes[i] = 0xFF;
    uint64_t first = 0;
    uint64_t second = 0;
    for (int i = 7; i >= 0; --i) {
      first = first << 8 | bytes[i];
      second = second << 8 | bytes[8 + i];
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    first = __builtin_bswap64(first);
    second = __builtin_bswap64(second);
#endif
    masks.of_length[length] = {first, second};
  }
  return masks;
}

constexpr HeadMasks kHeadMasks = MakeHeadMasks();

// The length and the place's bytes of an entry, those past the name's
// length set to 0, at the offsets they have in the entry (the status's
// byte 0).
inline EntryHead MaskedHead(const FileEntry& entry) {
  EntryHead head;
  std::memcpy(&head, &entry, sizeof(head));
  const EntryHead& mask = kHeadMasks.of_length[entry.name.length];
  return {head.first & mask.first, head.second & mask.second};
}

// The key's digits, a byte each: digit 0 is the length, the least
// significant, and digit d > 0 the place's byte 14 - d.
constexpr int kKeyDigits = ListName::kInlineLength + 1;

// The entries at which a radix sort begins to pay for its counts.
constexpr size_t kRadixLeast = 256;

// The byte of `head` at entry offset `at` (0 to 15).
inline unsigned HeadByte(const EntryHead& head, int at) {
  const uint64_t word = at < 8 ? head.first : head.second;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<unsigned>(word >> (56 - 8 * (at % 8))) & 0xFF;
#else
  return static_cast<unsigned>(word >> (8 * (at % 8))) & 0xFF;
#endif
}

// The entry offset of each digit's byte: the length at 0, the place's
// byte i at 1 + i.
constexpr int DigitOffset(int digit) {
  return digit == 0 ? 0 : 1 + ListName::kInlineLength - digit;
}

// Sorts `count` entries by their names' keys, a digit a pass from the least
// significant, each pass stable: digits that all the entries share cost no
// pass. The entries go back and forth between `entries` and `scratch`, and
// end in `entries`. Returns false, the entries untouched, when a name is not
// held in place: a format of long names mostly holds short ones, and the
// pass that counts the digits tells.
bool RadixSortInPlace(FileEntry* entries, size_t count, FileEntry* scratch) {
  // counts[d][v]: the entries whose digit d is v.
  uint32_t counts[kKeyDigits][256] = {};
  for (size_t i = 0; i < count; ++i) {
    if (entries[i].name.length > ListName::kInlineLength) return false;
    const EntryHead head = MaskedHead(entries[i]);
    for (int digit = 0; digit < kKeyDigits; ++digit) {
      ++counts[digit][HeadByte(head, DigitOffset(digit))];
    }
  }
  FileEntry* from = entries;
  FileEntry* to = scratch;
  for (int digit = 0; digit < kKeyDigits; ++digit) {
    const uint32_t* digit_counts = counts[digit];
    FileEntry* starts[256];
    size_t start = 0;
    bool shared = false;
    for (int value = 0; value < 256; ++value) {
      if (digit_counts[value] == count) shared = true;
      starts[value] = to + start;
      start += digit_counts[value];
    }
    if (shared) continue;
    const int offset = DigitOffset(digit);
    for (size_t i = 0; i < count; ++i) {
      const FileEntry& entry = from[i];
      const unsigned byte =
          reinterpret_cast<const unsigned char*>(&entry)[offset];
      *starts[offset <= entry.name.length ? byte : 0]++ = entry;
    }
    FileEntry* swap = from;
    from = to;
    to = swap;
  }
  if (from != entries) std::memcpy(entries, from, count * sizeof(FileEntry));
  return true;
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

// Where BuildSubtree takes its nodes: from the arena one at a time, or one
// after another from a block that holds them all (LaidNodes), in the order
// and at the sizes that the arena would cut them.
struct ArenaNodes {
  Arena* arena;
  IndexLeaf* Leaf() { return NewLeaf(arena); }
  IndexInner* Inner() { return NewInner(arena); }
};
struct LaidNodes {
  unsigned char* at;
  IndexLeaf* Leaf() {
    auto* leaf = ::new (at) IndexLeaf;
    InitIndexNode(leaf);
    at += BlockSize(sizeof(IndexLeaf));
    return leaf;
  }
  IndexInner* Inner() {
    auto* inner = ::new (at) IndexInner;
    InitIndexNode(inner);
    at += BlockSize(sizeof(IndexInner));
    return inner;
  }
};

// The entries of a sorted sequence held in pieces, taken one at a time in
// order.
class EntryCursor {
 public:
  explicit EntryCursor(const SortedRun* pieces) : next_(pieces) {}
  // From the `first`-th entry on.
  EntryCursor(const SortedRun* pieces, uint64_t first) : next_(pieces) {
    while (first >= next_->count) first -= (next_++)->count;
    at_ = next_->begin + first;
    end_ = next_->begin + next_->count;
    ++next_;
  }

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
template <class Nodes>
IndexLink BuildSubtree(EntryCursor* entries, uint64_t count, int height,
                       Nodes* nodes) {
  if (height == 1) {
    IndexLeaf* leaf = nodes->Leaf();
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
    links[child] = BuildSubtree(entries, share, height - 1, nodes);
    // The node itself is cut after its first child, in name order.
    if (child == 0) inner = nodes->Inner();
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
struct SubtreeSize {
  uint64_t bytes;
  uint64_t nodes;
};
SubtreeSize SizeOfSubtree(uint64_t count, int height) {
  if (height == 1) return {BlockSize(sizeof(IndexLeaf)), 1};
  const uint64_t fewest_below = FewestEntries(height - 1);
  const uint64_t children = count >= 3 * fewest_below + 2 ? 3 : 2;
  const uint64_t below = count - (children - 1);
  const uint64_t share = below / children;
  const uint64_t larger = below % children;
  const SubtreeSize smaller_size = SizeOfSubtree(share, height - 1);
  SubtreeSize size = {
      BlockSize(sizeof(IndexInner)) + (children - larger) * smaller_size.bytes,
      1 + (children - larger) * smaller_size.nodes};
  if (larger > 0) {
    const SubtreeSize larger_size = SizeOfSubtree(share + 1, height - 1);
    size.bytes += larger * larger_size.bytes;
    size.nodes += larger * larger_size.nodes;
  }
  return size;
}
uint64_t SubtreeBytes(uint64_t count, int height) {
  return SizeOfSubtree(count, height).bytes;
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
  // A directory's lines mostly come in name order: such a run is left as it
  // is after one comparison an entry, and any other is told within a few
  // (real 100k at one thread, its load's records: 181 → 22 instructions a
  // line for the sorting).
  size_t ordered = 1;
  while (ordered < count &&
         CompareNamesHeld<kHolding>(entries[ordered - 1].name,
                                    entries[ordered].name) <= 0) {
    ++ordered;
  }
  if (ordered >= count) return;
  if (count >= kRadixLeast && RadixSortInPlace(entries, count, scratch)) {
    return;
  }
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

// A name held in place as one number in the key's order: the place's
// bytes in code order, those past the length 0, then the length, with the
// low byte free for the merge's leaf.
using MergeKey = unsigned __int128;

constexpr int kLeafBits = 8;

// The most runs that the tournament merges, its tables on the stack (the
// threads' stacks are small); more take the heap.
constexpr size_t kMostLeaves = size_t{1} << kLeafBits;

// The masks in code order that keep, of the place's first 8 bytes and of
// its last 6 (shifted to the top), those within a name of each length.
struct KeyMasks {
  uint64_t high[ListName::kInlineLength + 1];
  uint64_t low[ListName::kInlineLength + 1];
};

constexpr KeyMasks MakeKeyMasks() {
  KeyMasks masks = {};
  for (int length = 0; length <= ListName::kInlineLength; ++length) {
    const int in_high = length < 8 ? length : 8;
    const int in_low = length - in_high;
    masks.high[length] = in_high == 0 ? 0 : ~uint64_t{0} << (64 - 8 * in_high);
    masks.low[length] = in_low == 0 ? 0 : ~uint64_t{0} << (64 - 8 * in_low);
  }
  return masks;
}

constexpr KeyMasks kKeyMasks = MakeKeyMasks();

inline MergeKey KeyInPlace(const FileEntry& entry) {
  const unsigned char* place = entry.name.place;
  const int length = entry.name.length;
  // The place's first 8 bytes; then its last 6, from the top.
  const uint64_t high = InCodeOrder(LoadWord64(place)) & kKeyMasks.high[length];
  const uint64_t low =
      (InCodeOrder(LoadWord64(place + ListName::kInlineLength - 8)) << 16 &
       kKeyMasks.low[length]) |
      uint64_t{static_cast<unsigned>(length)} << kLeafBits;
  return MergeKey{high} << 64 | low;
}

// A run's key past its end: above every name's, whatever the leaf.
constexpr MergeKey kPastEnd = ~MergeKey{0};

// MergeKeepingFirst of names held in place, as a tournament of losers: the
// runs are the leaves, in the order they came, each node keeps the key of
// the loser of the match played there, and the overall winner, the least
// name of the earliest run, is the entry written. When its run moves on,
// the new head plays the losers on the way up, one comparison a level. The
// key holds its leaf in its low bits, so no two leaves' keys are equal and
// the earlier run wins ties. Returns kNotHeld, what it wrote void, when it
// meets a name not held in place (a format of long names mostly holds short
// ones).
constexpr size_t kNotHeld = ~size_t{0};

size_t MergeTournament(SortedRun* runs, size_t run_count, FileEntry* out) {
  size_t leaves = 1;
  while (leaves < run_count) leaves *= 2;
  // The runs' heads and ends, by leaf; then the tree: node n's children
  // are 2n and 2n + 1, the leaves at leaves + leaf.
  const FileEntry* heads[kMostLeaves];
  const FileEntry* ends[kMostLeaves];
  MergeKey losers[kMostLeaves];
  MergeKey winners[2 * kMostLeaves];
  // Of equal names, the earlier run's must win: the leaves take the runs
  // by address.
  std::sort(runs, runs + run_count, [](const SortedRun& a, const SortedRun& b) {
    return a.begin < b.begin;
  });
  for (size_t leaf = 0; leaf < leaves; ++leaf) {
    MergeKey key = kPastEnd;
    if (leaf < run_count && runs[leaf].count > 0) {
      heads[leaf] = runs[leaf].begin;
      ends[leaf] = runs[leaf].begin + runs[leaf].count;
      if (heads[leaf]->name.length > ListName::kInlineLength) return kNotHeld;
      key = KeyInPlace(*heads[leaf]) | leaf;
    } else {
      heads[leaf] = ends[leaf] = nullptr;
    }
    winners[leaves + leaf] = key;
  }
  // The first matches, played bottom up: node n keeps its loser, and its
  // winner plays on at n's parent.
  for (size_t node = leaves - 1; node >= 1; --node) {
    const MergeKey left = winners[2 * node];
    const MergeKey right = winners[2 * node + 1];
    winners[node] = left < right ? left : right;
    losers[node] = left < right ? right : left;
  }
  MergeKey winner = winners[1];
  // The last written key without its leaf, and one that no name has.
  constexpr MergeKey kLeafMask = (MergeKey{1} << kLeafBits) - 1;
  MergeKey written_key = kPastEnd;
  size_t written = 0;
  while (winner != kPastEnd) {
    const size_t leaf = static_cast<size_t>(winner & kLeafMask);
    const FileEntry* head = heads[leaf];
    const MergeKey name_key = winner & ~kLeafMask;
    // A free entry is never written; kPastEnd is no name's key.
    if (name_key != written_key && head->name.length != 0) {
      out[written++] = *head;
      written_key = name_key;
    }
    ++head;
    heads[leaf] = head;
    // The runs are read at as many places as there are runs, too many for
    // the hardware to follow: a run's lines are asked for 8 entries ahead
    // (merging 1M flat entries of 47 runs on one thread: 24.5 ms → 12 ms).
    __builtin_prefetch(head + 8);
    winner = kPastEnd;
    if (head != ends[leaf]) {
      if (head->name.length > ListName::kInlineLength) return kNotHeld;
      winner = KeyInPlace(*head) | leaf;
    }
    for (size_t node = (leaves + leaf) / 2; node >= 1; node /= 2) {
      const MergeKey loser = losers[node];
      const bool lost = loser < winner;
      losers[node] = lost ? winner : loser;
      winner = lost ? loser : winner;
    }
  }
  return written;
}

// MergeKeepingFirst compiled for the names' holding.
template <NameHolding kHolding>
size_t MergeHeld(SortedRun* runs, size_t run_count, FileEntry* out) {
  if (run_count <= kMostLeaves) {
    const size_t written = MergeTournament(runs, run_count, out);
    if (written != kNotHeld) return written;
  }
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

// An index built on several threads: its nodes lie in one block as
// BuildSubtree would cut them from the arena, in name order, so that each
// subtree's place follows from the sizes of those before it. This thread
// lays the nodes of the top levels; the subtrees below them are built into
// their places by the threads, each taking the next one not yet taken
// (flat 1M at 8 threads, medians of 8: faulting the nodes in and building
// them 13 → 8 ms).
//
// Threads: every job's nodes, and the link in its parent that it writes,
// are its own; the parents are laid before the threads start, which orders
// them before every job, and the threads are joined before the index is
// read.
class SpreadBuild {
 public:
  // Subtrees enough for the threads to finish together, and few enough
  // for a list on the stack: five levels down at most.
  static constexpr int kJobsPerThread = 4;
  static constexpr int kMostJobs = 3 * 3 * 3 * 3 * 3;

  SpreadBuild(const SortedRun* pieces, int threads)
      : pieces_(pieces), threads_(threads) {}

  // Lays the subtree of the `count` entries from the `first`-th on, of
  // `height` levels, at `at`, its link at `link`: its root here and its
  // children below it while `depth` levels are left, else as a job.
  void Lay(uint64_t first, uint64_t count, int height, unsigned char* at,
           IndexLink* link, int depth) {
    if (depth == 0 || height == 1) {
      jobs_[job_count_++] = {first, count, height, at, link};
      return;
    }
    const uint64_t fewest_below = FewestEntries(height - 1);
    const int children = count >= 3 * fewest_below + 2 ? 3 : 2;
    const uint64_t below = count - (children - 1);
    uint64_t shares[3] = {};
    for (int child = 0; child < children; ++child) {
      shares[child] = below / children +
                      (static_cast<uint64_t>(child) < below % children ? 1 : 0);
    }
    // The node follows its first child's nodes, the others follow it.
    unsigned char* child_at = at;
    LaidNodes node = {at + SubtreeBytes(shares[0], height - 1)};
    IndexInner* inner = node.Inner();
    *link = InnerLink(inner);
    IndexLink* links[3] = {&inner->link1, &inner->link2, &inner->link3};
    FileEntry* slots[2] = {&inner->entries.slot1, &inner->entries.slot2};
    for (int child = 0; child < children; ++child) {
      Lay(first, shares[child], height - 1, child_at, links[child], depth - 1);
      first += shares[child];
      child_at = child == 0
                     ? node.at
                     : child_at + SubtreeBytes(shares[child], height - 1);
      if (child + 1 < children) {
        EntryCursor entry(pieces_, first++);
        *slots[child] = entry.Take();
      }
    }
  }

  // The levels to lay on this thread for a tree of `height`.
  int DepthFor(int height) const {
    int depth = 0;
    uint64_t least = 1;  // subtrees at that depth, at least and at most
    uint64_t most = 1;
    while (least < static_cast<uint64_t>(kJobsPerThread * threads_) &&
           depth + 1 < height && most * 3 <= kMostJobs) {
      least *= 2;
      most *= 3;
      ++depth;
    }
    return depth;
  }

  // Builds every job on up to `threads` threads.
  void Run() {
    WorkerThreads helpers;
    const int started =
        threads_ > 1 ? helpers.Start(threads_ - 1, RunJobs, this) : 0;
    RunJobs(this, started);
    helpers.Join();
  }

 private:
  struct Job {
    uint64_t first;
    uint64_t count;
    int height;
    unsigned char* at;
    IndexLink* link;
  };

  static void RunJobs(void* context, int) {
    auto* build = static_cast<SpreadBuild*>(context);
    for (;;) {
      const size_t i = build->next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= build->job_count_) return;
      const Job& job = build->jobs_[i];
      EntryCursor cursor(build->pieces_, job.first);
      LaidNodes nodes = {job.at};
      *job.link = BuildSubtree(&cursor, job.count, job.height, &nodes);
    }
  }

  const SortedRun* const pieces_;
  const int threads_;
  Job jobs_[kMostJobs];
  size_t job_count_ = 0;
  std::atomic<size_t> next_{0};
};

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
                          size_t piece_count, Arena* arena, int threads) {
  index->table = nullptr;
  uint64_t count = 0;
  for (size_t p = 0; p < piece_count; ++p) count += pieces[p].count;
  if (count == 0) return;
  const int height = LeastHeight(count);
  if (threads < 2 || count < kSpreadIndexEntries) {
    EntryCursor cursor(pieces);
    ArenaNodes nodes = {arena};
    index->root = BuildSubtree(&cursor, count, height, &nodes);
    return;
  }
  if (threads > kMostThreads) threads = kMostThreads;
  const SubtreeSize size = SizeOfSubtree(count, height);
  auto* block = static_cast<unsigned char*>(
      arena->AllocateNodes(size.nodes, kIndexNodeCharge, size.bytes, threads));
  SpreadBuild build(pieces, threads);
  build.Lay(0, count, height, block, &index->root, build.DepthFor(height));
  build.Run();
}

uint64_t BuiltIndexBytes(uint64_t count) {
  return count == 0 ? 0 : SubtreeBytes(count, LeastHeight(count));
}

}  // namespace tarvinex
