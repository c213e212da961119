// Whole runs of the built binary on small pairs of lists, comparing the four
// reports byte for byte.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "binary_run.h"

namespace tarvinex_test {
namespace {

// Compares `old_list` with `new_list` in a fresh directory.
Reports Compare(const std::string& old_list, const std::string& new_list) {
  // The directory is removed when this function returns, so the reports must already be held as
  // strings by then. Each call starts from an empty directory, and two calls in one test can't see
  // each other's files.
  TempDir dir;
  dir.Write("old.lst", old_list);
  dir.Write("new.lst", new_list);
  Reports reports = CompareListsIn(dir);
  // Each of the four reports has a file name, so nothing of them belongs on standard output.
  // Run-time error messages go there too, so this check also catches a run that broke off.
  EXPECT_EQ(reports.standard_output, "");
  return reports;
}

// A list line in the usual layout: the name padded to 13, the size, the
// time and the date.
std::string Line(const std::string& path, long long size,
                 const std::string& time = "09:05",
                 const std::string& date = "17-03-1995") {
  size_t slash = path.rfind('\\');
  std::string name = path.substr(slash + 1);
  // A name shorter than 13 characters is filled up and a longer one is left whole. "A.TXT" gets 8
  // blanks here and one more before the size, so the size starts in column 15 of the name field.
  std::string padded =
      name.size() < 13 ? name + std::string(13 - name.size(), ' ') : name;
  return path.substr(0, slash + 1) + padded + " " + std::to_string(size) + " " +
         time + "  " + date + "\r\n";
}

// A report line: the directory, then the name as stored (13 characters).
std::string Entry(const std::string& directory, const std::string& name) {
  // Adding 13 blanks before cutting to 13 handles short and long names alike: "REPORT.TXT" ends
  // with 3 blanks, and a 15-character name would lose its last 2.
  std::string stored = (name + std::string(13, ' ')).substr(0, 13);
  return directory + stored + "\r\n";
}

TEST(CompareTest, OneFileOnItsRoadToTheChangedReport) {
  // The size follows the 13-character name field directly here, while Line() puts one more blank
  // between them; both layouts must be read. Only the size differs, 2048 against 2050.
  Reports reports =
      Compare("C:\\DATA\\REPORT.TXT   2048 09:05  17-03-1995\r\n",
              "C:\\DATA\\REPORT.TXT   2050 09:05  17-03-1995\r\n");
  EXPECT_EQ(reports.exit_code, 0);
  EXPECT_EQ(reports.changed, "C:\\DATA\\REPORT.TXT   \r\n");
  EXPECT_EQ(reports.new_report, "");
  EXPECT_EQ(reports.missing, "");
  EXPECT_EQ(reports.same, "");
}

// A is unchanged, B differs in size (20 and 21), C is absent from the second list, D differs only
// in its time, and E is absent from the first. The second list names B before A, so a match can't
// depend on the two lists having the same order.
TEST(CompareTest, APairThatFillsAllFourReports) {
  std::string old_list = "; old state\r\n" + Line("C:\\DATA\\A.TXT", 10) +
                         Line("C:\\DATA\\B.TXT", 20) +
                         Line("C:\\DATA\\C.TXT", 30) +
                         Line("C:\\DATA\\D.TXT", 40, "10:00");
  std::string new_list = "; new state\r\n" + Line("C:\\DATA\\E.TXT", 50) +
                         Line("C:\\DATA\\B.TXT", 21) +
                         Line("C:\\DATA\\A.TXT", 10) +
                         Line("C:\\DATA\\D.TXT", 40, "10:01");
  Reports reports = Compare(old_list, new_list);
  EXPECT_EQ(reports.exit_code, 0);
  // The new report repeats the whole line of the second list, while the other three give only the
  // directory and the stored name. That is why the expected text comes from Line() here and from
  // Entry() below.
  EXPECT_EQ(reports.new_report, Line("C:\\DATA\\E.TXT", 50));
  EXPECT_EQ(reports.missing, Entry("C:\\DATA\\", "C.TXT"));
  EXPECT_EQ(reports.same, Entry("C:\\DATA\\", "A.TXT"));
  EXPECT_EQ(reports.changed,
            Entry("C:\\DATA\\", "B.TXT") + Entry("C:\\DATA\\", "D.TXT"));
}

// The empty second list makes every file missing, so one report shows the full order. A
// directory's own files come before its subdirectories: DATA\OLD is printed ahead of TEMP although
// TEMP stands earlier in the list. Z.TXT is listed before A.TXT but printed after it.
TEST(CompareTest, DirectoriesComeInTreeOrderAndNamesAscending) {
  std::string old_list =
      Line("C:\\Z.TXT", 1) + Line("C:\\DATA\\B.TXT", 2) +
      Line("C:\\TEMP\\T.TXT", 3) + Line("C:\\DATA\\OLD\\O.TXT", 4) +
      Line("D:\\D.TXT", 5) + Line("C:\\DATA\\A.TXT", 6) + Line("C:\\A.TXT", 7);
  Reports reports = Compare(old_list, "");
  EXPECT_EQ(reports.missing,
            Entry("C:\\", "A.TXT") + Entry("C:\\", "Z.TXT") +
                Entry("C:\\DATA\\", "A.TXT") + Entry("C:\\DATA\\", "B.TXT") +
                Entry("C:\\DATA\\OLD\\", "O.TXT") +
                Entry("C:\\TEMP\\", "T.TXT") + Entry("D:\\", "D.TXT"));
  EXPECT_EQ(reports.new_report, "");
}

TEST(CompareTest, DirectoriesWithOnlySubdirectoriesAndTwoDrives) {
  // F.TXT has the same name, size and time throughout, so only its directory can tell the entries
  // apart. C:\A\B exists in the first list merely as a parent and holds no file, which makes F.TXT
  // new there; drive E: doesn't occur in the first list at all.
  std::string old_list = Line("C:\\A\\B\\C\\F.TXT", 1) +
                         Line("D:\\A\\B\\C\\F.TXT", 1) +
                         Line("C:\\A\\X\\G.TXT", 2);
  std::string new_list = Line("D:\\A\\B\\C\\F.TXT", 1) +
                         Line("C:\\A\\B\\F.TXT", 1) +  // only a parent there
                         Line("E:\\A\\B\\C\\F.TXT", 1) +
                         Line("C:\\A\\X\\G.TXT", 3);
  Reports reports = Compare(old_list, new_list);
  EXPECT_EQ(reports.new_report,
            Line("C:\\A\\B\\F.TXT", 1) + Line("E:\\A\\B\\C\\F.TXT", 1));
  EXPECT_EQ(reports.missing, Entry("C:\\A\\B\\C\\", "F.TXT"));
  EXPECT_EQ(reports.same, Entry("D:\\A\\B\\C\\", "F.TXT"));
  EXPECT_EQ(reports.changed, Entry("C:\\A\\X\\", "G.TXT"));
}

TEST(CompareTest, AFirstListOfCommentsOnlySendsEverythingToNew) {
  std::string new_list = "; comment\r\n" + Line("C:\\A.TXT", 1) +
                         "\r\n; another\r\n" + Line("C:\\B\\B.TXT", 2);
  Reports reports = Compare("; only\r\n;comments\r\n", new_list);
  EXPECT_EQ(reports.exit_code, 0);
  // New lines keep the order of the second list, and its comment lines and blank line are left
  // out.
  EXPECT_EQ(reports.new_report, Line("C:\\A.TXT", 1) + Line("C:\\B\\B.TXT", 2));
  EXPECT_EQ(reports.missing + reports.same + reports.changed, "");
}

TEST(CompareTest, AnIdenticalLineLongerThan80CharactersIsTheSame) {
  std::string directory = "C:\\";
  // The lengths are 3 for "C:\", 70 for LEVEL0 to LEVEL9, 8 for LEVEL10 and 7 for DEEPER, 88 in
  // all. The first 80 characters end just before the backslash after LEVEL10, so the report shows
  // the file name right behind "LEVEL10".
  for (int i = 0; i < 11; ++i) directory += "LEVEL" + std::to_string(i) + "\\";
  directory += "DEEPER\\";  // the last backslash stands past position 80
  std::string line = Line(directory + "FILE.TXT", 1234);
  ASSERT_GT(directory.size(), 80u);
  Reports reports = Compare(line, line);
  EXPECT_EQ(reports.new_report, "");
  EXPECT_EQ(reports.missing, "");
  EXPECT_EQ(reports.same, Entry(directory.substr(0, 80), "FILE.TXT"));
}

TEST(CompareTest, PathsLongerThan80CharactersAreCutInTheReports) {
  std::string directory = "C:\\";
  // This makes 3 + 50 + 36 = 89 characters, and SUB brings the deeper path to 93. Both are cut
  // after the "DIR" of DIR14, so two different directories look the same in the reports.
  for (int i = 0; i < 16; ++i) directory += "DIR" + std::to_string(i) + "\\";
  std::string deeper = directory + "SUB\\";
  Reports reports =
      Compare(Line(directory + "A.TXT", 1) + Line(deeper + "B.TXT", 2),
              Line(deeper + "B.TXT", 3));
  ASSERT_GT(directory.size(), 80u);
  EXPECT_EQ(reports.missing, Entry(directory.substr(0, 80), "A.TXT"));
  EXPECT_EQ(reports.changed, Entry(deeper.substr(0, 80), "B.TXT"));
}

TEST(CompareTest, TheSameFileTwiceInEitherList) {
  // The first of two in the first list is kept; the last of two in the
  // second list decides the mark, and both count as found.
  Reports first = Compare(Line("C:\\A.TXT", 1) + Line("C:\\A.TXT", 2),
                          Line("C:\\A.TXT", 1));
  // The size 1 of the first line decides; had the second line replaced it, the file would be in
  // the changed report. The dropped duplicate must not turn up as missing either.
  EXPECT_EQ(first.same, Entry("C:\\", "A.TXT"));
  EXPECT_EQ(first.changed + first.missing + first.new_report, "");

  Reports second = Compare(Line("C:\\A.TXT", 1),
                           Line("C:\\A.TXT", 1) + Line("C:\\A.TXT", 9));
  EXPECT_EQ(second.changed, Entry("C:\\", "A.TXT"));
  EXPECT_EQ(second.same + second.missing + second.new_report, "");

  // With the two lines swapped, the last one matches again and lifts the mark that the size 9 had
  // set. Together with the case above, this rules out a mark that sticks once a file has been seen
  // as changed.
  Reports reverse = Compare(Line("C:\\A.TXT", 1),
                            Line("C:\\A.TXT", 9) + Line("C:\\A.TXT", 1));
  EXPECT_EQ(reverse.same, Entry("C:\\", "A.TXT"));
}

TEST(CompareTest, NamesThatDifferInCaseOrPaddingAreDifferentFiles) {
  // The second B.TXT line has four blanks before the size instead of two, so its 13 characters are
  // "B.TXT    2 09" and not "B.TXT  2 09:0". The names therefore differ although the file, size
  // and time look equal to a reader.
  std::string old_list =
      Line("C:\\DATA\\A.TXT", 1) + "C:\\DATA\\B.TXT  2 09:05  17-03-1995\r\n";
  std::string new_list = Line("C:\\data\\A.TXT", 1) +
                         Line("C:\\DATA\\a.txt", 1) +
                         "C:\\DATA\\B.TXT    2 09:05  17-03-1995\r\n";
  Reports reports = Compare(old_list, new_list);
  // None of the three lines finds a partner, so the new report equals the second list byte for
  // byte.
  EXPECT_EQ(reports.new_report, new_list);
  // "B.TXT  2" was stored with the size's digit in its 13 characters.
  EXPECT_EQ(reports.missing,
            Entry("C:\\DATA\\", "A.TXT") + "C:\\DATA\\B.TXT  2 09:0\r\n");
}

TEST(CompareTest, LineShapesAtTheEdges) {
  std::string long_line = Line("C:\\NEW.TXT", 1);
  // The dots go in before the CR LF, which takes the line from 36 to 336 characters without its
  // line end.
  long_line.insert(long_line.size() - 2, std::string(300, '.'));
  std::string new_list =
      long_line + Line("C:\\A.TXT", 1, "09:06") +
      "C:\\LAST.TXT      5 09:05  17-03-1995";  // no line end
  Reports reports = Compare(Line("C:\\A.TXT", 1), new_list);
  // The long line is cut to 255 characters and gets its own CR LF, and the rest of it must not
  // appear as a further line. The last line gains the line end it lacks in the list.
  EXPECT_EQ(reports.new_report,
            long_line.substr(0, 255) + "\r\n" +
                "C:\\LAST.TXT      5 09:05  17-03-1995\r\n");
  EXPECT_EQ(reports.changed, Entry("C:\\", "A.TXT"));
}

TEST(CompareTest, TheExampleLists) {
  std::ifstream old_in(std::string(TARVINEX_SOURCE_DIR) + "/examples/old.lst",
                       std::ios::binary);
  std::ifstream new_in(std::string(TARVINEX_SOURCE_DIR) + "/examples/new.lst",
                       std::ios::binary);
  std::stringstream old_list, new_list;
  old_list << old_in.rdbuf();
  new_list << new_in.rdbuf();
  Reports reports = Compare(old_list.str(), new_list.str());
  EXPECT_EQ(reports.exit_code, 0);
  std::string added;
  // The expected text is picked from the second list itself, so it follows that list's order and
  // spacing. Splitting at "\n" leaves the "\r" on each line, and adding "\n" back restores the
  // original bytes.
  std::istringstream lines(new_list.str());
  std::string line;
  while (std::getline(lines, line, '\n')) {
    for (const char* name : {"BUDGET95.XLS", "LANDLORD.TXT", "DOOM.EXE"}) {
      if (line.find(name) != std::string::npos) added += line + "\n";
    }
  }
  EXPECT_EQ(reports.new_report, added);
  EXPECT_EQ(reports.missing, Entry("C:\\TEMP\\", "~WRL0001.TMP"));
  // C:\DOS comes before C:\DATA, so sibling directories aren't sorted by name; only the names
  // inside a directory are.
  EXPECT_EQ(reports.same,
            Entry("C:\\", "COMMAND.COM") + Entry("C:\\", "CONFIG.SYS") +
                Entry("C:\\DOS\\", "EDIT.COM") + Entry("C:\\DOS\\", "MEM.EXE") +
                Entry("C:\\DOS\\", "QBASIC.EXE") +
                Entry("C:\\DATA\\", "BUDGET.XLS") +
                Entry("C:\\DATA\\LETTERS\\", "BANK.TXT") +
                Entry("D:\\GAMES\\", "TETRIS.EXE"));
  EXPECT_EQ(reports.changed, Entry("C:\\", "AUTOEXEC.BAT") +
                                 Entry("C:\\DATA\\", "REPORT.TXT") +
                                 Entry("C:\\DATA\\LETTERS\\", "MEMO.TXT"));
}

// Paths of a report: the line before its first blank for the new report,
// the line without its trailing blanks for the others.
std::set<std::string> PathsOf(const std::string& report, bool whole_lines) {
  std::set<std::string> paths;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line, '\n')) {
    // The CR has to go first, or it would be the last non-blank character and the padding before
    // it would stay.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (whole_lines) {
      // Without a blank, find() gives npos and substr() keeps the whole line.
      line = line.substr(0, line.find(' '));
    } else {
      // For a line of blanks only, npos + 1 wraps to 0 and the line becomes empty.
      line.erase(line.find_last_not_of(' ') + 1);
    }
    paths.insert(line);
  }
  return paths;
}

