#include "fileindex/lookup_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fileindex/file_index.h"
#include "platform/arena.h"
#include "test_text.h"
#include "text/name_order.h"

namespace tarvinex {
namespace {

int Depth(IndexLink node) {
  int depth = 1;
  while (!IsLeafLink(node)) {
    node = LinkedInner(node)->link1;
    ++depth;
  }
  return depth;
}

void Collect(IndexLink node, std::map<std::string, int>* statuses) {
  VisitIndexEntries(node, [statuses](const FileEntry* slot) {
    (*statuses)[std::string(reinterpret_cast<const char*>(slot->name.place),
                            slot->name.length)] =
        static_cast<int>(slot->status);
  });
}

struct Model {
  std::map<std::string, std::pair<int64_t, int>> entries;  // size, status
};

// The text of name `number`: eight hex digits and an extension.
std::string NameText(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X.DAT", number * 2654435761u);
  return text;
}

// Each test cuts its indexes and tables from an arena of its own.
class LookupTableTest : public ::testing::Test {
 protected:
  // Inserts the names into the index and the model, in this order.
  void FillWith(const std::vector<std::string>& names, FileIndex* index,
                Model* model) {
    for (size_t i = 0; i < names.size(); ++i) {
      FileEntry entry;
      entry.name = Name(names[i]);
      entry.size = static_cast<int64_t>(i);
      IndexInsert(index, entry, memory_.arena);
      model->entries.emplace(names[i], std::make_pair(int64_t(i), 0));
    }
  }

  // Inserts `count` shuffled names with sizes into the index and the model.
  void Fill(int count, int seed, FileIndex* index, Model* model) {
    std::vector<uint32_t> numbers(count);
    for (int i = 0; i < count; ++i) numbers[i] = static_cast<uint32_t>(i);
    std::mt19937 random(seed);
    std::shuffle(numbers.begin(), numbers.end(), random);
    std::vector<std::string> names;
    for (uint32_t number : numbers) names.push_back(NameText(number));
    FillWith(names, index, model);
  }

  // Looks up every name of the model and some it lacks, with equal and
  // other sizes, in the index and in the model; then compares found flags
  // and marks. With `probed`, the index has a table, and each name is
  // looked up through its probe.
  void LookUpAll(FileIndex* index, int seed, Model* model,
                 bool probed = false) {
    std::mt19937 random(seed);
    std::vector<std::string> sought;
    for (const auto& [name, value] : model->entries) sought.push_back(name);
    sought.push_back("ABSENT.DAT");
    sought.push_back("");
    std::shuffle(sought.begin(), sought.end(), random);
    for (const std::string& name : sought) {
      FileEntry key;
      key.name = Name(name);
      auto it = model->entries.find(name);
      bool same = random() % 2 == 0;
      key.size =
          it == model->entries.end() ? 0 : it->second.first + (same ? 0 : 1);
      bool found = true;
      if (probed) {
        TableProbe probe;
        ASSERT_TRUE(BeginTableProbe(*index, key.name, &probe));
        PrefetchProbedEntry(probe);
        ProbedIndexLookup(probe, key, &found);
      } else {
        TabledIndexLookup(index, key, &found, memory_, nullptr);
      }
      ASSERT_EQ(found, it != model->entries.end()) << name;
      if (it != model->entries.end()) it->second.second = same ? 1 : 2;
    }
    std::map<std::string, int> statuses;
    Collect(index->root, &statuses);
    ASSERT_EQ(statuses.size(), model->entries.size());
    for (const auto& [name, value] : model->entries) {
      ASSERT_EQ(statuses[name], value.second) << name;
    }
  }

