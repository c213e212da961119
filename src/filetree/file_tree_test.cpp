#include "filetree/file_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binary_run.h"
#include "fileindex/file_index.h"
#include "platform/report_writer.h"
#include "test_text.h"
#include "test_tree.h"

namespace tarvinex {
namespace {

using tarvinex_test::ReadFileBytes;
using tarvinex_test::TempDir;
using Names = std::vector<std::string>;

// A stored name: the file name with the blanks that fill it to 13.
std::string Padded(const std::string& name) {
  return name + std::string(13 - name.size(), ' ');
}

// A list line for `name` in `dir`, with fields that the readings take in:
// the name blank-padded to 13, the size, then time and date.
std::string Listed(const std::string& dir, const std::string& name, int size,
                   const std::string& when = "09:05  17-03-1995") {
  return dir + Padded(name) + " " + std::to_string(size) + " " + when;
}

// Names of the chain that starts at `first`, in chain order.
Names Chain(const DirNode* first) {
  Names names;
  for (const DirNode* node = first; node != nullptr;
       node = node->next_sibling) {
    names.push_back(Str(node->name));
  }
  return names;
}

void CollectEntries(IndexLink root, std::vector<FileEntry*>* entries) {
  VisitIndexEntries(root,
                    [entries](FileEntry* entry) { entries->push_back(entry); });
}

// Stored names of `dir`'s index in index order; none without an index.
Names Files(const DirNode* dir) {
  std::vector<FileEntry*> entries;
  CollectEntries(dir->file_index.root, &entries);
  Names names;
  for (const FileEntry* entry : entries) names.push_back(Str(entry->name));
  return names;
}

// Every directory (keyed "dir " and its path) and every entry (keyed by path
// and stored name, valued by status) of the subtree, so that a comparison
// shows both shape and marks.
void CollectContents(const DirNode* node, const std::string& prefix,
                     std::map<std::string, int>* contents) {
  for (; node != nullptr; node = node->next_sibling) {
    std::string path = prefix + Str(node->name);
    (*contents)["dir " + path] = -1;
    std::vector<FileEntry*> entries;
    CollectEntries(node->file_index.root, &entries);
    for (const FileEntry* entry : entries) {
      (*contents)[path + Str(entry->name)] = static_cast<int>(entry->status);
    }
    CollectContents(node->first_child, path, contents);
  }
}

std::map<std::string, int> Contents(const TestTree& tree) {
  std::map<std::string, int> contents;
  CollectContents(tree.root, "", &contents);
  return contents;
}

TestTree Load(const Names& lines) {
  TestTree tree;
  for (const std::string& line : lines) AddListLine(Line(line), &tree);
  return tree;
}

// ---------------------------------------------------------------------------
// Loading the first list

TEST(AddListLineTest, BuildsChainsInFirstNamedOrder) {
  TestTree tree;
  AddListLine(Line("C:\\DATA\\A.TXT"), &tree);
  DirNode* root = tree.root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Chain(root), Names({"C:\\"}));
  EXPECT_EQ(root->file_index.root, nullptr);
  DirNode* data = root->first_child;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Chain(data), Names({"DATA\\"}));
  EXPECT_EQ(data->first_child, nullptr);
  EXPECT_EQ(Files(data), Names({"A.TXT"}));

  // Another file of a known directory creates no node.
  AddListLine(Line("C:\\DATA\\B.TXT"), &tree);
  EXPECT_EQ(tree.root, root);
  EXPECT_EQ(root->next_sibling, nullptr);
  EXPECT_EQ(root->first_child, data);
  EXPECT_EQ(data->next_sibling, nullptr);
  EXPECT_EQ(data->first_child, nullptr);
  EXPECT_EQ(Files(data), Names({"A.TXT", "B.TXT"}));

  // A new drive goes after the root; the root link stays.
  AddListLine(Line("D:\\E.TXT"), &tree);
  EXPECT_EQ(tree.root, root);
  EXPECT_EQ(Chain(root), Names({"C:\\", "D:\\"}));
  EXPECT_EQ(Files(root->next_sibling), Names({"E.TXT"}));

