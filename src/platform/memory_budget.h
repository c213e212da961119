#ifndef TARVINEX_PLATFORM_MEMORY_BUDGET_H_
#define TARVINEX_PLATFORM_MEMORY_BUDGET_H_

#include <cstddef>
#include <cstdint>

namespace tarvinex {

// Blocks are cut at multiples of 8, enough for pointers and 64-bit numbers,
// all that the program's structures hold. Under AddressSanitizer the 8
// bytes after each block stay poisoned, so that an overrun is reported as
// for a heap block of its own.
inline constexpr size_t kBlockAlignment = 8;
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kBlockRedzone = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr size_t kBlockRedzone = 8;
#else
inline constexpr size_t kBlockRedzone = 0;
#endif
#else
inline constexpr size_t kBlockRedzone = 0;
#endif

// The room that a block of `bytes` takes in a chunk, its redzone included.
constexpr size_t BlockSize(size_t bytes) {
  return (bytes + kBlockRedzone + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
}

// Kept below the free-memory figure for nodes: more than the nodes that one
// list line can add (a directory for each of its 255 components and a split
// at every level of an index), so that a line that finds the figure above
// the loader's limit is always loaded whole. Tables beside an index leave as
// much again.
inline constexpr int64_t kNodeReserve = int64_t{64} << 10;

// The first list's memory as the free-memory figure sees it: the bytes that
// the run may still take, and the rule by which every block is charged to
// them before the arena (arena.h) hands it out. The charging goes by chunks
// of 1 MiB, as an arena of such chunks would take them: a block that does
// not fit in what the chunk in use has left is charged a new chunk whole
// (its 16-byte header included, the old tail lost); once less than two
// chunks are left, the last chunk takes all of it; a block of more than a
// quarter chunk is charged on its own, with a header. A node is charged the
// block of its charge, which may be more than it takes (an index charges
// every node as an inner node), so that the figure moves as it always has;
// the bytes of a name are charged as they come, unaligned.
class MemoryBudget {
 public:
  // A budget of `figure` bytes (none when negative).
  explicit MemoryBudget(int64_t figure);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Charges a node of `bytes`; false, charging nothing, when the figure
  // cannot cover it. Nodes may draw on kNodeReserve.
  bool ChargeNode(size_t bytes) {
    const size_t size = BlockSize(bytes);
    if (size > chunk_left_) return ChargeAnew(size);
    chunk_left_ -= size;
    return true;
  }

  // Charges the `bytes` of a name (at most 4096); false, charging nothing,
  // when the figure cannot cover them.
  bool ChargeBytes(size_t bytes);

  // Charges a block of `bytes` for what only speeds a structure up (a table
  // beside an index); false, charging nothing, unless FreeMemory stays at
  // kNodeReserve or more after it.
  bool ChargeSpare(size_t bytes);

  // Says that the system refused memory that the figure covered: from now
  // on only what the chunk in use has left may be charged.
  void Exhaust() { figure_ = 0; }

  // The free-memory figure: what may still be charged, less kNodeReserve,
  // clamped to 0..2147483647.
  int32_t FreeMemory() const;

  // FreeMemory without its clamp: what may still be charged, less
  // kNodeReserve; negative when the reserve is drawn on.
  int64_t FreeMemoryUnclamped() const {
    return figure_ + static_cast<int64_t>(chunk_left_) - kNodeReserve;
  }

  // The out-of-memory decision, made before a line of the first list is
  // loaded: true when FreeMemory leaves the loader's 200 bytes and `need`
  // more (what the line may take beyond the reserve).
  bool CoversLine(int64_t need) const {
    return FreeMemory() >= kLoaderReserve + need;
  }
  static constexpr int64_t kLoaderReserve = 200;

  // The bytes charged so far.
  size_t Charged() const { return charged_; }

 private:
  // Charges a block of `size` (a BlockSize) that the chunk in use cannot
  // hold: on its own or in a new chunk.
  bool ChargeAnew(size_t size);
  // Charges a new chunk with room for `size` after its header.
  bool ChargeChunk(size_t size);

  int64_t figure_;  // what may still be charged beyond the chunk in use
  size_t charged_ = 0;
  size_t chunk_left_ = 0;  // what the chunk in use has left
};

// The figure a run starts from: the machine's available memory, or what
// the address-space limit (RLIMIT_AS), the data limit (RLIMIT_DATA) or the
// memory cgroup (memory.max less memory.current) still leaves, whichever is
// smallest, less a reserve for the stack and the C library. Reads the
// system; returns 0 when nothing is left. A test build may fix it instead
// (fault_injection.h).
int64_t StartingMemoryFigure();

// What the memory cgroup that `cgroup_list` (a /proc/PID/cgroup file) names
// still leaves in the hierarchy mounted at `mount`: memory.max less
// memory.current, the tightest of the group and those above it; -1 when no
// limit is set or none can be read.
int64_t MemoryLeftInCgroup(const char* cgroup_list, const char* mount);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_MEMORY_BUDGET_H_
