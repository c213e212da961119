// Anomaly runs of the fault-injection build: a realistic pair is compared
// once to count its file operations and node allocations, then once more for
// each of them with that one made to fail. Every such run must end at the
// failure with its run-time message and number, do nothing after it, and
// leave the reports no further written than a run that fails later.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "binary_run.h"

namespace tarvinex_test {
namespace {

constexpr int kAllocateOperation = 7;

// One counted event of a run, as the fault-injection build traces it.
struct Event {
  int operation = 0;
  int tag = 0;
};

std::vector<Event> ReadTrace(const std::string& path) {
  std::vector<Event> events;
  std::ifstream in(path);
  Event event;
  while (in >> event.operation >> event.tag) events.push_back(event);
  return events;
}

std::vector<Event> FileOperations(const std::vector<Event>& events) {
  std::vector<Event> kept;
  for (const Event& event : events) {
    if (event.operation != kAllocateOperation) kept.push_back(event);
  }
  return kept;
}

size_t AllocationCount(const std::vector<Event>& events) {
  return events.size() - FileOperations(events).size();
}

// The run-time error each kind of operation fails with: the build injects
// EACCES into an open, EROFS into a create, EIO into a read or a close and
// ENOSPC into a write, and a failed allocation is error 203.
int ErrorNumberOf(int operation) {
  switch (operation) {
    case 1:
      return 5;
    case 2:
      return 150;
    case 4:
    case 6:
      return 101;
    case 7:
      return 203;
    default:
      return 162;
  }
}

std::string Message(int number, int operation, int tag) {
  char text[64];
  std::snprintf(text, sizeof(text), "Runtime error %03d at %04X:%04X.\r\n",
                number, operation, tag);
  return text;
}

bool IsPrefix(const std::string& prefix, const std::string& text) {
  return text.compare(0, prefix.size(), prefix) == 0 &&
         prefix.size() <= text.size();
}

const char* const kReportNames[4] = {"n", "m", "s", "c"};

class AnomalyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"old.lst", "new.lst"}) {
      dir_.Write(name, ReadFileBytes(std::string(TARVINEX_SOURCE_DIR) +
                                     "/examples/" + name));
    }
    trace_ = dir_.File("trace");
  }

  // Runs the faulty binary with `variable` set to `n` (none when nil) and
  // returns its result with the trace of what it did.
  RunResult Run(const char* variable, size_t n, std::vector<Event>* trace) {
    for (const char* name : kReportNames) std::remove(dir_.File(name).c_str());
    std::remove(trace_.c_str());
    RunOptions options;
    options.working_directory = dir_.path();
    options.time_limit_seconds = 30;
    std::string value = std::to_string(n);
    std::string trace_path = trace_;
    options.before_exec = [variable, value, trace_path] {
      if (variable != nullptr) setenv(variable, value.c_str(), 1);
      setenv("TARVINEX_FAULT_TRACE", trace_path.c_str(), 1);
    };
    RunResult result = RunProgram(TARVINEX_FAULTY_BINARY,
                                  {"old.lst", "new.lst", "n,m,s,c"}, options);
    *trace = ReadTrace(trace_);
    return result;
  }

  std::string Report(int i) const {
    return ReadFileBytes(dir_.File(kReportNames[i]));
  }

  TempDir dir_;
  std::string trace_;
};

TEST_F(AnomalyTest, EveryFailingOperationEndsTheRunThere) {
  std::vector<Event> full_trace;
  RunResult full = Run(nullptr, 0, &full_trace);
  ASSERT_EQ(full.exit_code, 0) << full.stdout_bytes;
  std::string full_reports[4];
  for (int i = 0; i < 4; ++i) full_reports[i] = Report(i);
  ASSERT_FALSE(full_reports[0].empty());
  std::vector<Event> operations = FileOperations(full_trace);
  // Every kind of operation is among those made to fail.
  for (int kind = 1; kind <= 6; ++kind) {
    bool seen = false;
    for (const Event& event : operations)
      seen = seen || event.operation == kind;
    EXPECT_TRUE(seen) << "operation " << kind;
  }

  size_t previous_sizes[4] = {0, 0, 0, 0};
  for (size_t n = 1; n <= operations.size(); ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    std::vector<Event> trace;
    RunResult result = Run("TARVINEX_FAIL_OPERATION", n, &trace);
    const Event& failed = operations[n - 1];
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    int number = ErrorNumberOf(failed.operation);
    EXPECT_EQ(result.exit_code, number);
    EXPECT_EQ(result.stdout_bytes,
              Message(number, failed.operation, failed.tag));
    EXPECT_TRUE(IsPrefix(result.stderr_bytes, full.stderr_bytes))
        << result.stderr_bytes;

    // No operation after the failing one.
    std::vector<Event> done = FileOperations(trace);
    ASSERT_EQ(done.size(), n);
    EXPECT_EQ(done.back().operation, failed.operation);
    EXPECT_EQ(done.back().tag, failed.tag);

    for (int i = 0; i < 4; ++i) {
      std::string path = dir_.File(kReportNames[i]);
      bool created = false;
      for (size_t k = 0; k + 1 < n; ++k) {
        created = created ||
                  (operations[k].operation == 2 && operations[k].tag == i + 1);
      }
      EXPECT_EQ(PathExists(path), created) << kReportNames[i];
      if (!created) continue;
      std::string bytes = Report(i);
      EXPECT_TRUE(IsPrefix(bytes, full_reports[i])) << kReportNames[i];
      EXPECT_GE(bytes.size(), previous_sizes[i]) << kReportNames[i];
      previous_sizes[i] = bytes.size();
    }
  }
}

TEST_F(AnomalyTest, EveryFailingAllocationEndsTheRunWith203) {
  std::vector<Event> full_trace;
  RunResult full = Run(nullptr, 0, &full_trace);
  ASSERT_EQ(full.exit_code, 0) << full.stdout_bytes;
  size_t allocations = AllocationCount(full_trace);
  ASSERT_GT(allocations, 10u);
  for (size_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    std::vector<Event> trace;
    RunResult result = Run("TARVINEX_FAIL_ALLOCATION", n, &trace);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 203);
    EXPECT_EQ(result.stdout_bytes, Message(203, kAllocateOperation, 0));
    // The run stopped at that allocation: its trace is the full run's
    // trace up to it.
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().operation, kAllocateOperation);
    EXPECT_EQ(AllocationCount(trace), n);
    ASSERT_LE(trace.size(), full_trace.size());
    for (size_t k = 0; k < trace.size(); ++k) {
      EXPECT_EQ(trace[k].operation, full_trace[k].operation) << k;
      EXPECT_EQ(trace[k].tag, full_trace[k].tag) << k;
    }
    EXPECT_TRUE(IsPrefix(result.stderr_bytes, full.stderr_bytes));
    // Allocations happen only while the first list loads, after all four
    // reports were created and before anything was written to them.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Report(i), "") << kReportNames[i];
  }
}

}  // namespace
}  // namespace tarvinex_test
