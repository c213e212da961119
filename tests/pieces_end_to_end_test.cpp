// Second lists long enough to be matched in pieces on helper threads: the
// reports, the console and the exit code are those of one thread whatever
// the number of threads, and so are the file operations, counted in order.

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "binary_run.h"
#include "file_size_limit.h"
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

// A long-format directory where some names are longer than the text that
// a batch of the report walk holds for a report, among short ones: those
// batches are written afresh, entry by entry.
Pair NamesPastABatchsText() {
  Pair pair;
  pair.old_list =
      ";tarvinex v2 listing of C:\\ at 2026-12-22 10:00:00 +0000\r\n";
  pair.new_list = pair.old_list;
  for (int file = 0; file < 3000; ++file) {
    std::string name = "file " + std::to_string(file);
    if (file % 100 == 0) {
      name += std::string(300000, static_cast<char>('a' + file / 100 % 26));
    }
    pair.old_list += LongLine("LONG", name, file, file, "\r\n");
    // Missing, same and changed in turn, and now and then a new one.
    if (file % 3 != 0) {
      pair.new_list +=
          LongLine("LONG", name, file, file + (file % 3 == 2 ? 1 : 0), "\n");
    }
    if (file % 50 == 0) {
      pair.new_list += LongLine("NEW", name, file, file, "\r\n");
    }
  }
  return pair;
}

