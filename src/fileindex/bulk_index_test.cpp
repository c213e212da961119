#include "fileindex/bulk_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "test_text.h"

namespace tarvinex {
namespace {

// Each test cuts its indexes from an arena of its own and keeps the bytes
// its names view.
class BulkIndexTest : public ::testing::Test {
 protected:
  // An entry named `text` (held in place or apart, by its length).
  FileEntry Entry(const std::string& text, int64_t size) {
    texts_.push_back(text);
    FileEntry entry;
    ViewName(reinterpret_cast<const unsigned char*>(texts_.back().data()),
             texts_.back().size(), &entry.name);
    entry.size = size;
    entry.stamp = size * 7 + 1;
    return entry;
  }

  // The entries of `entries` as IndexInsert leaves them inserted in order.
  FileIndex Inserted(const std::vector<FileEntry>& entries) {
    FileIndex index;
    for (const FileEntry& entry : entries) {
      IndexInsert(&index, entry, &arena_);
    }
    return index;
  }

  // The entries sorted, the first of each name kept, and built bottom up.
  FileIndex Built(std::vector<FileEntry> entries) {
    std::vector<FileEntry> scratch(entries.size());
    SortEntriesByName(entries.data(), entries.size(), scratch.data());
    const size_t kept = KeepFirstOfEachName(entries.data(), entries.size());
    FileIndex index;
    BuildIndexFromSorted(&index, entries.data(), kept, &arena_);
    return index;
  }

