#include "platform/arena.h"

#include <sys/mman.h>

#include "platform/fault_injection.h"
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

// After the first chunks, a chunk is one huge page that the kernel is asked
// to back with one: it then costs one page fault instead of 512, and the
// tree's nodes fewer TLB misses. The kernel places a mapping of whole huge
// pages on a huge-page boundary; where it cannot, or has no huge page to
// give, the chunk is ordinary memory. The first chunks stay on small pages,
// so that a small run does not make a huge page resident for a few nodes.
constexpr size_t kHugePageSize = size_t{2} << 20;
constexpr int kSmallPageChunks = 2;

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
  // Before the first write, which would fault in a small page. A table of
  // a huge page or more is written all over, so huge pages make nothing
  // resident that would not be.
  if (size >= kHugePageSize) madvise(memory, size, MADV_HUGEPAGE);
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
  return chunks_taken_ < kSmallPageChunks ? kChunkSize : kHugePageSize;
}

bool Arena::TakeChunk() {
  if (prefaulted_end_ - prefaulted_ >= static_cast<ptrdiff_t>(kHugePageSize)) {
    front_ = prefaulted_;
    prefaulted_ += kHugePageSize;
    back_ = prefaulted_;
    ++chunks_taken_;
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

namespace {

// Huge pages to write to, each thread taking every `threads`-th.
struct Prefaulting {
  unsigned char* begin;
  size_t pages;
  int threads;
};

// A write to every small page, not only to each huge one: where the kernel
// gives no huge page, the region is small pages all the same.
void WritePages(void* context, int worker) {
  const auto* prefaulting = static_cast<const Prefaulting*>(context);
  constexpr size_t kSmallPage = 4096;
  for (size_t page = static_cast<size_t>(worker); page < prefaulting->pages;
       page += static_cast<size_t>(prefaulting->threads)) {
    unsigned char* huge_page = prefaulting->begin + page * kHugePageSize;
    for (size_t at = 0; at < kHugePageSize; at += kSmallPage) {
      huge_page[at] = 0;
    }
  }
}

}  // namespace

// A page fault of fresh memory costs the thread that meets it: on some
// machines, whose host backs a guest's memory only as it is first touched,
// a millisecond or more per huge page, most of a first pass's time. Faults
// on several threads at once overlap, so the memory that a load will surely
// take is faulted in here, all threads writing, before the one thread that
// inserts needs it.
void Arena::Prefault(size_t bytes, int threads) {
  const size_t pages = bytes / kHugePageSize;
  if (pages == 0 || threads < 1) return;
  // One huge page more, so that the whole pages fit on their boundaries.
  const size_t size = (pages + 1) * kHugePageSize;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  madvise(memory, size, MADV_HUGEPAGE);
  const uintptr_t first = (reinterpret_cast<uintptr_t>(memory) + sizeof(Block) +
                           kHugePageSize - 1) &
                          ~(uintptr_t{kHugePageSize} - 1);
  Prefaulting prefaulting = {reinterpret_cast<unsigned char*>(first), pages,
                             threads > kMostThreads ? kMostThreads : threads};
  {
    WorkerThreads helpers;
    const int started =
        helpers.Start(prefaulting.threads - 1, WritePages, &prefaulting);
    // A helper the system did not give leaves its pages to fault later.
    (void)started;
    WritePages(&prefaulting, prefaulting.threads - 1);
  }
  AddBlock(memory, size);
  // The chunks in use and left are kept; the prefaulted ones come next.
  prefaulted_ = prefaulting.begin;
  prefaulted_end_ = prefaulting.begin + pages * kHugePageSize;
}

bool Arena::MakeRoom(size_t bytes) {
  if (bytes <= static_cast<size_t>(back_ - front_)) return true;
  return bytes <= NextChunkSize() - sizeof(Block) && TakeChunk();
}

// A helper's arena is one of several, each ending with a huge page in part
// used, which is resident whole; its small pages that no block reached go
// back to the system, and come back zeroed if a block reaches them later.
void Arena::GiveBackUnused() {
  constexpr uintptr_t kSmallPage = 4096;
  const uintptr_t from =
      (reinterpret_cast<uintptr_t>(front_) + kSmallPage - 1) &
      ~(kSmallPage - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(back_) & ~(kSmallPage - 1);
  if (from < to) {
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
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

void* Arena::AllocateSpare(size_t bytes) {
  if (!budget_->ChargeSpare(bytes)) return nullptr;
  return Cut(BlockSize(bytes));
}

}  // namespace tarvinex