// One deep directory in the long format, its names of every length: held
// in place, held in the arena, and now and then of 600 bytes, which makes a
// line too long for a helper to keep back among those it looks up ahead.
// The second list names the files in another order, with some gone, some
// new and some changed.
Pair LongNamesInADeepDirectory() {
  std::mt19937 random(600);
  auto name = [](int file) {
    const std::string number = std::to_string(file);
    if (file % 97 == 0) return "L" + number + std::string(600, 'x');
    if (file % 3 == 0) return "N" + number + std::string(40, 'y');
    return "N" + number;
  };
  Pair pair;
  pair.old_list = ";tarvinex v2 listing of C:\\ at 2026-12-22 10:00:00 +0000\n";
  pair.new_list = pair.old_list;
  std::vector<int> files(60000);
  for (size_t i = 0; i < files.size(); ++i) files[i] = static_cast<int>(i);
  std::shuffle(files.begin(), files.end(), random);
  for (int file : files) {
    pair.old_list += LongLine("DEEP", name(file), file, 0, "\n");
  }
  std::shuffle(files.begin(), files.end(), random);
  for (int file : files) {
    if (file % 50 == 0) continue;
    pair.new_list +=
        LongLine("DEEP", name(file), file, file % 7 == 0 ? 1 : 0, "\n");
    if (file % 50 == 1) {
      pair.new_list += LongLine("DEEP", "M" + name(file), 1, 0, "\n");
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
      {"long format, names past a batch's text", NamesPastABatchsText(), 4},
      {"long names in a deep directory", LongNamesInADeepDirectory(), 4},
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

// In the first list the first line of a file decides, wherever its repeat
// falls: at once, within a reader's window of gathered lines; past the
// window's end in the same piece; or in a later piece. Small directories, so
// that the list is loaded by directory runs.
TEST(PiecesTest, TheFirstLineOfAFileInTheFirstListDecides) {
  constexpr int kDirectories = 3000;
  constexpr int kFiles = 5;
  constexpr int kRepeatAfter = 1800;  // directories: some 9,000 lines
  auto directory_lines = [](int directory, int size) {
    std::string lines;
    for (int file = 0; file < kFiles; ++file) {
      lines += FirstLine("D" + std::to_string(directory),
                         "F" + std::to_string(file), size, 0) +
               "\r\n";
    }
    return lines;
  };
  std::string old_list;
  std::string new_list;
  for (int directory = 0; directory < kDirectories; ++directory) {
    // A repeat at once, within the window.
    old_list += directory_lines(directory, 1) +
                FirstLine("D" + std::to_string(directory), "F0", 3, 0) + "\r\n";
    new_list += directory_lines(directory, 1);
    if (directory >= kRepeatAfter) {
      old_list += directory_lines(directory - kRepeatAfter, 2);
    }
  }
  for (int directory = kDirectories - kRepeatAfter; directory < kDirectories;
       ++directory) {
    old_list += directory_lines(directory, 2);
  }
  TempDir dir;
  dir.Write("old.lst", old_list);
  dir.Write("new.lst", new_list);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const Outcome outcome = RunWithThreads(dir, threads);
    ASSERT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.reports[0], "");
    EXPECT_EQ(outcome.reports[1], "");
    EXPECT_EQ(CrLfLines(outcome.reports[2]).size(),
              size_t{kDirectories} * kFiles);
    EXPECT_EQ(outcome.reports[3], "");
  }
}

// Lines that name a directory and no file make records of no entry: more of
// them in a piece than a reader's window holds entries, each its own
// directory.
TEST(PiecesTest, ManyDirectoriesWithoutFilesAreLoadedAsOnOneThread) {
  std::string old_list;
  std::string new_list;
  for (int directory = 0; directory < 100000; ++directory) {
    const std::string path = "C:\\TREE\\D" + std::to_string(directory);
    old_list += path + "\\\r\n";
    if (directory % 10 == 0) {
      const std::string file =
          FirstLine("TREE\\D" + std::to_string(directory), "F", 1, 0) + "\r\n";
      old_list += file;
      new_list += file;
    }
  }
  TempDir dir;
  dir.Write("old.lst", old_list);
  dir.Write("new.lst", new_list);
  const Outcome one = RunWithThreads(dir, 1);
  ASSERT_EQ(one.exit_code, 0) << one.console;
  EXPECT_EQ(CrLfLines(one.reports[2]).size(), 10000u);
  EXPECT_EQ(one.reports[0] + one.reports[1] + one.reports[3], "");
  for (int threads : {2, 8}) {
    EXPECT_TRUE(RunWithThreads(dir, threads) == one) << threads << " threads";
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
  for (int threads : {2, 8}) {
    const Outcome many =
        RunWithThreads(dir, threads, TARVINEX_FAULTY_BINARY, trace);
    EXPECT_TRUE(many == one) << threads << " threads";
    ASSERT_EQ(ReadTrace(trace), events) << threads << " threads";
  }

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
  // Batches of the report walk written afresh, entry by entry.
  {
    SCOPED_TRACE("long format, names past a batch's text");
    CheckOperationsInOrder(NamesPastABatchsText());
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

// Gives `path` the length `size` without writing it (a sparse file); ""
// when it did, else why it could not, for the test's skip message.
std::string MakeSparse(const std::string& path, uint64_t size) {
  std::string why = NoRoomForFilesOf(static_cast<off_t>(size));
  if (!why.empty()) return why;
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    return "the test directory's file system holds no sparse file of " +
           std::to_string(size) + " bytes";
  }
  return "";
}

// A first-format list of `lines` lines of 64 bytes with CR LF ends: line i
// starts at byte 64 * i, so a piece edge of 128 KiB falls between lines.
std::string SixtyFourByteLines(int lines, const char* directory) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string path =
        std::string("C:\\") + directory + "\\F" + std::to_string(i);
    path.resize(40, ' ');
    char fields[32];
    std::snprintf(fields, sizeof(fields), "%9d 09:05  17-03-1995", i % 7);
    text += path + fields + "\r\n";
  }
  return text;
}

// The same in the long format, with `end` after each line, behind the
// header; the header's length is in `*header_length`.
std::string LongLines(int lines, const char* directory, const char* end,
                      size_t* header_length) {
  const std::string header =
      ";tarvinex v2 listing of C:\\ at 2026-12-22 10:00:00 +0000\r\n";
  *header_length = header.size();
  std::string text = header;
  for (int i = 0; i < lines; ++i) {
    text += LongLine(directory, "file " + std::to_string(i), i % 7, i, end);
  }
  return text;
}

constexpr size_t kLoadPiece = size_t{128} << 10;

// A list with a Ctrl-Z put at `at`: over the byte there, or in front of it.
std::string WithCtrlZ(std::string text, size_t at, bool over) {
  if (over) {
    text[at] = '\x1a';
  } else {
    text.insert(at, "\x1a");
  }
  return text;
}

// Lists whose text ends at a Ctrl-Z at, before and after a piece edge of
// the first pass, in a line, right after a CR, a CR LF and, in the long
// format, an LF; and second lists that end so in the middle.
std::vector<std::pair<std::string, Pair>> CtrlZShapes() {
  std::vector<std::pair<std::string, Pair>> shapes;
  const std::string lines = SixtyFourByteLines(4096, "D");
  const std::string second = SixtyFourByteLines(12000, "D");
  auto first_list = [&](const std::string& name, std::string old_list) {
    shapes.push_back(
        {"first list, " + name, {old_list, second.substr(0, 64 * 900)}});
  };
  // The 4,096 lines, then a Ctrl-Z right at the edge of the third piece.
  first_list("after the last CR LF, at an edge", lines + "\x1a");
  first_list("after a CR LF, at an edge",
             WithCtrlZ(lines, 2 * kLoadPiece, false));
  first_list("right after a CR, one before an edge",
             WithCtrlZ(lines, kLoadPiece - 1, true));
  first_list("in place of a CR, two before an edge",
             WithCtrlZ(lines, kLoadPiece - 2, true));
  first_list("one after an edge", WithCtrlZ(lines, kLoadPiece + 1, true));
  first_list("in a line after an edge",
             WithCtrlZ(lines, kLoadPiece + 30, true));
  first_list("in a line before an edge",
             WithCtrlZ(lines, 2 * kLoadPiece - 30, true));
  // Lone CR line ends: each line one byte shorter, and a Ctrl-Z right
  // after the CR nearest an edge.
  {
    std::string lone;
    for (size_t at = 0; at < lines.size(); at += 64) {
      lone += lines.substr(at, 63);
    }
    const size_t edge = lone.find('\r', kLoadPiece) + 1;
    first_list("right after a lone CR, after an edge",
               WithCtrlZ(lone, edge, false));
    first_list("a lone CR then an LF after the Ctrl-Z",
               WithCtrlZ(lone, edge, false).insert(edge + 1, "\n"));
  }
  // The long format: its pieces are cut from the end of the header.
  for (const char* end : {"\n", "\r\n", "\r"}) {
    size_t header = 0;
    const std::string long_lines = LongLines(6000, "D", end, &header);
    const std::string ending = end[1] != 0      ? "CR LF"
                               : end[0] == '\n' ? "LF"
                                                : "CR";
    const size_t edge = header + kLoadPiece;
    const size_t after_end = long_lines.find(end, edge) + strlen(end);
    const std::string long_second = LongLines(9000, "D", end, &header);
    auto long_list = [&](const std::string& name, std::string old_list) {
      shapes.push_back(
          {"long format, " + ending + ", " + name, {old_list, long_second}});
    };
    long_list("right after a line end",
              WithCtrlZ(long_lines, after_end, false));
    long_list("at an edge", WithCtrlZ(long_lines, edge, false));
    long_list("in a line", WithCtrlZ(long_lines, edge + 20, true));
    // The second list ends at a Ctrl-Z after a line end, after its first
    // pieces.
    const size_t middle =
        long_second.find(end, long_second.size() / 2) + strlen(end);
    shapes.push_back({"long format, " + ending + ", second list",
                      {long_lines, WithCtrlZ(long_second, middle, false)}});
  }
  // Second lists of the first format, long enough for pieces.
  const size_t middle = second.size() / 2 / 64 * 64;
  const Pair base = {lines, second};
  shapes.push_back({"second list, after a CR LF",
                    {lines, WithCtrlZ(second, middle, false)}});
  shapes.push_back({"second list, right after a CR",
                    {lines, WithCtrlZ(second, middle - 1, true)}});
  shapes.push_back({"second list, in a line",
                    {lines, WithCtrlZ(second, middle + 20, true)}});
  shapes.push_back({"second list, at the end", {lines, second + "\x1a"}});
  return shapes;
}

// Read events of the list tagged `tag`: the first and the last index.
constexpr int kFirstListTag = 5;
constexpr int kSecondListTag = 6;
std::pair<size_t, size_t> ReadsOf(const std::vector<std::string>& events,
                                  int tag) {
  const std::string read = "3 " + std::to_string(tag);
  size_t first = events.size();
  size_t last = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] != read) continue;
    if (first == events.size()) first = i;
    last = i;
  }
  return {first, last};
}

