// Pins the out-of-memory stop: for a fixed first list and a fixed starting
// figure (TARVINEX_MEMORY_FIGURE in the fault-injection build, so that
// nothing depends on the binary's size or the machine), the line at which
// the run stops and the figure it shows. Both follow from what each line's
// nodes are charged and from how the arena charges its chunks, so any change
// to either, or to their order, moves them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "binary_run.h"
#include "sanitizer_build.h"

namespace tarvinex_test {
namespace {

// What the arena charges for a node of `bytes`: rounded up to 8, after the
// 8 poisoned bytes that an AddressSanitizer build keeps behind every block.
int64_t NodeCharge(int64_t bytes) {
#ifdef TARVINEX_UNDER_ASAN
  bytes += 8;
#endif
  return (bytes + 7) & ~int64_t{7};
}

// The node sizes charged today: a directory (a 14-byte name, three links,
// the index's root and table, padded to 56) and a node of a directory's 2-3
// tree (three links and two 32-byte entries).
const int64_t kDirectoryCharge = NodeCharge(56);
const int64_t kIndexNodeCharge = NodeCharge(88);

// The index nodes that the Nth entry (from 1) of a directory adds when the
// entries come in ascending name order: the first makes the root leaf; the
// third splits it (a right leaf and a new root); the fifth splits a leaf
// into a root with room; the seventh splits a leaf and then the full root
// (a right leaf, a right inner node, a new root); the ninth splits a leaf
// into an inner node with room. Every even one fills a leaf's free slot.
constexpr int kIndexNodesOfEntry[] = {1, 0, 2, 0, 1, 0, 3, 0, 1};
constexpr int kMostEntries = sizeof(kIndexNodesOfEntry) / sizeof(int);

// One line of the fixture and what loading it charges, in order.
struct FixtureLine {
  std::string text;  // without the line end
  std::vector<int64_t> charges;
};

// C:\Pppp\Qqqq\ for 127 directories P, each with 127 directories Q (chains
// below the length that earns a chain index, whose tables are charged
// apart), each Q with 1 to 9 files in ascending order.
std::vector<FixtureLine> FixtureLines() {
  constexpr int kChainLength = 127;
  std::vector<FixtureLine> lines;
  for (int p = 0; p < kChainLength; ++p) {
    for (int q = 0; q < kChainLength; ++q) {
      const int entries = 1 + (p * kChainLength + q) % kMostEntries;
      for (int entry = 1; entry <= entries; ++entry) {
        char text[64];
        std::snprintf(text, sizeof(text),
                      "C:\\P%03d\\Q%03d\\F%-12d 1 00:00  01-01-2000", p, q,
                      entry);
        FixtureLine line;
        line.text = text;
        // The directories the line's path makes: the very first line makes
        // C:\ with a fresh child that it names P000, whose fresh child it
        // names Q000; a new P is appended to its chain with a fresh child
        // named for its Q; a new Q under a known P is appended to that
        // chain. A fresh child costs a node when made, nothing when named.
        int directories = 0;
        if (entry == 1) directories = p == 0 && q == 0 ? 3 : q == 0 ? 2 : 1;
        line.charges.assign(directories, kDirectoryCharge);
        line.charges.insert(line.charges.end(), kIndexNodesOfEntry[entry - 1],
                            kIndexNodeCharge);
        lines.push_back(line);
      }
    }
  }
  return lines;
}

// The arena's charging, followed line by line as the loader does: the
// figure pays for a chunk whole when a node does not fit in the one in use
// (1 MiB, of which its 16-byte header takes the first bytes, or all that is
// left, rounded down to 8, once the figure is below 2 MiB), and what the
// old chunk still held is lost. The figure shown is what the figure and the
// chunk in use still hold, less the 64 KiB kept for a line's nodes; the
// loader stops at the first line that finds it below 200.
struct ExpectedStop {
  int64_t free_at_start = 0;
  size_t line = 0;  // the index of the line shown
  int64_t figure = 0;
};

ExpectedStop FollowCharges(int64_t figure,
                           const std::vector<FixtureLine>& lines) {
  constexpr int64_t kChunkSize = int64_t{1} << 20;
  constexpr int64_t kHeader = 16;
  constexpr int64_t kNodeReserve = int64_t{64} << 10;
  constexpr int64_t kLoaderReserve = 200;
  int64_t chunk_left = 0;
  auto free_memory = [&] {
    const int64_t free = figure + chunk_left - kNodeReserve;
    return free < 0 ? 0 : free;
  };
  ExpectedStop stop;
  stop.free_at_start = free_memory();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (free_memory() < kLoaderReserve) {
      stop.line = i;
      stop.figure = free_memory();
      return stop;
    }
    for (int64_t charge : lines[i].charges) {
      if (charge > chunk_left) {
        int64_t size = kChunkSize;
        if (figure < 2 * kChunkSize) size = figure & ~int64_t{7};
        figure -= size;
        chunk_left = size - kHeader;
      }
      chunk_left -= charge;
    }
  }
  ADD_FAILURE() << "the fixture fits: a larger one is needed";
  return stop;
}

class MemoryStopTest : public ::testing::Test {
 protected:
  MemoryStopTest() : lines_(FixtureLines()) {
    std::string list;
    for (const FixtureLine& line : lines_) list += line.text + "\r\n";
    dir_.Write("big.lst", list);
    dir_.Write("new.lst", list);
  }

