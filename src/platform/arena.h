#ifndef TARVINEX_PLATFORM_ARENA_H_
#define TARVINEX_PLATFORM_ARENA_H_

#include <cstddef>
#include <cstdint>

#include "platform/memory_budget.h"

namespace tarvinex {

// The first list's memory, in the manner of LevelDB's util/arena.h: hands
// out zeroed blocks, cut from chunks that it takes from the system (1 MiB,
// then 2 MiB each) and keeps until it goes, so that every block stays
// reachable. Nodes are never freed one by one; the arena gives all of its
// memory back when it goes. Every block is charged to the run's budget
// before it is cut, and refused when the budget cannot cover it. No block
// takes more than its charge and, but for the budget's last chunk, no
// chunk of the arena is smaller than one of the budget's, so the arena
// holds at most one of its chunks more than the budget has charged: the
// budget's system reserve covers it. Not for use by two threads at once.
class Arena {
 public:
  // Who counts the arena's allocations for the fault injection: the arena
  // as they come, or, for an arena that a helper thread fills, the owner's
  // arena when it takes the helper's work over (TakeOver), on its thread
  // and in its order.
  enum class Counting : uint8_t { kAsTheyCome, kByOwner };

  // What an arena's allocations came to: how many were made and the bytes
  // their blocks were charged.
  struct Tally {
    uint64_t allocations = 0;
    uint64_t charged = 0;
  };

  // An arena that charges its blocks to `budget`, which outlives it.
  explicit Arena(MemoryBudget* budget,
                 Counting counting = Counting::kAsTheyCome);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Returns `bytes` of zeroed memory for a node, aligned to kBlockAlignment
  // and valid while the arena lives; ends the run with run-time error 203
  // when the budget cannot cover it or the system refuses it.
  void* AllocateNode(size_t bytes) { return AllocateNode(bytes, bytes); }

  // AllocateNode for a node that is charged as one of `charged` bytes (at
  // least `bytes`): the budget moves as for AllocateNode of `charged`, and
  // only `bytes` of memory are handed out.
  void* AllocateNode(size_t bytes, size_t charged);

  // Returns `bytes` of zeroed memory, a block of its own faulted in on up
  // to `threads` threads (page_faults.h), for `nodes` nodes that the caller
  // lays in it, each of at most `charged` bytes: every node is counted and
  // charged as AllocateNode(its bytes, `charged`) counts and charges it. Ends
  // the run as AllocateNode does.
  void* AllocateNodes(uint64_t nodes, size_t charged, size_t bytes,
                      int threads);

  // Returns `bytes` of memory without alignment, for the bytes of a name,
  // cut from the far end of the chunk in use so that the nodes cut from its
  // front stay aligned; ends the run as AllocateNode does. At most
  // kLargestBytes.
  unsigned char* AllocateBytes(size_t bytes);
  static constexpr size_t kLargestBytes = 4096;

  // Returns `bytes` of zeroed memory for what only speeds a structure up (a
  // table beside an index), or nil when the budget keeps it for nodes
  // (MemoryBudget::ChargeSpare) or the system refuses it.
  void* AllocateSpare(size_t bytes);

  // True when the next blocks and name bytes, `bytes` of room in all, are
  // cut without memory from the system, which is taken now if need be;
  // false, ending nothing, when the system refuses it. For a helper's arena,
  // which must not end the run: it stops before an allocation that could.
  bool MakeRoom(size_t bytes);

  // Takes the room that the next `bytes` of blocks (of at most a page each)
  // need beyond what the chunk in use has left at once, as the next chunk,
  // and has it faulted in on up to `threads` threads (page_faults.h), so
  // that the thread that cuts them meets no page fault there. Charges
  // nothing and counts no allocation; does nothing for one thread, for room
  // smaller than a chunk, or when the system refuses the memory.
  void Prefault(size_t bytes, int threads);

  // The allocations made so far.
  const Tally& Allocations() const { return tally_; }

  // Counts the `part` of a helper arena's allocations as this arena's own
  // (fault_injection.h) and charges their bytes to the budget; ends the run
  // with run-time error 203 where AllocateNode would.
  void TakeOver(const Tally& part);

  // Gives the pages of every block of `arenas` (`count` of them) but its
  // first back to the system, on up to `threads` threads at once; the blocks
  // stay mapped and read as zeroes but for their first pages, and go with
  // their arenas. For a run's end, once nothing reads the arenas' blocks.
  static void FreeBlocks(Arena* const* arenas, int count, int threads);

  // The bytes taken from the system so far.
  size_t MemoryUsage() const { return memory_usage_; }

  // The budget that the arena charges.
  const MemoryBudget& Budget() const { return *budget_; }

 private:
  struct Block;

  // Cuts a block of `size` (a BlockSize) from the front of the chunk in
  // use, or from a new chunk or a block of its own; nil when the system
  // refuses the memory.
  void* Cut(size_t size);
  // Cut for a block that the chunk in use cannot hold.
  [[gnu::noinline]] void* CutAnew(size_t size);
  // The size of the next chunk.
  size_t NextChunkSize() const;
  // Makes a new chunk the one in use; false when the system refuses it.
  bool TakeChunk();
  // Takes `size` bytes from the system as a new block, its header included;
  // nil when the system refuses.
  Block* TakeBlock(size_t size);
  // Links the `size` bytes mapped at `memory` in as a block.
  Block* AddBlock(void* memory, size_t size);

  MemoryBudget* budget_;
  const Counting counting_;
  Tally tally_;
  unsigned char* front_ = nullptr;  // where the next block is cut
  unsigned char* back_ = nullptr;   // the end of the chunk's free room
  Block* blocks_ = nullptr;         // every block taken, the latest first
  size_t memory_usage_ = 0;
  int chunks_taken_ = 0;
  Block* prefaulted_ = nullptr;  // the next chunk, faulted in already
};

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_ARENA_H_