TEST(CompareTest, TwoReleasesOfARealSourceTreeMatchTheirVerdict) {
  std::string data =
      std::string(TARVINEX_SOURCE_DIR) + "/../shared/testdata/git-v2.30-v2.45/";
  std::string old_list = ReadFileBytes(data + "list1.txt");
  std::string new_list = ReadFileBytes(data + "list2.txt");
  std::string verdict = ReadFileBytes(data + "git_verdict.tsv");
  // ReadFileBytes() gives "<missing>" for a file that isn't there. The test is then skipped before
  // any run, since the data lies outside this checkout.
  if (old_list == "<missing>" || verdict == "<missing>") {
    GTEST_SKIP() << "no real pair of lists: this test reads list1.txt, "
                    "list2.txt and git_verdict.tsv from "
                 << data
                 << " (shared/testdata/git-v2.30-v2.45 in the folder that "
                    "holds this checkout)";
  }
  Reports reports = Compare(old_list, new_list);
  ASSERT_EQ(reports.exit_code, 0);
  // Only the new report has whole list lines, so only it is cut at the first blank.
  std::map<std::string, std::set<std::string>> by_status = {
      {"new", PathsOf(reports.new_report, true)},
      {"missing", PathsOf(reports.missing, false)},
      {"same", PathsOf(reports.same, false)},
      {"changed", PathsOf(reports.changed, false)},
  };
  std::istringstream lines(verdict);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string status = line.substr(0, tab);
    std::string path = line.substr(tab + 1);
    // An unknown status would match none of the four keys and show up below as a misleading set of
    // failures, so the test stops here.
    ASSERT_TRUE(by_status.count(status)) << line;
    for (const auto& [report, paths] : by_status) {
      // The path must be in the report of its own status and in none of the other three. The sets
      // hold each path once, so the count is 0 or 1.
      EXPECT_EQ(paths.count(path), report == status ? 1u : 0u)
          << path << " expected in " << status << ", checked in " << report;
    }
    ++checked;
  }
  // Guards against a verdict file that is empty or cut short, with which the loop would pass
  // without checking much.
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace tarvinex_test