// Checks that the text of each list of the shapes whose names start with
// `kind` ends at its first Ctrl-Z on any number of threads: the counted
// operations are those of one thread, and so is the outcome when any one
// of them fails, near the end of each list's reads and near the piece
// edges of the first list.
void CheckCtrlZShapes(const std::string& kind) {
  size_t shapes = 0;
  size_t compared = 0;
  for (const auto& [name, pair] : CtrlZShapes()) {
    if (name.compare(0, kind.size(), kind) != 0) continue;
    SCOPED_TRACE(name);
    ++shapes;
    TempDir dir;
    dir.Write("old.lst", pair.old_list);
    dir.Write("new.lst", pair.new_list);
    const std::string trace = dir.File("trace");
    const Outcome one = RunWithThreads(dir, 1, TARVINEX_FAULTY_BINARY, trace);
    ASSERT_EQ(one.exit_code, 0) << one.standard_output;
    const std::vector<std::string> events = ReadTrace(trace);
    const Outcome eight = RunWithThreads(dir, 8, TARVINEX_FAULTY_BINARY, trace);
    EXPECT_TRUE(eight == one);
    ASSERT_EQ(ReadTrace(trace), events);
    // Failure points, from 1: each list's last reads and what follows
    // them, and the reads around each piece edge of the first list.
    std::vector<size_t> points;
    for (int tag : {kFirstListTag, kSecondListTag}) {
      const auto [first, last] = ReadsOf(events, tag);
      if (first >= events.size()) continue;
      for (size_t n = last > 3 ? last - 3 : 0; n <= last + 6; ++n) {
        points.push_back(n + 1);
      }
      if (tag != kFirstListTag) continue;
      const size_t end =
          std::min(pair.old_list.find('\x1a'), pair.old_list.size());
      for (size_t edge = kLoadPiece; edge < end; edge += kLoadPiece) {
        const size_t at = first + (last - first) * edge / end;
        for (size_t n = at - 2; n <= at + 2; ++n) points.push_back(n + 1);
      }
    }
    for (size_t n : points) {
      SCOPED_TRACE("failing operation " + std::to_string(n));
      const Outcome failed_one = RunWithThreads(dir, 1, TARVINEX_FAULTY_BINARY,
                                                trace, std::to_string(n));
      const std::vector<std::string> one_events = ReadTrace(trace);
      const Outcome failed_eight = RunWithThreads(
          dir, 8, TARVINEX_FAULTY_BINARY, trace, std::to_string(n));
      EXPECT_EQ(failed_eight.exit_code, failed_one.exit_code);
      EXPECT_EQ(failed_eight.standard_output, failed_one.standard_output);
      EXPECT_TRUE(failed_eight == failed_one);
      EXPECT_EQ(ReadTrace(trace), one_events);
      ++compared;
    }
  }
  EXPECT_GT(shapes, 3u);
  std::printf("%zu shapes, %zu failure points compared at 1 and 8 threads\n",
              shapes, compared);
}