  std::deque<std::string> texts_;
  MemoryBudget budget_{int64_t{1} << 40};
  Arena arena_{&budget_};
};

// What a walk of the index in name order gives: name, size and stamp.
std::vector<std::string> Contents(const FileIndex& index) {
  std::vector<std::string> out;
  VisitIndexEntries(index.root, [&out](const FileEntry* entry) {
    out.push_back(Str(entry->name) + "/" + std::to_string(entry->size) + "/" +
                  std::to_string(entry->stamp));
  });
  return out;
}

// Checks the shape rules of the tree under `node`: slot 1 holds an entry,
// slot 2 a greater name or none; an inner node has links 1 and 2, and link
// 3 exactly when it holds two entries; the separators lie between the names
// of the subtrees beside them. Records every leaf's depth.
void CheckNodes(IndexLink node, int depth, std::vector<int>* leaf_depths,
                const ListName* low, const ListName* high) {
  ASSERT_NE(node, nullptr);
  const IndexLeaf* slots = LinkedEntries(node);
  ASSERT_GT(slots->slot1.name.length, 0);
  const bool two = slots->slot2.name.length > 0;
  if (two) {
    ASSERT_LT(CompareNames(slots->slot1.name, slots->slot2.name), 0);
  }
  const ListName& last = two ? slots->slot2.name : slots->slot1.name;
  if (low != nullptr) {
    ASSERT_LT(CompareNames(*low, slots->slot1.name), 0);
  }
  if (high != nullptr) {
    ASSERT_LT(CompareNames(last, *high), 0);
  }
  if (IsLeafLink(node)) {
    leaf_depths->push_back(depth);
    return;
  }
  const IndexInner* inner = LinkedInner(node);
  ASSERT_NE(inner->link2, nullptr);
  ASSERT_EQ(inner->link3 != nullptr, two);
  ASSERT_EQ(IsLeafLink(inner->link1), IsLeafLink(inner->link2));
  CheckNodes(inner->link1, depth + 1, leaf_depths, low, &slots->slot1.name);
  CheckNodes(inner->link2, depth + 1, leaf_depths, &slots->slot1.name,
             two ? &slots->slot2.name : high);
  if (two) {
    ASSERT_EQ(IsLeafLink(inner->link1), IsLeafLink(inner->link3));
    CheckNodes(inner->link3, depth + 1, leaf_depths, &slots->slot2.name, high);
  }
}

void CheckShape(const FileIndex& index) {
  if (index.root == nullptr) return;
  std::vector<int> leaf_depths;
  ASSERT_NO_FATAL_FAILURE(
      CheckNodes(index.root, 0, &leaf_depths, nullptr, nullptr));
  for (int depth : leaf_depths) {
    ASSERT_EQ(depth, leaf_depths.front()) << "all leaves at one depth";
  }
}

// The bytes of the blocks of the nodes under `node`.
uint64_t NodeBytes(IndexLink node) {
  if (node == nullptr) return 0;
  if (IsLeafLink(node)) return BlockSize(sizeof(IndexLeaf));
  const IndexInner* inner = LinkedInner(node);
  return BlockSize(sizeof(IndexInner)) + NodeBytes(inner->link1) +
         NodeBytes(inner->link2) + NodeBytes(inner->link3);
}

TEST_F(BulkIndexTest, EveryCountBuildsATreeOfLeastHeight) {
  for (int count = 0; count <= 300; ++count) {
    std::vector<FileEntry> entries;
    for (int i = 0; i < count; ++i) {
      char text[16];
      std::snprintf(text, sizeof(text), "F%05d", i);
      entries.push_back(Entry(text, i));
    }
    const FileIndex index = Built(entries);
    ASSERT_NO_FATAL_FAILURE(CheckShape(index)) << count << " entries";
    EXPECT_EQ(Contents(index), Contents(Inserted(entries))) << count;
    EXPECT_EQ(BuiltIndexBytes(count), NodeBytes(index.root)) << count;
    if (count == 0) {
      EXPECT_EQ(index.root, nullptr);
      continue;
    }
    // The least height: 3^(h - 1) - 1 < count <= 3^h - 1.
    uint64_t most_below = 0;
    for (int h = 1; h < IndexHeight(index.root); ++h) {
      most_below = most_below * 3 + 2;
    }
    EXPECT_GT(static_cast<uint64_t>(count), most_below) << count;
  }
}

// Beyond the small counts above, around the heights' bounds and a
// sorting run's length.
TEST_F(BulkIndexTest, BuiltIndexBytesAreThoseOfItsNodes) {
  std::vector<FileEntry> entries;
  for (int i = 0; i < 200000; ++i) {
    char text[16];
    std::snprintf(text, sizeof(text), "F%07d", i);
    entries.push_back(Entry(text, i));
  }
  for (size_t count : {size_t{2186}, size_t{2187}, size_t{6560}, size_t{65536},
                       size_t{65553}, size_t{200000}}) {
    FileIndex index;
    BuildIndexFromSorted(&index, entries.data(), count, &arena_);
    EXPECT_EQ(BuiltIndexBytes(count), NodeBytes(index.root)) << count;
  }
}

TEST_F(BulkIndexTest, KeepsWhatInsertionInLineOrderKeeps) {
  // Random names, many repeated with other sizes, some empty, some held
  // apart, some differing only in case or a trailing blank.
  std::mt19937_64 random(20261225);
  const char* kStems[] = {
      "A", "a", "A ", "AB", "report.txt", "a-name-longer-than-fourteen-bytes"};
  for (int round = 0; round < 40; ++round) {
    const int count = 1 + static_cast<int>(random() % 3000);
    const int spread = 1 + static_cast<int>(random() % (2 * count));
    std::vector<FileEntry> entries;
    for (int i = 0; i < count; ++i) {
      const uint64_t pick = random();
      std::string text = kStems[pick % 6];
      if (pick % 97 == 0) {
        text.clear();
      } else {
        text += std::to_string((pick >> 8) % spread);
      }
      entries.push_back(Entry(text, i));
    }
    const FileIndex index = Built(entries);
    ASSERT_NO_FATAL_FAILURE(CheckShape(index)) << "round " << round;
    ASSERT_EQ(Contents(index), Contents(Inserted(entries))) << round;
  }
}

// Names that all fit in place are kept alike whether the call is told so
// or not: the first of each, in order.
TEST_F(BulkIndexTest, KeepsTheFirstOfEachNameHoweverItsNamesAreHeld) {
  std::mt19937_64 random(11);
  std::vector<FileEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back(Entry("N" + std::to_string(random() % 700), i));
  }
  std::vector<FileEntry> scratch(entries.size());
  SortEntriesByName(entries.data(), entries.size(), scratch.data(),
                    NameHolding::kInPlace);
  std::vector<FileEntry> in_place = entries;
  const size_t kept = KeepFirstOfEachName(entries.data(), entries.size());
  ASSERT_EQ(KeepFirstOfEachName(in_place.data(), in_place.size(),
                                NameHolding::kInPlace),
            kept);
  ASSERT_GT(kept, 600u);
  for (size_t i = 0; i < kept; ++i) {
    EXPECT_TRUE(NamesEqual(in_place[i].name, entries[i].name)) << i;
    EXPECT_EQ(in_place[i].size, entries[i].size) << i;
    if (i > 0) {
      EXPECT_LT(CompareNames(entries[i - 1].name, entries[i].name), 0) << i;
    }
  }
}

TEST_F(BulkIndexTest, MergedRunsKeepTheEarliestOfAName) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 40; ++round) {
    const int count = static_cast<int>(random() % 2000);
    std::vector<FileEntry> entries;
    for (int i = 0; i < count; ++i) {
      entries.push_back(Entry("N" + std::to_string(random() % 500), i));
    }
    // Runs cut at random places, each sorted on its own, merged.
    std::vector<FileEntry> sorted = entries;
    std::vector<FileEntry> scratch(entries.size());
    std::vector<SortedRun> runs;
    for (size_t at = 0; at < sorted.size();) {
      const size_t length =
          std::min<size_t>(sorted.size() - at, 1 + random() % 300);
      SortEntriesByName(sorted.data() + at, length, scratch.data());
      runs.push_back({sorted.data() + at, length});
      at += length;
    }
    std::vector<FileEntry> merged(entries.size());
    const size_t kept =
        MergeKeepingFirst(runs.data(), runs.size(), merged.data());
    FileIndex index;
    BuildIndexFromSorted(&index, merged.data(), kept, &arena_);
    ASSERT_NO_FATAL_FAILURE(CheckShape(index));
    ASSERT_EQ(Contents(index), Contents(Inserted(entries))) << round;
  }
}

