// Runs of the built binary against the limits of the memory it may take:
// the address-space and data limits in the child, where a first list that
// does not fit must end with the out-of-memory stop (three console lines and
// exit code 1) and never with a run-time error, and a long sibling chain
// whose memory must all stay reachable.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <regex>
#include <string>

#include "binary_run.h"
#include "sanitizer_build.h"

namespace tarvinex_test {
namespace {

// A first list of `count` files, each in a subdirectory of its own below
// one directory: one long sibling chain, whose index grows by doubling.
std::string OneLongSiblingChain(int count) {
  std::string list;
  list.reserve(static_cast<size_t>(count) * 40);
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof(line), "C:\\D\\S%06d\\F 1 00:00  01-01-2000\r\n",
                  i);
    list += line;
  }
  return list;
}

class MemoryLimitTest : public ::testing::Test {
 protected:
  MemoryLimitTest() { options_.working_directory = dir_.path(); }

  // Runs on big.lst with `resource` limited to `kib` KiB in the child.
  RunResult RunLimited(int resource, rlim_t kib) {
    options_.before_exec = [resource, kib] {
      struct rlimit limit = {kib << 10, kib << 10};
      setrlimit(resource, &limit);
    };
    options_.time_limit_seconds = 120;
    return RunTarvinex({"big.lst", "new.lst", "n,m,s,c"}, options_);
  }

  // Checks the out-of-memory stop: the three lines after "1st file", a
  // figure below the driver's limit, the line that did not fit, empty
  // reports. Returns the figure of the "Free memory" line.
  long long ExpectOutOfMemoryStop(const RunResult& result,
                                  const std::string& list) {
    EXPECT_EQ(result.signal, 0);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.stdout_bytes;
    EXPECT_EQ(result.stdout_bytes, "");
    std::smatch match;
    const std::string console = result.stderr_bytes;
    if (!std::regex_match(
            console, match,
            std::regex("Free memory: ([0-9]+)\r\n"
                       "1st file: big\\.lst\r\n"
                       "ABORTING IN FILETREE ! ! ! Out of memory\r\n"
                       "Memory        : ([0-9]+)\r\n"
                       "(C:\\\\D\\\\S[0-9]+\\\\[^\r]*)\r\n"))) {
      ADD_FAILURE() << console;
      return -1;
    }
    EXPECT_LT(std::stoll(match[2]), 200);
    EXPECT_NE(list.find(match[3].str() + "\r\n"), std::string::npos);
    for (const char* name : {"n", "m", "s", "c"}) {
      EXPECT_EQ(ReadFileBytes(dir_.File(name)), "") << name;
    }
    return std::stoll(match[1]);
  }

  TempDir dir_;
  RunOptions options_;
};

#ifndef TARVINEX_UNDER_ASAN
// The index of the long chain doubles its table, and the tails of chunks
// are memory too: under these limits both used to end the run with error
// 203 instead of the stop.
TEST_F(MemoryLimitTest, LongSiblingChainUnderAnAddressSpaceLimitStops) {
  const std::string list = OneLongSiblingChain(300000);
  dir_.Write("big.lst", list);
  dir_.Write("new.lst", "");
  for (rlim_t kib : {36000, 38000, 39000, 40000, 48000, 64000}) {
    SCOPED_TRACE(kib);
    long long figure = ExpectOutOfMemoryStop(RunLimited(RLIMIT_AS, kib), list);
    EXPECT_LT(figure, static_cast<long long>(kib) << 10);
  }
}

// The data limit counts too: the figure honours it.
TEST_F(MemoryLimitTest, LongSiblingChainUnderADataLimitStops) {
  const std::string list = OneLongSiblingChain(300000);
  dir_.Write("big.lst", list);
  dir_.Write("new.lst", "");
  for (rlim_t kib : {20000, 30000, 40000}) {
    SCOPED_TRACE(kib);
    long long figure =
        ExpectOutOfMemoryStop(RunLimited(RLIMIT_DATA, kib), list);
    EXPECT_LT(figure, static_cast<long long>(kib) << 10);
  }
}
#endif

// With room enough the same chain loads; every node stays reachable, so a
// build with leak detection ends the run without a finding.
TEST_F(MemoryLimitTest, LongSiblingChainLoadsWithItsMemoryReachable) {
  const std::string list = OneLongSiblingChain(70000);
  dir_.Write("big.lst", list);
  dir_.Write("new.lst", list.substr(0, list.size() / 2));
  options_.time_limit_seconds = 120;
  RunResult result = RunTarvinex({"big.lst", "new.lst", "n,m,s,c"}, options_);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0) << result.stdout_bytes << result.stderr_bytes;
  EXPECT_EQ(ReadFileBytes(dir_.File("n")), "");
  // The first half of the lines, each 36 bytes, is the second list; a line
  // of the same report is the path of 13 and the stored name of 13.
  EXPECT_EQ(ReadFileBytes(dir_.File("s")).size(), size_t{35000} * 28);
}

}  // namespace
}  // namespace tarvinex_test