TEST(PieceEdgesTest, ACtrlZEndsTheFirstListAsOnOneThread) {
  CheckCtrlZShapes("first list");
}

TEST(PieceEdgesTest, ACtrlZEndsALongListAsOnOneThread) {
  CheckCtrlZShapes("long format");
}

TEST(PieceEdgesTest, ACtrlZEndsTheSecondListAsOnOneThread) {
  CheckCtrlZShapes("second list");
}

// Lists of every shape: no line end at all, one huge line, only CRs, only
// LFs, a Ctrl-Z after a few lines with zeros behind it, a sparse tail. The
// outcome and the counted operations do not depend on the number of
// threads.
TEST(PieceEdgesTest, ListsOfEveryShapeAreReadAsOnOneThread) {
  const Pair known = RepeatsFarApart(false);
  const Pair known_long = RepeatsFarApart(true);
  const std::string few = known.old_list.substr(0, 64 * 200);
  auto without = [](std::string text, char c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
  };
  const std::string zeros(size_t{6} << 20, '\0');
  struct Shape {
    std::string name;
    Pair pair;
    uint64_t sparse_old = 0;  // lengths the lists are given past their bytes
    uint64_t sparse_new = 0;
  } shapes[] = {
      {"no line end at all",
       {without(without(known.old_list, '\r'), '\n'), known.new_list}},
      {"second list without a line end",
       {known.old_list, without(without(known.new_list, '\r'), '\n')}},
      {"only LFs in the first format",
       {without(known.old_list, '\r'), without(known.new_list, '\r')}},
      {"only CRs",
       {without(known.old_list, '\n'), without(known.new_list, '\n')}},
      {"one huge line among others",
       {known.old_list.substr(0, 500000) + std::string(size_t{5} << 20, 'x') +
            "\r\n" + known.old_list.substr(500000),
        known.new_list.substr(0, 700000) + std::string(size_t{5} << 20, 'y') +
            "\r\n" + known.new_list.substr(700000)}},
      {"long format, only LFs",
       {without(known_long.old_list, '\r'),
        without(known_long.new_list, '\r')}},
      {"long format, one huge line",
       {known_long.old_list + std::string(size_t{5} << 20, 'z'),
        std::string(known_long.new_list)
            .insert(known_long.new_list.size() / 3,
                    std::string(size_t{5} << 20, 'w'))}},
      {"a Ctrl-Z after a few lines, then zeros",
       {few + "\x1a" + zeros,
        known.new_list.substr(0, 64 * 300) + "\x1a" + zeros}},
      {"a sparse tail",
       {known.old_list, known.new_list},
       uint64_t{64} << 20,
       uint64_t{64} << 20},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const std::string old_path = dir.Write("old.lst", shape.pair.old_list);
    const std::string new_path = dir.Write("new.lst", shape.pair.new_list);
    if (shape.sparse_old > 0) {
      std::string why =
          MakeSparse(old_path, shape.pair.old_list.size() + shape.sparse_old);
      if (why.empty()) {
        why =
            MakeSparse(new_path, shape.pair.new_list.size() + shape.sparse_new);
      }
      if (!why.empty()) GTEST_SKIP() << shape.name << ": " << why;
    }
    const std::string trace = dir.File("trace");
    const Outcome one = RunWithThreads(dir, 1, TARVINEX_FAULTY_BINARY, trace);
    ASSERT_EQ(one.exit_code, 0) << one.standard_output;
    const std::vector<std::string> events = ReadTrace(trace);
    for (int threads : {2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const Outcome many =
          RunWithThreads(dir, threads, TARVINEX_FAULTY_BINARY, trace);
      EXPECT_TRUE(many == one);
      EXPECT_EQ(ReadTrace(trace), events);
    }
  }
}

// A list longer than 256 TiB whose text ends early: its pieces are counted
// in 64 bits, so every thread count reads what one thread reads. The list
// is sparse, on a memory-backed file system where there is one (disk file
// systems mostly stop at 16 TiB).
TEST(PieceEdgesTest, AListOfMoreThan256TiBIsReadAsOnOneThread) {
  const uint64_t huge = (uint64_t{1} << 48) + (uint64_t{1} << 20);
  if (std::string why = NoRoomForFilesOf(static_cast<off_t>(huge));
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Pair pair = RepeatsFarApart(false);
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second list" : "first list");
    TempDir dir;
    dir.Write("old.lst", second ? pair.old_list : pair.old_list + "\x1a");
    dir.Write("new.lst", second ? pair.new_list + "\x1a" : pair.new_list);
    const std::string name = second ? "new.lst" : "old.lst";
    std::string sparse = dir.File(name);
    char in_memory[] = "/dev/shm/tarvinex-test-XXXXXX";
    const int fd = mkstemp(in_memory);
    if (fd >= 0) {
      close(fd);
      sparse = in_memory;
      std::ofstream(sparse, std::ios::binary) << ReadFileBytes(dir.File(name));
      std::remove(dir.File(name).c_str());
      ASSERT_EQ(symlink(in_memory, dir.File(name).c_str()), 0);
    }
    const bool made = truncate(sparse.c_str(), static_cast<off_t>(huge)) == 0;
    if (!made) {
      if (fd >= 0) unlink(in_memory);
      GTEST_SKIP() << "no file system here holds a sparse file of 256 TiB";
    }
    const Outcome one = RunWithThreads(dir, 1);
    EXPECT_EQ(one.exit_code, 0) << one.standard_output;
    EXPECT_GT(CrLfLines(one.reports[2]).size(), 1000u);
    for (int threads : {2, 8}) {
      EXPECT_TRUE(RunWithThreads(dir, threads) == one) << threads << " threads";
    }
    if (fd >= 0) unlink(in_memory);
  }
}

// A Ctrl-C while the threads look for the end of a long sparse list ends
// the run at once, in either pass.
TEST(PieceEdgesTest, ACtrlCWhileTheEndOfAListIsSoughtEndsTheRun) {
  const uint64_t length = uint64_t{32} << 30;
  const Pair pair = RepeatsFarApart(false);
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "second list" : "first list");
    TempDir dir;
    const std::string old_path = dir.Write("old.lst", pair.old_list);
    const std::string new_path = dir.Write("new.lst", pair.new_list);
    if (std::string why = MakeSparse(second ? new_path : old_path, length);
        !why.empty()) {
      GTEST_SKIP() << why;
    }
    RunOptions options;
    options.working_directory = dir.path();
    options.time_limit_seconds = 20;
    options.signal_to_send = SIGINT;
    options.signal_trigger = second ? "2nd file: " : "1st file: ";
    options.before_exec = [] {
      setenv("TARVINEX_THREADS", "8", 1);
      struct rlimit limit = {size_t{256} << 20, size_t{256} << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    const RunResult result =
        RunProgram(TARVINEX_BINARY, {"old.lst", "new.lst", "n,m,s,c"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 255);
  }
}

#ifndef TARVINEX_UNDER_ASAN
// Under a small stack limit a run fits its stack or ends at once with
// run-time error 202, on any number of threads; it never dies of a signal.
TEST(PiecesTest, UnderASmallStackLimitARunEndsCleanly) {
  const Pair pair = RepeatsFarApart(false);
  const Pair long_pair = RepeatsFarApart(true);
  for (const Pair* lists : {&pair, &long_pair}) {
    TempDir dir;
    dir.Write("old.lst", lists->old_list);
    dir.Write("new.lst", lists->new_list);
    const Outcome whole = RunWithThreads(dir, 1);
    ASSERT_EQ(whole.exit_code, 0);
    for (const rlim_t kib : {20, 24, 32, 40, 44, 48, 64, 128}) {
      for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB, " + std::to_string(threads) +
                     " threads");
        RunOptions options;
        options.working_directory = dir.path();
        options.time_limit_seconds = 60;
        options.before_exec = [threads, kib] {
          setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
          struct rlimit limit = {kib << 10, kib << 10};
          setrlimit(RLIMIT_STACK, &limit);
        };
        const RunResult result = RunProgram(
            TARVINEX_BINARY, {"old.lst", "new.lst", "n,m,s,c"}, options);
        EXPECT_EQ(result.signal, 0);
        // Below the stack the run needs, whatever the environment takes.
        if (kib <= 24) {
          EXPECT_EQ(result.exit_code, 202);
        }
        if (kib >= 128) {
          EXPECT_EQ(result.exit_code, 0);
        }
        if (result.exit_code == 202) {
          EXPECT_EQ(result.stdout_bytes, "Runtime error 202 at 0000:0000.\r\n");
          EXPECT_EQ(result.stderr_bytes, "");
        } else {
          EXPECT_EQ(result.exit_code, 0);
          EXPECT_EQ(ReadFileBytes(dir.File("c")), whole.reports[3]);
        }
      }
    }
  }
}
#endif

}  // namespace
}  // namespace tarvinex_test