  MemoryBudget budget_{int64_t{1} << 40};
  Arena arena_{&budget_};
  IndexMemory memory_{&arena_, 0x5EED};
};

TEST_F(LookupTableTest, DeepIndexAnswersAsTheDescentDoes) {
  FileIndex index;
  Model model;
  Fill(60000, 3, &index, &model);
  ASSERT_GE(Depth(index.root), kTabledIndexDepth);
  EXPECT_FALSE(HasLookupTable(index));
  LookUpAll(&index, 4, &model);
  EXPECT_TRUE(HasLookupTable(index));  // made by the deep lookups
  LookUpAll(&index, 5, &model);        // and answering now
}

// A lookup through a probe of the table answers as the descent does; an
// index without a table gives no probe.
TEST_F(LookupTableTest, ProbedLookupsAnswerAsTheDescentDoes) {
  FileIndex index;
  Model model;
  Fill(60000, 21, &index, &model);
  TableProbe probe;
  EXPECT_FALSE(BeginTableProbe(index, Name(NameText(0)), &probe));
  LookUpAll(&index, 22, &model);
  ASSERT_TRUE(HasLookupTable(index));
  LookUpAll(&index, 23, &model, /*probed=*/true);
}

// An insertion after lookups moves entries: the table is dropped, and the
// next deep lookups make a new one that holds the new entries too.
TEST_F(LookupTableTest, InsertionDropsTheTable) {
  FileIndex index;
  Model model;
  Fill(60000, 6, &index, &model);
  LookUpAll(&index, 7, &model);
  ASSERT_TRUE(HasLookupTable(index));
  FillWith({"LATE.DAT"}, &index, &model);
  EXPECT_FALSE(HasLookupTable(index));
  LookUpAll(&index, 8, &model);
  EXPECT_TRUE(HasLookupTable(index));
}

// A shallow index never gets a table.
TEST_F(LookupTableTest, ShallowIndexKeepsTheDescent) {
  FileIndex index;
  Model model;
  Fill(500, 9, &index, &model);
  ASSERT_LT(Depth(index.root), kTabledIndexDepth);
  LookUpAll(&index, 10, &model);
  EXPECT_FALSE(HasLookupTable(index));
}

// An index whose table the figure cannot cover answers by the descent, and
// its nodes keep the memory that the figure has left.
TEST_F(LookupTableTest, TableBeyondTheFigureLeavesTheDescent) {
  FileIndex index;
  Model model;
  Fill(60000, 11, &index, &model);
  MemoryBudget small_budget(int64_t{1} << 20);  // a 1 MiB table does not fit
  Arena small(&small_budget);
  memory_.arena = &small;
  const int32_t before = small_budget.FreeMemory();
  LookUpAll(&index, 12, &model);
  EXPECT_FALSE(HasLookupTable(index));
  EXPECT_EQ(small_budget.FreeMemory(), before);
  LookUpAll(&index, 13, &model);
}

// Names that all fall into one stretch of slots under one seed, as a list
// made against a known hash would hold, are spread under the run's own
// seed: the lookups finish, and two seeds give the same answers.
TEST_F(LookupTableTest, NamesMadeForOneSeedDoNotFloodAnother) {
  constexpr uint64_t kCraftedSeed = 77;
  constexpr uint32_t kSlots = uint32_t{1} << 17;  // the table of 60,001
  std::vector<std::string> flood;
  for (uint32_t number = 0; flood.size() < 60001; ++number) {
    std::string text = NameText(number);
    if ((HashName(Name(text), kCraftedSeed) & (kSlots - 1)) < kSlots / 16) {
      flood.push_back(text);
    }
  }
  std::vector<std::map<std::string, int>> outcomes;
  for (uint64_t seed : {uint64_t{0x5EED}, uint64_t{0xC0FFEE}}) {
    memory_.hash_seed = seed;
    FileIndex index;
    Model model;
    FillWith(flood, &index, &model);
    LookUpAll(&index, 14, &model);
    ASSERT_TRUE(HasLookupTable(index));
    outcomes.emplace_back();
    Collect(index.root, &outcomes.back());
  }
  EXPECT_EQ(outcomes[0], outcomes[1]);
}

// Threads that look up in one deep index at once build its table together
// (one builds, the others help): every name is found, the marks are those
// of the lookups, and the table holds every entry.
TEST_F(LookupTableTest, ThreadsThatLookUpAtOnceBuildOneTable) {
  for (int round = 0; round < 3; ++round) {
    FileIndex index;
    Model model;
    Fill(120000, 40 + round, &index, &model);
    ASSERT_GT(Depth(index.root), kTabledIndexDepth);
    std::vector<std::string> names;
    for (const auto& [name, value] : model.entries) names.push_back(name);
    TableBuilding building;
    IndexMemory shared = memory_;
    constexpr int kThreads = 8;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = static_cast<size_t>(t); i < names.size();
             i += kThreads) {
          FileEntry key;
          key.name = Name(names[i]);
          key.size = model.entries.at(names[i]).first + (i % 3 == 0 ? 1 : 0);
          bool found = false;
          TabledIndexLookup(&index, key, &found, shared, &building);
          wrong[t] += !found;
        }
        FileEntry absent;
        absent.name = Name("ABSENT.DAT");
        bool found = true;
        TabledIndexLookup(&index, absent, &found, shared, &building);
        wrong[t] += found;
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
    ASSERT_TRUE(HasLookupTable(index));
    std::map<std::string, int> statuses;
    Collect(index.root, &statuses);
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(statuses[names[i]], i % 3 == 0 ? 2 : 1) << names[i];
    }
    // The table alone answers for every entry.
    LookUpAll(&index, round, &model);
  }
}

}  // namespace
}  // namespace tarvinex
