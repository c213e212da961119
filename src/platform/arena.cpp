#include "platform/arena.h"

#include <sys/mman.h>

#include "platform/fault_injection.h"
#include "platform/page_faults.h"
#include "platform/run_exit.h"
#include "platform/worker_threads.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) \
  ((void)(address), (void)(size))
#endif

namespace tarvinex {

namespace {

// Nodes are never freed one by one, so they are cut from large chunks
// (zeroed, as the system maps them): one allocation per node would cost
// more in bookkeeping than most nodes hold.
constexpr size_t kChunkSize = size_t{1} << 20;

// After the first chunks, a chunk is two of the first, so that a large
// tree takes fewer mappings.
constexpr int kFirstChunks = 2;

// Chunks stay on small pages. A huge page comes from a free block of 2 MiB,
// which a virtual machine's host may have taken back a few seconds after it
// was freed (free page reporting): its first touch then faults in the host
// page by page, and a tree of huge pages took 300 ms more to load than one
// of small pages, whose pages come back from the kernel's lists warm. Small
// pages also keep a helper's chunk in use resident only as far as it is
// used. Only a block of its own above this size (a lookup table, read at
// random all over) is backed by huge pages, for its TLB misses.
constexpr size_t kHugePageSize = size_t{2} << 20;

constexpr size_t kSmallPage = 4096;

// A block above this gets a block of its own rather than most of a chunk,
// whose tail would be lost.
constexpr size_t kLargestCut = kChunkSize / 4;

[[noreturn]] void OutOfNodeMemory() {
  RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
}

}  // namespace

// The header of every block taken from the system, which links the blocks
// for the destructor.
struct Arena::Block {
  Block* next;
  size_t size;  // the whole block, this header included
};

Arena::Arena(MemoryBudget* budget, Counting counting)
    : budget_(budget), counting_(counting) {
  static_assert(sizeof(Block) % kBlockAlignment == 0, "blocks start aligned");
}

Arena::~Arena() {
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    const size_t size = blocks_->size;
    // The shadow of memory given back must not stay poisoned for whatever
    // is mapped there next.
    ASAN_UNPOISON_MEMORY_REGION(blocks_, size);
    munmap(blocks_, size);
    blocks_ = next;
  }
}

Arena::Block* Arena::TakeBlock(size_t size) {
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    // The system has less than the figure said.
    budget_->Exhaust();
    return nullptr;
  }
  // Before the first write, which would fault in a small page. A table is
  // written all over, so huge pages make nothing resident that would not be.
  if (size > kHugePageSize) madvise(memory, size, MADV_HUGEPAGE);
  return AddBlock(memory, size);
}

Arena::Block* Arena::AddBlock(void* memory, size_t size) {
  Block* block = static_cast<Block*>(memory);
  block->next = blocks_;
  block->size = size;
  blocks_ = block;
  memory_usage_ += size;
  ASAN_POISON_MEMORY_REGION(block + 1, size - sizeof(Block));
  return block;
}

void* Arena::Cut(size_t size) {
  if (size > static_cast<size_t>(back_ - front_)) return CutAnew(size);
  void* memory = front_;
  front_ += size;
  ASAN_UNPOISON_MEMORY_REGION(memory, size - kBlockRedzone);
  return memory;
}

size_t Arena::NextChunkSize() const {
  return chunks_taken_ < kFirstChunks ? kChunkSize : 2 * kChunkSize;
}

bool Arena::TakeChunk() {
  if (prefaulted_ != nullptr) {
    front_ = reinterpret_cast<unsigned char*>(prefaulted_ + 1);
    back_ = reinterpret_cast<unsigned char*>(prefaulted_) + prefaulted_->size;
    prefaulted_ = nullptr;
    return true;
  }
  const size_t size = NextChunkSize();
  // The tail of the chunk in use is lost.
  Block* chunk = TakeBlock(size);
  if (chunk == nullptr) return false;
  ++chunks_taken_;
  front_ = reinterpret_cast<unsigned char*>(chunk + 1);
  back_ = reinterpret_cast<unsigned char*>(chunk) + size;
  return true;
}

void* Arena::CutAnew(size_t size) {
  if (size > kLargestCut) {
    Block* block = TakeBlock(sizeof(Block) + size);
    if (block == nullptr) return nullptr;
    ASAN_UNPOISON_MEMORY_REGION(block + 1, size - kBlockRedzone);
    return block + 1;
  }
  if (!TakeChunk()) return nullptr;
  return Cut(size);
}

void* Arena::AllocateNode(size_t bytes, size_t charged) {
  if (counting_ == Counting::kAsTheyCome && InjectedAllocationFailure()) {
    OutOfNodeMemory();
  }
  // Memory beyond the charge would leave the figure short of a safe bound.
  const size_t charge = charged < bytes ? bytes : charged;
  if (!budget_->ChargeNode(charge)) OutOfNodeMemory();
  ++tally_.allocations;
  tally_.charged += BlockSize(charge);
  void* memory = Cut(BlockSize(bytes));
  if (memory == nullptr) OutOfNodeMemory();
  return memory;
}

