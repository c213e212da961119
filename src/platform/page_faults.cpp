#include "platform/page_faults.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/worker_threads.h"

// Linux 5.14's; C libraries older than that do not name it, and a kernel
// older than that refuses it.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace tarvinex {

namespace {

constexpr size_t kSmallPage = 4096;

// A page table maps 2 MiB: stretches of whole such pieces keep the threads
// off one another's page-table locks.
constexpr size_t kPiece = size_t{2} << 20;

// Memory worked on in stretches, one a thread, from a page boundary on.
struct Stretches {
  unsigned char* begin;
  size_t size;
  int threads;
  bool free;
};

void WorkOnStretch(void* context, int worker) {
  const auto* stretches = static_cast<const Stretches*>(context);
  const size_t pieces = (stretches->size + kPiece - 1) / kPiece;
  const size_t first = pieces * worker / stretches->threads * kPiece;
  size_t end = pieces * (worker + 1) / stretches->threads * kPiece;
  if (end > stretches->size) end = stretches->size;
  if (first >= end) return;
  if (!stretches->free) {
    for (size_t at = first; at < end; at += kSmallPage) {
      stretches->begin[at] = 0;
    }
    return;
  }
  madvise(stretches->begin + first, end - first, MADV_DONTNEED);
}

void OnStretches(Stretches stretches) {
  if (stretches.size == 0) return;
  if (stretches.threads > kMostThreads) stretches.threads = kMostThreads;
  // No more threads than pieces.
  const size_t pieces = (stretches.size + kPiece - 1) / kPiece;
  if (static_cast<size_t>(stretches.threads) > pieces) {
    stretches.threads = static_cast<int>(pieces);
  }
  if (stretches.threads < 1) stretches.threads = 1;
  WorkerThreads helpers;
  const int started =
      helpers.Start(stretches.threads - 1, WorkOnStretch, &stretches);
  // The stretches of helpers that the system did not give are left as
  // they are: faulted in as they are used, or freed with the mapping.
  (void)started;
  WorkOnStretch(&stretches, stretches.threads - 1);
}

}  // namespace

void FaultInPages(unsigned char* memory, size_t size, int threads) {
  OnStretches({memory, size, threads, false});
}

void FreePages(unsigned char* memory, size_t size, int threads) {
  // Whole pages only: the pages at the ends may hold what others use.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t from = (begin + kSmallPage - 1) & ~uintptr_t{kSmallPage - 1};
  const uintptr_t to = (begin + size) & ~uintptr_t{kSmallPage - 1};
  if (from >= to) return;
  OnStretches(
      {reinterpret_cast<unsigned char*>(from), to - from, threads, true});
}

}  // namespace tarvinex
