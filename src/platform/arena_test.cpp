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
#include <fstream>
#include <random>
#include <string>
#include <vector>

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
  MemoryBudget budget(int64_t{64} << 20);
  Arena arena(&budget);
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

// A helper's arena tallies what it hands out; taken over by another arena,
// the tally moves that arena's budget as the same blocks would. Room made
// beforehand serves the blocks that fit in it without a new chunk.
TEST(ArenaTest, AHelpersAllocationsAreTalliedAndTakenOver) {
  MemoryBudget helper_budget(int64_t{64} << 20);
  Arena helper(&helper_budget, Arena::Counting::kByOwner);
  ASSERT_TRUE(helper.MakeRoom(4096));
  const size_t usage = helper.MemoryUsage();
  helper.AllocateNode(64, 88);
  helper.AllocateNode(56);
  helper.AllocateBytes(21);
  EXPECT_EQ(helper.MemoryUsage(), usage);
  const Arena::Tally tally = helper.Allocations();
  EXPECT_EQ(tally.allocations, 3u);
  EXPECT_EQ(tally.charged, BlockSize(88) + BlockSize(56) + 21);
  MemoryBudget owner_budget(int64_t{64} << 20);
  Arena owner(&owner_budget);
  MemoryBudget direct(int64_t{64} << 20);
  ASSERT_TRUE(direct.ChargeBytes(tally.charged));
  owner.TakeOver(tally);
  EXPECT_EQ(owner_budget.FreeMemory(), direct.FreeMemory());
  EXPECT_EQ(owner_budget.Charged(), direct.Charged());
  // Room beyond a chunk cannot be made.
  EXPECT_FALSE(helper.MakeRoom(size_t{4} << 20));
}

// Nodes charged more than they take move the budget exactly as their
// charges do: beside a budget charged directly, the arena's shows the same
// FreeMemory and charges after every request of a mixed sequence (nodes,
// name bytes, spare blocks of every size, down to the end of the figure)
// and grants the same spare blocks. Its blocks stay zeroed, aligned and
// apart, and it takes no more than a chunk (2 MiB) beyond what it has
// charged.
TEST(ArenaTest, NodesAreChargedTheirChargeAndTakeTheirBytes) {
  struct Taken {
    unsigned char* at;
    size_t bytes;
  };
  for (int64_t figure : {int64_t{70} << 10, (int64_t{1} << 20) + 4321,
                         int64_t{3} << 20, (int64_t{7} << 20) + 12345,
                         (int64_t{9} << 20) - 24, (int64_t{24} << 20) + 999}) {
    SCOPED_TRACE(figure);
    MemoryBudget reference(figure);
    MemoryBudget budget(figure);
    Arena arena(&budget);
    std::mt19937 random(static_cast<uint32_t>(figure));
    std::vector<Taken> taken;
    for (int step = 1; reference.FreeMemory() > 0; ++step) {
      // Nodes most of all, name bytes, a few spare blocks and now and then
      // one of up to three chunks.
      const int kind =
          step % 20000 == 0 ? 255 : static_cast<int>(random() % 255);
      if (kind < 200) {
        // Mostly leaves and inner nodes of an index, some of other sizes.
        const size_t charged = kind < 160 ? 88 : 1 + random() % 300;
        const size_t bytes = kind < 96 ? 64 : 1 + random() % charged;
        ASSERT_TRUE(reference.ChargeNode(charged));
        auto* node =
            static_cast<unsigned char*>(arena.AllocateNode(bytes, charged));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(node) % 8, 0u);
        ASSERT_TRUE(AllZero(node, bytes));
        taken.push_back({node, bytes});
      } else if (kind < 254) {
        const size_t bytes = 1 + random() % 255;
        ASSERT_TRUE(reference.ChargeBytes(bytes));
        taken.push_back({arena.AllocateBytes(bytes), bytes});
      } else {
        const size_t bytes =
            kind == 254 ? 1 + random() % 8192 : 1 + random() % (3 << 20);
        const bool granted = reference.ChargeSpare(bytes);
        auto* spare = static_cast<unsigned char*>(arena.AllocateSpare(bytes));
        ASSERT_EQ(granted, spare != nullptr);
        if (spare != nullptr) {
          ASSERT_TRUE(AllZero(spare, bytes));
          taken.push_back({spare, bytes});
        }
      }
      if (!taken.empty()) {
        std::memset(taken.back().at, 0x5A, taken.back().bytes);
      }
      ASSERT_EQ(budget.FreeMemory(), reference.FreeMemory());
      ASSERT_EQ(budget.Charged(), reference.Charged());
      ASSERT_LE(arena.MemoryUsage(), budget.Charged() + (size_t{2} << 20));
    }
    // Past the figure, the reserve holds the nodes of a long line.
    for (int i = 0; i < 256 && figure >= kNodeReserve + 4096; ++i) {
      ASSERT_NE(arena.AllocateNode(64, 88), nullptr);
    }
    ASSERT_LE(arena.MemoryUsage(), budget.Charged() + (size_t{2} << 20));
    std::sort(taken.begin(), taken.end(),
              [](const Taken& a, const Taken& b) { return a.at < b.at; });
    for (size_t i = 1; i < taken.size(); ++i) {
      ASSERT_GE(taken[i].at, taken[i - 1].at + taken[i - 1].bytes);
    }
    if (figure >= (int64_t{24} << 20)) {
      EXPECT_LT(arena.MemoryUsage(), budget.Charged())
          << "smaller nodes take fewer chunks";
    }
  }
}

