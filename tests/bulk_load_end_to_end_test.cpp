// The first list is loaded in bulk (its indexes built at the end of the
// pass) only when the free-memory figure covers all that the list can take.
// A figure that does not must leave the run on the line-by-line load with
// its out-of-memory stop: were the bulk load taken, the lines would all pass
// their checks and the indexes' nodes would be refused at the end, with
// run-time error 203.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "binary_run.h"

namespace tarvinex_test {
namespace {

// 40,000 files in one directory: at least 20,000 index nodes of 88 bytes,
// far more than a figure of 1.5 MiB holds, while its lines alone (one
// directory, names held in place) take almost nothing.
constexpr int kFiles = 40000;

class BulkLoadStopTest : public ::testing::Test {
 protected:
  BulkLoadStopTest() {
    std::string list;
    for (int i = 0; i < kFiles; ++i) {
      char line[64];
      std::snprintf(line, sizeof(line),
                    "C:\\FLAT\\F%-11d 1 00:00  01-01-2000\r\n", i);
      list += line;
    }
    list_ = list;
    dir_.Write("big.lst", list);
    dir_.Write("new.lst", list);
  }

  RunResult Run(int64_t figure, int threads) {
    RunOptions options;
    options.working_directory = dir_.path();
    options.time_limit_seconds = 60;
    const std::string figure_text = std::to_string(figure);
    const std::string threads_text = std::to_string(threads);
    options.before_exec = [figure_text, threads_text] {
      setenv("TARVINEX_MEMORY_FIGURE", figure_text.c_str(), 1);
      setenv("TARVINEX_THREADS", threads_text.c_str(), 1);
    };
    return RunProgram(TARVINEX_FAULTY_BINARY, {"big.lst", "new.lst", "n,m,s,c"},
                      options);
  }

  std::string list_;
  TempDir dir_;
};

TEST_F(BulkLoadStopTest, AFigureBelowTheBoundStopsLineByLine) {
  const std::string stop = "ABORTING IN FILETREE ! ! ! Out of memory\r\n";
  std::string first_console;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const RunResult result = Run(int64_t{3} << 19, threads);
    EXPECT_EQ(result.signal, 0);
    ASSERT_EQ(result.exit_code, 1) << result.stderr_bytes;
    const size_t at = result.stderr_bytes.find(stop);
    ASSERT_NE(at, std::string::npos) << result.stderr_bytes;
    // The figure's line, then a line of the list that the stop fell on.
    const size_t line_start =
        result.stderr_bytes.find("\r\n", at + stop.size()) + 2;
    const std::string line = result.stderr_bytes.substr(line_start);
    ASSERT_GT(line.size(), 2u);
    EXPECT_NE(list_.find(line), std::string::npos) << line;
    if (first_console.empty()) first_console = result.stderr_bytes;
    EXPECT_EQ(result.stderr_bytes, first_console);
  }
}

// The same list with a figure that covers it loads at every thread count:
// each file a line "C:\FLAT\" and its 13-character name.
TEST_F(BulkLoadStopTest, AFigureAboveTheBoundLoadsTheList) {
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const RunResult result = Run(int64_t{256} << 20, threads);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
    EXPECT_EQ(ReadFileBytes(dir_.File("n")), "");
    EXPECT_EQ(ReadFileBytes(dir_.File("m")), "");
    EXPECT_EQ(ReadFileBytes(dir_.File("s")).size(), size_t{kFiles} * 23);
  }
}

// A directory large enough that its merge is cut among threads: every
// thread count counts the same file operations and allocations, and an
// allocation that fails while its index is built ends the run as on one
// thread, with run-time error 203.
TEST(BulkLoadThreadsTest, AFailingAllocationEndsTheRunAsOnOneThread) {
  TempDir dir;
  std::string list;
  uint64_t key = 1;
  for (int i = 0; i < 150000; ++i) {
    key = key * 6364136223846793005u + 1442695040888963407u;
    char line[64];
    std::snprintf(line, sizeof(line),
                  "C:\\FLAT\\F%-11u 1 00:00  01-01-2000\r\n",
                  static_cast<unsigned>((key >> 33) % 120000));
    list += line;
  }
  dir.Write("big.lst", list);
  dir.Write("new.lst", list.substr(0, list.size() / 2));
  const std::string trace_path = dir.File("trace");
  auto run = [&](int threads, int64_t failing) {
    std::remove(trace_path.c_str());
    RunOptions options;
    options.working_directory = dir.path();
    options.time_limit_seconds = 60;
    options.before_exec = [threads, failing, trace_path] {
      setenv("TARVINEX_MEMORY_FIGURE", "268435456", 1);
      setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
      setenv("TARVINEX_FAULT_TRACE", trace_path.c_str(), 1);
      if (failing > 0) {
        setenv("TARVINEX_FAIL_ALLOCATION", std::to_string(failing).c_str(), 1);
      }
    };
    RunResult result = RunProgram(TARVINEX_FAULTY_BINARY,
                                  {"big.lst", "new.lst", "n,m,s,c"}, options);
    return std::make_pair(result, ReadFileBytes(trace_path));
  };
  const auto [whole, whole_trace] = run(1, 0);
  ASSERT_EQ(whole.exit_code, 0) << whole.stderr_bytes;
  // Allocations are traced as "7 0"; nearly all are the index's nodes.
  int64_t allocations = 0;
  for (size_t at = 0; (at = whole_trace.find("7 0\n", at)) != std::string::npos;
       at += 4) {
    if (at == 0 || whole_trace[at - 1] == '\n') ++allocations;
  }
  ASSERT_GT(allocations, 50000);
  for (int64_t failing : {int64_t{0}, allocations / 2, allocations - 1}) {
    SCOPED_TRACE("failing allocation " + std::to_string(failing));
    const auto [one, one_trace] = run(1, failing);
    EXPECT_EQ(one.exit_code, failing > 0 ? 203 : 0);
    for (int threads : {2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const auto [many, many_trace] = run(threads, failing);
      EXPECT_EQ(many.exit_code, one.exit_code);
      EXPECT_EQ(many.stdout_bytes, one.stdout_bytes);
      EXPECT_EQ(many.stderr_bytes, one.stderr_bytes);
      EXPECT_TRUE(many_trace == one_trace) << "the traces differ";
    }
  }
}

}  // namespace
}  // namespace tarvinex_test
