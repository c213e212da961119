#include "platform/arena.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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

// Nodes are never freed one by one, so they are cut from large zeroed
// chunks: one allocation per node would cost more in bookkeeping than most
// nodes hold.
constexpr size_t kChunkSize = size_t{1} << 20;

// A request above this gets a block of its own rather than most of a chunk,
// whose tail would be lost.
constexpr size_t kLargestCut = kChunkSize / 4;

// Chunks come two at a time from spans of one huge page, aligned to it, that
// the kernel is asked to back with huge pages: a span then costs one page
// fault instead of 512, and the tree's nodes fewer TLB misses. What is
// charged stays a chunk at a time, so the figure moves as with chunks of
// their own.
constexpr size_t kSpanSize = 2 * kChunkSize;

// The first chunks stay on small pages, so that a small run does not make a
// huge page resident for a few nodes.
constexpr int kSmallPageChunks = 2;

// Every block is aligned for pointers and 64-bit numbers, all that the
// program's structures hold.
constexpr size_t kAlignment = 8;

// Under AddressSanitizer the bytes between two blocks stay poisoned, so that
// a block overrun is reported as it is for a heap block of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kRedzone = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kRedzone = 8;
#else
constexpr size_t kRedzone = 0;
#endif
#else
constexpr size_t kRedzone = 0;
#endif

// Kept back from the starting figure so that the stack, the C library and
// the report buffers still find room when the figure reaches the driver's
// limit.
constexpr int64_t kSystemReserve = int64_t{8} << 20;

// Returns the value in kB of the line starting with `key` in `file_name`,
// or -1.
int64_t ReadKilobytes(const char* file_name, const char* key) {
  FILE* file = std::fopen(file_name, "re");
  if (file == nullptr) return -1;
  char line[256];
  size_t key_length = std::strlen(key);
  int64_t value = -1;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, key, key_length) == 0) {
      value = std::strtoll(line + key_length, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return value;
}

// Returns the number that the file `file_name` starts with, or -1 when it
// cannot be read or holds none ("max").
int64_t ReadNumber(const char* file_name) {
  FILE* file = std::fopen(file_name, "re");
  if (file == nullptr) return -1;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof(text), file) != nullptr;
  std::fclose(file);
  if (!read || text[0] < '0' || text[0] > '9') return -1;
  return std::strtoll(text, nullptr, 10);
}

// What the soft limit `resource` still leaves when `in_use_key` of
// /proc/self/status tells what already counts against it; -1 when there is
// no limit.
int64_t LeftUnderLimit(int resource, const char* in_use_key) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return -1;
  }
  const int64_t in_use = ReadKilobytes("/proc/self/status", in_use_key);
  const int64_t cap = limit.rlim_cur > static_cast<rlim_t>(INT64_MAX / 2)
                          ? INT64_MAX / 2
                          : static_cast<int64_t>(limit.rlim_cur);
  const int64_t left = cap - (in_use < 0 ? 0 : in_use * 1024);
  return left < 0 ? 0 : left;
}

void TakeSmaller(int64_t candidate, int64_t* figure) {
  if (candidate >= 0 && candidate < *figure) *figure = candidate;
}

size_t Aligned(size_t bytes) {
  return (bytes + kRedzone + kAlignment - 1) & ~(kAlignment - 1);
}

// `bytes` rounded up to whole pages, what a mapping of them takes.
size_t PageRounded(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) & ~(page - 1);
}

// Returns `bytes` of fresh zeroed memory from the system, or nil.
unsigned char* MapMemory(size_t bytes) {
  void* memory = mmap(nullptr, PageRounded(bytes), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : static_cast<unsigned char*>(memory);
}

void UnmapMemory(void* memory, size_t bytes) {
  munmap(memory, PageRounded(bytes));
}

bool IsSpanAligned(const unsigned char* memory) {
  return reinterpret_cast<uintptr_t>(memory) % kSpanSize == 0;
}

// Returns a span of zeroed memory aligned to its size and marked for huge
// pages, or nil. The kernel aligns a mapping of whole huge pages by itself
// when it can; otherwise twice the span is mapped and trimmed to an aligned
// span, which needs that much room for a moment.
unsigned char* MapSpan() {
  unsigned char* span = MapMemory(kSpanSize);
  if (span != nullptr && !IsSpanAligned(span)) {
    UnmapMemory(span, kSpanSize);
    unsigned char* wide = MapMemory(2 * kSpanSize);
    if (wide == nullptr) return nullptr;
    const size_t head =
        kSpanSize - reinterpret_cast<uintptr_t>(wide) % kSpanSize;
    span = wide + head;
    UnmapMemory(wide, head);
    UnmapMemory(span + kSpanSize, kSpanSize - head);
  }
  // Without huge pages (none in the kernel, or disabled) the span is
  // ordinary memory.
  if (span != nullptr) madvise(span, kSpanSize, MADV_HUGEPAGE);
  return span;
}

}  // namespace