// The shapes of a large directory's names in list order that a cut by
// name must serve: its parts' merges, laid one after another, hold what the
// merge of the whole holds, each part above the one before, and the pieces
// build the index that the whole builds.
TEST_F(BulkIndexTest, MergesCutByNameHoldWhatTheWholeMergeHolds) {
  enum class Shape { kRandom, kAllEqual, kAscending, kDescending, kFewNames };
  struct Case {
    Shape shape;
    bool balanced;  // every part near its share
  };
  const Case kCases[] = {{Shape::kRandom, true},
                         {Shape::kAllEqual, false},
                         {Shape::kAscending, true},
                         {Shape::kDescending, true},
                         {Shape::kFewNames, false}};
  std::mt19937_64 random(23);
  for (const Case& c : kCases) {
    const int count = 20000;
    std::vector<FileEntry> entries;
    for (int i = 0; i < count; ++i) {
      uint64_t key = 0;
      switch (c.shape) {
        case Shape::kRandom:
          key = random() % 15000;
          break;
        case Shape::kAllEqual:
          key = 7;
          break;
        case Shape::kAscending:
          key = i;
          break;
        case Shape::kDescending:
          key = count - i;
          break;
        case Shape::kFewNames:
          key = random() % 3;
          break;
      }
      char text[16];
      std::snprintf(text, sizeof(text), "N%06llu",
                    static_cast<unsigned long long>(key));
      entries.push_back(Entry(text, i));
    }
    std::vector<FileEntry> sorted = entries;
    std::vector<FileEntry> scratch(entries.size());
    std::vector<SortedRun> runs;
    for (size_t at = 0; at < sorted.size();) {
      const size_t length =
          std::min<size_t>(sorted.size() - at, 1 + random() % 4000);
      SortEntriesByName(sorted.data() + at, length, scratch.data());
      runs.push_back({sorted.data() + at, length});
      at += length;
    }
    std::vector<SortedRun> heads = runs;
    std::vector<FileEntry> whole(entries.size());
    whole.resize(MergeKeepingFirst(heads.data(), heads.size(), whole.data()));
    FileIndex whole_index;
    BuildIndexFromSorted(&whole_index, whole.data(), whole.size(), &arena_);
    for (size_t parts : {1, 2, 3, 8, 16}) {
      std::vector<SortedRun> cuts(parts * runs.size());
      std::vector<const FileEntry*> samples(CutSampleRoom(parts));
      CutMergeByName(runs.data(), runs.size(), parts, cuts.data(),
                     samples.data());
      std::vector<FileEntry> out(entries.size());
      std::vector<SortedRun> pieces;
      std::vector<FileEntry> laid;
      size_t at = 0;
      for (size_t p = 0; p < parts; ++p) {
        size_t taken = 0;
        for (size_t r = 0; r < runs.size(); ++r) {
          taken += cuts[p * runs.size() + r].count;
        }
        if (c.balanced) {
          EXPECT_LT(taken, 2 * entries.size() / parts + 100)
              << "part " << p << " of " << parts;
        }
        const size_t kept = MergeKeepingFirst(cuts.data() + p * runs.size(),
                                              runs.size(), out.data() + at);
        if (kept > 0 && !laid.empty()) {
          EXPECT_LT(CompareNames(laid.back().name, out[at].name), 0)
              << "part " << p << " of " << parts;
        }
        laid.insert(laid.end(), out.begin() + at, out.begin() + at + kept);
        pieces.push_back({out.data() + at, kept});
        at += taken;
      }
      ASSERT_EQ(laid.size(), whole.size()) << parts << " parts";
      for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_TRUE(NamesEqual(laid[i].name, whole[i].name)) << i;
        ASSERT_EQ(laid[i].size, whole[i].size) << i;
      }
      FileIndex index;
      BuildIndexFromPieces(&index, pieces.data(), pieces.size(), &arena_);
      ASSERT_NO_FATAL_FAILURE(CheckShape(index));
      ASSERT_EQ(Contents(index), Contents(whole_index)) << parts << " parts";
    }
  }
}

