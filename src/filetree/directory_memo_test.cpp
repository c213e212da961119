// The directory memo of AddListLine and MatchListLine is a cache: a tree
// loaded and matched with it must come out as one loaded and matched with a
// walk for every line. The walk for every line is had by clearing the memo
// before each call.

#include "filetree/directory_memo.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fileindex/file_index.h"
#include "filetree/file_tree.h"
#include "test_text.h"
#include "test_tree.h"

namespace tarvinex {
namespace {

// The first-format reading of `line`, which views it.
LineReading Read(const ListLine& line) {
  return ReadAs(kFirstFormat, LongBytes(line.chars, line.length),
                ListLine::kCapacity);
}

void CollectEntries(IndexLink root, const std::string& path,
                    std::map<std::string, int>* contents) {
  VisitIndexEntries(root, [&](const FileEntry* entry) {
    (*contents)[path + Str(entry->name)] = static_cast<int>(entry->status);
  });
}

// Every directory in chain order with its path, and every entry with its
// status: shape and marks both.
void Collect(const DirNode* node, const std::string& prefix,
             std::vector<std::string>* directories,
             std::map<std::string, int>* entries) {
  for (; node != nullptr; node = node->next_sibling) {
    std::string path = prefix + Str(node->name);
    directories->push_back(path);
    CollectEntries(node->file_index.root, path, entries);
    Collect(node->first_child, path, directories, entries);
  }
}

struct Outcome {
  std::vector<std::string> directories;
  std::map<std::string, int> entries;
  std::vector<bool> found;
};

Outcome Run(const std::vector<std::string>& first,
            const std::vector<std::string>& second, bool with_memo) {
  TestTree tree;
  Outcome outcome;
  for (const std::string& text : first) {
    if (!with_memo) tree.loading.memo.valid = false;
    AddListLine(Line(text), &tree);
  }
  for (const std::string& text : second) {
    if (!with_memo) tree.matching.memo.valid = false;
    outcome.found.push_back(MatchListLine(Line(text), tree));
  }
  Collect(tree.root, "", &outcome.directories, &outcome.entries);
  return outcome;
}

void ExpectSameOutcome(const std::vector<std::string>& first,
                       const std::vector<std::string>& second) {
  Outcome walked = Run(first, second, false);
  Outcome remembered = Run(first, second, true);
  EXPECT_EQ(remembered.directories, walked.directories);
  EXPECT_EQ(remembered.entries, walked.entries);
  EXPECT_EQ(remembered.found, walked.found);
}

// Paths that share a start, contain one another, are longer than 13 per
// component, or have no backslash at all, in runs and interleaved.
TEST(DirectoryMemoTest, TableOfLineOrdersGivesTheWalksOutcome) {
  struct Case {
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  const std::string kFields = " 12 09:05  17-03-1995";
  const Case kCases[] = {
      {{"C:\\A\\X.TXT" + kFields, "C:\\A\\Y.TXT" + kFields,
        "C:\\A\\B\\X.TXT" + kFields, "C:\\A\\Z.TXT" + kFields},
       {"C:\\A\\X.TXT" + kFields, "C:\\A\\B\\X.TXT" + kFields,
        "C:\\A\\Q.TXT" + kFields, "C:\\A\\Y.TXT 13 09:05  17-03-1995"}},
      // A line without a path before and after a path names the root.
      {{"LOOSE.TXT" + kFields, "C:\\X.TXT" + kFields, "LOOSE2.TXT" + kFields,
        "C:\\X2.TXT" + kFields},
       {"LOOSE.TXT" + kFields, "C:\\X.TXT" + kFields, "C:\\X.TXT" + kFields,
        "LOOSE2.TXT" + kFields}},
      // Components cut at 13 characters meet in one directory.
      {{"C:\\LONGDIRECTORYNAME1\\A" + kFields,
        "C:\\LONGDIRECTORYNAME2\\B" + kFields},
       {"C:\\LONGDIRECTORYNAME2\\A" + kFields,
        "C:\\LONGDIRECTORYNAME1\\B" + kFields}},
      // A path the matcher finds missing, then one it finds, then missing.
      {{"C:\\A\\X.TXT" + kFields},
       {"C:\\B\\X.TXT" + kFields, "C:\\B\\X.TXT" + kFields,
        "C:\\A\\X.TXT" + kFields, "C:\\A\\B\\X.TXT" + kFields,
        "C:\\A\\X.TXT" + kFields, "D:\\A\\X.TXT" + kFields}},
      // A directory without files of its own between lines of its child.
      {{"C:\\A\\B\\X.TXT" + kFields, "C:\\A\\B\\Y.TXT" + kFields},
       {"C:\\A\\X.TXT" + kFields, "C:\\A\\B\\X.TXT" + kFields,
        "C:\\A\\X.TXT" + kFields}},
      // Names with blanks and backslashes after the first blank.
      {{"C:\\A\\NAME WITH\\BLANK" + kFields, "C:\\A\\X.TXT" + kFields},
       {"C:\\A\\NAME WITH\\BLANK" + kFields, "C:\\A\\X.TXT" + kFields}},
      // Empty entry names.
      {{"C:\\A\\" + std::string(), "C:\\A\\X.TXT" + kFields, "C:\\A\\"},
       {"C:\\A\\", "C:\\A\\X.TXT" + kFields}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first.front());
    ExpectSameOutcome(c.first, c.second);
  }
}

// Random lines over few directories and names, so that runs, returns to an
// earlier directory, repeated files and absent paths all occur.
TEST(DirectoryMemoTest, RandomListsGiveTheWalksOutcome) {
  const char* kDirectories[] = {"",           "C:\\",          "C:\\A\\",
                                "C:\\A\\B\\", "C:\\A\\B\\C\\", "C:\\B\\",
                                "D:\\",       "D:\\A\\"};
  const char* kNames[] = {"X.TXT", "Y.TXT", "Z.TXT"};
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> lists[2];
    for (std::vector<std::string>& list : lists) {
      int count = 1 + static_cast<int>(random() % 40);
      int directory = 0;
      for (int i = 0; i < count; ++i) {
        // Mostly stay in the directory of the line before.
        if (random() % 3 == 0) directory = static_cast<int>(random() % 8);
        list.push_back(std::string(kDirectories[directory]) +
                       kNames[random() % 3] + " " +
                       std::to_string(random() % 3) + " 09:05  17-03-1995");
      }
    }
    SCOPED_TRACE(round);
    ExpectSameOutcome(lists[0], lists[1]);
  }
}

// Each tree keeps its own memo: lines loaded into two trees by turns.
TEST(DirectoryMemoTest, TwoTreesLoadedByTurnsStayApart) {
  TestTree first;
  TestTree second;
  AddListLine(Line("C:\\A\\X.TXT 1 09:05  17-03-1995"), &first);
  AddListLine(Line("C:\\A\\Y.TXT 1 09:05  17-03-1995"), &second);
  AddListLine(Line("C:\\A\\Z.TXT 1 09:05  17-03-1995"), &first);
  EXPECT_TRUE(MatchListLine(Line("C:\\A\\Z.TXT 1 09:05  17-03-1995"), first));
  EXPECT_FALSE(MatchListLine(Line("C:\\A\\Z.TXT 1 09:05  17-03-1995"), second));
  EXPECT_TRUE(MatchListLine(Line("C:\\A\\Y.TXT 1 09:05  17-03-1995"), second));
  EXPECT_FALSE(MatchListLine(Line("C:\\A\\Y.TXT 1 09:05  17-03-1995"), first));
}

// The memo alone: which lines it answers for, and with what.
TEST(DirectoryMemoTest, AnswersOnlyForTheSamePath) {
  DirNode directory{};
  struct Case {
    const char* line;
    uint64_t shape_changes;
    bool answers;
    const char* name;
  };
  const Case kCases[] = {
      {"C:\\DATA\\B.TXT 1", 7, true, "B.TXT 1"},
      {"C:\\DATA\\", 7, true, ""},
      {"C:\\DATA\\AVERYLONGNAME.TXT", 9, true, "AVERYLONGNAME"},
      {"C:\\DATA\\SUB\\B.TXT", 7, false, ""},  // a deeper path
      {"C:\\DAT\\B.TXT", 7, false, ""},        // another path
      {"C:\\DATA", 7, false, ""},              // shorter than the path
      {"D:\\DATA\\B.TXT", 7, false, ""},
      {"C:\\DATA\\NAME WITH\\X", 7, false, ""},  // a later backslash
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    DirectoryMemo memo;
    RememberDirectory(Read(Line("C:\\DATA\\A.TXT 5")), 7, &directory, &memo);
    DirNode* recalled = nullptr;
    const ListLine line = Line(c.line);
    const LineReading reading = Read(line);
    EXPECT_EQ(RecallDirectory(memo, reading, c.shape_changes, &recalled),
              c.answers);
    if (!c.answers) continue;
    EXPECT_EQ(recalled, &directory);
    EXPECT_EQ(Str(reading.name), c.name);
  }
  // "Not held" answers while the count of shape changes stays.
  DirectoryMemo memo;
  RememberDirectory(Read(Line("C:\\DATA\\A.TXT")), 7, nullptr, &memo);
  DirNode* recalled = &directory;
  EXPECT_TRUE(RecallDirectory(memo, Read(Line("C:\\DATA\\B")), 7, &recalled));
  EXPECT_EQ(recalled, nullptr);
  EXPECT_FALSE(RecallDirectory(memo, Read(Line("C:\\DATA\\B")), 8, &recalled));
  // A line without a path is not kept.
  RememberDirectory(Read(Line("A.TXT")), 7, &directory, &memo);
  EXPECT_FALSE(RecallDirectory(memo, Read(Line("A.TXT")), 7, &recalled));
}

// A path that the matcher found missing is sought again once the loader
// has made or named a directory: lines loaded and matched by turns.
TEST(DirectoryMemoTest, NotHeldLastsOnlyWhileTheTreeKeepsItsShape) {
  const std::string kFields = " 1 09:05  17-03-1995";
  struct Case {
    std::vector<std::string> before;  // loaded first
    std::string sought;               // matched before and after `after`
    std::string after;                // loaded in between
  };
  const Case kCases[] = {
      // The unnamed root gets its name: no directory is made.
      {{"LOOSE.TXT" + kFields}, "C:\\Y.TXT" + kFields, "C:\\Y.TXT" + kFields},
      // A new directory at the end of a chain.
      {{"C:\\A\\X.TXT" + kFields},
       "C:\\B\\X.TXT" + kFields,
       "C:\\B\\X.TXT" + kFields},
      // A fresh first child below a directory that had none.
      {{"C:\\A\\X.TXT" + kFields},
       "C:\\A\\B\\X.TXT" + kFields,
       "C:\\A\\B\\X.TXT" + kFields},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sought);
    TestTree tree;
    for (const std::string& text : c.before) AddListLine(Line(text), &tree);
    EXPECT_FALSE(MatchListLine(Line(c.sought), tree));
    AddListLine(Line(c.after), &tree);
    EXPECT_TRUE(MatchListLine(Line(c.sought), tree));
  }
}

}  // namespace
}  // namespace tarvinex
