#include "fileindex/lookup_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fileindex/file_index.h"
#include "test_text.h"

namespace tarvinex {
namespace {

int Depth(const IndexNode* node) {
  int depth = 1;
  while (node->link1 != nullptr) {
    node = node->link1;
    ++depth;
  }
  return depth;
}

void Collect(const IndexNode* node, std::map<std::string, int>* statuses) {
  if (node == nullptr) return;
  Collect(node->link1, statuses);
  for (const FileEntry* slot : {&node->slot1, &node->slot2}) {
    if (slot->name.length == 0) continue;
    (*statuses)[std::string(reinterpret_cast<const char*>(slot->name.chars),
                            slot->name.length)] =
        static_cast<int>(slot->status);
  }
  Collect(node->link2, statuses);
  Collect(node->link3, statuses);
}

struct Model {
  std::map<std::string, std::pair<int64_t, int>> entries;  // size, status
};

// Inserts `count` shuffled names with sizes into the index and the model.
void Fill(int count, int seed, FileIndex* index, Model* model) {
  std::vector<int> numbers(count);
  for (int i = 0; i < count; ++i) numbers[i] = i;
  std::mt19937 random(seed);
  std::shuffle(numbers.begin(), numbers.end(), random);
  for (int number : numbers) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X.DAT", number * 2654435761u);
    FileEntry entry;
    entry.name = Name(text);
    entry.size = number;
    IndexInsert(index, entry);
    model->entries.emplace(text, std::make_pair(int64_t{number}, 0));
  }
}

// Looks up every name of the model and some it lacks, with equal and other
// sizes, in the index and in the model; then compares found flags and marks.
void LookUpAll(IndexNode* root, int seed, Model* model) {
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
    IndexLookup(root, key, &found);
    ASSERT_EQ(found, it != model->entries.end()) << name;
    if (it != model->entries.end()) it->second.second = same ? 1 : 2;
  }
  std::map<std::string, int> statuses;
  Collect(root, &statuses);
  ASSERT_EQ(statuses.size(), model->entries.size());
  for (const auto& [name, value] : model->entries) {
    ASSERT_EQ(statuses[name], value.second) << name;
  }
}

TEST(LookupTableTest, DeepIndexAnswersAsTheDescentDoes) {
  FileIndex index = nullptr;
  Model model;
  Fill(60000, 3, &index, &model);
  ASSERT_GE(Depth(index), kTabledIndexDepth);
  EXPECT_EQ(LookupTableOf(index), nullptr);
  LookUpAll(index, 4, &model);
  EXPECT_NE(LookupTableOf(index), nullptr);  // made by the deep lookups
  LookUpAll(index, 5, &model);               // and answering now
}

// An insertion after lookups moves entries: the table is dropped, and the
// next deep lookups make a new one that holds the new entries too.
TEST(LookupTableTest, InsertionDropsTheTable) {
  FileIndex index = nullptr;
  Model model;
  Fill(60000, 6, &index, &model);
  LookUpAll(index, 7, &model);
  ASSERT_NE(LookupTableOf(index), nullptr);
  IndexNode* old_root = index;
  FileEntry entry;
  entry.name = Name("LATE.DAT");
  entry.size = 5;
  IndexInsert(&index, entry);
  model.entries.emplace("LATE.DAT", std::make_pair(int64_t{5}, 0));
  EXPECT_EQ(LookupTableOf(old_root), nullptr);
  EXPECT_EQ(LookupTableOf(index), nullptr);
  LookUpAll(index, 8, &model);
  EXPECT_NE(LookupTableOf(index), nullptr);
}

// A shallow index never gets a table.
TEST(LookupTableTest, ShallowIndexKeepsTheDescent) {
  FileIndex index = nullptr;
  Model model;
  Fill(500, 9, &index, &model);
  ASSERT_LT(Depth(index), kTabledIndexDepth);
  LookUpAll(index, 10, &model);
  EXPECT_EQ(LookupTableOf(index), nullptr);
}

}  // namespace
}  // namespace tarvinex
