// Linux trees listed by tarvinex-list in the long format and compared by
// tarvinex: whole names, whole paths and seconds, so that every file lands
// in the one report it belongs to.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "gtest/gtest.h"
#include "sanitizer_build.h"

namespace tarvinex_test {
namespace {

constexpr time_t kBaseTime = 795431100;  // 09:05:00, 17-03-1995 UTC

RunResult RunLister(const std::vector<std::string>& arguments) {
  RunOptions options;
  options.before_exec = [] { setenv("TZ", "UTC0", 1); };
  return RunProgram(TARVINEX_LISTER_BINARY, arguments, options);
}

// Makes every directory of `path` (relative to `root`) below `root`.
void MakeDirectories(const std::string& root, const std::string& path) {
  for (size_t at = path.find('/'); at != std::string::npos;
       at = path.find('/', at + 1)) {
    mkdir((root + "/" + path.substr(0, at)).c_str(), 0755);
  }
}

void MakeFile(const std::string& path, off_t size, time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The report line of a file at `path` below the listed tree: the drive, the
// path with backslashes and each name in its written form, whole.
std::string ReportLine(const std::string& path) {
  std::string line = "C:\\";
  for (size_t at = 0; at < path.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(path[at]);
    const bool last_of_name = at + 1 == path.size() || path[at + 1] == '/';
    if (c == '/') {
      line += '\\';
    } else if (c == '%' || c == '\\' || c < 32 || c == 127 ||
               (c == ' ' && last_of_name)) {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line + "\r\n";
}

// Lists `tree` in the long format (v2) into `name` inside `dir`.
std::string ListInto(const TempDir& dir, const std::string& tree,
                     const std::string& name) {
  RunResult result = RunLister({"--format", "v2", tree});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(result.stdout_bytes.rfind(";tarvinex v2", 0), 0u);
  dir.Write(name, result.stdout_bytes);
  return result.stdout_bytes;
}

// Every file of `files` (paths below the tree) in the same report once, and
// nothing anywhere else.
void ExpectAllSame(const Reports& reports,
                   const std::vector<std::string>& files) {
  EXPECT_EQ(reports.exit_code, 0);
  std::multiset<std::string> expected;
  for (const std::string& file : files) expected.insert(ReportLine(file));
  EXPECT_EQ(CrLfLines(reports.same), expected);
  EXPECT_EQ(reports.new_report, "");
  EXPECT_EQ(reports.missing, "");
  EXPECT_EQ(reports.changed, "");
}

// The names that a first-format list cannot tell apart, and those it could
// not hold at all.
std::vector<std::string> LinuxNames() {
  std::string deep;
  while (deep.size() <= 300) deep += "a directory name over 13 bytes/";
  return {
      "usr/include/c++/12/bits/basic_string.h",
      "usr/include/c++/12/bits/basic_string.tcc",
      "usr/include/c++/12/bits/basic_string_view.tcc",
      "a directory name over 13 bytes/x",
      "a directory name over 13 bytes, too/x",
      deep + "at the end of a path over 300 bytes",
      "names/with  two  blanks",
      "names/ending in a blank ",
      "names/100% sure",
      "names/back\\slash",
      "names/\xc3\xbcn\xc3\xaf"
      "c\xc3\xb6"
      "d\xc3\xa9.txt",
      "names/tab\there",
      "names/CamelCase",
      "names/camelcase",
      "top level file",
  };
}

void BuildTree(const std::string& root, const std::vector<std::string>& files,
               time_t mtime) {
  mkdir(root.c_str(), 0755);
  for (const std::string& file : files) {
    MakeDirectories(root, file);
    MakeFile(root + "/" + file, static_cast<off_t>(file.size()), mtime);
  }
}

TEST(LongFormatEndToEndTest, ATreeOfLinuxNamesListedTwiceIsAllSame) {
  TempDir dir;
  const std::string tree = dir.File("tree");
  const std::vector<std::string> files = LinuxNames();
  BuildTree(tree, files, kBaseTime + 7);
  ListInto(dir, tree, "old.lst");
  ListInto(dir, tree, "new.lst");
  Reports reports = CompareListsIn(dir);
  ExpectAllSame(reports, files);
}

TEST(LongFormatEndToEndTest, ChangesLandInTheirReportsToTheSecond) {
  TempDir dir;
  const std::string tree = dir.File("tree");
  const std::vector<std::string> files = LinuxNames();
  BuildTree(tree, files, kBaseTime + 7);
  ListInto(dir, tree, "old.lst");
  // Another second of the same minute, a size, a file gone and one added,
  // each beside a name equal to it in its first 13 characters.
  MakeFile(tree + "/usr/include/c++/12/bits/basic_string.h", 14, kBaseTime + 8);
  MakeFile(tree + "/names/CamelCase", 99, kBaseTime + 7);
  ASSERT_EQ(
      unlink((tree + "/usr/include/c++/12/bits/basic_string.tcc").c_str()), 0);
  MakeFile(tree + "/usr/include/c++/12/bits/basic_string.hh", 1, kBaseTime + 7);
  const std::string second = ListInto(dir, tree, "new.lst");

  Reports reports = CompareListsIn(dir);
  EXPECT_EQ(reports.exit_code, 0);
  EXPECT_EQ(CrLfLines(reports.changed),
            (std::multiset<std::string>{
                ReportLine("usr/include/c++/12/bits/basic_string.h"),
                ReportLine("names/CamelCase")}));
  EXPECT_EQ(reports.missing,
            ReportLine("usr/include/c++/12/bits/basic_string.tcc"));
  EXPECT_EQ(reports.new_report,
            "C:\\usr\\include\\c++\\12\\bits\\basic_string.hh 1 09:05:07  "
            "17-03-1995\r\n");
  EXPECT_NE(second.find(reports.new_report), std::string::npos);
  EXPECT_EQ(CrLfLines(reports.same).size(), files.size() - 3);
}

// Lists edited or written by Unix tools end their lines in LF alone, or in
// CR alone: each reads as the lister's CR LF.
TEST(LongFormatEndToEndTest, LinesEndedByLfOrCrReadAsWithCrLf) {
  TempDir dir;
  const std::string tree = dir.File("tree");
  const std::vector<std::string> files = LinuxNames();
  BuildTree(tree, files, kBaseTime + 7);
  const std::string first = ListInto(dir, tree, "old.lst");
  MakeFile(tree + "/names/CamelCase", 99, kBaseTime + 8);
  const std::string second = ListInto(dir, tree, "new.lst");
  const Reports with_cr_lf = CompareListsIn(dir);

  auto replace_ends = [](std::string text, const std::string& end) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
      if (text.compare(at, 2, "\r\n") == 0) {
        out += end;
        ++at;
      } else {
        out += text[at];
      }
    }
    return out;
  };
  for (const char* end : {"\n", "\r"}) {
    SCOPED_TRACE(end[0] == '\n' ? "LF" : "CR");
    dir.Write("old.lst", replace_ends(first, end));
    dir.Write("new.lst", replace_ends(second, end));
    const Reports reports = CompareListsIn(dir);
    EXPECT_EQ(reports.exit_code, 0);
    EXPECT_EQ(reports.same, with_cr_lf.same);
    EXPECT_EQ(reports.changed, with_cr_lf.changed);
    EXPECT_EQ(reports.changed, ReportLine("names/CamelCase"));
    EXPECT_EQ(reports.missing, "");
    EXPECT_EQ(reports.new_report, "");
  }
}

// A generated tree of the shape of /usr/include: thousands of headers in
// nested directories, whole families of names that agree far past 13
// characters, directory names over 13 characters.
std::vector<std::string> IncludeLikeTree() {
  const std::vector<std::string> top = {
      "c++/12/bits",           "c++/12/ext/pb_ds/detail/bin_search_tree_",
      "x86_64-linux-gnu/sys",  "x86_64-linux-gnu/bits/types",
      "linux/netfilter_ipv4",  "linux/netfilter_bridge",
      "gtest/internal/custom", "boost/preprocessor/repetition/detail"};
  const std::vector<std::string> stems = {
      "basic_string",  "stl_algobase",   "struct_timespec",
      "nf_conntrack_", "gtest-printers", "enum_shifted_binary_params",
      "ebt_802_3",     "uses_allocator"};
  const std::vector<std::string> tails = {
      ".h",        ".tcc",      "_base.h",  "_fwd.h",    "-inl.h",
      "_impl.hpp", "_ipv4.h",   "_ipv6.h",  "_types.h",  "_defs.h",
      "_common.h", "_traits.h", "_utils.h", "_helper.h", "_policy.hpp",
      "_extra.h",  ".hh",       "_0.h",     "_1.h",      "_2.h"};
  std::vector<std::string> files;
  for (const std::string& directory : top) {
    for (const std::string& stem : stems) {
      for (const std::string& tail : tails) {
        files.push_back(directory + "/" + stem + tail);
      }
      files.push_back(directory + "/" + stem + "/" + stem + "_detail.h");
    }
  }
  return files;
}

TEST(LongFormatEndToEndTest, AnIncludeLikeTreeListedTwiceIsAllSame) {
  TempDir dir;
  const std::string tree = dir.File("tree");
  const std::vector<std::string> files = IncludeLikeTree();
  ASSERT_GT(files.size(), 1000u);
  BuildTree(tree, files, kBaseTime);
  ListInto(dir, tree, "old.lst");
  ListInto(dir, tree, "new.lst");
  Reports reports = CompareListsIn(dir);
  ExpectAllSame(reports, files);
}

#ifndef TARVINEX_UNDER_ASAN
// A long first list that does not fit ends with the out-of-memory stop and
// the line that found no room, whole; so does a single line whose thousands
// of directory names cannot all be held. Never a run-time error.
class LongMemoryLimitTest : public ::testing::Test {
 protected:
  RunResult RunLimited(rlim_t kib) {
    RunOptions options;
    options.working_directory = dir_.path();
    options.time_limit_seconds = 120;
    options.before_exec = [kib] {
      struct rlimit limit = {kib << 10, kib << 10};
      setrlimit(RLIMIT_AS, &limit);
    };
    return RunTarvinex({"big.lst", "new.lst", "n,m,s,c"}, options);
  }

  // Checks the stop and returns the line it shows. The line may be tens of
  // kilobytes, too long for a regular expression's recursion. The figure
  // shown is below what that line may need, which for a line of thousands
  // of directories is far above the 200 bytes of a first-format line.
  std::string ExpectStop(const RunResult& result) {
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1) << result.stderr_bytes.substr(0, 300);
    const std::string& console = result.stderr_bytes;
    const std::string head =
        "1st file: big.lst\r\n"
        "ABORTING IN FILETREE ! ! ! Out of memory\r\n"
        "Memory        : ";
    const size_t first_end = console.find("\r\n");
    const size_t memory_end = console.find("\r\n", first_end + 2 + head.size());
    if (!std::regex_match(console.substr(0, first_end),
                          std::regex("Free memory: [0-9]+")) ||
        console.compare(first_end + 2, head.size(), head) != 0 ||
        memory_end == std::string::npos ||
        !std::regex_match(
            console.substr(first_end + 2 + head.size(),
                           memory_end - first_end - 2 - head.size()),
            std::regex("[0-9]+")) ||
        console.size() < memory_end + 4 ||
        console.compare(console.size() - 2, 2, "\r\n") != 0) {
      ADD_FAILURE() << console.substr(0, 400);
      return "";
    }
    for (const char* name : {"n", "m", "s", "c"}) {
      EXPECT_EQ(ReadFileBytes(dir_.File(name)), "") << name;
    }
    const std::string shown =
        console.substr(memory_end + 2, console.size() - memory_end - 4);
    EXPECT_EQ(shown.find('\r'), std::string::npos);
    return shown;
  }

  TempDir dir_;
};

TEST_F(LongMemoryLimitTest, ManyLongNamesStopWithTheLineThatFoundNoRoom) {
  std::string list = ";tarvinex v2 generated\r\n";
  std::set<std::string> lines;
  char line[400];
  for (int i = 0; i < 200000; ++i) {
    std::snprintf(line, sizeof(line),
                  "C:\\a directory name of some length %03d\\and a file name "
                  "well over thirteen bytes %06d 1 00:00:00  01-01-2000",
                  i / 1000, i);
    list += line;
    list += "\r\n";
    lines.insert(line);
  }
  dir_.Write("big.lst", list);
  dir_.Write("new.lst", "");
  for (rlim_t kib : {20000, 26000, 32000, 40000}) {
    SCOPED_TRACE(kib);
    const std::string shown = ExpectStop(RunLimited(kib));
    EXPECT_EQ(lines.count(shown), 1u) << shown;
  }
}

TEST_F(LongMemoryLimitTest, ALineOfThousandsOfDirectoriesFitsOrStops) {
  // Ordinary lines, then lines of 65,535 bytes of short directory names:
  // each needs a couple of megabytes, far more than the node reserve.
  std::string list = ";tarvinex v2 generated\r\n";
  for (int i = 0; i < 20000; ++i) {
    list += "C:\\d\\file " + std::to_string(i) + " 1 00:00:00  01-01-2000\r\n";
  }
  std::vector<std::string> deep;
  for (int i = 0; i < 6; ++i) {
    std::string line = "C:\\" + std::to_string(i);
    while (line.size() < 65500) line += "\\d";
    line += "\\f 1 00:00:00  01-01-2000";
    deep.push_back(line);
    list += line + "\r\n";
  }
  dir_.Write("big.lst", list);
  dir_.Write("new.lst", "");
  int stops = 0;
  int deep_stops = 0;
  int fits = 0;
  for (rlim_t kib = 14000; kib <= 40000; kib += 1500) {
    SCOPED_TRACE(kib);
    RunResult result = RunLimited(kib);
    ASSERT_NE(result.exit_code, 203) << result.stderr_bytes.substr(0, 300);
    if (result.exit_code == 0) {
      ++fits;
      continue;
    }
    const std::string shown = ExpectStop(result);
    deep_stops += std::find(deep.begin(), deep.end(), shown) != deep.end();
    // What a long run works in besides the tree comes first, before the
    // first line after the header.
    EXPECT_TRUE(std::find(deep.begin(), deep.end(), shown) != deep.end() ||
                shown.rfind("C:\\d\\file ", 0) == 0 ||
                shown == ";tarvinex v2 generated")
        << shown.substr(0, 100);
    ++stops;
  }
  EXPECT_GT(stops, 0);
  EXPECT_GT(deep_stops, 0);
  EXPECT_GT(fits, 0);
}
#endif

}  // namespace
}  // namespace tarvinex_test
