// The tree, the index and the report walk over long lines: the same engine
// as the first format's, with whole names, whole paths and seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "fileindex/lookup_table.h"
#include "filetree/file_tree.h"
#include "filetree/sibling_index.h"
#include "platform/report_writer.h"
#include "test_text.h"
#include "test_tree.h"

namespace tarvinex {
namespace {

using tarvinex_test::ReadFileBytes;
using tarvinex_test::TempDir;

LongBytes Bytes(const std::string& text) {
  return LongBytes(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
}

// A long line for `path` with a size and the time 09:05:SS of 17-03-1995.
std::string Listed(const std::string& path, int size, int second = 7) {
  char when[32];
  std::snprintf(when, sizeof(when), " %d 09:05:%02d  17-03-1995", size, second);
  return path + when;
}

// Loads every line from a buffer of its own that is overwritten right
// after, so that a name the tree keeps must have been copied.
void Load(const std::vector<std::string>& lines, LongTestTree* tree) {
  for (const std::string& text : lines) {
    std::string buffer = text;
    AddListLine(Bytes(buffer), tree, &tree->loading);
    std::fill(buffer.begin(), buffer.end(), '#');
  }
}

bool Match(const std::string& text, LongTestTree* tree) {
  std::string buffer = text;
  return MatchListLine(Bytes(buffer), tree, &tree->matching);
}

// The three entry reports of a walk over a long tree, as real files.
struct Walked {
  std::string missing;
  std::string same;
  std::string changed;
};

Walked Walk(const DirNode* root) {
  TempDir dir;
  auto missing = std::make_unique<ReportWriter>();
  auto same = std::make_unique<ReportWriter>();
  auto changed = std::make_unique<ReportWriter>();
  const std::pair<ReportWriter*, const char*> files[] = {
      {missing.get(), "m"}, {same.get(), "s"}, {changed.get(), "c"}};
  for (const auto& [file, name] : files) file->Create(Line(dir.File(name)), 2);
  WriteTreeReport(root, kLongFormat,
                  {missing.get(), same.get(), changed.get()});
  for (const auto& [file, name] : files) file->Close();
  return {ReadFileBytes(dir.File("m")), ReadFileBytes(dir.File("s")),
          ReadFileBytes(dir.File("c"))};
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(LongFileTreeTest, KeepsWholeNamesAndPathsAndReportsThemWhole) {
  const std::string deep =
      "C:\\" + std::string(120, 'd') + "\\" + std::string(120, 'e') + "\\";
  const std::vector<std::string> lines = {
      Listed("C:\\usr\\include\\c++\\12\\bits\\basic_string.tcc", 1),
      Listed("C:\\usr\\include\\c++\\12\\bits\\basic_string.h", 2),
      Listed("C:\\a directory name over 13\\file with blanks", 3),
      Listed("C:\\a directory name over 14\\100%25 %5C", 4),
      Listed(deep + "f\xc3\xbcr", 5),
      Listed("C:\\usr\\include\\c++\\12\\bits\\basic_string.hh", 6),
  };
  LongTestTree tree;
  Load(lines, &tree);
  for (const std::string& line : lines) EXPECT_TRUE(Match(line, &tree)) << line;
  // Directories in first-named order, names ascending in byte order.
  const Walked walked = Walk(tree.root);
  EXPECT_EQ(
      walked.same,
      Lines({"C:\\usr\\include\\c++\\12\\bits\\basic_string.h",
             "C:\\usr\\include\\c++\\12\\bits\\basic_string.hh",
             "C:\\usr\\include\\c++\\12\\bits\\basic_string.tcc",
             "C:\\a directory name over 13\\file with blanks",
             "C:\\a directory name over 14\\100%25 %5C", deep + "f\xc3\xbcr"}));
  EXPECT_EQ(walked.missing, "");
  EXPECT_EQ(walked.changed, "");
}

TEST(LongFileTreeTest, StampsCompareToTheSecondAndTheLastLookupDecides) {
  struct Case {
    const char* what;
    std::vector<std::string> second_list;
    bool changed;
  };
  const Case cases[] = {
      {"same second", {Listed("C:\\D\\long file name.txt", 9, 7)}, false},
      {"another second of the minute",
       {Listed("C:\\D\\long file name.txt", 9, 8)},
       true},
      {"another size", {Listed("C:\\D\\long file name.txt", 10, 7)}, true},
      {"the last of two lines decides",
       {Listed("C:\\D\\long file name.txt", 9, 8),
        Listed("C:\\D\\long file name.txt", 9, 7)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LongTestTree tree;
    Load({Listed("C:\\D\\long file name.txt", 9, 7)}, &tree);
    for (const std::string& line : c.second_list) {
      EXPECT_TRUE(Match(line, &tree));
    }
    const Walked walked = Walk(tree.root);
    const std::string line = "C:\\D\\long file name.txt\r\n";
    EXPECT_EQ(walked.changed, c.changed ? line : "");
    EXPECT_EQ(walked.same, c.changed ? "" : line);
  }
}

// Two backslashes in a row make an empty directory name, which is a name:
// it is neither the placeholder that lines without a path wait in nor the
// directory above it.
TEST(LongFileTreeTest, AnEmptyDirectoryNameIsADirectoryOfItsOwn) {
  LongTestTree waiting;
  Load({Listed("x", 1)}, &waiting);
  EXPECT_FALSE(Match(Listed("\\x", 1), &waiting));
  EXPECT_TRUE(Match(Listed("x", 1), &waiting));

  LongTestTree tree;
  Load({Listed("\\x", 2), Listed("C:\\a\\\\x", 3), Listed("C:\\a\\x", 4)},
       &tree);
  const std::string sought[] = {Listed("\\x", 2), Listed("C:\\a\\\\x", 3),
                                Listed("C:\\a\\x", 4)};
  for (const std::string& line : sought) {
    EXPECT_TRUE(Match(line, &tree)) << line;
  }
  EXPECT_FALSE(Match(Listed("C:\\\\x", 2), &tree));
  const Walked walked = Walk(tree.root);
  EXPECT_EQ(walked.same, Lines({"\\x", "C:\\a\\x", "C:\\a\\\\x"}));
  EXPECT_EQ(walked.changed, "");
}

TEST(LongFileTreeTest, NamesLongerThan255AreKeptWhole) {
  const std::string first = std::string(255, 'n') + "1";
  const std::string second = std::string(255, 'n') + "2";
  LongTestTree tree;
  Load({Listed("C:\\" + first + "\\" + first, 1),
        Listed("C:\\" + second + "\\" + second, 2)},
       &tree);
  // Names that agree in their first 255 bytes stay apart.
  EXPECT_TRUE(Match(Listed("C:\\" + first + "\\" + first, 2), &tree));
  EXPECT_FALSE(Match(Listed("C:\\" + first + "\\" + second, 2), &tree));
  EXPECT_FALSE(
      Match(Listed("C:\\" + std::string(255, 'n') + "\\" + first, 1), &tree));
  const Walked walked = Walk(tree.root);
  EXPECT_EQ(walked.changed, Lines({"C:\\" + first + "\\" + first}));
  EXPECT_EQ(walked.missing, Lines({"C:\\" + second + "\\" + second}));
}

// A sibling chain long enough for its index and a directory deep enough
// for a lookup table, all of names that agree in their first 20 bytes:
// every file is found where it was loaded and nowhere else.
TEST(LongFileTreeTest, ChainIndexesAndLookupTablesServeListNames) {
  const std::string common = "a_common_head_of_20_";
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines.push_back(Listed(
        "C:\\" + common + std::to_string(i) + "\\" + common + "file", i));
  }
  for (int i = 0; i < 150000; ++i) {
    lines.push_back(Listed("C:\\big\\" + common + std::to_string(i * 7919), i));
  }
  std::mt19937 random(3);
  std::vector<std::string> loaded = lines;
  std::shuffle(loaded.begin(), loaded.end(), random);
  LongTestTree tree(12345);
  Load(loaded, &tree);
  std::shuffle(lines.begin(), lines.end(), random);
  for (const std::string& line : lines) {
    ASSERT_TRUE(Match(line, &tree)) << line;
  }
  const DirNode* chain = tree.root->first_child;
  ASSERT_NE(chain->chain_index, nullptr);
  EXPECT_TRUE(IndexHoldsWholeChain(chain->chain_index));
  DirNode* big = nullptr;
  ListName name;
  ViewName(reinterpret_cast<const unsigned char*>("big"), std::strlen("big"),
           &name);
  ASSERT_TRUE(FindSibling(name, tree.root->first_child, &big));
  EXPECT_TRUE(HasLookupTable(big->file_index));
  EXPECT_FALSE(Match(Listed("C:\\big\\" + common + "1", 1), &tree));
  EXPECT_FALSE(
      Match(Listed("C:\\" + common + "0\\" + common + "fil", 0), &tree));
  const Walked walked = Walk(tree.root);
  EXPECT_EQ(walked.missing, "");
  EXPECT_EQ(walked.changed, "");
  EXPECT_EQ(std::count(walked.same.begin(), walked.same.end(), '\n'),
            static_cast<long>(lines.size()));
}

// The memo's "not held" holds only while the tree makes or names nothing.
TEST(LongFileTreeTest, TheMemoForgetsWhatTheTreeDidNotHoldOnceItChanges) {
  LongTestTree tree;
  Load({Listed("C:\\a\\f", 1)}, &tree);
  EXPECT_FALSE(Match(Listed("C:\\b long name\\g", 1), &tree));
  Load({Listed("C:\\b long name\\g", 1)}, &tree);
  EXPECT_TRUE(Match(Listed("C:\\b long name\\g", 1), &tree));
  EXPECT_TRUE(Match(Listed("C:\\a\\f", 1), &tree));
}

}  // namespace
}  // namespace tarvinex