// The header of every block, which links the blocks for the destructor.
struct Arena::Block {
  Block* next;
  size_t size;  // the whole block, this header included
};

namespace {
constexpr size_t kHeader = 16;
}  // namespace

Arena::Arena(int64_t figure) : figure_(figure < 0 ? 0 : figure) {
  static_assert(sizeof(Block) == kHeader, "blocks start aligned");
}

// The warming's state, shared by the arena and its helper thread.
struct Arena::Warmer {
  std::mutex lock;
  std::condition_variable wake;
  bool wanted = false;    // the arena asks for a span
  bool stopping = false;  // the arena no longer takes spans from it
  unsigned char* ready = nullptr;
  WorkerThreads thread;
};

// The figure that a span waiting warm needs left, besides the half held
// back: the span, and as much again for the moment that an unaligned
// mapping needs.
constexpr int64_t kWarmCover =
    2 * static_cast<int64_t>(kSpanSize) + static_cast<int64_t>(kChunkSize);

void Arena::RunWarmer(void* context, int) {
  auto* warmer = static_cast<Warmer*>(context);
  std::unique_lock<std::mutex> hold(warmer->lock);
  for (;;) {
    warmer->wake.wait(hold, [warmer] {
      return warmer->stopping || (warmer->wanted && warmer->ready == nullptr);
    });
    if (warmer->stopping) return;
    warmer->wanted = false;
    hold.unlock();
    unsigned char* span = MapSpan();
    // One write a page has the system zero it now, on this thread.
    if (span != nullptr) {
      for (size_t at = 0; at < kSpanSize; at += 4096) {
        static_cast<volatile unsigned char*>(span)[at] = 0;
      }
    }
    hold.lock();
    if (warmer->stopping) {
      if (span != nullptr) UnmapMemory(span, kSpanSize);
      return;
    }
    warmer->ready = span;
  }
}

void Arena::StartWarming() {
  if (warmer_ != nullptr || figure_ < 2 * kWarmCover) return;
  warmer_ = new (std::nothrow) Warmer;
  if (warmer_ == nullptr) return;
  warmer_->wanted = true;
  if (warmer_->thread.Start(1, RunWarmer, warmer_) == 0) {
    delete warmer_;
    warmer_ = nullptr;
  }
}

void Arena::StopWarming() {
  if (warmer_ == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(warmer_->lock);
    warmer_->stopping = true;
  }
  warmer_->wake.notify_one();
  warmer_->thread.Join();
  if (warmer_->ready != nullptr) UnmapMemory(warmer_->ready, kSpanSize);
  delete warmer_;
  warmer_ = nullptr;
}

unsigned char* Arena::TakeWarmSpan() {
  if (warmer_ == nullptr) return nullptr;
  // The span taken is charged half now and half with the next chunk;
  // another may wait while the figure covers both.
  const bool wanted = figure_ >= kWarmCover + static_cast<int64_t>(kSpanSize);
  unsigned char* span;
  {
    std::lock_guard<std::mutex> hold(warmer_->lock);
    span = warmer_->ready;
    warmer_->ready = nullptr;
    warmer_->wanted = wanted;
  }
  if (wanted) warmer_->wake.notify_one();
  return span;
}

void Arena::ReleaseUncoveredWarmth() {
  if (warmer_ != nullptr &&
      figure_ < kWarmCover + static_cast<int64_t>(kSpanSize)) {
    StopWarming();
  }
}

Arena::~Arena() {
  StopWarming();
  while (blocks_ != nullptr) {
    Block* next = blocks_->next;
    const size_t size = blocks_->size;
    // The shadow of memory given back must not stay poisoned for whatever
    // is mapped there next.
    ASAN_UNPOISON_MEMORY_REGION(blocks_, size);
    UnmapMemory(blocks_, size);
    blocks_ = next;
  }
  if (held_half_ != nullptr) UnmapMemory(held_half_, kChunkSize);
}

void Arena::ReleaseUncoveredHalf() {
  if (held_half_ != nullptr && figure_ < static_cast<int64_t>(kChunkSize)) {
    UnmapMemory(held_half_, kChunkSize);
    held_half_ = nullptr;
  }
  ReleaseUncoveredWarmth();
}

