#include "filetree/bulk_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "test_text.h"
#include "test_tree.h"

namespace tarvinex {
namespace {

// The tree in pre-order: each directory's path, then its entries in index
// order with their sizes and stamps; what the report walk reads of it.
void Describe(const DirNode* node, const std::string& prefix,
              std::string* out) {
  for (; node != nullptr; node = node->next_sibling) {
    const std::string path = prefix + Str(node->name);
    *out += "dir " + path + "\n";
    VisitIndexEntries(node->file_index.root, [&](const FileEntry* entry) {
      *out += path + Str(entry->name) + " " + std::to_string(entry->size) +
              " " + std::to_string(entry->stamp) + "\n";
    });
    Describe(node->first_child, path, out);
  }
}

std::string Describe(const TestTree& tree) {
  std::string out;
  Describe(tree.root, "", &out);
  return out;
}

// Loads `lines` into `tree` through a bulk load built on `threads`, its
// room faulted in on them first.
void LoadInBulk(const std::vector<std::string>& lines, TestTree* tree,
                int threads) {
  BulkLoad bulk;
  ASSERT_TRUE(bulk.Reserve(lines.size()));
  bulk.FaultIn(lines.size(), threads);
  tree->loading.bulk = &bulk;
  for (const std::string& line : lines) AddListLine(Line(line), tree);
  tree->loading.bulk = nullptr;
  bulk.Build(tree->memory.arena, threads);
}

// Lines over a few directories given in any order, names repeated with
// other sizes and some lines without a name or a path.
std::vector<std::string> RandomLines(std::mt19937_64* random, int count,
                                     int names) {
  const char* kDirectories[] = {"C:\\", "C:\\DATA\\", "D:\\X\\Y\\",
                                "C:\\data\\", "C:\\DATA\\SUB\\"};
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    const uint64_t pick = (*random)();
    std::string line = kDirectories[pick % 5];
    if (pick % 53 == 0) line.clear();
    if (pick % 71 != 0) line += "F" + std::to_string((pick >> 8) % names);
    line += "  " + std::to_string(i) + " 09:05  17-03-1995";
    lines.push_back(line);
  }
  return lines;
}

TEST(BulkLoadTest, HoldsWhatInsertionInLineOrderHolds) {
  std::mt19937_64 random(22);
  for (int round = 0; round < 30; ++round) {
    const int count = 1 + static_cast<int>(random() % 4000);
    const std::vector<std::string> lines =
        RandomLines(&random, count, 1 + static_cast<int>(random() % 3000));
    TestTree inserted;
    for (const std::string& line : lines) AddListLine(Line(line), &inserted);
    for (int threads : {1, 3, 8}) {
      TestTree bulk;
      ASSERT_NO_FATAL_FAILURE(LoadInBulk(lines, &bulk, threads));
      ASSERT_EQ(Describe(bulk), Describe(inserted))
          << "round " << round << ", " << threads << " threads";
    }
  }
}

// A directory of more entries than one run holds is sorted in runs and
// merged, its merge cut by name on several threads, the earliest entry of a
// name kept across runs and parts whatever the order of its names.
TEST(BulkLoadTest, DirectoryOfManyRunsKeepsTheEarliestOfAName) {
  enum class Order { kRandom, kAllEqual, kAscending, kDescending };
  std::mt19937_64 random(5);
  for (Order order : {Order::kRandom, Order::kAllEqual, Order::kAscending,
                      Order::kDescending}) {
    const int count = 150000;
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      uint64_t key = 0;
      switch (order) {
        case Order::kRandom:
          key = random() % 110000;
          break;
        case Order::kAllEqual:
          key = 3;
          break;
        case Order::kAscending:
          key = i / 2;
          break;
        case Order::kDescending:
          key = (count - i) / 2;
          break;
      }
      lines.push_back("C:\\FLAT\\N" + std::to_string(key) + "  " +
                      std::to_string(i) + " 09:05  17-03-1995");
    }
    TestTree inserted;
    for (const std::string& line : lines) AddListLine(Line(line), &inserted);
    const std::string expected = Describe(inserted);
    for (int threads : {1, 2, 8}) {
      TestTree bulk;
      ASSERT_NO_FATAL_FAILURE(LoadInBulk(lines, &bulk, threads));
      ASSERT_EQ(Describe(bulk), expected) << "order " << static_cast<int>(order)
                                          << ", " << threads << " threads";
    }
  }
}

