#include "platform/arena.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "binary_run.h"
#include "sanitizer_build.h"

namespace tarvinex {
namespace {

bool AllZero(const void* memory, size_t bytes) {
  const unsigned char* at = static_cast<const unsigned char*>(memory);
  for (size_t i = 0; i < bytes; ++i) {
    if (at[i] != 0) return false;
  }
  return true;
}

TEST(ArenaTest, BlocksAreZeroedAlignedAndApart) {
  Arena arena(int64_t{64} << 20);
  std::mt19937 random(5);
  unsigned char* previous = nullptr;
  size_t previous_bytes = 0;
  for (int i = 0; i < 20000; ++i) {
    const size_t bytes = 1 + random() % 300;
    auto* block = static_cast<unsigned char*>(arena.AllocateNode(bytes));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    ASSERT_TRUE(AllZero(block, bytes));
    if (previous != nullptr && block > previous) {
      EXPECT_GE(block, previous + previous_bytes);
    }
    std::memset(block, 0xA5, bytes);
    previous = block;
    previous_bytes = bytes;
  }
}

// Every byte taken is charged first: the arena never takes more than its
// figure, chunk headers and the tails it leaves unused included, and a node
// no larger than FreeMemory is never refused, down to the last bytes.
TEST(ArenaTest, NeverTakesMoreThanItsFigure) {
  for (int64_t figure :
       {int64_t{0}, int64_t{100}, int64_t{70} << 10, int64_t{1} << 20,
        int64_t{3} << 20, (int64_t{5} << 20) + 12345}) {
    SCOPED_TRACE(figure);
    Arena arena(figure);
    std::mt19937 random(static_cast<uint32_t>(figure));
    int32_t free = arena.FreeMemory();
    EXPECT_LE(free, figure);
    while (free > 0) {
      const size_t bytes = 1 + random() % 200;
      if (static_cast<int32_t>(bytes) > free) break;
      ASSERT_NE(arena.AllocateNode(bytes), nullptr);
      // Spare blocks come and go with what is left.
      if (random() % 64 == 0) arena.AllocateSpare(1 + random() % 4096);
      ASSERT_LE(arena.FreeMemory(), free);
      free = arena.FreeMemory();
      ASSERT_LE(arena.MemoryUsage(), static_cast<size_t>(figure));
    }
    // Past the figure, the reserve still holds the nodes of a long line.
    if (figure < kNodeReserve + 4096) continue;
    for (int i = 0; i < 256; ++i) {
      ASSERT_NE(arena.AllocateNode(200), nullptr);
    }
    ASSERT_LE(arena.MemoryUsage(), static_cast<size_t>(figure));
  }
}

// Nodes charged more than they take move the figure exactly as nodes that
// take all of their charge: beside an arena that hands out whole charges (as
// every node took before), one that hands out less shows the same
// FreeMemory and charges the same after every request of a mixed sequence
// (nodes, name bytes, spare blocks of every size, down to the end of the
// figure), grants and refuses the same spare blocks, and never takes more
// from the system than it has charged. Its blocks stay zeroed, aligned and
// apart.
TEST(ArenaTest, SmallerNodesAreChargedAsTheirCharge) {
  struct Taken {
    unsigned char* at;
    size_t bytes;
  };
  for (int64_t figure : {int64_t{70} << 10, (int64_t{1} << 20) + 4321,
                         int64_t{3} << 20, (int64_t{7} << 20) + 12345,
                         (int64_t{9} << 20) - 24, (int64_t{24} << 20) + 999}) {
    SCOPED_TRACE(figure);
    Arena whole(figure);
    Arena cut(figure);
    std::mt19937 random(static_cast<uint32_t>(figure));
    std::vector<Taken> taken;
    for (int step = 1; whole.FreeMemory() > 0; ++step) {
      // Nodes most of all, name bytes, a few spare blocks and now and then
      // one of up to three chunks.
      const int kind =
          step % 20000 == 0 ? 255 : static_cast<int>(random() % 255);
      if (kind < 200) {
        // Mostly leaves and inner nodes of an index, some of other sizes.
        const size_t charged = kind < 160 ? 88 : 1 + random() % 300;
        const size_t bytes = kind < 96 ? 64 : 1 + random() % charged;
        ASSERT_NE(whole.AllocateNode(charged), nullptr);
        auto* node =
            static_cast<unsigned char*>(cut.AllocateNode(bytes, charged));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(node) % 8, 0u);
        ASSERT_TRUE(AllZero(node, bytes));
        taken.push_back({node, bytes});
      } else if (kind < 254) {
        const size_t bytes = 1 + random() % 255;
        whole.AllocateBytes(bytes);
        taken.push_back({cut.AllocateBytes(bytes), bytes});
      } else {
        const size_t bytes =
            kind == 254 ? 1 + random() % 8192 : 1 + random() % (3 << 20);
        void* in_whole = whole.AllocateSpare(bytes);
        auto* spare = static_cast<unsigned char*>(cut.AllocateSpare(bytes));
        ASSERT_EQ(in_whole == nullptr, spare == nullptr);
        if (spare != nullptr) {
          ASSERT_TRUE(AllZero(spare, bytes));
          taken.push_back({spare, bytes});
        }
      }
      if (!taken.empty()) {
        std::memset(taken.back().at, 0x5A, taken.back().bytes);
      }
      ASSERT_EQ(cut.FreeMemory(), whole.FreeMemory());
      ASSERT_EQ(cut.ChargedMemory(), whole.ChargedMemory());
      ASSERT_EQ(whole.MemoryUsage(), whole.ChargedMemory());
      ASSERT_LE(cut.MemoryUsage(), cut.ChargedMemory());
      ASSERT_LE(cut.ChargedMemory(), static_cast<size_t>(figure));
    }
    // Past the figure, the reserve holds the nodes of a long line in both.
    for (int i = 0; i < 256 && figure >= kNodeReserve + 4096; ++i) {
      ASSERT_NE(whole.AllocateNode(88), nullptr);
      ASSERT_NE(cut.AllocateNode(64, 88), nullptr);
      ASSERT_EQ(cut.FreeMemory(), whole.FreeMemory());
      ASSERT_LE(cut.MemoryUsage(), cut.ChargedMemory());
    }
    std::sort(taken.begin(), taken.end(),
              [](const Taken& a, const Taken& b) { return a.at < b.at; });
    for (size_t i = 1; i < taken.size(); ++i) {
      ASSERT_GE(taken[i].at, taken[i - 1].at + taken[i - 1].bytes);
    }
    if (figure >= (int64_t{24} << 20)) {
      EXPECT_LT(cut.MemoryUsage(), cut.ChargedMemory())
          << "smaller nodes take fewer chunks";
    }
  }
}

// A spare block larger than a chunk may be cut from a last chunk that took
// the rest of the figure, while the memory is chunks behind the charging:
// the memory then takes what the charging has not matched yet at once, and
// the block still gets its memory, within what is charged.
TEST(ArenaTest, ALargeBlockCutFromTheLastChunkWhileTheMemoryLags) {
  const int64_t figure = (int64_t{8} << 20) + (int64_t{15} << 16);
  Arena arena(figure);
  // Leaves charged as inner nodes until the last chunk, of the rest of the
  // figure (more than a chunk), is in use.
  while (arena.ChargedMemory() + (size_t{1} << 20) <
         static_cast<size_t>(figure)) {
    arena.AllocateNode(40, 400);
  }
  ASSERT_GT(arena.ChargedMemory(), size_t{7} << 20);
  const size_t large = (size_t{1} << 20) + (size_t{64} << 10);
  auto* block = static_cast<unsigned char*>(arena.AllocateSpare(large));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, large));
  std::memset(block, 1, large);
  EXPECT_LE(arena.MemoryUsage(), arena.ChargedMemory());
  EXPECT_EQ(arena.ChargedMemory(), static_cast<size_t>(figure) & ~size_t{7});
  // The rest of the last chunk still serves nodes, within the charge.
  while (arena.FreeMemory() > 0) arena.AllocateNode(40, 400);
  EXPECT_LE(arena.MemoryUsage(), arena.ChargedMemory());
}