  // C:\ is found and OTHER\ joins the end of C:\'s own chain.
  AddListLine(Line("C:\\OTHER\\F.TXT"), &tree);
  EXPECT_EQ(Chain(root), Names({"C:\\", "D:\\"}));
  EXPECT_EQ(Chain(root->first_child), Names({"DATA\\", "OTHER\\"}));
  EXPECT_EQ(Files(data), Names({"A.TXT", "B.TXT"}));
  EXPECT_EQ(Files(data->next_sibling), Names({"F.TXT"}));

  // Names further along a chain are found too, and descended from.
  AddListLine(Line("D:\\G.TXT"), &tree);
  AddListLine(Line("C:\\OTHER\\SUB\\H.TXT"), &tree);
  EXPECT_EQ(Chain(root), Names({"C:\\", "D:\\"}));
  EXPECT_EQ(Files(root->next_sibling), Names({"E.TXT", "G.TXT"}));
  EXPECT_EQ(Chain(root->first_child), Names({"DATA\\", "OTHER\\"}));
  EXPECT_EQ(Chain(data->first_child), Names());
  EXPECT_EQ(Chain(data->next_sibling->first_child), Names({"SUB\\"}));
  EXPECT_EQ(Files(data->next_sibling->first_child), Names({"H.TXT"}));
}

// The tree in pre-order, chains in their order: each directory's path,
// then its entries.
void DescribeInOrder(const DirNode* node, const std::string& prefix,
                     Names* out) {
  for (; node != nullptr; node = node->next_sibling) {
    const std::string path = prefix + Str(node->name);
    out->push_back("dir " + path);
    for (const std::string& file : Files(node)) out->push_back(path + file);
    DescribeInOrder(node->first_child, path, out);
  }
}

// A path that shares its start with the latest one walked finds the
// directories of that start where the walk found them: the tree is the one
// that walks from the root at every line make, whatever the lines' order,
// for paths beside, above and below one another, without a path, and
// deeper than the walk is kept for.
TEST(AddListLineTest, PathsSharingTheLatestWalksStartMakeTheSameTree) {
  // Names that begin one another, so that paths part within a name.
  const char* const kNames[] = {"D", "DA", "DAB", "E"};
  std::mt19937_64 random(41);
  for (int round = 0; round < 20; ++round) {
    Names lines;
    std::vector<std::string> path = {"C:"};
    for (int i = 0; i < 2000; ++i) {
      const uint64_t pick = random();
      switch (pick % 6) {
        case 0:  // a child
          if (path.size() < 40) {
            path.push_back(kNames[pick / 8 % 4]);
          }
          break;
        case 1:  // the parent
          if (path.size() > 1) path.pop_back();
          break;
        case 2:  // a sibling
          if (path.size() > 1) path.back() = kNames[pick / 8 % 4];
          break;
        case 3:  // somewhere else
          path.resize(1 + pick / 8 % std::min<size_t>(path.size(), 5));
          break;
        default:
          break;
      }
      std::string directories;
      for (const std::string& name : path) directories += name + "\\";
      if (pick % 97 == 0) directories.clear();
      lines.push_back(Listed(directories, "F" + std::to_string(pick % 5), i));
    }
    TestTree remembered;
    TestTree walked;
    for (const std::string& line : lines) {
      AddListLine(Line(line), &remembered);
      walked.loading.memo.valid = false;
      AddListLine(Line(line), &walked);
    }
    Names remembered_tree;
    Names walked_tree;
    DescribeInOrder(remembered.root, "", &remembered_tree);
    DescribeInOrder(walked.root, "", &walked_tree);
    ASSERT_EQ(remembered_tree, walked_tree) << "round " << round;
  }
}

TEST(AddListLineTest, PassThroughDirectoryKeepsNilIndex) {
  TestTree tree = Load({"C:\\A\\B\\F.TXT"});
  ASSERT_NE(tree.root, nullptr);
  DirNode* a = tree.root->first_child;
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->first_child, nullptr);
  EXPECT_EQ(tree.root->file_index.root, nullptr);
  EXPECT_EQ(a->file_index.root, nullptr);
  EXPECT_EQ(Files(a->first_child), Names({"F.TXT"}));
}

