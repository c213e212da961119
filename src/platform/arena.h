#ifndef TARVINEX_PLATFORM_ARENA_H_
#define TARVINEX_PLATFORM_ARENA_H_

#include <cstddef>
#include <cstdint>

namespace tarvinex {

// The first list's memory, in the manner of LevelDB's util/arena.h: hands
// out zeroed blocks, aligned for any of the program's structures, cut from
// chunks that it takes from the system and keeps until it goes, so that
// every block stays reachable. It starts from a figure of bytes it may take
// and charges every block to that figure before it hands it out, in chunks
// (a chunk whole, its header and the tail that it may leave unused
// included): what the figure does not cover is refused. A node may be
// charged more than it takes (a leaf of an index is charged as an inner
// node, so that the figure moves as it always has); the charging then runs
// ahead of the memory, which is cut from chunks of its own, and the arena
// never takes from the system more than it has charged. After the first two,
// chunks come in pairs from one huge page each, and the second of a pair
// waits uncharged only while what is left of the figure covers it. Nodes are
// never freed one by one; the arena gives all of its memory back when it
// goes.
class Arena {
 public:
  // An arena that may take `figure` bytes from the system.
  explicit Arena(int64_t figure);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Returns `bytes` of zeroed memory for a node, valid while the arena
  // lives; ends the run with run-time error 203 when the figure cannot cover
  // it or the system refuses it.
  void* AllocateNode(size_t bytes) { return AllocateNode(bytes, bytes); }

  // AllocateNode for a node that is charged as one of `charged` bytes (at
  // least `bytes`): the figure and FreeMemory move as for AllocateNode of
  // `charged`, and only `bytes` of memory are handed out.
  void* AllocateNode(size_t bytes, size_t charged);

  // Returns `bytes` of memory without alignment, for the bytes of a name,
  // cut from the far end of the chunk in use so that the nodes cut from its
  // front stay aligned; ends the run as AllocateNode does. At most
  // kLargestBytes.
  unsigned char* AllocateBytes(size_t bytes);
  static constexpr size_t kLargestBytes = 4096;

  // Returns `bytes` of zeroed memory for what only speeds a structure up (a
  // table beside an index), or nil unless FreeMemory stays at kNodeReserve
  // or more after it. Requests larger than a chunk get a block of their own.
  void* AllocateSpare(size_t bytes);

  // The bytes still free for nodes: what the figure may still take from the
  // system plus what is left in the chunk in use, less kNodeReserve, clamped
  // to 0..2147483647. Node allocations may draw on the reserve as well, so
  // that one line's nodes always fit once this figure is above 0.
  int32_t FreeMemory() const;

  // The bytes taken from the system so far (the half span that waits
  // uncharged aside); never more than ChargedMemory.
  size_t MemoryUsage() const { return taken_; }

  // The bytes charged to the figure so far.
  size_t ChargedMemory() const { return charged_; }

  // From now until StopWarming, a helper thread maps the next span and has
  // the system fill it with zeroed pages before the arena needs it, so that
  // the thread that allocates does not wait for it. A span waits so, taken
  // but not charged, only while what is left of the figure covers it with
  // the half span held back. Without a thread the arena works as before.
  void StartWarming();
  void StopWarming();

 private:
  struct Block;
  struct Warmer;
  static void RunWarmer(void* warmer, int);

  // Where the charging put a block.
  enum class Placement { kRefused, kChunk, kOwnBlock };

  // Charges `charged` (a multiple of the alignment) to the chunk in use or
  // a new one, or to a block of its own, and serves `bytes` (no more) of
  // memory the same way; nil when the figure cannot cover it or the system
  // refuses it.
  void* Allocate(size_t bytes, size_t charged);
  // Allocate when the block does not fit in the chunks in use, or has to
  // have a block of its own.
  [[gnu::noinline]] void* AllocateAnew(size_t bytes, size_t charged);
  // Cuts `bytes` from the memory chunk in use, which has room for them.
  void* CutMemory(size_t bytes);
  // Charges a cut of `bytes` from the chunk in use, or from a new chunk, or
  // charges a block of its own for it; says which.
  Placement Charge(size_t bytes);
  // Charges `size` bytes to the figure, or returns false when it cannot
  // cover them.
  bool ChargeToFigure(size_t size);
  // Makes room for a cut of `bytes` in a new memory chunk, as large as the
  // charged chunk that it stands for; false when the system refuses it.
  bool TakeMemoryChunk(size_t bytes);
  // Takes a block of `size` bytes (its header included) from the system, a
  // chunk when `chunk` is set, already charged; nil when the system refuses.
  Block* TakeBlock(size_t size, bool chunk);
  // Returns `size` bytes of zeroed memory, already charged: the half span
  // held back, a new span or a mapping of their own; nil when the system
  // refuses.
  unsigned char* TakeMemory(size_t size, bool chunk);
  // Gives the half span held back to the system once what is left of the
  // figure no longer covers it.
  void ReleaseUncoveredHalf();

  // The charging: what the figure sees.
  int64_t figure_;  // what may still be charged
  size_t charged_ = 0;
  size_t chunk_left_ = 0;  // what the charged chunk in use has left
  int chunks_charged_ = 0;
  // Every charged chunk is kChunkSize but the last, which may take the rest
  // of the figure.
  size_t last_chunk_size_ = 0;

  // The memory, which the charging covers: every memory chunk stands for one
  // charged chunk of its size (or, rarely, for all of those not yet matched),
  // and is filled in the same order with blocks no larger, so it never gets
  // ahead of the charging.
  size_t taken_ = 0;
  Block* blocks_ = nullptr;  // every block taken, the latest first
  unsigned char* chunk_next_ = nullptr;
  size_t memory_left_ = 0;  // what the memory chunk in use has left
  int chunks_taken_ = 0;    // charged chunks matched by memory chunks
  // The second half of the latest span, taken from the system and zeroed
  // but not yet charged; nil when there is none.
  unsigned char* held_half_ = nullptr;
  Warmer* warmer_ = nullptr;  // nil unless warming

  // A span the warmer has ready, or nil; asks it for the next one while the
  // figure covers that.
  unsigned char* TakeWarmSpan();
  // Ends the warming for good once the figure no longer covers a span
  // waiting beside the half held back.
  void ReleaseUncoveredWarmth();
};

// Kept for nodes below FreeMemory's figure: more than the nodes that one
// list line can add (a directory for each of its 255 components and a split
// at every level of an index), so that a line that finds the figure above
// the driver's limit is always loaded whole. Tables beside an index leave as
// much again.
constexpr int64_t kNodeReserve = int64_t{64} << 10;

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

#endif  // TARVINEX_PLATFORM_ARENA_H_