// Names held in place are sorted and merged as CompareNames orders them,
// whatever lies in the place past a name's length and whether the call is
// told they are held in place or not: names that differ only past their
// first 8 bytes or in their last, that hold zero bytes or bytes above 127,
// prefixes of one another, and empty names; at counts on both sides of
// where the sort changes its way, and merges of few runs and of more than
// the tournament takes. Among them, one name held apart, or one marked,
// where the call is not told.
TEST_F(BulkIndexTest, NamesHeldInPlaceSortAndMergeInNameOrder) {
  enum class Shape {
    kHex,
    kLongCommonHead,
    kZeroBytes,
    kPrefixes,
    kHighBytes,
    kOneHeldApart,
    kOneMarked
  };
  const Shape kShapes[] = {Shape::kHex,       Shape::kLongCommonHead,
                           Shape::kZeroBytes, Shape::kPrefixes,
                           Shape::kHighBytes, Shape::kOneHeldApart,
                           Shape::kOneMarked};
  const size_t kCounts[] = {0, 1, 2, 17, 255, 256, 257, 3000, 21000};
  const size_t kRunCounts[] = {1, 2, 47, 256, 300};
  std::mt19937_64 random(1226);
  for (const Shape shape : kShapes) {
    for (const size_t count : kCounts) {
      std::vector<FileEntry> entries(count);
      for (size_t i = 0; i < count; ++i) {
        FileEntry& entry = entries[i];
        // What the place holds past the name must not count.
        for (unsigned char& byte : entry.name.place) {
          byte = static_cast<unsigned char>(random());
        }
        entry.status = static_cast<EntryStatus>(random() % 3);
        entry.size = static_cast<int64_t>(i);
        std::string text;
        const uint64_t pick = random();
        switch (shape) {
          case Shape::kOneHeldApart:
          case Shape::kOneMarked:
          case Shape::kHex: {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%08X.%s",
                          static_cast<unsigned>(pick % 5000),
                          pick >> 40 & 1 ? "LOG" : "DAT");
            text = hex;
            break;
          }
          case Shape::kLongCommonHead:
            text = "ABCDEFGHIJ" + std::to_string(pick % 300);
            break;
          case Shape::kZeroBytes:
            text = std::string(pick % 4, 'z');
            text += std::string(pick >> 8 & 7, '\0');
            if (pick >> 16 & 1) text += std::string(1 + (pick >> 20) % 3, 'z');
            break;
          case Shape::kPrefixes:
            text = std::string("0123456789abcd").substr(0, pick % 15);
            break;
          case Shape::kHighBytes:
            for (size_t b = 0; b < 1 + pick % 14; ++b) {
              text += static_cast<char>(pick >> (4 + b) & 1 ? 0xFF : 0x80);
            }
            break;
        }
        if (pick % 211 == 0) text.clear();
        entry.name.length = static_cast<uint8_t>(text.size());
        std::memcpy(entry.name.place, text.data(), text.size());
        if (i == count / 2 && shape == Shape::kOneHeldApart) {
          entry = Entry("0000" + std::string(20, 'x'), entry.size);
        }
        if (i == count / 2 && shape == Shape::kOneMarked) {
          entry = Entry("0000" + std::string(300, 'y'), entry.size);
        }
      }
      const bool in_place =
          shape != Shape::kOneHeldApart && shape != Shape::kOneMarked;
      const NameHolding holding = in_place && count % 2 == 1
                                      ? NameHolding::kInPlace
                                      : NameHolding::kAny;
      auto before = [](const FileEntry& a, const FileEntry& b) {
        return CompareNames(a.name, b.name) < 0;
      };
      std::vector<FileEntry> expected = entries;
      std::stable_sort(expected.begin(), expected.end(), before);
      std::vector<FileEntry> sorted = entries;
      std::vector<FileEntry> scratch(count);
      SortEntriesByName(sorted.data(), count, scratch.data(), holding);
      for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(NamesEqual(sorted[i].name, expected[i].name)) << i;
        ASSERT_EQ(sorted[i].size, expected[i].size) << i;
      }
      for (const size_t run_count : kRunCounts) {
        // Runs cut at even places, each sorted on its own, merged as told
        // and as names of any holding.
        std::vector<FileEntry> in_runs = entries;
        std::vector<SortedRun> runs;
        for (size_t r = 0; r < run_count; ++r) {
          const size_t begin = count * r / run_count;
          const size_t end = count * (r + 1) / run_count;
          SortEntriesByName(in_runs.data() + begin, end - begin, scratch.data(),
                            holding);
          runs.push_back({in_runs.data() + begin, end - begin});
        }
        std::vector<SortedRun> any_runs = runs;
        std::vector<FileEntry> merged(count);
        std::vector<FileEntry> any_merged(count);
        const size_t kept =
            MergeKeepingFirst(runs.data(), run_count, merged.data(), holding);
        ASSERT_EQ(kept, MergeKeepingFirst(any_runs.data(), run_count,
                                          any_merged.data()))
            << run_count << " runs";
        for (size_t i = 0; i < kept; ++i) {
          ASSERT_TRUE(NamesEqual(merged[i].name, any_merged[i].name)) << i;
          ASSERT_EQ(merged[i].size, any_merged[i].size) << i;
          ASSERT_NE(merged[i].name.length, 0) << i;
          if (i > 0) {
            ASSERT_LT(CompareNames(merged[i - 1].name, merged[i].name), 0);
          }
        }
        // The first of each name, as the sort of the whole keeps it.
        std::vector<FileEntry> first = expected;
        first.resize(KeepFirstOfEachName(first.data(), count, holding));
        ASSERT_EQ(kept, first.size()) << run_count << " runs";
        for (size_t i = 0; i < kept; ++i) {
          ASSERT_TRUE(NamesEqual(merged[i].name, first[i].name)) << i;
          ASSERT_EQ(merged[i].size, first[i].size) << i;
        }
      }
    }
  }
}

