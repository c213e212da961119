// A first list whose whole load the free-memory figure covers is loaded by
// directory runs: each piece's reader makes the indexes of its directories
// and the main thread takes them up in list order. Its reports are those
// that the line-by-line load gives, which a figure below the bound leaves
// the run on: the first entry of a name kept wherever its directory comes
// back, at every thread count. A figure below the bound must leave the run
// on the line-by-line load with its out-of-memory stop: loaded by runs, the
// lines would pass no check and the run would end with run-time error 203.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "binary_run.h"

namespace tarvinex_test {
namespace {

const char* const kReportNames[4] = {"n", "m", "s", "c"};

// How a list of one format writes its lines.
struct ListStyle {
  const char* name;
  const char* header;
  const char* root;
  char separator;
  const char* time;
  const char* line_end;
  size_t name_width;  // a shorter name is padded with spaces to it
};

const ListStyle kStyles[] = {
    {"first", "", "C:\\", '\\', "00:00", "\r\n", 13},
    {"v3",
     ";tarvinex v3 listing of /home/user/demo at 2026-12-22 10:53:47 UTC\n",
     "./", '/', "00:00:00", "\n", 0},
};

// What a run leaves (ListRun) and the number of events it traced.
struct Outcome : ListRun {
  size_t traced = 0;
};

// Runs the test build on old.lst and new.lst in `dir` on `threads`
// threads, from the memory figure `figure` (0: the system's).
Outcome CompareIn(const TempDir& dir, int threads, int64_t figure) {
  const std::string trace = dir.File("trace");
  std::remove(trace.c_str());
  RunOptions options;
  options.time_limit_seconds = 120;
  options.before_exec = [threads, figure, trace] {
    setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
    setenv("TARVINEX_FAULT_TRACE", trace.c_str(), 1);
    if (figure > 0) {
      setenv("TARVINEX_MEMORY_FIGURE", std::to_string(figure).c_str(), 1);
    }
  };
  Outcome outcome;
  static_cast<ListRun&>(outcome) =
      RunOnListsIn(TARVINEX_FAULTY_BINARY, dir, options);
  for (char c : ReadFileBytes(trace)) outcome.traced += c == '\n';
  return outcome;
}

// Builds a first list in `style` and a second list that names each of its
// files once, with the size of the file's first line in the first list.
class ListBuilder {
 public:
  explicit ListBuilder(const ListStyle& style) : style_(style) {
    first_ = style.header;
    second_ = style.header;
  }

  // A line of the first list: the file `path` (directories joined by '|',
  // written with the style's separator) of `size` bytes.
  void Add(const std::string& path, int size) {
    first_ += Line(path, size);
    if (seen_.insert(path).second) second_ += Line(path, size);
  }

  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  size_t files() const { return seen_.size(); }

 private:
  std::string Line(const std::string& path, int size) const {
    std::string line = style_.root;
    for (char c : path) line += c == '|' ? style_.separator : c;
    const size_t name = path.size() - path.rfind('|') - 1;
    if (name < style_.name_width) line.append(style_.name_width - name, ' ');
    line += " " + std::to_string(size) + " " + style_.time + "  01-01-2000";
    return line + style_.line_end;
  }

