// v3 lists compared by tarvinex: `./` paths with slashes, reports ended by
// LF, every line end read, and a console line when the two lists are in
// different formats.

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "binary_run.h"
#include "gtest/gtest.h"

namespace tarvinex_test {
namespace {

const char* const kReportNames[4] = {"n", "m", "s", "c"};

using Outcome = ListRun;

// Runs tarvinex on old.lst and new.lst in `dir` on `threads` threads.
Outcome CompareIn(const TempDir& dir, int threads = 1) {
  RunOptions options;
  options.time_limit_seconds = 60;
  options.before_exec = [threads] {
    setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
    struct rlimit limit = {size_t{256} << 20, size_t{256} << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  return RunOnListsIn(TARVINEX_BINARY, dir, options);
}

constexpr char kHeader[] =
    ";tarvinex v3 listing of /home/user/demo at 2026-12-22 10:53:47 UTC";
constexpr char kConsole[] = "1st file: old.lst\r\n2nd file: new.lst\r\n";
constexpr char kWarning[] =
    "Warning: the two lists are in different formats.\r\n";

TEST(V3EndToEndTest, ReportsEndWithLfAndGiveThePathAsTheListWritesIt) {
  TempDir dir;
  // Every line end in both lists: LF, CR LF and a lone CR.
  dir.Write("old.lst", std::string(kHeader) +
                           "\n"
                           "./a.txt 1 10:53:47  22-12-2026\r\n"
                           "./docs/letter.txt 6 10:53:47  22-12-2026\r"
                           "./docs/back\\slash 2 10:53:47  22-12-2026\n"
                           "./docs/100%25 3 10:53:47  22-12-2026\n"
                           "./docs/gone%20 4 10:53:47  22-12-2026\n"
                           "./docs/a b/c 5 10:53:47  22-12-2026");
  dir.Write("new.lst", std::string(kHeader) +
                           "\r\n"
                           "./docs/letter.txt 14 10:53:48  22-12-2026\r"
                           "./a.txt 1 10:53:47  22-12-2026\n"
                           "./docs/back\\slash 2 10:53:47  22-12-2026\r\n"
                           "./docs/100%25 3 10:53:47  22-12-2026\r"
                           "./docs/a b/c 5 10:53:47  22-12-2026\r\n"
                           "./new%0Aline -1 10:53:47  22-12-2026\n"
                           "./docs/back/slash 2 10:53:47  22-12-2026");
  const Outcome one = CompareIn(dir);
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_EQ(one.console, kConsole);
  EXPECT_EQ(one.standard_output, "");
  EXPECT_EQ(one.reports[0],
            "./new%0Aline -1 10:53:47  22-12-2026\n"
            "./docs/back/slash 2 10:53:47  22-12-2026\n");
  EXPECT_EQ(one.reports[1], "./docs/gone%20\n");
  // Directory by directory, each in ascending name order.
  EXPECT_EQ(one.reports[2],
            "./a.txt\n./docs/100%25\n./docs/back\\slash\n./docs/a b/c\n");
  EXPECT_EQ(one.reports[3], "./docs/letter.txt\n");
  for (int threads : {2, 8}) {
    EXPECT_TRUE(CompareIn(dir, threads) == one) << threads << " threads";
  }
}

// A list in each format, of the same three files.
std::string ListIn(const std::string& format) {
  if (format == "v3") {
    return std::string(kHeader) + "\n./A.TXT 1 09:05:00  17-03-1995\n";
  }
  if (format == "v2") {
    return ";tarvinex v2 listing of /home/user/demo at 2026-12-22 10:53:47 "
           "+0000\r\nC:\\A.TXT 1 09:05:00  17-03-1995\r\n";
  }
  return "C:\\A.TXT      1 09:05  17-03-1995\r\n";
}

TEST(V3EndToEndTest, TwoListsInDifferentFormatsAreNamedInEveryPairing) {
  const char* const kFormats[] = {"first", "v2", "v3"};
  for (const char* first : kFormats) {
    for (const char* second : kFormats) {
      SCOPED_TRACE(std::string(first) + " against " + second);
      TempDir dir;
      dir.Write("old.lst", ListIn(first));
      dir.Write("new.lst", ListIn(second));
      const Outcome outcome = CompareIn(dir);
      EXPECT_EQ(outcome.exit_code, 0);
      const bool differ = std::string(first) != second;
      EXPECT_EQ(outcome.console,
                std::string(kConsole) + (differ ? kWarning : ""));
      // The run goes on in the first list's format: lists in one format
      // find their file, and a v2 run reads a first-format line as the same
      // name unpadded; no other pairing finds it.
      const bool found = !differ || (std::string(first) == "v2" &&
                                     std::string(second) == "first");
      EXPECT_EQ(outcome.reports[2].empty(), !found);
      // An empty second list declares nothing.
      dir.Write("new.lst", "");
      const Outcome empty = CompareIn(dir);
      EXPECT_EQ(empty.exit_code, 0);
      EXPECT_EQ(empty.console, kConsole);
    }
  }
}

// What declares a format is the first bytes of a list, and only those.
TEST(V3EndToEndTest, OnlyTheFirstBytesDeclareAFormat) {
  struct Case {
    const char* first_list;
    const char* second_list;
    bool warned;
  } cases[] = {
      {"", "./A.TXT 1 09:05:00  17-03-1995\n", false},
      {"", ";tarvinex v3\n", true},
      {";tarvinex v3\n", ";tarvinex v3x\n", false},
      {";tarvinex v2\r\n", ";tarvinex v4\r\n", true},
      {"C:\\A\r\n", ";tarvinex v4\r\n", false},
      {"C:\\A\r\n", "\r\n;tarvinex v3\r\n", false},
      {";tarvinex v3\n", "; tarvinex v3\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first_list) + " against " + c.second_list);
    TempDir dir;
    dir.Write("old.lst", c.first_list);
    dir.Write("new.lst", c.second_list);
    const Outcome outcome = CompareIn(dir);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.console,
              std::string(kConsole) + (c.warned ? kWarning : ""));
  }
}

// A name whose escaped form is 300 bytes is kept whole in every long
// format: two files that agree in their first 255 bytes are two files.
TEST(V3EndToEndTest, AThreeHundredByteEscapedNameIsKeptWhole) {
  const std::string escaped = [] {
    std::string name;
    for (int i = 0; i < 99; ++i) name += "%25";
    return name;
  }();
  ASSERT_EQ(escaped.size() + 3, 300u);
  for (const bool v3 : {true, false}) {
    SCOPED_TRACE(v3 ? "v3" : "v2");
    const std::string header =
        v3 ? std::string(kHeader) + "\n" : ";tarvinex v2 listing\r\n";
    const std::string root = v3 ? "./" : "C:\\";
    const std::string separator = v3 ? "/" : "\\";
    const std::string end = v3 ? "\n" : "\r\n";
    auto line = [&](const std::string& path, int size) {
      return root + path + " " + std::to_string(size) +
             " 10:53:47  22-12-2026" + end;
    };
    const std::string folder = escaped + "dir";
    TempDir dir;
    dir.Write("old.lst",
              header + line(escaped + "%0A1", 1) + line(escaped + "%0A2", 2) +
                  line(folder + separator + escaped + "%201", 3) +
                  line(folder + "x" + separator + escaped + "%201", 4));
    dir.Write("new.lst", header + line(escaped + "%0A2", 2) +
                             line(escaped + "%0A1", 5) +
                             line(folder + separator + escaped + "%201", 3) +
                             line(folder + separator + escaped + "%202", 6));
    const Outcome outcome = CompareIn(dir);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.reports[0],
              line(folder + separator + escaped + "%202", 6));
    EXPECT_EQ(outcome.reports[1],
              root + folder + "x" + separator + escaped + "%201" + end);
    EXPECT_EQ(outcome.reports[2], root + escaped + "%0A2" + end + root +
                                      folder + separator + escaped + "%201" +
                                      end);
    EXPECT_EQ(outcome.reports[3], root + escaped + "%0A1" + end);
  }
}

// A line is read whole whatever its length: one of 70,000 bytes that
// stands in both lists lands in same, and so does one longer than a
// reader's first buffer, in lists long enough to be read in pieces, on any
// number of threads.
TEST(V3EndToEndTest, ASeventyThousandByteLineInBothListsIsSame) {
  for (const bool v3 : {true, false}) {
    SCOPED_TRACE(v3 ? "v3" : "v2");
    const std::string root = v3 ? "./" : "C:\\";
    const std::string separator = v3 ? "/" : "\\";
    const std::string end = v3 ? "\n" : "\r\n";
    std::string path = root;
    while (path.size() < 70000 - 150) path += "directory" + separator;
    path += std::string(150, 'n');
    const std::string long_line = path + " 7 10:53:47  22-12-2026";
    ASSERT_GE(long_line.size(), 70000u);
    const std::string longer_path = root + std::string(300000, 'x');
    const std::string longer_line = longer_path + " 9 10:53:47  22-12-2026";
    // A directory path longer than a batch of the report walk holds.
    const std::string deep_path =
        root + std::string(200000, 'p') + separator + "file";
    const std::string deep_line = deep_path + " 9 10:53:47  22-12-2026";
    std::string list =
        v3 ? std::string(kHeader) + "\n" : ";tarvinex v2 listing\r\n";
    for (int i = 0; i < 30000; ++i) {
      list += root + "d" + separator + "file " + std::to_string(i) +
              " 1 10:53:47  22-12-2026" + end;
      if (i % 10000 == 5000) list += long_line + end;
      if (i % 10000 == 7000) list += longer_line + end + deep_line + end;
    }
    TempDir dir;
    dir.Write("old.lst", list);
    dir.Write("new.lst", list);
    const Outcome one = CompareIn(dir);
    EXPECT_EQ(one.exit_code, 0);
    EXPECT_EQ(one.reports[0], "");
    EXPECT_EQ(one.reports[1], "");
    EXPECT_EQ(one.reports[3], "");
    EXPECT_NE(one.reports[2].find(path + end), std::string::npos);
    EXPECT_NE(one.reports[2].find(longer_path + end), std::string::npos);
    EXPECT_NE(one.reports[2].find(deep_path + end), std::string::npos);
    for (int threads : {2, 8}) {
      EXPECT_TRUE(CompareIn(dir, threads) == one) << threads << " threads";
    }
  }
}

// A first-list line that the memory cannot hold meets the out-of-memory
// stop with what was read of it, on any number of threads, never a
// run-time error.
TEST(V3EndToEndTest, AHugeLineMeetsTheOutOfMemoryStop) {
  std::string list = std::string(kHeader) + "\n";
  for (int i = 0; i < 20000; ++i) {
    list += "./d/file " + std::to_string(i) + " 1 10:53:47  22-12-2026\n";
  }
  const std::string huge(3 << 20, 'h');
  list += "./" + huge +
          " 1 10:53:47  22-12-2026\n./after 1 10:53:47  "
          "22-12-2026\n";
  TempDir dir;
  dir.Write("old.lst", list);
  dir.Write("new.lst", list);
  auto run = [&](int threads) {
    RunOptions options;
    options.working_directory = dir.path();
    options.time_limit_seconds = 60;
    options.before_exec = [threads] {
      setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
      setenv("TARVINEX_MEMORY_FIGURE", "2000000", 1);
    };
    return RunProgram(TARVINEX_FAULTY_BINARY, {"old.lst", "new.lst", "n,m,s,c"},
                      options);
  };
  const RunResult one = run(1);
  EXPECT_EQ(one.exit_code, 1) << one.stdout_bytes;
  EXPECT_EQ(one.stdout_bytes, "");
  const size_t stop = one.stderr_bytes.find(
      "ABORTING IN FILETREE ! ! ! Out of memory\r\nMemory        : ");
  ASSERT_NE(stop, std::string::npos);
  // The line shown is the front of the huge one.
  EXPECT_NE(one.stderr_bytes.find("\r\n./hhhhhhhh", stop), std::string::npos);
  for (int threads : {2, 8}) {
    const RunResult many = run(threads);
    EXPECT_EQ(many.exit_code, 1);
    EXPECT_EQ(many.stderr_bytes, one.stderr_bytes) << threads << " threads";
  }
}

// A pair of v3 lists of some megabytes, matched in pieces: every line end,
// files seen again far apart, missing and new ones, and lines longer than
// most.
TEST(V3EndToEndTest, ReportsDoNotDependOnTheNumberOfThreads) {
  std::mt19937 random(33);
  const char* const kEnds[] = {"\n", "\r\n", "\r"};
  auto line = [](int file, int second, const char* end) {
    char fields[64];
    std::snprintf(fields, sizeof(fields), " %d %02d:%02d:%02d  17-03-1995",
                  file, second / 3600 % 24, second / 60 % 60, second % 60);
    return "./dir " + std::to_string(file / 40) + "/a\\b/file number " +
           std::to_string(file) + fields + end;
  };
  std::string old_list = std::string(kHeader) + "\r";
  std::string new_list = old_list;
  constexpr int kFiles = 40000;
  for (int file = 0; file < kFiles; ++file) {
    old_list += line(file, file, kEnds[file % 3]);
  }
  for (int file = 0; file < kFiles; ++file) {
    const char* end = kEnds[random() % 3];
    const unsigned pick = random() % 100;
    if (pick < 5) continue;
    if (pick < 10) {
      new_list += line(kFiles + file, file, end);
      continue;
    }
    new_list += line(file, pick < 20 ? file + 1 : file, end);
    if (pick < 30) {
      const int other = (file + kFiles / 2) % kFiles;
      new_list += line(other, pick < 25 ? other + 7 : other, end);
    }
    if (file % 4000 == 0)
      new_list += std::string(300 + random() % 3000, 'x') + end;
  }
  TempDir dir;
  dir.Write("old.lst", old_list);
  dir.Write("new.lst", new_list);
  const Outcome one = CompareIn(dir, 1);
  ASSERT_EQ(one.exit_code, 0);
  EXPECT_EQ(one.console, kConsole);
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(one.reports[i].size(), 1000u) << kReportNames[i];
    EXPECT_EQ(one.reports[i].find('\r'), std::string::npos) << kReportNames[i];
  }
  for (int threads : {2, 8}) {
    EXPECT_TRUE(CompareIn(dir, threads) == one) << threads << " threads";
  }
}

}  // namespace
}  // namespace tarvinex_test
