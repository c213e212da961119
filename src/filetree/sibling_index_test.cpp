#include "filetree/sibling_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filetree/file_tree.h"
#include "test_text.h"
#include "test_tree.h"
#include "text/name_order.h"

namespace tarvinex {
namespace {

// What FindSibling is defined to give, by a plain walk of the chain.
bool WalkChain(const ListName& name, DirNode* start, DirNode** node) {
  DirNode* at = start;
  for (;;) {
    if (NamesEqual(at->name, name)) {
      *node = at;
      return true;
    }
    if (at->next_sibling == nullptr) {
      *node = at;
      return false;
    }
    at = at->next_sibling;
  }
}

// Loads one file into each of `directories` below `parent`, in this order.
void LoadChain(const std::string& parent,
               const std::vector<std::string>& directories, TestTree* tree) {
  for (const std::string& directory : directories) {
    AddListLine(Line(parent + directory + "\\F.TXT        1 09:05  17-03-1995"),
                tree);
  }
}

std::vector<std::string> Numbered(const std::string& stem, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

// Every name of the chain, and names it lacks, are found as the walk finds
// them, whether the chain is short of the indexed length or past it.
TEST(SiblingIndexTest, FindsWhatTheWalkFindsAroundTheIndexedLength) {
  const int kLengths[] = {1,
                          kIndexedChainLength - 1,
                          kIndexedChainLength,
                          kIndexedChainLength + 1,
                          3 * kIndexedChainLength,
                          1000};
  for (int length : kLengths) {
    TestTree tree;
    std::vector<std::string> directories = Numbered("D", length);
    LoadChain("C:\\", directories, &tree);
    DirNode* chain = tree.root->first_child;
    EXPECT_EQ(chain->chain_index != nullptr, length >= kIndexedChainLength)
        << length;
    std::vector<std::string> sought = directories;
    sought.push_back("ABSENT");
    sought.push_back("D" + std::to_string(length));
    for (const std::string& directory : sought) {
      ListName name = Name(directory + "\\");
      DirNode* expected = nullptr;
      bool expected_found = WalkChain(name, chain, &expected);
      DirNode* node = nullptr;
      EXPECT_EQ(FindSibling(name, chain, &node), expected_found)
          << length << " " << directory;
      EXPECT_EQ(node, expected) << length << " " << directory;
    }
  }
}

// Names are compared exactly on their stored 13 characters: components
// that agree in their first 13 characters are one directory, and names that
// differ in letter case are two.
TEST(SiblingIndexTest, StoredNamesDecideAsInTheWalk) {
  TestTree tree;
  std::vector<std::string> directories =
      Numbered("SUB", 2 * kIndexedChainLength);
  directories.push_back("VERYLONGDIRECTORYNAME1");
  directories.push_back("VERYLONGDIRECTORYNAME2");  // same first 13
  directories.push_back("Mixed");
  directories.push_back("MIXED");
  directories.push_back("mixed");
  LoadChain("C:\\", directories, &tree);
  DirNode* chain = tree.root->first_child;
  ASSERT_NE(chain->chain_index, nullptr);

  int count = 0;
  for (DirNode* at = chain; at != nullptr; at = at->next_sibling) ++count;
  EXPECT_EQ(count, 2 * kIndexedChainLength + 4);

  struct Case {
    std::string name;  // as stored: a component of 13 or fewer keeps its '\'
    bool found;
  };
  const Case kCases[] = {
      {"VERYLONGDIREC", true}, {"VERYLONGDIRE\\", false},
      {"Mixed\\", true},       {"MIXED\\", true},
      {"mixed\\", true},       {"MiXed\\", false},
      {"SUB0\\", true},        {"SUB0", false},
      {"SUB0 \\", false},      {"", false},
  };
  for (const Case& c : kCases) {
    ListName name = Name(c.name);
    DirNode* expected = nullptr;
    ASSERT_EQ(WalkChain(name, chain, &expected), c.found) << c.name;
    DirNode* node = nullptr;
    EXPECT_EQ(FindSibling(name, chain, &node), c.found) << c.name;
    EXPECT_EQ(node, expected) << c.name;
  }
}

// Each long chain has an index of its own: the same names below two
// parents are two directories.
TEST(SiblingIndexTest, EachChainHasItsOwnIndex) {
  TestTree tree;
  std::vector<std::string> directories = Numbered("N", kIndexedChainLength + 5);
  LoadChain("C:\\A\\", directories, &tree);
  LoadChain("C:\\B\\", directories, &tree);
  DirNode* a = tree.root->first_child;
  DirNode* b = a->next_sibling;
  ASSERT_EQ(
      std::string(reinterpret_cast<const char*>(b->name.place), b->name.length),
      "B\\");
  for (const std::string& directory : directories) {
    ListName name = Name(directory + "\\");
    DirNode* in_a = nullptr;
    DirNode* in_b = nullptr;
    ASSERT_TRUE(FindSibling(name, a->first_child, &in_a));
    ASSERT_TRUE(FindSibling(name, b->first_child, &in_b));
    EXPECT_NE(in_a, in_b);
    DirNode* expected = nullptr;
    WalkChain(name, b->first_child, &expected);
    EXPECT_EQ(in_b, expected);
  }
}

// Nodes linked into an indexed chain by other means than the loader are
// still found, and a name given twice still finds its first node.
TEST(SiblingIndexTest, NodesAppendedByHandAreTakenIn) {
  TestTree tree;
  LoadChain("C:\\", Numbered("D", kIndexedChainLength + 2), &tree);
  DirNode* chain = tree.root->first_child;
  ASSERT_NE(chain->chain_index, nullptr);
  DirNode* last = chain;
  while (last->next_sibling != nullptr) last = last->next_sibling;
  NewDirNode(&tree, &last->next_sibling);
  last->next_sibling->name = Name("EXTRA\\");
  last->next_sibling->named = true;
  NewDirNode(&tree, &last->next_sibling->next_sibling);
  DirNode* repeated = last->next_sibling->next_sibling;
  // A name of the chain that lies past the part walked before the index.
  const std::string kRepeated = "D" + std::to_string(kIndexedChainLength + 1);
  repeated->name = Name(kRepeated + "\\");
  repeated->named = true;

  const std::string kNames[] = {"EXTRA\\", kRepeated + "\\", "D0\\", "NONE\\"};
  for (const std::string& text : kNames) {
    ListName name = Name(text);
    DirNode* expected = nullptr;
    bool expected_found = WalkChain(name, chain, &expected);
    DirNode* node = nullptr;
    EXPECT_EQ(FindSibling(name, chain, &node), expected_found) << text;
    EXPECT_EQ(node, expected) << text;
  }
  DirNode* node = nullptr;
  EXPECT_FALSE(FindSibling(Name("NONE\\"), chain, &node));
  EXPECT_EQ(node, repeated);  // the chain's real last node
}

// A search that starts inside a chain sees only the nodes from there on.
TEST(SiblingIndexTest, SearchFromInsideAChainWalksFromThere) {
  TestTree tree;
  LoadChain("C:\\", Numbered("D", 3 * kIndexedChainLength), &tree);
  DirNode* chain = tree.root->first_child;
  DirNode* middle = chain;
  for (int i = 0; i < kIndexedChainLength; ++i) middle = middle->next_sibling;
  const std::string kNames[] = {
      "D0\\", "D" + std::to_string(kIndexedChainLength - 1) + "\\",
      "D" + std::to_string(kIndexedChainLength) + "\\",
      "D" + std::to_string(2 * kIndexedChainLength) + "\\"};
  for (const std::string& text : kNames) {
    ListName name = Name(text);
    DirNode* expected = nullptr;
    bool expected_found = WalkChain(name, middle, &expected);
    DirNode* node = nullptr;
    EXPECT_EQ(FindSibling(name, middle, &node), expected_found) << text;
    EXPECT_EQ(node, expected) << text;
  }
}

// A chain long enough to need many doublings.
TEST(SiblingIndexTest, VeryLongChainFindsEveryName) {
  TestTree tree;
  std::vector<std::string> directories = Numbered("W", 40000);
  LoadChain("G:\\WIDE\\", directories, &tree);
  DirNode* chain = tree.root->first_child->first_child;
  DirNode* expected = chain;
  for (const std::string& directory : directories) {
    DirNode* node = nullptr;
    ASSERT_TRUE(FindSibling(Name(directory + "\\"), chain, &node));
    ASSERT_EQ(node, expected) << directory;
    expected = expected->next_sibling;
  }
}

// Every long chain gets its index, however many there are: 32,768 chains
// of 128 directories, then one of 200,000, which a cap on indexed chains
// would leave to be walked for every line of it (minutes instead of a
// fraction of a second).
TEST(SiblingIndexTest, NoCapOnIndexedChains) {
  constexpr int kChains = 32768;
  TestTree tree;
  char text[48];
  for (int chain = 0; chain < kChains; ++chain) {
    for (int i = 0; i < kIndexedChainLength; ++i) {
      std::snprintf(text, sizeof(text), "C:\\P%05d\\D%03d\\", chain, i);
      AddListLine(Line(text), &tree);
    }
  }
  constexpr int kWide = 200000;
  for (int i = 0; i < kWide; ++i) {
    std::snprintf(text, sizeof(text), "C:\\WIDE\\W%06d\\", i);
    AddListLine(Line(text), &tree);
  }
  int indexed = 0;
  DirNode* wide = nullptr;
  for (DirNode* parent = tree.root->first_child; parent != nullptr;
       parent = parent->next_sibling) {
    if (parent->first_child->chain_index != nullptr) ++indexed;
    wide = parent;
  }
  EXPECT_EQ(indexed, kChains + 1);
  ASSERT_EQ(Str(wide->name), "WIDE\\");
  DirNode* expected = wide->first_child;
  for (int i = 0; i < kWide; ++i) {
    std::snprintf(text, sizeof(text), "W%06d\\", i);
    DirNode* node = nullptr;
    ASSERT_TRUE(FindSibling(Name(text), wide->first_child, &node));
    ASSERT_EQ(node, expected) << text;
    expected = expected->next_sibling;
  }
}

// The names of a chain, each ending in a backslash, that all fall into one
// sixteenth of the slots of a table of 2^17 under `seed`, as a list made
// against a known hash would hold them.
std::vector<std::string> Flood(uint64_t seed, size_t count) {
  constexpr uint32_t kSlots = uint32_t{1} << 17;
  std::vector<std::string> names;
  for (int i = 0; names.size() < count; ++i) {
    std::string name = "F" + std::to_string(i);
    if ((HashName(Name(name + "\\"), seed) & (kSlots - 1)) < kSlots / 16) {
      names.push_back(name);
    }
  }
  return names;
}

// A flood made against one seed is loaded and searched under two others:
// both finish, and give the same chain and the same finds.
TEST(SiblingIndexTest, NamesMadeForOneSeedDoNotFloodAnother) {
  const std::vector<std::string> flood = Flood(77, 60001);
  std::vector<std::vector<std::string>> chains;
  for (uint64_t seed : {uint64_t{0x5EED}, uint64_t{0xC0FFEE}}) {
    TestTree tree(seed);
    LoadChain("C:\\", flood, &tree);
    LoadChain("C:\\", flood, &tree);  // every name again: found, not added
    DirNode* chain = tree.root->first_child;
    chains.emplace_back();
    for (DirNode* at = chain; at != nullptr; at = at->next_sibling) {
      chains.back().push_back(Str(at->name));
    }
    DirNode* expected = chain;
    for (const std::string& name : flood) {
      DirNode* node = nullptr;
      ASSERT_TRUE(FindSibling(Name(name + "\\"), chain, &node));
      ASSERT_EQ(node, expected);
      expected = expected->next_sibling;
    }
  }
  EXPECT_EQ(chains[0], chains[1]);
  EXPECT_EQ(chains[0].size(), flood.size());
}

// A chain loaded until the figure runs out, as the driver loads: an index
// that cannot grow within the figure stops growing, and the nodes after that
// are still found as the walk finds them. Some of the figures stop the index
// and leave nodes past it.
TEST(SiblingIndexTest, IndexThatCannotGrowStopsAndTheChainIsSearched) {
  int stopped = 0;
  int past = 0;
  for (int64_t kib = 2048; kib <= 4096; kib += 128) {
    SCOPED_TRACE(kib);
    TestTree tree(1, kib << 10);
    int count = 0;
    char text[32];
    // The driver's limit: past it a run stops with its out-of-memory lines.
    while (tree.budget->CoversLine(0) && count < 200000) {
      std::snprintf(text, sizeof(text), "C:\\D%06d\\", count++);
      AddListLine(Line(text), &tree);
    }
    ASSERT_LT(count, 200000) << "the figure ran out";
    DirNode* chain = tree.root->first_child;
    ASSERT_NE(chain->chain_index, nullptr);
    stopped += IndexStoppedGrowing(chain->chain_index);
    past += !IndexHoldsWholeChain(chain->chain_index);
    // Every name once, in chain order, so the walk would find the k-th node.
    DirNode* expected = chain;
    DirNode* last = chain;
    for (int i = 0; i < count; ++i) {
      std::snprintf(text, sizeof(text), "D%06d\\", i);
      DirNode* node = nullptr;
      ASSERT_TRUE(FindSibling(Name(text), chain, &node)) << text;
      ASSERT_EQ(node, expected) << text;
      last = expected;
      expected = expected->next_sibling;
    }
    DirNode* node = nullptr;
    EXPECT_FALSE(FindSibling(Name("ABSENT\\"), chain, &node));
    EXPECT_EQ(node, last);
  }
  EXPECT_GT(stopped, 0);
  EXPECT_GT(past, 0);
}

}  // namespace
}  // namespace tarvinex
