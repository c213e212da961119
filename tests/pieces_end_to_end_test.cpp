// Second lists long enough to be matched in pieces on helper threads: the
// reports, the console and the exit code are those of one thread whatever
// the number of threads, and so are the file operations, counted in order.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "binary_run.h"
#include "gtest/gtest.h"
#include "sanitizer_build.h"

namespace tarvinex_test {
namespace {

// What a run leaves: its exit, console, standard output and reports.
struct Outcome {
  int exit_code = -1;
  std::string console;
  std::string standard_output;
  std::string reports[4];

  bool operator==(const Outcome&) const = default;
};

const char* const kReportNames[4] = {"n", "m", "s", "c"};

// Runs `binary` on old.lst and new.lst in `dir` with TARVINEX_THREADS set
// to `threads`, tracing counted events into `trace` when that is set.
Outcome RunWithThreads(const TempDir& dir, int threads,
                       const char* binary = TARVINEX_BINARY,
                       const std::string& trace = "",
                       const std::string& fail_operation = "") {
  for (const char* name : kReportNames) std::remove(dir.File(name).c_str());
  if (!trace.empty()) std::remove(trace.c_str());
  RunOptions options;
  options.working_directory = dir.path();
  options.time_limit_seconds = 60;
  options.before_exec = [threads, trace, fail_operation] {
    setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
    if (!trace.empty()) setenv("TARVINEX_FAULT_TRACE", trace.c_str(), 1);
    if (!fail_operation.empty()) {
      setenv("TARVINEX_FAIL_OPERATION", fail_operation.c_str(), 1);
    }
    // No report here is a list, but a fault would grow one fast.
    struct rlimit limit = {size_t{256} << 20, size_t{256} << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  RunResult result =
      RunProgram(binary, {"old.lst", "new.lst", "n,m,s,c"}, options);
  Outcome outcome;
  outcome.exit_code = result.timed_out ? -2 : result.exit_code;
  outcome.console = result.stderr_bytes;
  outcome.standard_output = result.stdout_bytes;
  for (int i = 0; i < 4; ++i) {
    outcome.reports[i] = ReadFileBytes(dir.File(kReportNames[i]));
  }
  return outcome;
}

// A first-format line for `name` in directory `directory`.
std::string FirstLine(const std::string& directory, const std::string& name,
                      int size, int minute) {
  char fields[64];
  std::snprintf(fields, sizeof(fields), " %9d %02d:%02d  %02d-01-1995", size,
                minute / 60 % 24, minute % 60, 1 + minute % 28);
  std::string path = "C:\\" + directory + "\\" + name;
  if (path.size() < 40) path.resize(40, ' ');
  return path + fields;
}

// A long-format line: whole names, seconds, then the line end given.
std::string LongLine(const std::string& directory, const std::string& name,
                     int size, int second, const char* end) {
  char fields[64];
  std::snprintf(fields, sizeof(fields), " %d %02d:%02d:%02d  17-03-1995", size,
                second / 3600 % 24, second / 60 % 60, second % 60);
  return "C:\\" + directory + "\\" + name + fields + end;
}

struct Pair {
  std::string old_list;
  std::string new_list;
};

// Files of many directories; the second list repeats some files far apart
// with other stamps (the latest line decides), drops some, adds some, and
// has lines longer than a line holds.
Pair RepeatsFarApart(bool long_format) {
  std::mt19937 random(7);
  Pair pair;
  auto line = [&](int file, int stamp, const char* end) {
    const std::string directory = "DIR" + std::to_string(file / 40) +
                                  (long_format ? "\\a longer name" : "");
    const std::string name =
        (long_format ? "file number " : "F") + std::to_string(file) + ".TXT";
    return long_format ? LongLine(directory, name, file, stamp, end)
                       : FirstLine(directory, name, file, stamp) + end;
  };
  // A lone CR after the header: whether an LF follows is told only by the
  // next byte.
  if (long_format) {
    pair.old_list =
        ";tarvinex v2 listing of C:\\ at 2026-12-22 10:00:00 +0000\r";
    pair.new_list = pair.old_list;
  }
  const char* const kEnds[] = {"\r\n", "\r", "\n"};
  constexpr int kFiles = 40000;
  for (int file = 0; file < kFiles; ++file) {
    pair.old_list += line(file, file, long_format ? kEnds[file % 3] : "\r\n");
  }
  for (int file = 0; file < kFiles; ++file) {
    // The long format takes every line end, the first only CR LF and CR.
    const char* end = kEnds[random() % (long_format ? 3 : 2)];
    const unsigned pick = random() % 100;
    if (pick < 5) continue;  // missing
    if (pick < 10) {
      pair.new_list += line(kFiles + file, file, end);  // new
      continue;
    }
    pair.new_list += line(file, pick < 20 ? file + 1 : file, end);
    if (pick < 30) {
      // Seen again much later, the other way round.
      const int other = (file + kFiles / 2) % kFiles;
      pair.new_list += line(other, pick < 25 ? other + 7 : other, end);
    }
    if (file % 4000 == 0) {
      pair.new_list += std::string(300 + random() % 70000, 'x') + end;
    }
  }
  return pair;
}

// A second list of short unknown lines: each piece has more new lines
// than its room holds, so the main thread matches the rest of it.
Pair MostlyNewShortLines(size_t size) {
  Pair pair = RepeatsFarApart(false);
  std::string lines;
  for (int i = 0; lines.size() < size; ++i) {
    lines += static_cast<char>('A' + i % 26);
    lines += "\r\n";
    // Now and then a known file, so that the main thread marks too.
    if (i % 5000 == 0) lines += FirstLine("DIR1", "F40.TXT", 40, i) + "\r\n";
  }
  pair.new_list = lines;
  return pair;
}

// A Ctrl-Z in the middle ends the second list: the known files after it
// are neither matched nor new.
Pair EndedInTheMiddle(bool long_format) {
  Pair pair = RepeatsFarApart(long_format);
  const size_t middle = pair.new_list.size() * 2 / 5;
  pair.new_list.insert(middle, "\x1a");
  pair.new_list += pair.old_list;
  return pair;
}

// A first list of short lines without a path: each piece read ahead has
// more lines than its room holds, so the main thread reads the rest.
Pair ShortFirstListLines(size_t size) {
  Pair pair;
  for (int i = 0; pair.old_list.size() < size; ++i) {
    pair.old_list += "N" + std::to_string(i) + "\r\n";
    if (i % 3 == 0) pair.new_list += "N" + std::to_string(i) + "\r\n";
    if (i % 3 == 1) pair.new_list += "N" + std::to_string(i) + " 5\r\n";
    if (i % 1000 == 0) pair.new_list += "NEW" + std::to_string(i) + "\r\n";
  }
  return pair;
}

// One directory of a hundred and fifty thousand files in no order: deep
// enough that the loader fetches the insertions' nodes ahead.
Pair OneDeepDirectory() {
  std::mt19937 random(150);
  Pair pair;
  std::vector<int> files(150000);
  for (size_t i = 0; i < files.size(); ++i) files[i] = static_cast<int>(i);
  std::shuffle(files.begin(), files.end(), random);
  for (int file : files) {
    pair.old_list +=
        FirstLine("DEEP", "N" + std::to_string(file), file, 0) + "\r\n";
  }
  std::shuffle(files.begin(), files.end(), random);
  for (int file : files) {
    if (file % 50 == 0) continue;
    pair.new_list += FirstLine("DEEP", "N" + std::to_string(file), file,
                               file % 7 == 0 ? 1 : 0) +
                     "\r\n";
    if (file % 50 == 1) {
      pair.new_list +=
          FirstLine("DEEP", "M" + std::to_string(file), 1, 0) + "\r\n";
    }
  }
  return pair;
}

// A Ctrl-Z in the middle of the first list ends it there.
Pair FirstListEndedInTheMiddle() {
  Pair pair = RepeatsFarApart(false);
  pair.old_list.insert(pair.old_list.size() / 3, "\x1a");
  return pair;
}

TEST(PiecesTest, ReportsDoNotDependOnTheNumberOfThreads) {
  struct Case {
    const char* name;
    Pair pair;
    int reports_with_lines;  // the first ones, in the order n, m, s, c
  } cases[] = {
      {"repeats far apart", RepeatsFarApart(false), 4},
      {"long format, repeats far apart", RepeatsFarApart(true), 4},
      {"mostly new short lines", MostlyNewShortLines(size_t{3} << 20), 2},
      {"ended in the middle", EndedInTheMiddle(false), 4},
      {"long format, ended in the middle", EndedInTheMiddle(true), 4},
      {"short first-list lines", ShortFirstListLines(size_t{3} << 20), 3},
      {"first list ended in the middle", FirstListEndedInTheMiddle(), 4},
      {"one deep directory", OneDeepDirectory(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("old.lst", c.pair.old_list);
    dir.Write("new.lst", c.pair.new_list);
    const Outcome one = RunWithThreads(dir, 1);
    ASSERT_EQ(one.exit_code, 0) << one.standard_output;
    // The reports have lines, so that none is equal by being empty.
    for (int i = 0; i < c.reports_with_lines; ++i) {
      EXPECT_GT(CrLfLines(one.reports[i]).size(), 10u) << kReportNames[i];
    }
    for (int threads : {2, 8}) {
      EXPECT_TRUE(RunWithThreads(dir, threads) == one) << threads << " threads";
    }
  }
}

// The latest line decides between same and changed wherever it falls.
TEST(PiecesTest, TheLatestLineOfAFileDecides) {
  TempDir dir;
  std::string old_list;
  std::string new_list;
  for (int file = 0; file < 30000; ++file) {
    old_list += FirstLine("D", "F" + std::to_string(file), 1, 0) + "\r\n";
  }
  // Changed, then same at the end; same, then changed at the end.
  new_list += FirstLine("D", "F1", 1, 5) + "\r\n";
  new_list += FirstLine("D", "F2", 1, 0) + "\r\n";
  for (int file = 3; file < 30000; ++file) {
    new_list += FirstLine("D", "F" + std::to_string(file), 1, 0) + "\r\n";
  }
  new_list += FirstLine("D", "F1", 1, 0) + "\r\n";
  new_list += FirstLine("D", "F2", 1, 5) + "\r\n";
  dir.Write("old.lst", old_list);
  dir.Write("new.lst", new_list);
  for (int threads : {1, 2, 8}) {
    const Outcome outcome = RunWithThreads(dir, threads);
    ASSERT_EQ(outcome.exit_code, 0);
    // Report names are padded to 13 characters.
    EXPECT_NE(outcome.reports[2].find("C:\\D\\F1           \r\n"),
              std::string::npos);
    EXPECT_EQ(outcome.reports[3], "C:\\D\\F2           \r\n")
        << threads << " threads";
  }
}

// Memory that runs out while the first list loads stops the run at the
// same line with the same figure on any number of threads.
TEST(PiecesTest, MemoryRunsOutAtTheSameLineOnAnyNumberOfThreads) {
  TempDir dir;
  const Pair pair = RepeatsFarApart(false);
  dir.Write("old.lst", pair.old_list);
  dir.Write("new.lst", pair.new_list);
  for (const char* figure : {"1500000", "3000000"}) {
    SCOPED_TRACE(figure);
    auto run = [&](int threads) {
      RunOptions options;
      options.working_directory = dir.path();
      options.time_limit_seconds = 60;
      options.before_exec = [threads, figure] {
        setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
        setenv("TARVINEX_MEMORY_FIGURE", figure, 1);
      };
      return RunProgram(TARVINEX_FAULTY_BINARY,
                        {"old.lst", "new.lst", "n,m,s,c"}, options);
    };
    const RunResult one = run(1);
    ASSERT_EQ(one.exit_code, 1) << one.stderr_bytes;
    EXPECT_NE(one.stderr_bytes.find("Out of memory"), std::string::npos);
    for (int threads : {2, 8}) {
      const RunResult many = run(threads);
      EXPECT_EQ(many.exit_code, 1);
      EXPECT_EQ(many.stderr_bytes, one.stderr_bytes) << threads << " threads";
    }
  }
}

#ifndef TARVINEX_UNDER_ASAN
// Under an address-space limit the threads' stacks and buffers fit in what
// the figure leaves aside: memory runs out at the same line, with the same
// figure, never as a failed allocation.
TEST(PiecesTest, UnderAnAddressSpaceLimitMemoryRunsOutAsOnOneThread) {
  TempDir dir;
  const Pair pair = RepeatsFarApart(false);
  dir.Write("old.lst", pair.old_list);
  dir.Write("new.lst", pair.new_list);
  auto run = [&](int threads, rlim_t limit) {
    RunOptions options;
    options.working_directory = dir.path();
    options.time_limit_seconds = 60;
    options.before_exec = [threads, limit] {
      setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
      struct rlimit address_space = {limit, limit};
      setrlimit(RLIMIT_AS, &address_space);
    };
    return RunProgram(TARVINEX_BINARY, {"old.lst", "new.lst", "n,m,s,c"},
                      options);
  };
  // The figure that a generous limit leaves tells what the program maps
  // before it takes its figure; a limit 1.5 MB above that leaves a figure
  // the first list does not fit in.
  const rlim_t generous = rlim_t{512} << 20;
  const RunResult probe = run(1, generous);
  ASSERT_EQ(probe.exit_code, 0) << probe.stderr_bytes;
  const long shown = std::stol(
      probe.stderr_bytes.substr(probe.stderr_bytes.find("Free memory: ") + 13));
  const rlim_t tight = generous - static_cast<rlim_t>(shown) + (1500 << 10);
  const RunResult one = run(1, tight);
  ASSERT_EQ(one.exit_code, 1) << one.stderr_bytes;
  EXPECT_NE(one.stderr_bytes.find("Out of memory"), std::string::npos);
  for (int threads : {2, 8}) {
    const RunResult many = run(threads, tight);
    EXPECT_EQ(many.exit_code, 1) << many.stdout_bytes;
    EXPECT_EQ(many.stderr_bytes, one.stderr_bytes) << threads << " threads";
  }
}
#endif

// A Ctrl-C while helpers read ahead in the first pass or match in the
// second ends the run at once, as on one thread.
TEST(PiecesTest, ACtrlCWhileHelpersWorkEndsTheRun) {
  TempDir dir;
  const Pair pair = MostlyNewShortLines(size_t{8} << 20);
  dir.Write("old.lst", pair.old_list);
  dir.Write("new.lst", pair.new_list);
  for (const char* phase : {"1st file: ", "2nd file: "}) {
    SCOPED_TRACE(phase);
    RunOptions options;
    options.working_directory = dir.path();
    options.time_limit_seconds = 20;
    options.signal_to_send = SIGINT;
    options.signal_trigger = phase;
    options.before_exec = [] { setenv("TARVINEX_THREADS", "8", 1); };
    const RunResult result =
        RunProgram(TARVINEX_BINARY, {"old.lst", "new.lst", "n,m,s,c"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);
    const std::string ending = "^C\r\n";
    ASSERT_GE(result.stderr_bytes.size(), ending.size());
    EXPECT_EQ(
        result.stderr_bytes.substr(result.stderr_bytes.size() - ending.size()),
        ending);
  }
}

// One counted event, as the fault-injection build traces it.
std::vector<std::string> ReadTrace(const std::string& path) {
  std::vector<std::string> events;
  std::ifstream in(path);
  std::string event;
  while (std::getline(in, event)) events.push_back(event);
  return events;
}

bool IsPrefix(const std::string& prefix, const std::string& text) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Checks that the run of `pair` counts its file operations in the order of
// one thread, and that operations made to fail end it as they end one
// thread's run.
void CheckOperationsInOrder(const Pair& pair) {
  TempDir dir;
  dir.Write("old.lst", pair.old_list);
  dir.Write("new.lst", pair.new_list);
  const std::string trace = dir.File("trace");
  const Outcome one = RunWithThreads(dir, 1, TARVINEX_FAULTY_BINARY, trace);
  ASSERT_EQ(one.exit_code, 0);
  const std::vector<std::string> events = ReadTrace(trace);
  const Outcome eight = RunWithThreads(dir, 8, TARVINEX_FAULTY_BINARY, trace);
  EXPECT_TRUE(eight == one);
  ASSERT_EQ(ReadTrace(trace), events);

  // Operations of the second pass made to fail, some in a helper's piece
  // and some where the main thread matches: the run ends there as one
  // thread's does, with the reports so far.
  size_t operations = 0;
  for (const std::string& event : events) operations += event[0] != '7';
  for (size_t n = operations / 3; n < operations; n += operations / 11) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    const Outcome failed_one = RunWithThreads(dir, 1, TARVINEX_FAULTY_BINARY,
                                              trace, std::to_string(n));
    const Outcome failed_eight = RunWithThreads(dir, 8, TARVINEX_FAULTY_BINARY,
                                                trace, std::to_string(n));
    EXPECT_NE(failed_one.exit_code, 0);
    EXPECT_EQ(failed_eight.exit_code, failed_one.exit_code);
    EXPECT_EQ(failed_eight.standard_output, failed_one.standard_output);
    EXPECT_EQ(failed_eight.console, failed_one.console);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(failed_eight.reports[i].size(), failed_one.reports[i].size())
          << kReportNames[i];
    }
    EXPECT_TRUE(failed_eight == failed_one);
    for (int i = 0; i < 4; ++i) {
      if (failed_eight.reports[i] == "<missing>") continue;  // not created
      EXPECT_TRUE(IsPrefix(failed_eight.reports[i], one.reports[i]))
          << kReportNames[i];
    }
  }
}

TEST(PiecesTest, FileOperationsAreCountedInTheOrderOfOneThread) {
  // Two pieces, each with more new lines than its room holds.
  {
    SCOPED_TRACE("mostly new short lines");
    CheckOperationsInOrder(MostlyNewShortLines(700 << 10));
  }
  {
    SCOPED_TRACE("long format");
    CheckOperationsInOrder(RepeatsFarApart(true));
  }
  // One directory of a hundred thousand entries, written by the helpers in
  // parts.
  {
    SCOPED_TRACE("short first-list lines");
    CheckOperationsInOrder(ShortFirstListLines(800 << 10));
  }
}

// A later line of a file decides over an earlier one of the same piece in
// both directions: changed then same, and same then changed, three lines
// apart in the middle of a second list of several pieces.
TEST(PiecesTest, ALaterLineOfTheSamePieceDecides) {
  for (const bool long_format : {false, true}) {
    SCOPED_TRACE(long_format ? "long format" : "first format");
    const std::string header =
        long_format ? ";tarvinex v2 listing of C:\\ at 2026-12-22 10:00:00 "
                      "+0000\r\n"
                    : "";
    auto line = [&](const std::string& name, int stamp) {
      return long_format ? LongLine("D", name, 1, stamp, "\n")
                         : FirstLine("D", name, 1, stamp) + "\r\n";
    };
    std::string old_list = header + line("F1", 0) + line("F2", 0);
    std::string new_list = header;
    constexpr int kFiles = 70000;
    for (int file = 3; file < kFiles; ++file) {
      old_list += line("G" + std::to_string(file), 0);
    }
    for (int file = 3; file < kFiles; ++file) {
      new_list += line("G" + std::to_string(file), 0);
      if (file == kFiles / 2) {
        new_list += line("F1", 5) + line("F2", 0) + line("G1", 0) +
                    line("F1", 0) + line("F2", 5);
      }
    }
    ASSERT_GT(new_list.size(), size_t{2} << 20);
    TempDir dir;
    dir.Write("old.lst", old_list);
    dir.Write("new.lst", new_list);
    // Report names of the first format are padded to 13 characters.
    const std::string pad = long_format ? "" : "           ";
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Outcome outcome = RunWithThreads(dir, threads);
      ASSERT_EQ(outcome.exit_code, 0) << outcome.standard_output;
      EXPECT_NE(outcome.reports[2].find("C:\\D\\F1" + pad + "\r\n"),
                std::string::npos);
      EXPECT_EQ(outcome.reports[3], "C:\\D\\F2" + pad + "\r\n");
    }
  }
}

}  // namespace
}  // namespace tarvinex_test