// A request larger than a chunk gets a block of its own when the figure
// covers it, and is refused cleanly, changing nothing, when it does not.
TEST(ArenaTest, RequestsLargerThanAChunk) {
  Arena arena(int64_t{12} << 20);
  const int32_t before = arena.FreeMemory();
  auto* large = static_cast<unsigned char*>(arena.AllocateSpare(4 << 20));
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(AllZero(large, 4 << 20));
  std::memset(large, 1, 4 << 20);  // all of it is there to write
  EXPECT_LE(arena.FreeMemory(), before - (4 << 20));
  const int32_t after = arena.FreeMemory();
  EXPECT_EQ(arena.AllocateSpare(16 << 20), nullptr);
  EXPECT_EQ(arena.AllocateSpare(static_cast<size_t>(after)), nullptr)
      << "a spare block leaves the reserve for nodes";
  EXPECT_EQ(arena.FreeMemory(), after);
  // A node of more than a chunk is served the same way.
  auto* node = static_cast<unsigned char*>(arena.AllocateNode(2 << 20));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(AllZero(node, 2 << 20));
}

// Name bytes are cut from the far end of the chunk in use: nodes cut
// between them stay aligned, no block overlaps another, and every byte is
// charged to the figure.
TEST(ArenaTest, BytesComeFromTheChunksEndAndNodesStayAligned) {
  Arena arena(int64_t{16} << 20);
  std::mt19937 random(11);
  struct Taken {
    unsigned char* at;
    size_t bytes;
  };
  std::vector<Taken> taken;
  int64_t asked = 0;
  for (int i = 0; i < 30000; ++i) {
    const bool node = random() % 2 == 0;
    const size_t bytes = 1 + random() % (node ? 100 : 255);
    unsigned char* block =
        node ? static_cast<unsigned char*>(arena.AllocateNode(bytes))
             : arena.AllocateBytes(bytes);
    if (node) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    }
    std::memset(block, i & 0xFF, bytes);
    taken.push_back({block, bytes});
    asked += static_cast<int64_t>(bytes);
  }
  std::sort(taken.begin(), taken.end(),
            [](const Taken& a, const Taken& b) { return a.at < b.at; });
  for (size_t i = 1; i < taken.size(); ++i) {
    ASSERT_GE(taken[i].at, taken[i - 1].at + taken[i - 1].bytes);
  }
  EXPECT_GE(static_cast<int64_t>(arena.MemoryUsage()), asked);
  EXPECT_LE(arena.FreeMemory(), (int64_t{16} << 20) - asked - kNodeReserve);
}

