#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "binary_run.h"

namespace tarvinex {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// The figure a budget shows before anything is charged: all of it but the
// node reserve, within a signed 32-bit number.
TEST(MemoryBudgetTest, StartsFromItsFigureLessTheReserve) {
  struct Case {
    int64_t figure;
    int32_t free;
  };
  const Case kCases[] = {
      {-5, 0},
      {0, 0},
      {kNodeReserve, 0},
      {kNodeReserve + 1, 1},
      {3 * kMiB, static_cast<int32_t>(3 * kMiB - kNodeReserve)},
      {int64_t{1} << 40, INT32_MAX},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.figure);
    const MemoryBudget budget(c.figure);
    EXPECT_EQ(budget.FreeMemory(), c.free);
    EXPECT_EQ(budget.Charged(), 0u);
  }
}

// The charges of a sequence, step by step: the first block opens a chunk of
// 1 MiB whose 16-byte header counts; blocks are charged rounded up to 8 (and
// the redzone a sanitizer build keeps); a block that does not fit opens a
// new chunk and the old tail is lost; name bytes are charged unaligned; a
// block that does not fit and is above a quarter chunk is charged on its
// own with a header, and the chunk in use stays in use; once less
// than two chunks are left the last chunk takes all of it, rounded down
// to 8.
TEST(MemoryBudgetTest, ChargesByChunks) {
  const int64_t figure = 3 * kMiB + 4321;
  MemoryBudget budget(figure);
  // What the figure and the chunk in use still hold, as the test follows it.
  int64_t outside = figure;
  int64_t chunk_left = 0;
  auto expect = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(budget.FreeMemory(), outside + chunk_left - kNodeReserve);
    EXPECT_EQ(static_cast<int64_t>(budget.Charged()), figure - outside);
  };
  const int64_t node = static_cast<int64_t>(BlockSize(81));
  ASSERT_TRUE(budget.ChargeNode(81));
  outside -= kMiB;
  chunk_left = kMiB - 16 - node;
  expect("a first node");
  ASSERT_TRUE(budget.ChargeBytes(13));
  chunk_left -= 13;
  expect("a name's bytes, unaligned");
  ASSERT_TRUE(budget.ChargeNode(300000));
  chunk_left -= static_cast<int64_t>(BlockSize(300000));
  expect("a large block that fits in the chunk in use");
  const int64_t own = static_cast<int64_t>(BlockSize(kMiB));
  ASSERT_TRUE(budget.ChargeNode(kMiB));
  outside -= 16 + own;
  expect("a block on its own, beside the chunk in use");
  while (chunk_left >= static_cast<int64_t>(BlockSize(4000))) {
    ASSERT_TRUE(budget.ChargeNode(4000));
    chunk_left -= static_cast<int64_t>(BlockSize(4000));
  }
  expect("the first chunk nearly full");
  ASSERT_TRUE(budget.ChargeBytes(static_cast<size_t>(chunk_left) + 1));
  // Less than two chunks are left now: the new one takes them all.
  const int64_t last = outside & ~int64_t{7};
  ASSERT_LT(outside, 2 * kMiB);
  chunk_left = last - 16 - (chunk_left + 1);
  outside -= last;
  expect("a name that opens the last chunk");
  EXPECT_FALSE(budget.ChargeNode(static_cast<size_t>(chunk_left) + 1));
  expect("a node beyond the last chunk, refused");
}

// A node no larger than FreeMemory is never refused, down to the last
// bytes, and beyond the figure the reserve still holds the nodes of a long
// line; nothing beyond the figure is ever charged.
TEST(MemoryBudgetTest, NodesFitDownToTheReserve) {
  for (int64_t figure : {int64_t{0}, int64_t{100}, int64_t{70} << 10, kMiB,
                         3 * kMiB, 5 * kMiB + 12345}) {
    SCOPED_TRACE(figure);
    MemoryBudget budget(figure);
    std::mt19937 random(static_cast<uint32_t>(figure));
    int32_t free = budget.FreeMemory();
    while (free > 0) {
      const size_t bytes = 1 + random() % 200;
      if (static_cast<int32_t>(bytes) > free) break;
      ASSERT_TRUE(budget.ChargeNode(bytes));
      if (random() % 64 == 0) budget.ChargeSpare(1 + random() % 4096);
      ASSERT_LE(budget.FreeMemory(), free);
      free = budget.FreeMemory();
      ASSERT_LE(budget.Charged(), static_cast<size_t>(figure));
    }
    if (figure < kNodeReserve + 4096) continue;
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(budget.ChargeNode(200));
    ASSERT_LE(budget.Charged(), static_cast<size_t>(figure));
  }
}

// A spare block is charged only while it leaves the node reserve free after
// it, wherever it would go; a refusal, or a block the figure cannot cover,
// changes nothing.
TEST(MemoryBudgetTest, SpareBlocksLeaveTheReserveToNodes) {
  MemoryBudget budget(12 * kMiB);
  ASSERT_TRUE(budget.ChargeSpare(4 * kMiB));
  const int32_t after = budget.FreeMemory();
  EXPECT_LE(after, 8 * kMiB - kNodeReserve);
  EXPECT_FALSE(budget.ChargeSpare(16 * kMiB));
  EXPECT_FALSE(budget.ChargeSpare(static_cast<size_t>(after)));
  EXPECT_FALSE(budget.ChargeNode(16 * kMiB));
  EXPECT_EQ(budget.FreeMemory(), after);
  // A small one fits in the chunk it opens and leaves the reserve.
  ASSERT_TRUE(budget.ChargeSpare(1000));
  // Spare blocks stop while nodes still fit.
  while (budget.ChargeSpare(100000)) {
  }
  EXPECT_GE(budget.FreeMemory(), kNodeReserve);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(budget.ChargeNode(1000));
}

// After the system refused what the figure covered, only the chunk in use
// is left to charge.
TEST(MemoryBudgetTest, ExhaustLeavesTheChunkInUse) {
  MemoryBudget budget(64 * kMiB);
  ASSERT_TRUE(budget.ChargeNode(100));
  budget.Exhaust();
  EXPECT_EQ(budget.FreeMemory(),
            kMiB - 16 - static_cast<int64_t>(BlockSize(100)) - kNodeReserve);
  while (budget.ChargeNode(1000)) {
  }
  EXPECT_EQ(budget.FreeMemory(), 0);
  EXPECT_FALSE(budget.ChargeBytes(1000));
}

// The loader's decision before a line: the figure must leave 200 bytes and
// what the line needs beyond the reserve.
TEST(MemoryBudgetTest, CoversALineThatLeavesTheLoadersReserve) {
  struct Case {
    int64_t free;
    int64_t need;
    bool covered;
  };
  const Case kCases[] = {
      {0, 0, false},   {199, 0, false},    {200, 0, true},
      {5000, 0, true}, {5000, 4800, true}, {5000, 4801, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.free);
    SCOPED_TRACE(c.need);
    const MemoryBudget budget(kNodeReserve + c.free);
    ASSERT_EQ(budget.FreeMemory(), c.free);
    EXPECT_EQ(budget.CoversLine(c.need), c.covered);
  }
}

// The figure of a memory cgroup: memory.max less memory.current, the
// tightest on the way up, or none.
TEST(MemoryBudgetTest, MemoryLeftInCgroup) {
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