TEST(AddListLineTest, LinesWithoutPathGoToTheRoot) {
  TestTree tree;
  AddListLine(Line("X0.TXT"), &tree);
  DirNode* root = tree.root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name.length, 0);
  EXPECT_EQ(root->next_sibling, nullptr);
  EXPECT_EQ(root->first_child, nullptr);
  EXPECT_EQ(Files(root), Names({"X0.TXT"}));

  // The first path names the unnamed root, which keeps its entry.
  AddListLine(Line("C:\\DATA\\A.TXT"), &tree);
  AddListLine(Line("C:\\X.TXT"), &tree);
  EXPECT_EQ(tree.root, root);
  EXPECT_EQ(Chain(root), Names({"C:\\"}));
  EXPECT_EQ(Chain(root->first_child), Names({"DATA\\"}));
  EXPECT_EQ(Files(root), Names({"X.TXT", "X0.TXT"}));

  // On a tree with several drives, the root's index still takes them.
  AddListLine(Line("D:\\Z.TXT"), &tree);
  AddListLine(Line("Y.TXT"), &tree);
  EXPECT_EQ(Files(root), Names({"X.TXT", "X0.TXT", "Y.TXT"}));
  EXPECT_EQ(Files(root->next_sibling), Names({"Z.TXT"}));
}