TEST(ArenaDeathTest, BytesBeyondTheFigureEndTheRunWith203) {
  EXPECT_EXIT(
      {
        Arena arena(kNodeReserve + 1000);
        for (;;) arena.AllocateBytes(255);
      },
      ::testing::ExitedWithCode(203), "");
}

constexpr uintptr_t kMiB = uintptr_t{1} << 20;

// The VmFlags line of the mapping that holds `address` in /proc/self/smaps,
// or "" when none does.
std::string MappingFlags(const void* address) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0;
    unsigned long end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 &&
        line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool IsMapped(const void* address) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) &
                                        ~(page - 1));
  return mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

// Chunks after the first two come in pairs from one span of a huge page,
// aligned to it and marked for huge pages; all of it goes back to the
// system with the arena, spans, the half that waits and large tables alike.
TEST(ArenaTest, LaterChunksShareHugePageSpansAndAllGoesBack) {
  std::vector<const unsigned char*> chunk_starts;
  const unsigned char* table = nullptr;
  {
    Arena arena(int64_t{64} << 20);
    size_t usage = 0;
    while (chunk_starts.size() < 5) {
      auto* node = static_cast<unsigned char*>(arena.AllocateNode(1000));
      if (arena.MemoryUsage() != usage) {
        usage = arena.MemoryUsage();
        chunk_starts.push_back(node - 16);  // after the chunk's header
      }
    }
    table = static_cast<unsigned char*>(arena.AllocateSpare(4 << 20));
    ASSERT_NE(table, nullptr);
    const unsigned char* span = chunk_starts[2];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(span) % (2 * kMiB), 0u);
    EXPECT_EQ(chunk_starts[3], span + kMiB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk_starts[4]) % (2 * kMiB), 0u);
    EXPECT_NE(MappingFlags(span).find(" hg"), std::string::npos)
        << MappingFlags(span);
    EXPECT_NE(MappingFlags(table + (2 << 20)).find(" hg"), std::string::npos);
    EXPECT_EQ(MappingFlags(chunk_starts[0]).find(" hg"), std::string::npos);
    for (const unsigned char* start : chunk_starts) {
      EXPECT_TRUE(IsMapped(start));
    }
  }
  for (const unsigned char* start : chunk_starts) {
    EXPECT_FALSE(IsMapped(start));
    EXPECT_FALSE(IsMapped(start + kMiB - 1));
  }
  // The second half of the last span, never handed out.
  EXPECT_FALSE(IsMapped(chunk_starts[4] + kMiB));
  EXPECT_FALSE(IsMapped(table));
  EXPECT_FALSE(IsMapped(table + (4 << 20) - 1));
}

#ifndef TARVINEX_UNDER_ASAN
// The bytes of address space the process has mapped.
int64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  int64_t in_use = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) {
      in_use = std::stoll(line.substr(7)) << 10;
    }
  }
  return in_use;
}

// The half span that waits uncharged is given back once what is left of
// the figure no longer covers it: under an address-space limit of the
// figure (and a little for page rounding), a large table that leaves less
// than a chunk still gets its memory, and so do the nodes to the end.
// Runs an arena to its end under an address-space limit of its figure and
// a little for page rounding; exits with 0 when every request was served.
void ExhaustUnderAnAddressSpaceLimit() {
  const int64_t figure = (int64_t{6} << 20) + 12345;
  const int64_t in_use = AddressSpaceInUse();
  const rlim_t cap = static_cast<rlim_t>(in_use + figure + (256 << 10));
  struct rlimit limit = {cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  Arena arena(figure);
  // Three chunks, the third from a span whose second half waits.
  while (arena.MemoryUsage() < 3 * kMiB) arena.AllocateNode(1000);
  if (arena.AllocateSpare((5 << 19) - 4096) == nullptr) std::_Exit(2);
  while (arena.FreeMemory() >= 200) arena.AllocateNode(200);
  for (int i = 0; i < 256; ++i) arena.AllocateNode(200);
  std::_Exit(0);
}

TEST(ArenaDeathTest, TakesNoMoreAddressSpaceThanItsFigure) {
  EXPECT_EXIT(ExhaustUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0),
              "");
}