  RunResult RunWithFigure(int64_t figure) {
    RunOptions options;
    options.working_directory = dir_.path();
    options.time_limit_seconds = 60;
    const std::string value = std::to_string(figure);
    options.before_exec = [value] {
      setenv("TARVINEX_MEMORY_FIGURE", value.c_str(), 1);
    };
    return RunProgram(TARVINEX_FAULTY_BINARY, {"big.lst", "new.lst", "n,m,s,c"},
                      options);
  }

  std::vector<FixtureLine> lines_;
  TempDir dir_;
};

// Figures that end within the first chunk (which then takes all of them),
// after two whole chunks and a last one of what is left, and after enough
// chunks for the later ones to come from huge-page spans.
TEST_F(MemoryStopTest, StopsAtTheLineAndFigureThatTheChargesGive) {
  for (int64_t figure :
       {int64_t{300000}, (int64_t{3} << 20) + 4321, (int64_t{6} << 20) + 777}) {
    SCOPED_TRACE(figure);
    const ExpectedStop stop = FollowCharges(figure, lines_);
    ASSERT_GT(stop.line, 0u);
    const RunResult result = RunWithFigure(figure);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 1) << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_EQ(result.stderr_bytes,
              "Free memory: " + std::to_string(stop.free_at_start) +
                  "\r\n"
                  "1st file: big.lst\r\n"
                  "ABORTING IN FILETREE ! ! ! Out of memory\r\n"
                  "Memory        : " +
                  std::to_string(stop.figure) + "\r\n" +
                  lines_[stop.line].text + "\r\n");
    for (const char* name : {"n", "m", "s", "c"}) {
      EXPECT_EQ(ReadFileBytes(dir_.File(name)), "") << name;
    }
  }
}

// With a figure that covers the whole list the same run completes: the
// figure fixes nothing else.
TEST_F(MemoryStopTest, AFigureThatCoversTheListLetsItLoad) {
  const RunResult result = RunWithFigure(int64_t{64} << 20);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(ReadFileBytes(dir_.File("n")), "");
  EXPECT_EQ(ReadFileBytes(dir_.File("m")), "");
  EXPECT_EQ(ReadFileBytes(dir_.File("c")), "");
  EXPECT_NE(ReadFileBytes(dir_.File("s")), "");
}

}  // namespace
}  // namespace tarvinex_test
