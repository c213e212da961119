#include "filetree/sibling_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filetree/file_tree.h"
#include "test_text.h"

namespace tarvinex {
namespace {

// What FindSibling is defined to give, by a plain walk of the chain.
bool WalkChain(const ShortName& name, DirNode* start, DirNode** node) {
  DirNode* at = start;
  for (;;) {
    if (TextEqual(at->name, name)) {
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
               const std::vector<std::string>& directories, FileTree* tree) {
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
    FileTree tree;
    std::vector<std::string> directories = Numbered("D", length);
    LoadChain("C:\\", directories, &tree);
    DirNode* chain = tree.root->first_child;
    EXPECT_EQ(ChainIndexOf(chain) != nullptr, length >= kIndexedChainLength)
        << length;
    std::vector<std::string> sought = directories;
    sought.push_back("ABSENT");
    sought.push_back("D" + std::to_string(length));
    for (const std::string& directory : sought) {
      ShortName name = Name(directory + "\\");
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
  FileTree tree;
  std::vector<std::string> directories =
      Numbered("SUB", 2 * kIndexedChainLength);
  directories.push_back("VERYLONGDIRECTORYNAME1");
  directories.push_back("VERYLONGDIRECTORYNAME2");  // same first 13
  directories.push_back("Mixed");
  directories.push_back("MIXED");
  directories.push_back("mixed");
  LoadChain("C:\\", directories, &tree);
  DirNode* chain = tree.root->first_child;
  ASSERT_NE(ChainIndexOf(chain), nullptr);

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
    ShortName name = Name(c.name);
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
  FileTree tree;
  std::vector<std::string> directories = Numbered("N", kIndexedChainLength + 5);
  LoadChain("C:\\A\\", directories, &tree);
  LoadChain("C:\\B\\", directories, &tree);
  DirNode* a = tree.root->first_child;
  DirNode* b = a->next_sibling;
  ASSERT_EQ(
      std::string(reinterpret_cast<const char*>(b->name.chars), b->name.length),
      "B\\");
  for (const std::string& directory : directories) {
    ShortName name = Name(directory + "\\");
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
  FileTree tree;
  LoadChain("C:\\", Numbered("D", kIndexedChainLength + 2), &tree);
  DirNode* chain = tree.root->first_child;
  ASSERT_NE(ChainIndexOf(chain), nullptr);
  DirNode* last = chain;
  while (last->next_sibling != nullptr) last = last->next_sibling;
  NewDirNode(&last->next_sibling);
  last->next_sibling->name = Name("EXTRA\\");
  NewDirNode(&last->next_sibling->next_sibling);
  DirNode* repeated = last->next_sibling->next_sibling;
  // A name of the chain that lies past the part walked before the index.
  const std::string kRepeated = "D" + std::to_string(kIndexedChainLength + 1);
  repeated->name = Name(kRepeated + "\\");

  const std::string kNames[] = {"EXTRA\\", kRepeated + "\\", "D0\\", "NONE\\"};
  for (const std::string& text : kNames) {
    ShortName name = Name(text);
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
  FileTree tree;
  LoadChain("C:\\", Numbered("D", 3 * kIndexedChainLength), &tree);
  DirNode* chain = tree.root->first_child;
  DirNode* middle = chain;
  for (int i = 0; i < kIndexedChainLength; ++i) middle = middle->next_sibling;
  const std::string kNames[] = {
      "D0\\", "D" + std::to_string(kIndexedChainLength - 1) + "\\",
      "D" + std::to_string(kIndexedChainLength) + "\\",
      "D" + std::to_string(2 * kIndexedChainLength) + "\\"};
  for (const std::string& text : kNames) {
    ShortName name = Name(text);
    DirNode* expected = nullptr;
    bool expected_found = WalkChain(name, middle, &expected);
    DirNode* node = nullptr;
    EXPECT_EQ(FindSibling(name, middle, &node), expected_found) << text;
    EXPECT_EQ(node, expected) << text;
  }
}

// A chain long enough to need several table segments and many doublings.
TEST(SiblingIndexTest, VeryLongChainFindsEveryName) {
  FileTree tree;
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

}  // namespace
}  // namespace tarvinex