// The same with spans warmed ahead: a span waits warm only while the
// figure covers it, so nodes to the end of the figure still get memory.
// The warming thread's stack is the one thing beside the figure.
void ExhaustWhileWarming() {
  const int64_t figure = (int64_t{24} << 20) + 12345;
  const int64_t in_use = AddressSpaceInUse();
  const rlim_t cap = static_cast<rlim_t>(in_use + figure + (512 << 10));
  struct rlimit limit = {cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  Arena arena(figure);
  arena.StartWarming();
  size_t usage = 0;
  while (arena.FreeMemory() >= 200) {
    arena.AllocateNode(200);
    // Time for the warming to have a span ready at every new chunk.
    if (arena.MemoryUsage() != usage) {
      usage = arena.MemoryUsage();
      usleep(5000);
    }
  }
  for (int i = 0; i < 256; ++i) arena.AllocateNode(200);
  arena.StopWarming();
  std::_Exit(0);
}

TEST(ArenaDeathTest, WarmingTakesNoMoreAddressSpaceThanItsFigure) {
  EXPECT_EXIT(ExhaustWhileWarming(), ::testing::ExitedWithCode(0), "");
}
#endif

// Spans warmed ahead change nothing that the figure shows: the same
// requests see the same free memory, charges and spare blocks.
TEST(ArenaTest, WarmingChangesNoFigure) {
  const int64_t figure = int64_t{48} << 20;
  Arena plain(figure);
  Arena warmed(figure);
  warmed.StartWarming();
  std::mt19937 random(14);
  while (plain.FreeMemory() >= 200) {
    const size_t bytes = 16 + random() % 200;
    plain.AllocateNode(bytes);
    warmed.AllocateNode(bytes);
    if (random() % 5000 == 0) {
      const size_t spare = random() % (3 << 20);
      EXPECT_EQ(plain.AllocateSpare(spare) == nullptr,
                warmed.AllocateSpare(spare) == nullptr);
    }
    ASSERT_EQ(plain.FreeMemory(), warmed.FreeMemory());
    ASSERT_EQ(plain.ChargedMemory(), warmed.ChargedMemory());
    ASSERT_LE(warmed.MemoryUsage(), warmed.ChargedMemory());
  }
  warmed.StopWarming();
  EXPECT_EQ(plain.MemoryUsage(), warmed.MemoryUsage());
}

TEST(ArenaDeathTest, ANodeBeyondTheFigureEndsTheRunWith203) {
  EXPECT_EXIT(
      {
        Arena arena(int64_t{1} << 20);
        arena.AllocateNode(4 << 20);
      },
      ::testing::ExitedWithCode(203), "");
}

// The figure of a memory cgroup: memory.max less memory.current, the
// tightest on the way up, or none.
TEST(ArenaTest, MemoryLeftInCgroup) {
  tarvinex_test::TempDir dir;
  const std::string mount = dir.path();
  auto write = [&](const std::string& name, const std::string& text) {
    std::filesystem::create_directories(
        std::filesystem::path(mount + name).parent_path());
    dir.Write(name.substr(1), text);
  };
  struct Case {
    const char* cgroup_list;
    const char* top_max;
    const char* inner_max;
    int64_t left;
  };
  const Case kCases[] = {
      {"0::/top/inner\n", "max\n", "1000000\n", 1000000 - 300000},
      {"0::/top/inner\n", "500000\n", "max\n", 500000 - 200000},
      {"0::/top/inner\n", "max\n", "max\n", -1},
      {"1:name=systemd:/x\n0::/top/inner\n", "400000\n", "900000\n",
       400000 - 200000},
      {"0::/top/inner\n", "max\n", "100\n", 0},     // already over
      {"1:memory:/top/inner\n", "1\n", "1\n", -1},  // no unified hierarchy
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cgroup_list);
    write("/top/memory.max", c.top_max);
    write("/top/memory.current", "200000\n");
    write("/top/inner/memory.max", c.inner_max);
    write("/top/inner/memory.current", "300000\n");
    const std::string list = dir.Write("cgroup", c.cgroup_list);
    EXPECT_EQ(MemoryLeftInCgroup(list.c_str(), mount.c_str()), c.left);
  }
  EXPECT_EQ(MemoryLeftInCgroup((mount + "/absent").c_str(), mount.c_str()), -1);
}

}  // namespace
}  // namespace tarvinex