// Lines past the reserved count (a list that grew after it was measured)
// find what came before them built, and are inserted after it.
TEST(BulkLoadTest, LinesPastTheRoomAreInsertedAfterTheGatheredOnes) {
  std::mt19937_64 random(9);
  const std::vector<std::string> lines = RandomLines(&random, 3000, 400);
  TestTree inserted;
  for (const std::string& line : lines) AddListLine(Line(line), &inserted);
  TestTree tree;
  BulkLoad bulk;
  ASSERT_TRUE(bulk.Reserve(1000));
  tree.loading.bulk = &bulk;
  for (const std::string& line : lines) AddListLine(Line(line), &tree);
  EXPECT_EQ(tree.loading.bulk, nullptr);
  EXPECT_EQ(bulk.count(), 0u);
  EXPECT_EQ(Describe(tree), Describe(inserted));
}

std::string Text(LongBytes bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Loads `lines` as a load by pieces does, into a room of `room` entries:
// stretches of lines of one directory, of any length up to 40, each
// gathered at once, sorted with the first of each name kept; now and then
// a line gathered on its own, as the main thread gathers a line that no
// piece's reader took.
void LoadInSortedStretches(const std::vector<std::string>& lines, uint64_t room,
                           std::mt19937_64* random, TestTree* tree) {
  BulkLoad bulk;
  ASSERT_TRUE(bulk.Reserve(room));
  tree->loading.bulk = &bulk;
  std::vector<ListLine> stretch;  // the readings view these
  for (size_t i = 0; i < lines.size();) {
    if ((*random)() % 5 == 0) {
      AddListLine(Line(lines[i++]), tree);
      continue;
    }
    const size_t longest = 1 + (*random)() % 40;
    stretch.clear();
    stretch.reserve(longest + 1);
    std::vector<LineReading> readings;
    std::vector<FileEntry> entries;
    for (; i < lines.size() && stretch.size() < longest; ++i) {
      stretch.push_back(Line(lines[i]));
      const ListLine& line = stretch.back();
      const LineReading reading =
          ReadAs(*tree->format, LongBytes(line.chars, line.length),
                 ListLine::kCapacity);
      if (!readings.empty() &&
          Text(reading.directories) != Text(readings[0].directories)) {
        stretch.pop_back();
        break;
      }
      readings.push_back(reading);
      if (reading.name.length == 0) continue;
      FileEntry entry;
      entry.name = reading.name;
      entry.size = reading.size;
      entry.stamp = reading.stamp;
      entries.push_back(entry);
    }
    std::vector<FileEntry> scratch(entries.size());
    SortEntriesByName(entries.data(), entries.size(), scratch.data());
    const size_t kept = KeepFirstOfEachName(entries.data(), entries.size());
    DirNode* directory = LoadListDirectory(readings[0], tree, &tree->loading);
    AddSortedEntries(directory, entries.data(), kept, tree, &tree->loading);
  }
  tree->loading.bulk = nullptr;
  bulk.Build(tree->memory.arena, 3);
}

// Stretches gathered sorted, among lines gathered one by one, hold what
// insertion in line order holds: the earliest of a name across stretches
// and lines, directories in the order the lines name them; so do they in
// a room too small for them, whose later stretches are inserted.
TEST(BulkLoadTest, SortedStretchesHoldWhatInsertionInLineOrderHolds) {
  std::mt19937_64 random(31);
  for (int round = 0; round < 30; ++round) {
    const int count = 1 + static_cast<int>(random() % 4000);
    std::vector<std::string> lines =
        RandomLines(&random, count, 1 + static_cast<int>(random() % 3000));
    // Runs of lines of one directory, as large directories give.
    std::stable_sort(lines.begin(), lines.begin() + count / 2,
                     [](const std::string& a, const std::string& b) {
                       return a.substr(0, a.rfind('\\') + 1) <
                              b.substr(0, b.rfind('\\') + 1);
                     });
    TestTree inserted;
    for (const std::string& line : lines) AddListLine(Line(line), &inserted);
    for (uint64_t room : {uint64_t(count), uint64_t(count / 3)}) {
      TestTree bulk;
      ASSERT_NO_FATAL_FAILURE(
          LoadInSortedStretches(lines, room, &random, &bulk));
      ASSERT_EQ(Describe(bulk), Describe(inserted))
          << "round " << round << ", room " << room;
    }
  }
}

TEST(BulkLoadTest, NothingGatheredBuildsNoIndex) {
  TestTree tree;
  ASSERT_NO_FATAL_FAILURE(LoadInBulk({"C:\\DATA\\", "C:\\A\\B\\"}, &tree, 2));
  EXPECT_EQ(Describe(tree),
            "dir C:\\\ndir C:\\DATA\\\ndir C:\\A\\\ndir "
            "C:\\A\\B\\\n");
  EXPECT_EQ(tree.root->first_child->file_index.root, nullptr);
}

}  // namespace
}  // namespace tarvinex