void* Arena::AllocateNodes(uint64_t nodes, size_t charged, size_t bytes,
                           int threads) {
  for (uint64_t i = 0; i < nodes; ++i) {
    if (counting_ == Counting::kAsTheyCome && InjectedAllocationFailure()) {
      OutOfNodeMemory();
    }
    if (!budget_->ChargeNode(charged)) OutOfNodeMemory();
  }
  tally_.allocations += nodes;
  tally_.charged += nodes * BlockSize(charged);
  // On small pages, as the chunks are (see the header).
  const size_t size =
      (sizeof(Block) + bytes + kSmallPage - 1) & ~(kSmallPage - 1);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    budget_->Exhaust();
    OutOfNodeMemory();
  }
  FaultInPages(static_cast<unsigned char*>(memory), size, threads);
  Block* block = AddBlock(memory, size);
  ASAN_UNPOISON_MEMORY_REGION(block + 1, bytes);
  return block + 1;
}

unsigned char* Arena::AllocateBytes(size_t bytes) {
  if ((counting_ == Counting::kAsTheyCome && InjectedAllocationFailure()) ||
      !budget_->ChargeBytes(bytes)) {
    OutOfNodeMemory();
  }
  ++tally_.allocations;
  tally_.charged += bytes;
  if (bytes > static_cast<size_t>(back_ - front_) && !TakeChunk()) {
    OutOfNodeMemory();
  }
  back_ -= bytes;
  ASAN_UNPOISON_MEMORY_REGION(back_, bytes);
  return back_;
}

bool Arena::MakeRoom(size_t bytes) {
  if (bytes <= static_cast<size_t>(back_ - front_)) return true;
  const size_t chunk =
      prefaulted_ != nullptr ? prefaulted_->size : NextChunkSize();
  return bytes <= chunk - sizeof(Block) && TakeChunk();
}

void Arena::TakeOver(const Tally& part) {
  for (uint64_t i = 0; i < part.allocations; ++i) {
    if (InjectedAllocationFailure()) OutOfNodeMemory();
  }
  // Charged as names' bytes are, a piece at a time.
  for (uint64_t left = part.charged; left > 0;) {
    const size_t piece = left < kLargestBytes ? left : kLargestBytes;
    if (!budget_->ChargeBytes(piece)) OutOfNodeMemory();
    left -= piece;
  }
}

// The blocks fill what the chunk in use has left first, but for the tail
// that the first block not to fit leaves: a page more covers it.
void Arena::Prefault(size_t bytes, int threads) {
  // On one thread the faults cost the same wherever they come.
  const size_t left = static_cast<size_t>(back_ - front_);
  if (threads < 2 || prefaulted_ != nullptr || bytes <= left) return;
  const size_t size =
      (sizeof(Block) + bytes - left + 2 * kSmallPage - 1) & ~(kSmallPage - 1);
  // Smaller than a chunk, it would stand out among them (see the header).
  if (size < kChunkSize) return;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  FaultInPages(static_cast<unsigned char*>(memory), size, threads);
  prefaulted_ = AddBlock(memory, size);
}

namespace {

struct Freeing {
  Arena* const* arenas;
  int count;
  int threads;
};

}  // namespace

void Arena::FreeBlocks(Arena* const* arenas, int count, int threads) {
  // On one thread the unmapping costs the same.
  if (threads < 2) return;
  if (threads > kMostThreads) threads = kMostThreads;
  Freeing freeing{arenas, count, threads};
  // Each thread takes every `threads`-th chunk, and its share of each block
  // larger than the chunks (an index's nodes, a table), which one thread
  // alone took longer to free than all the chunks (flat 1M at 8 threads,
  // medians of 6: 11 → 4.5 ms). A block's first page holds the link to the
  // next one,
  // which every thread reads, so it stays.
  auto free_share = [](void* context, int worker) {
    const auto* work = static_cast<const Freeing*>(context);
    uint64_t at = 0;
    for (int a = 0; a < work->count; ++a) {
      for (const Block* block = work->arenas[a]->blocks_; block != nullptr;
           block = block->next) {
        if (block->size <= kSmallPage) continue;
        unsigned char* const first =
            reinterpret_cast<unsigned char*>(const_cast<Block*>(block)) +
            kSmallPage;
        const size_t size = block->size - kSmallPage;
        if (block->size <= 2 * kChunkSize) {
          if (at++ % work->threads == static_cast<uint64_t>(worker)) {
            madvise(first, size, MADV_DONTNEED);
          }
          continue;
        }
        const size_t share =
            (size / work->threads + kSmallPage - 1) & ~(kSmallPage - 1);
        const size_t from = share * static_cast<size_t>(worker);
        if (from < size) {
          madvise(first + from, share < size - from ? share : size - from,
                  MADV_DONTNEED);
        }
      }
    }
  };
  WorkerThreads helpers;
  const int started = helpers.Start(threads - 1, free_share, &freeing);
  (void)started;
  free_share(&freeing, threads - 1);
}

void* Arena::AllocateSpare(size_t bytes) {
  if (!budget_->ChargeSpare(bytes)) return nullptr;
  return Cut(BlockSize(bytes));
}

}  // namespace tarvinex