  const ListStyle& style_;
  std::string first_;
  std::string second_;
  std::set<std::string> seen_;
};

// A list of some 2.7 MB, cut into three pieces of 1 MiB: TOP comes back
// after each of its subdirectories, in every piece, with DUP.TXT in each of
// its runs at another size; each subdirectory names A.TXT twice in its run;
// BIG's one run of 40,000 files spans a piece boundary and names its first
// file again at its end; TOP's first file comes back in the last piece.
ListBuilder MakeLists(const ListStyle& style) {
  ListBuilder lists(style);
  constexpr int kTopRuns = 8000;
  for (int k = 0; k < kTopRuns; ++k) {
    lists.Add("TOP|T" + std::to_string(k) + ".TXT", 1);
    lists.Add("TOP|DUP.TXT", k + 1);
    const std::string sub = "TOP|S" + std::to_string(k) + "|";
    lists.Add(sub + "A.TXT", 1);
    lists.Add(sub + "B.TXT", 1);
    lists.Add(sub + "A.TXT", 9);
  }
  constexpr int kBigFiles = 40000;
  for (int i = 0; i < kBigFiles; ++i) {
    lists.Add("BIG|B" + std::to_string(i) + ".TXT", 1);
  }
  lists.Add("BIG|B0.TXT", 7);
  lists.Add("TOP|T0.TXT", 5);
  lists.Add("TOP|LAST.TXT", 1);
  return lists;
}

// Above the bound's first test (twice the list and a margin), far below
// the bound itself, and above all that the line-by-line load takes.
constexpr int64_t kBelowTheBound = int64_t{32} << 20;

class RunsLoadTest : public ::testing::TestWithParam<ListStyle> {};

TEST_P(RunsLoadTest, DirectoriesThatComeBackKeepTheFirstEntryOfEachName) {
  const ListStyle& style = GetParam();
  const ListBuilder lists = MakeLists(style);
  ASSERT_GT(lists.first().size(), size_t{5} << 19);
  TempDir dir;
  dir.Write("old.lst", lists.first());
  dir.Write("new.lst", lists.second());
  const Outcome by_line = CompareIn(dir, 1, kBelowTheBound);
  ASSERT_EQ(by_line.exit_code, 0) << by_line.console;
  EXPECT_EQ(by_line.console, "1st file: old.lst\r\n2nd file: new.lst\r\n");
  // Every file's first size kept: all the same, none changed.
  EXPECT_EQ(by_line.reports[0].size(), 0u);
  EXPECT_EQ(by_line.reports[1].size(), 0u);
  EXPECT_EQ(by_line.reports[3].size(), 0u);
  size_t same_lines = 0;
  for (char c : by_line.reports[2]) same_lines += c == '\n';
  EXPECT_EQ(same_lines, lists.files());
  Outcome first_by_runs;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const Outcome by_runs = CompareIn(dir, threads, 0);
    EXPECT_EQ(by_runs.exit_code, by_line.exit_code);
    EXPECT_EQ(by_runs.console, by_line.console);
    EXPECT_EQ(by_runs.standard_output, by_line.standard_output);
    for (int i = 0; i < 4; ++i) {
      // Compared whole, but not printed: a report holds some 80,000 lines.
      EXPECT_TRUE(by_runs.reports[i] == by_line.reports[i]) << kReportNames[i];
    }
    // The same file operations, and the allocations of the indexes that
    // runs made apart and then inserted into another's: more events, so
    // the load by runs was taken; the same at every thread count.
    EXPECT_GT(by_runs.traced, by_line.traced);
    if (threads == 1) first_by_runs = by_runs;
    EXPECT_EQ(by_runs.traced, first_by_runs.traced);
  }
}

// Directories 48 deep, none shared between lines: some 2.6 KB of nodes a
// line of some 130 bytes, far more than the figure, which still passes the
// bound's first test for this list of 2.5 MB.
TEST_P(RunsLoadTest, AFigureBelowTheBoundStopsLineByLine) {
  const ListStyle& style = GetParam();
  ListBuilder lists(style);
  constexpr int kLines = 20000;
  for (int i = 0; i < kLines; ++i) {
    std::string path = "L" + std::to_string(i);
    for (int level = 0; level < 47; ++level) path += "|D";
    lists.Add(path + "|F.TXT", 1);
  }
  ASSERT_GT(lists.first().size(), size_t{2} << 20);
  ASSERT_LT(2 * lists.first().size() + (size_t{16} << 20),
            static_cast<size_t>(kBelowTheBound) - (size_t{1} << 20));
  TempDir dir;
  dir.Write("old.lst", lists.first());
  dir.Write("new.lst", lists.second());
  const std::string stop = "ABORTING IN FILETREE ! ! ! Out of memory\r\n";
  std::string first_console;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const Outcome outcome = CompareIn(dir, threads, kBelowTheBound);
    ASSERT_EQ(outcome.exit_code, 1) << outcome.console;
    const size_t at = outcome.console.find(stop);
    ASSERT_NE(at, std::string::npos) << outcome.console;
    // The figure's line, then the line of the list that the stop fell on.
    const size_t line_start =
        outcome.console.find("\r\n", at + stop.size()) + 2;
    const std::string line = outcome.console.substr(line_start);
    ASSERT_GT(line.size(), 2u);
    EXPECT_NE(lists.first().find(line.substr(0, line.size() - 2)),
              std::string::npos)
        << line;
    if (first_console.empty()) first_console = outcome.console;
    EXPECT_EQ(outcome.console, first_console);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RunsLoadTest, ::testing::ValuesIn(kStyles),
                         [](const ::testing::TestParamInfo<ListStyle>& info) {
                           return std::string(info.param.name) == "first"
                                      ? std::string("FirstFormat")
                                      : std::string("V3");
                         });

}  // namespace
}  // namespace tarvinex_test