bool Arena::ChargeToFigure(size_t size) {
  if (static_cast<int64_t>(size) > figure_) return false;
  figure_ -= static_cast<int64_t>(size);
  charged_ += size;
  ReleaseUncoveredHalf();
  return true;
}

Arena::Placement Arena::Charge(size_t bytes) {
  if (bytes > chunk_left_) {
    if (bytes > kLargestCut) {
      return ChargeToFigure(kHeader + bytes) ? Placement::kOwnBlock
                                             : Placement::kRefused;
    }
    // Near the end of the figure the last chunk takes all that is left, so
    // that what FreeMemory counts lies in one piece.
    size_t size = kChunkSize;
    if (figure_ < 2 * static_cast<int64_t>(kChunkSize)) {
      size = static_cast<size_t>(figure_) & ~(kAlignment - 1);
      if (size < kHeader + bytes) return Placement::kRefused;
    }
    if (!ChargeToFigure(size)) return Placement::kRefused;
    ++chunks_charged_;
    last_chunk_size_ = size;
    chunk_left_ = size - kHeader;
  }
  chunk_left_ -= bytes;
  return Placement::kChunk;
}

unsigned char* Arena::TakeMemory(size_t size, bool chunk) {
  if (chunk && size == kChunkSize) {
    if (held_half_ != nullptr) {
      unsigned char* half = held_half_;
      held_half_ = nullptr;
      return half;
    }
    // A span is taken while the figure still covers all of it, and twice
    // as much for the moment that an unaligned mapping needs.
    if (chunks_taken_ >= kSmallPageChunks &&
        figure_ + static_cast<int64_t>(kChunkSize) >=
            2 * static_cast<int64_t>(kSpanSize)) {
      unsigned char* span = TakeWarmSpan();
      if (span == nullptr) span = MapSpan();
      if (span != nullptr) {
        held_half_ = span + kChunkSize;
        return span;
      }
    }
  }
  ReleaseUncoveredHalf();
  unsigned char* memory = MapMemory(size);
  // A table of a span or more is written all over, so huge pages for the
  // spans that lie within it make nothing resident that would not be.
  if (memory != nullptr && !chunk && size >= kSpanSize) {
    madvise(memory, PageRounded(size), MADV_HUGEPAGE);
  }
  return memory;
}

Arena::Block* Arena::TakeBlock(size_t size, bool chunk) {
  Block* block = reinterpret_cast<Block*>(TakeMemory(size, chunk));
  if (block == nullptr) {
    figure_ = 0;  // the system has less than the figure said
    ReleaseUncoveredHalf();
    return nullptr;
  }
  taken_ += size;
  block->next = blocks_;
  block->size = size;
  blocks_ = block;
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<unsigned char*>(block) + kHeader,
                            size - kHeader);
  return block;
}

bool Arena::TakeMemoryChunk(size_t bytes) {
  // Memory chunks are filled as the charged ones are, in the same order and
  // with blocks no larger, so the memory is never a chunk ahead: the chunk
  // that it wants next is always charged already.
  const int behind = chunks_charged_ - chunks_taken_;
  // Never; were it to happen, the run would end out of memory rather than
  // take memory that is not charged.
  if (behind <= 0) return false;
  size_t size = kChunkSize;
  int matched = 1;
  if (behind == 1) {
    size = last_chunk_size_;
  } else if (kHeader + bytes > kChunkSize) {
    // A block cut from a last chunk larger than kChunkSize: the memory
    // takes all the charged chunks that it has not matched yet at once.
    size = static_cast<size_t>(behind - 1) * kChunkSize + last_chunk_size_;
    matched = behind;
  }
  Block* block = TakeBlock(size, true);
  if (block == nullptr) return false;
  chunks_taken_ += matched;
  chunk_next_ = reinterpret_cast<unsigned char*>(block) + kHeader;
  memory_left_ = size - kHeader;
  return true;
}

void* Arena::Allocate(size_t bytes, size_t charged) {
  // Most blocks fit in both the charged chunk and the memory chunk in use;
  // the rest take the longer way, kept out of this one.
  if (charged > chunk_left_ || bytes > memory_left_) {
    return AllocateAnew(bytes, charged);
  }
  chunk_left_ -= charged;
  return CutMemory(bytes);
}

void* Arena::AllocateAnew(size_t bytes, size_t charged) {
  switch (Charge(charged)) {
    case Placement::kRefused:
      return nullptr;
    case Placement::kOwnBlock: {
      Block* block = TakeBlock(kHeader + bytes, false);
      if (block == nullptr) return nullptr;
      unsigned char* memory = reinterpret_cast<unsigned char*>(block) + kHeader;
      ASAN_UNPOISON_MEMORY_REGION(memory, bytes - kRedzone);
      return memory;
    }
    case Placement::kChunk:
      break;
  }
  if (bytes > memory_left_ && !TakeMemoryChunk(bytes)) return nullptr;
  return CutMemory(bytes);
}