TEST(AddListLineTest, DirectoryNamesCompareExactlyOnTheirStoredCharacters) {
  struct Case {
    Names lines;
    Names children;  // C:\'s subdirectories
  } cases[] = {
      {{"C:\\DATA\\A", "C:\\Data\\B"}, {"DATA\\", "Data\\"}},
      {{"C:\\DATA\\A", "C:\\DATA \\B"}, {"DATA\\", "DATA \\"}},
      {{"C:\\DATA\\A", "C:\\DAT\\B"}, {"DATA\\", "DAT\\"}},
      // Stored to 13 characters, both are one directory without backslash.
      {{"C:\\LONGDIRECTORY1\\A", "C:\\LONGDIRECTORY2\\B"}, {"LONGDIRECTORY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[1]);
    TestTree tree = Load(c.lines);
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(Chain(tree.root), Names({"C:\\"}));
    EXPECT_EQ(Chain(tree.root->first_child), c.children);
  }
  TestTree tree = Load({"C:\\LONGDIRECTORY1\\A", "C:\\LONGDIRECTORY2\\B"});
  EXPECT_EQ(Files(tree.root->first_child), Names({"A", "B"}));
}

TEST(AddListLineTest, EmptyEntryNameMakesDirectoriesButStoresNothing) {
  TestTree tree = Load({"C:\\DATA\\"});
  ASSERT_NE(tree.root, nullptr);
  ASSERT_NE(tree.root->first_child, nullptr);
  EXPECT_EQ(Str(tree.root->first_child->name), "DATA\\");
  EXPECT_EQ(tree.root->file_index.root, nullptr);
  EXPECT_EQ(tree.root->first_child->file_index.root, nullptr);

  AddListLine(Line("C:\\DATA\\A.TXT"), &tree);
  AddListLine(Line("C:\\DATA\\"), &tree);
  EXPECT_EQ(Files(tree.root->first_child), Names({"A.TXT"}));

  // An empty line on an empty tree still makes the unnamed root.
  TestTree unnamed = Load({""});
  ASSERT_NE(unnamed.root, nullptr);
  EXPECT_EQ(unnamed.root->name.length, 0);
  EXPECT_EQ(unnamed.root->file_index.root, nullptr);
  AddListLine(Line("C:\\A.TXT"), &unnamed);
  EXPECT_EQ(Chain(unnamed.root), Names({"C:\\"}));
  EXPECT_EQ(Files(unnamed.root), Names({"A.TXT"}));
}

// Entries made apart from the tree, from later lines: a directory without
// entries takes their index as it is; one with entries gets each of them
// that it does not hold, and keeps its own entry of a name it holds.
TEST(AddDirectoryEntriesTest, KeepsTheEntriesOfEarlierLines) {
  TestTree tree = Load(
      {Listed("C:\\DATA\\", "B.TXT", 1), Listed("C:\\DATA\\", "D.TXT", 1)});
  FileIndex later;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
    const ListLine line = Line(Listed("C:\\DATA\\", name, 2));
    FileEntry entry;
    const LineReading reading = ReadAs(
        *tree.format, LongBytes(line.chars, line.length), ListLine::kCapacity);
    entry.name = reading.name;
    entry.size = reading.size;
    IndexInsert(&later, entry, tree.memory.arena);
  }
  const ListLine path = Line(Listed("C:\\DATA\\", "X.TXT", 0));
  const LineReading reading = ReadAs(
      *tree.format, LongBytes(path.chars, path.length), ListLine::kCapacity);
  DirNode* data = LoadListDirectory(reading, &tree, &tree.loading);
  ASSERT_EQ(data, tree.root->first_child);
  AddDirectoryEntries(data, later, &tree, &tree.loading);
  EXPECT_EQ(Files(data), Names({Padded("A.TXT"), Padded("B.TXT"),
                                Padded("C.TXT"), Padded("D.TXT")}));
  std::vector<FileEntry*> entries;
  CollectEntries(data->file_index.root, &entries);
  std::vector<int64_t> sizes;
  for (const FileEntry* entry : entries) sizes.push_back(entry->size);
  EXPECT_EQ(sizes, (std::vector<int64_t>{2, 1, 2, 1}));

  // A directory that the line makes, with no entries yet, takes the index.
  const ListLine fresh = Line(Listed("C:\\NEW\\", "X.TXT", 0));
  DirNode* made = LoadListDirectory(
      ReadAs(*tree.format, LongBytes(fresh.chars, fresh.length),
             ListLine::kCapacity),
      &tree, &tree.loading);
  EXPECT_EQ(Chain(tree.root->first_child), Names({"DATA\\", "NEW\\"}));
  AddDirectoryEntries(made, later, &tree, &tree.loading);
  EXPECT_EQ(made->file_index.root, later.root);
}

// ---------------------------------------------------------------------------
// Matching the second list

TestTree LoadFirstList() {
  return Load({
      Listed("C:\\DATA\\", "A.TXT", 100), Listed("C:\\DATA\\", "B.TXT", 200),
      Listed("C:\\TEMP\\", "T.TXT", 300), Listed("C:\\A\\B\\", "F.TXT", 400),
      Listed("D:\\", "E.TXT", 500),
      Listed("", "R.TXT", 600),  // into C:\, the root
  });
}

TEST(MatchListLineTest, FindsAndMarksOnlyTheFileOfTheSameDirectory) {
  constexpr int kSame = static_cast<int>(EntryStatus::kSame);
  constexpr int kChanged = static_cast<int>(EntryStatus::kChanged);
  struct Case {
    const char* what;
    std::string line;
    bool found;
    std::string marked;  // path and stored name of the marked entry, if any
    int status;
  } cases[] = {
      {"same", Listed("C:\\DATA\\", "A.TXT", 100), true,
       "C:\\DATA\\" + Padded("A.TXT"), kSame},
      {"other size", Listed("C:\\DATA\\", "A.TXT", 101), true,
       "C:\\DATA\\" + Padded("A.TXT"), kChanged},
      {"other time", Listed("C:\\DATA\\", "A.TXT", 100, "09:06  17-03-1995"),
       true, "C:\\DATA\\" + Padded("A.TXT"), kChanged},
      {"second directory of a chain", Listed("C:\\TEMP\\", "T.TXT", 300), true,
       "C:\\TEMP\\" + Padded("T.TXT"), kSame},
      {"second drive", Listed("D:\\", "E.TXT", 501), true,
       "D:\\" + Padded("E.TXT"), kChanged},
      {"two levels down", Listed("C:\\A\\B\\", "F.TXT", 400), true,
       "C:\\A\\B\\" + Padded("F.TXT"), kSame},
      {"no backslash", Listed("", "R.TXT", 600), true, "C:\\" + Padded("R.TXT"),
       kSame},
      {"name only in another directory", Listed("C:\\TEMP\\", "A.TXT", 100),
       false, "", 0},
      {"no backslash, name elsewhere", Listed("", "A.TXT", 100), false, "", 0},
      {"other drive", Listed("E:\\DATA\\", "A.TXT", 100), false, "", 0},
      {"deeper than the tree", Listed("C:\\DATA\\OLD\\", "A.TXT", 100), false,
       "", 0},
      {"directory with subdirectories only", Listed("C:\\A\\", "F.TXT", 400),
       false, "", 0},
      {"new file", Listed("C:\\DATA\\", "C.TXT", 100), false, "", 0},
      {"other padding", "C:\\DATA\\A.TXT 100 09:05  17-03-1995", false, "", 0},
      {"name in other case", Listed("C:\\DATA\\", "a.txt", 100), false, "", 0},
      {"directory in other case", Listed("C:\\Data\\", "A.TXT", 100), false, "",
       0},
      {"drive in other case", Listed("c:\\DATA\\", "A.TXT", 100), false, "", 0},
      {"ends with a backslash", "C:\\DATA\\", false, "", 0},
      {"empty line", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTree tree = LoadFirstList();
    std::map<std::string, int> expected = Contents(tree);
    if (!c.marked.empty()) {
      ASSERT_EQ(expected.count(c.marked), 1u);
      expected[c.marked] = c.status;
    }
    EXPECT_EQ(MatchListLine(Line(c.line), tree), c.found);
    EXPECT_EQ(Contents(tree), expected);
  }
}

TEST(MatchListLineTest, LastOfTwoLinesForOneFileGivesTheMark) {
  struct Case {
    int first_size;
    int second_size;
    EntryStatus status;
  } cases[] = {
      {100, 101, EntryStatus::kChanged},
      {101, 100, EntryStatus::kSame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_size);
    TestTree tree = LoadFirstList();
    EXPECT_TRUE(
        MatchListLine(Line(Listed("C:\\DATA\\", "A.TXT", c.first_size)), tree));
    EXPECT_TRUE(MatchListLine(
        Line(Listed("C:\\DATA\\", "A.TXT", c.second_size)), tree));
    EXPECT_EQ(Contents(tree)["C:\\DATA\\" + Padded("A.TXT")],
              static_cast<int>(c.status));
  }
}

TEST(MatchListLineTest, EmptyTreeFindsNothing) {
  TestTree tree;
  for (const std::string& line : {Listed("C:\\DATA\\", "A.TXT", 100),
                                  Listed("", "R.TXT", 1), std::string()}) {
    EXPECT_FALSE(MatchListLine(Line(line), tree)) << line;
  }
  EXPECT_EQ(tree.root, nullptr);
}

// The path past the 80th character decides the directory, as in the loader.
TEST(MatchListLineTest, IdenticalLineLongerThanEightyIsSame) {
  std::string dir = "C:\\LISTS\\";
  for (int i = 0; i < 7; ++i) dir += "DIRECTORY" + std::to_string(i) + "\\";
  ASSERT_GT(dir.size(), 80u);  // the last backslash lies past position 80
  const std::string stored = dir + Padded("LONG.TXT");
  std::string other_dir = dir;
  other_dir[other_dir.size() - 2] = 'X';  // differs past position 80 only

  constexpr int kSame = static_cast<int>(EntryStatus::kSame);
  constexpr int kChanged = static_cast<int>(EntryStatus::kChanged);
  struct Case {
    std::string line;
    bool found;
    int status;
  } cases[] = {
      {Listed(dir, "LONG.TXT", 100), true, kSame},
      {Listed(dir, "LONG.TXT", 101), true, kChanged},
      {Listed(other_dir, "LONG.TXT", 100), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestTree tree = Load({Listed(dir, "LONG.TXT", 100)});
    ASSERT_EQ(Contents(tree).count(stored), 1u);
    EXPECT_EQ(MatchListLine(Line(c.line), tree), c.found);
    EXPECT_EQ(Contents(tree)[stored], c.status);
  }
}

// ---------------------------------------------------------------------------
// The report walk

// The three entry reports as real files in a fresh folder.
class ReportFiles {
 public:
  struct Written {
    std::string missing;
    std::string same;
    std::string changed;
  };

  ReportFiles() {
    Create(missing_.get(), "missing.txt");
    Create(same_.get(), "same.txt");
    Create(changed_.get(), "changed.txt");
  }

  // Walks from `root` once, closes the reports and reads them back.
  Written Walk(const DirNode* root) {
    WriteTreeReport(root, kFirstFormat,
                    {missing_.get(), same_.get(), changed_.get()});
    missing_->Close();
    same_->Close();
    changed_->Close();
    return {ReadFileBytes(dir_.File("missing.txt")),
            ReadFileBytes(dir_.File("same.txt")),
            ReadFileBytes(dir_.File("changed.txt"))};
  }

 private:
  void Create(ReportWriter* file, const std::string& name) {
    file->Create(Line(dir_.File(name)), 2);
  }

  TempDir dir_;
  std::unique_ptr<ReportWriter> missing_ = std::make_unique<ReportWriter>();
  std::unique_ptr<ReportWriter> same_ = std::make_unique<ReportWriter>();
  std::unique_ptr<ReportWriter> changed_ = std::make_unique<ReportWriter>();
};

// Two whole comparisons in one process, one after the other, each with a
// tree of its own under another hash seed, give the same reports and the
// same found flags: nothing of the first stays behind to sway the second.
// The lists hold a long sibling chain and a directory deep enough for a
// lookup table.
TEST(WriteTreeReportTest, TwoComparisonsOneAfterTheOtherAgree) {
  std::vector<std::string> first;
  std::vector<std::string> second;
  char text[80];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(text, sizeof(text),
                  "C:\\WIDE\\W%05d\\F.TXT 1 09:05  17-03-1995", i * 7 % 3000);
    first.push_back(text);
    if (i % 5 != 0) second.push_back(text);
  }
  for (int i = 0; i < 40000; ++i) {
    std::snprintf(text, sizeof(text), "C:\\BIG\\N%07d.DAT %d 09:05  17-03-1995",
                  i * 7919 % 40000, i % 3);
    first.push_back(text);
    if (i % 4 != 0) second.push_back(text);
    if (i % 9 == 0) second.push_back(std::string(text) + "0");
  }
  struct Outcome {
    std::vector<bool> found;
    ReportFiles::Written written;
  };
  std::vector<Outcome> outcomes;
  for (uint64_t seed : {uint64_t{3}, uint64_t{0xFEEDFACE}}) {
    TestTree tree(seed);
    Outcome outcome;
    for (const std::string& line : first) AddListLine(Line(line), &tree);
    for (const std::string& line : second) {
      outcome.found.push_back(MatchListLine(Line(line), tree));
    }
    ReportFiles reports;
    outcome.written = reports.Walk(tree.root);
    outcomes.push_back(outcome);
  }
  EXPECT_EQ(outcomes[0].found, outcomes[1].found);
  EXPECT_EQ(outcomes[0].written.missing, outcomes[1].written.missing);
  EXPECT_EQ(outcomes[0].written.same, outcomes[1].written.same);
  EXPECT_EQ(outcomes[0].written.changed, outcomes[1].written.changed);
  EXPECT_FALSE(outcomes[0].written.same.empty());
  EXPECT_FALSE(outcomes[0].written.missing.empty());
}

TEST(WriteTreeReportTest, FiveDirectoriesInPreOrder) {
  // C:\'s own file comes third in the list but first in the reports.
  TestTree tree = Load({
      "C:\\DATA\\OLD\\O1.TXT",
      "C:\\DATA\\D2.TXT",
      "C:\\DATA\\D1.TXT",
      "C:\\C1.TXT",
      Listed("C:\\TEMP\\", "T1.TXT", 1),
      "D:\\X1.TXT",
  });
  ASSERT_TRUE(MatchListLine(Line("C:\\DATA\\D1.TXT"), tree));
  ASSERT_TRUE(MatchListLine(Line(Listed("C:\\TEMP\\", "T1.TXT", 2)), tree));

  ReportFiles reports;
  ReportFiles::Written written = reports.Walk(tree.root);
  EXPECT_EQ(written.missing,
            "C:\\C1.TXT\r\n"
            "C:\\DATA\\D2.TXT\r\n"
            "C:\\DATA\\OLD\\O1.TXT\r\n"
            "D:\\X1.TXT\r\n");
  EXPECT_EQ(written.same, "C:\\DATA\\D1.TXT\r\n");
  EXPECT_EQ(written.changed, "C:\\TEMP\\" + Padded("T1.TXT") + "\r\n");
}

TEST(WriteTreeReportTest, VisitsDirectoriesInChainOrder) {
  struct Case {
    const char* what;
    Names lines;
    std::string missing;
  } cases[] = {
      {"first-named order, not name order",
       {"D:\\B\\F", "D:\\A\\F", "C:\\F"},
       "D:\\B\\F\r\nD:\\A\\F\r\nC:\\F\r\n"},
      {"own files, then subdirectories, then siblings",
       {"C:\\A\\B\\F", "C:\\C\\G", "C:\\A\\H"},
       "C:\\A\\H\r\nC:\\A\\B\\F\r\nC:\\C\\G\r\n"},
      {"directories with subdirectories only",
       {"C:\\A\\B\\F", "C:\\A\\C\\G"},
       "C:\\A\\B\\F\r\nC:\\A\\C\\G\r\n"},
      {"unnamed root", {"X.TXT", "Y.TXT"}, "X.TXT\r\nY.TXT\r\n"},
      {"directories without entries", {"C:\\DATA\\", ""}, ""},
      {"empty tree", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTree tree = Load(c.lines);
    ReportFiles reports;
    ReportFiles::Written written = reports.Walk(tree.root);
    EXPECT_EQ(written.missing, c.missing);
    EXPECT_EQ(written.same, "");
    EXPECT_EQ(written.changed, "");
  }
}

TEST(WriteTreeReportTest, PathsCutToEightyCharacters) {
  std::string dir = "C:\\LISTS\\";
  for (int i = 0; i < 6; ++i) dir += "DIRECTORY" + std::to_string(i) + "\\";
  const std::string deep = dir + "DIRECTORY6\\";
  const std::string deeper = deep + "DIRECTORY7\\";
  ASSERT_LT(dir.size(), 80u);
  ASSERT_GT(deep.size(), 80u);
  TestTree tree = Load({dir + "A.TXT", deep + "B.TXT", deeper + "C.TXT"});

  ReportFiles reports;
  EXPECT_EQ(reports.Walk(tree.root).missing,
            dir + "A.TXT\r\n" + deep.substr(0, 80) + "B.TXT\r\n" +
                deeper.substr(0, 80) + "C.TXT\r\n");
}

TEST(WriteTreeReportTest, LongSiblingChainDoesNotExhaustTheStack) {
  constexpr int kCount = 300000;
  TestTree tree;
  NewDirNode(&tree, &tree.root);
  tree.root->name = Name("C:\\");
  tree.root->named = true;
  std::string expected;
  DirNode** link = &tree.root->first_child;
  for (int i = 0; i < kCount; ++i) {
    NewDirNode(&tree, link);
    char name[16];
    std::snprintf(name, sizeof(name), "D%06d\\", i);
    (*link)->name = Name(name);
    (*link)->named = true;
    if (i % 1000 == 0 || i == kCount - 1) {
      FileEntry entry;
      entry.name = Name("F");
      IndexInsert(&(*link)->file_index, entry, tree.arena.get());
      expected += std::string("C:\\") + name + "F\r\n";
    }
    link = &(*link)->next_sibling;
  }

  ReportFiles reports;
  EXPECT_EQ(reports.Walk(tree.root).missing, expected);
}

TEST(WriteTreeReportTest, DeepestNestingALineCanHold) {
  // 254 directories named by a backslash each, then the file.
  const std::string line = std::string(254, '\\') + "F";
  TestTree tree = Load({line});
  ASSERT_TRUE(MatchListLine(Line(line), tree));

  ReportFiles reports;
  EXPECT_EQ(reports.Walk(tree.root).same, std::string(80, '\\') + "F\r\n");
}

}  // namespace
}  // namespace tarvinex