// The tree under `node` in pre-order, node by node: its kind and names.
void Structure(IndexLink node, std::string* out) {
  if (node == nullptr) return;
  const IndexLeaf* entries = LinkedEntries(node);
  *out += IsLeafLink(node) ? "(" : "[";
  *out += Str(entries->slot1.name) + "," + Str(entries->slot2.name);
  if (!IsLeafLink(node)) {
    const IndexInner* inner = LinkedInner(node);
    for (IndexLink child : {inner->link1, inner->link2, inner->link3}) {
      Structure(child, out);
    }
  }
  *out += IsLeafLink(node) ? ")" : "]";
}

// A large index built on several threads, its nodes laid in a block of
// their own, is the tree that one thread builds, and its nodes are counted
// and charged alike; whatever the pieces its entries lie in.
TEST_F(BulkIndexTest, AnIndexBuiltOnSeveralThreadsIsTheOneOfOneThread) {
  std::mt19937_64 random(12);
  std::vector<FileEntry> entries;
  for (int i = 0; i < 540000; ++i) {
    char text[16];
    std::snprintf(text, sizeof(text), "F%07d", i);
    entries.push_back(Entry(text, i));
  }
  for (size_t count : {size_t{65536}, size_t{65537}, size_t{177146},
                       size_t{177147}, size_t{531441}}) {
    SCOPED_TRACE(count);
    std::vector<SortedRun> pieces;
    for (size_t at = 0; at < count;) {
      const size_t length = std::min<size_t>(count - at, random() % 90000);
      pieces.push_back({entries.data() + at, length});
      at += length;
    }
    std::string one_thread;
    Arena::Tally one_tally;
    int64_t one_charge = 0;
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      MemoryBudget budget(int64_t{1} << 30);
      Arena arena(&budget);
      const int64_t before = budget.FreeMemory();
      FileIndex index;
      BuildIndexFromPieces(&index, pieces.data(), pieces.size(), &arena,
                           threads);
      ASSERT_NO_FATAL_FAILURE(CheckShape(index));
      EXPECT_EQ(NodeBytes(index.root), BuiltIndexBytes(count));
      std::string structure;
      Structure(index.root, &structure);
      if (threads == 1) {
        one_thread = structure;
        one_tally = arena.Allocations();
        one_charge = before - budget.FreeMemory();
        continue;
      }
      EXPECT_TRUE(structure == one_thread) << "the trees differ";
      EXPECT_EQ(arena.Allocations().allocations, one_tally.allocations);
      EXPECT_EQ(arena.Allocations().charged, one_tally.charged);
      EXPECT_EQ(before - budget.FreeMemory(), one_charge);
    }
  }
}