// A request larger than a chunk gets a block of its own when the budget
// covers it, and a spare one is refused cleanly when it does not.
TEST(ArenaTest, RequestsLargerThanAChunk) {
  MemoryBudget budget(int64_t{12} << 20);
  Arena arena(&budget);
  auto* large = static_cast<unsigned char*>(arena.AllocateSpare(4 << 20));
  ASSERT_NE(large, nullptr);
  EXPECT_TRUE(AllZero(large, 4 << 20));
  std::memset(large, 1, 4 << 20);  // all of it is there to write
  const size_t usage = arena.MemoryUsage();
  EXPECT_GE(usage, size_t{4} << 20);
  EXPECT_EQ(arena.AllocateSpare(16 << 20), nullptr);
  EXPECT_EQ(arena.MemoryUsage(), usage);
  // A node of more than a chunk is served the same way.
  auto* node = static_cast<unsigned char*>(arena.AllocateNode(2 << 20));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(AllZero(node, 2 << 20));
  std::memset(node, 1, 2 << 20);
}

// Name bytes are cut from the far end of the chunk in use: nodes cut
// between them stay aligned, no block overlaps another, and every byte is
// charged to the budget.
TEST(ArenaTest, BytesComeFromTheChunksEndAndNodesStayAligned) {
  MemoryBudget budget(int64_t{16} << 20);
  Arena arena(&budget);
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
  EXPECT_LE(budget.FreeMemory(), (int64_t{16} << 20) - asked - kNodeReserve);
}

TEST(ArenaDeathTest, BytesBeyondTheBudgetEndTheRunWith203) {
  EXPECT_EXIT(
      {
        MemoryBudget budget(kNodeReserve + 1000);
        Arena arena(&budget);
        for (;;) arena.AllocateBytes(255);
      },
      ::testing::ExitedWithCode(203), "");
}

TEST(ArenaDeathTest, ANodeBeyondTheBudgetEndsTheRunWith203) {
  EXPECT_EXIT(
      {
        MemoryBudget budget(int64_t{1} << 20);
        Arena arena(&budget);
        arena.AllocateNode(4 << 20);
      },
      ::testing::ExitedWithCode(203), "");
}

constexpr uintptr_t kMiB = uintptr_t{1} << 20;

bool IsMapped(const void* address) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) &
                                        ~(page - 1));
  return mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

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

// Chunks stay on small pages, the later ones of 2 MiB as well; a table
// above a huge page is marked for huge pages.
TEST(ArenaTest, OnlyTablesAreOnHugePages) {
  MemoryBudget budget(int64_t{64} << 20);
  Arena arena(&budget);
  std::vector<const unsigned char*> chunks;  // the first block of each
  std::vector<size_t> sizes;
  size_t usage = 0;
  while (chunks.size() < 4) {
    auto* node = static_cast<unsigned char*>(arena.AllocateNode(1000));
    if (arena.MemoryUsage() != usage) {
      sizes.push_back(arena.MemoryUsage() - usage);
      usage = arena.MemoryUsage();
      chunks.push_back(node);
    }
  }
  auto* table = static_cast<unsigned char*>(arena.AllocateSpare(4 << 20));
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sizes[i], (i < 2 ? 1 : 2) * kMiB);
    EXPECT_EQ(MappingFlags(chunks[i]).find(" hg"), std::string::npos)
        << MappingFlags(chunks[i]);
  }
  EXPECT_NE(MappingFlags(table + (2 << 20)).find(" hg"), std::string::npos);
}