void* Arena::CutMemory(size_t bytes) {
  unsigned char* memory = chunk_next_;
  chunk_next_ += bytes;
  memory_left_ -= bytes;
  ASAN_UNPOISON_MEMORY_REGION(memory, bytes - kRedzone);
  return memory;
}

void* Arena::AllocateNode(size_t bytes, size_t charged) {
  if (InjectedAllocationFailure()) {
    RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
  }
  // Memory beyond the charge would leave the figure short of a safe bound.
  if (charged < bytes) charged = bytes;
  void* memory = Allocate(Aligned(bytes), Aligned(charged));
  if (memory == nullptr) RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
  return memory;
}

unsigned char* Arena::AllocateBytes(size_t bytes) {
  if (InjectedAllocationFailure()) {
    RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
  }
  if (bytes > chunk_left_) {
    // A new chunk, charged as for a node; what it gives is handed back to
    // the chunk and the bytes are cut from its end.
    if (Charge(Aligned(bytes)) == Placement::kRefused) {
      RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
    }
    chunk_left_ += Aligned(bytes);
  }
  chunk_left_ -= bytes;
  if (bytes > memory_left_ && !TakeMemoryChunk(bytes)) {
    RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
  }
  memory_left_ -= bytes;
  unsigned char* memory = chunk_next_ + memory_left_;
  ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
  return memory;
}

void* Arena::AllocateSpare(size_t bytes) {
  const size_t size = Aligned(bytes);
  // What would be left after this block: from the chunk in use, from a
  // block of its own, or from a new chunk that leaves the old tail unused.
  int64_t after = figure_ + static_cast<int64_t>(chunk_left_);
  if (size <= chunk_left_) {
    after -= static_cast<int64_t>(size);
  } else if (size > kLargestCut) {
    after -= static_cast<int64_t>(kHeader + size);
  } else {
    after = figure_ - static_cast<int64_t>(kHeader + size);
  }
  if (after < 2 * kNodeReserve) return nullptr;
  return Allocate(size, size);
}

int32_t Arena::FreeMemory() const {
  const int64_t free =
      figure_ + static_cast<int64_t>(chunk_left_) - kNodeReserve;
  if (free <= 0) return 0;
  return free > INT32_MAX ? INT32_MAX : static_cast<int32_t>(free);
}

int64_t MemoryLeftInCgroup(const char* cgroup_list, const char* mount) {
  // The line of the unified hierarchy is "0::PATH".
  FILE* file = std::fopen(cgroup_list, "re");
  if (file == nullptr) return -1;
  char line[512];
  char group[512] = {};
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, "0::", 3) != 0) continue;
    std::snprintf(group, sizeof(group), "%s", line + 3);
    group[std::strcspn(group, "\n")] = '\0';
    break;
  }
  std::fclose(file);
  if (group[0] != '/') return -1;
  // A limit set on a parent holds for every group below it: the tightest
  // one on the way up counts.
  int64_t left = -1;
  for (;;) {
    char path[1100];
    std::snprintf(path, sizeof(path), "%s%s/memory.max", mount, group);
    const int64_t max = ReadNumber(path);
    std::snprintf(path, sizeof(path), "%s%s/memory.current", mount, group);
    const int64_t current = ReadNumber(path);
    if (max >= 0 && current >= 0) {
      const int64_t here = max > current ? max - current : 0;
      if (left < 0 || here < left) left = here;
    }
    char* slash = std::strrchr(group, '/');
    if (slash == nullptr || slash == group) break;
    *slash = '\0';
  }
  return left;
}

int64_t StartingMemoryFigure() {
  const int64_t injected = InjectedMemoryFigure();
  if (injected >= 0) return injected;
  int64_t figure = ReadKilobytes("/proc/meminfo", "MemAvailable:");
  figure = figure < 0 ? INT64_MAX / 2 : figure * 1024;
  TakeSmaller(LeftUnderLimit(RLIMIT_AS, "VmSize:"), &figure);
  TakeSmaller(LeftUnderLimit(RLIMIT_DATA, "VmData:"), &figure);
  TakeSmaller(MemoryLeftInCgroup("/proc/self/cgroup", "/sys/fs/cgroup"),
              &figure);
  figure -= kSystemReserve;
  return figure < 0 ? 0 : figure;
}

}  // namespace tarvinex