TEST_F(BulkIndexTest, NodesAreChargedAsInsertionChargesThem) {
  // A figure below the clamp of FreeMemory, and a chunk already in use.
  MemoryBudget budget(int64_t{64} << 20);
  Arena arena(&budget);
  arena.AllocateNode(8);
  std::vector<FileEntry> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back(Entry(std::to_string(i), i));
  std::vector<FileEntry> scratch(entries.size());
  SortEntriesByName(entries.data(), entries.size(), scratch.data());
  const int64_t before = budget.FreeMemory();
  FileIndex index;
  BuildIndexFromSorted(&index, entries.data(), entries.size(), &arena);
  size_t nodes = 0;
  std::vector<IndexLink> stack = {index.root};
  while (!stack.empty()) {
    const IndexLink link = stack.back();
    stack.pop_back();
    ++nodes;
    if (IsLeafLink(link)) continue;
    for (IndexLink child : {LinkedInner(link)->link1, LinkedInner(link)->link2,
                            LinkedInner(link)->link3}) {
      if (child != nullptr) stack.push_back(child);
    }
  }
  EXPECT_EQ(static_cast<size_t>(before - budget.FreeMemory()),
            nodes * BlockSize(kIndexNodeCharge));
  EXPECT_LE(nodes, entries.size());
}

}  // namespace
}  // namespace tarvinex