// All of the arena's memory goes back to the system with it, chunks and
// blocks of their own alike.
TEST(ArenaTest, AllGoesBackWithTheArena) {
  std::vector<const unsigned char*> chunk_starts;
  const unsigned char* table = nullptr;
  {
    MemoryBudget budget(int64_t{64} << 20);
    Arena arena(&budget);
    size_t usage = 0;
    while (chunk_starts.size() < 5) {
      auto* node = static_cast<unsigned char*>(arena.AllocateNode(1000));
      if (arena.MemoryUsage() != usage) {
        usage = arena.MemoryUsage();
        chunk_starts.push_back(node);
      }
    }
    table = static_cast<unsigned char*>(arena.AllocateSpare(4 << 20));
    ASSERT_NE(table, nullptr);
    for (const unsigned char* start : chunk_starts) {
      EXPECT_TRUE(IsMapped(start));
    }
  }
  for (const unsigned char* start : chunk_starts) {
    EXPECT_FALSE(IsMapped(start));
    EXPECT_FALSE(IsMapped(start + kMiB - 1024));
  }
  EXPECT_FALSE(IsMapped(table));
  EXPECT_FALSE(IsMapped(table + (4 << 20) - 1));
}

// At a run's end the blocks of several arenas go back on several threads,
// all but each block's first page, which links it to the next: what was cut
// past it reads as zeroes, the blocks stay mapped, and the arenas still go
// as before. On one thread nothing goes before the arenas do.
TEST(ArenaTest, FreeBlocksGivesBackAllButEachBlocksFirstPage) {
  for (int threads : {1, 3, 4}) {
    SCOPED_TRACE(threads);
    MemoryBudget budget(int64_t{64} << 20);
    Arena first(&budget);
    Arena second(&budget);
    std::vector<unsigned char*> nodes;
    for (Arena* arena : {&first, &second}) {
      for (int i = 0; i < 3000; ++i) {
        auto* node = static_cast<unsigned char*>(arena->AllocateNode(1000));
        std::memset(node, 0xA5, 1000);
        nodes.push_back(node);
      }
    }
    auto* table = static_cast<unsigned char*>(first.AllocateSpare(4 << 20));
    ASSERT_NE(table, nullptr);
    std::memset(table, 0x5A, 4 << 20);
    Arena* const arenas[2] = {&first, &second};
    Arena::FreeBlocks(arenas, 2, threads);
    const bool freed = threads > 1;
    EXPECT_EQ(table[0], 0x5A) << "the block's first page stays";
    EXPECT_EQ(table[(4 << 20) - 1] == 0, freed);
    // A large block is freed in shares, one a thread, all of it.
    EXPECT_EQ(AllZero(table + 4096, (4 << 20) - 4096), freed);
    // A node far into the arenas' chunks: most of them lie past a first page.
    size_t zeroed = 0;
    for (const unsigned char* node : nodes) zeroed += AllZero(node, 1000);
    if (freed) {
      EXPECT_GT(zeroed, nodes.size() * 9 / 10);
    } else {
      EXPECT_EQ(zeroed, 0u);
    }
    for (const unsigned char* node : nodes) ASSERT_TRUE(IsMapped(node));
  }
}

// True when every small page of the `bytes` at `memory` is resident.
bool AllResident(const unsigned char* memory, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(memory) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(memory) + bytes;
  std::vector<unsigned char> resident((end - begin + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) !=
      0) {
    return false;
  }
  return std::all_of(resident.begin(), resident.end(),
                     [](unsigned char flags) { return (flags & 1) != 0; });
}

// Nodes laid in a block of their own are counted and charged as the same
// nodes cut one by one, and their block comes resident and zeroed.
TEST(ArenaTest, NodesInABlockOfTheirOwnAreChargedAsOneByOne) {
  MemoryBudget one_by_one(int64_t{64} << 20);
  MemoryBudget together(int64_t{64} << 20);
  Arena cut(&one_by_one);
  Arena laid(&together);
  size_t bytes = 0;
  for (int i = 0; i < 5000; ++i) {
    const size_t node = i % 3 == 0 ? 88 : 64;
    cut.AllocateNode(node, 88);
    bytes += BlockSize(node);
  }
  auto* block =
      static_cast<unsigned char*>(laid.AllocateNodes(5000, 88, bytes, 4));
  EXPECT_EQ(together.FreeMemory(), one_by_one.FreeMemory());
  EXPECT_EQ(laid.Allocations().allocations, cut.Allocations().allocations);
  EXPECT_EQ(laid.Allocations().charged, cut.Allocations().charged);
  EXPECT_TRUE(AllResident(block, bytes));
  EXPECT_TRUE(AllZero(block, bytes));
}

// Prefaulted room is charged to nothing and counted as no allocation; the
// next blocks fill the chunk in use, then come from the room, resident
// before the first is cut there, one after another and zeroed, and no other
// chunk is taken for them. On one thread, or for what the chunk in use
// holds, no room is taken.
TEST(ArenaTest, PrefaultedRoomHoldsTheNextBlocks) {
  MemoryBudget budget(int64_t{64} << 20);
  MemoryBudget reference(int64_t{64} << 20);
  Arena arena(&budget);
  ASSERT_TRUE(reference.ChargeNode(100));
  arena.AllocateNode(100);
  const size_t usage = arena.MemoryUsage();
  // What the first chunk has left: 1 MiB less its 16-byte header and the
  // node.
  const size_t left = kMiB - 16 - BlockSize(100);
  constexpr size_t kNodes = 3000;
  const size_t bytes = kNodes * BlockSize(1000);
  arena.Prefault(bytes, 1);
  arena.Prefault(left, 4);
  EXPECT_EQ(arena.MemoryUsage(), usage);
  arena.Prefault(bytes, 4);
  const size_t room = arena.MemoryUsage() - usage;
  EXPECT_GE(room, 16 + bytes - left);
  EXPECT_LE(room, 16 + bytes - left + 2 * 4096);
  EXPECT_EQ(budget.Charged(), reference.Charged());
  EXPECT_EQ(arena.Allocations().allocations, 1u);
  unsigned char* next = nullptr;
  int jumps = 0;
  for (size_t i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(reference.ChargeNode(1000));
    auto* node = static_cast<unsigned char*>(arena.AllocateNode(1000));
    if (i > 0 && node != next) {
      ++jumps;
      EXPECT_TRUE(AllResident(node, room - 16));
    }
    ASSERT_TRUE(AllZero(node, 1000));
    std::memset(node, 0x5A, 1000);
    next = node + BlockSize(1000);
  }
  EXPECT_EQ(jumps, 1);
  EXPECT_EQ(arena.MemoryUsage(), usage + room);
  EXPECT_EQ(budget.Charged(), reference.Charged());
  EXPECT_EQ(arena.Allocations().allocations, kNodes + 1);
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

// Runs an arena to the end of its budget under an address-space limit of
// its figure, a chunk (2 MiB) more and a little for page rounding; exits with 0
// when every request was served: a large table that leaves less than a chunk
// still gets its memory, and so do the nodes to the end of the reserve.
void ExhaustUnderAnAddressSpaceLimit() {
  const int64_t figure = (int64_t{6} << 20) + 12345;
  const int64_t in_use = AddressSpaceInUse();
  const rlim_t cap =
      static_cast<rlim_t>(in_use + figure + 2 * kMiB + (256 << 10));
  struct rlimit limit = {cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  MemoryBudget budget(figure);
  Arena arena(&budget);
  while (arena.MemoryUsage() < 3 * kMiB) arena.AllocateNode(1000);
  if (arena.AllocateSpare((5 << 19) - 4096) == nullptr) std::_Exit(2);
  while (budget.FreeMemory() >= 200) arena.AllocateNode(200);
  for (int i = 0; i < 256; ++i) arena.AllocateNode(200);
  std::_Exit(0);
}

TEST(ArenaDeathTest, TakesNoMoreAddressSpaceThanItsBudgetAndAChunk) {
  EXPECT_EXIT(ExhaustUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0),
              "");
}
#endif

}  // namespace
}  // namespace tarvinex
