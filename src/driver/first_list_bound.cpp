#include "driver/first_list_bound.h"

#include <atomic>
#include <new>

#include "fileindex/file_index.h"
#include "filetree/bulk_load.h"
#include "filetree/dir_node.h"
#include "platform/mapped_buffer.h"
#include "platform/run_exit.h"
#include "platform/worker_threads.h"
#include "text/byte_scan.h"

namespace tarvinex {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;

// The list's bytes in blocks that the threads take in order; each thread
// adds its counts to the shared ones once, when it is done, and a failed
// read marks the scan failed. Relaxed order suffices: the counts are read
// after the threads are joined.
struct Scan {
  static constexpr uint64_t kBlock = uint64_t{4} << 20;
  PositionedFile file;
  uint64_t begin = 0;
  uint64_t size = 0;
  unsigned char separator = 0;
  StretchReader* readers = nullptr;
  bool checks_break = false;  // on the main thread
  std::atomic<uint64_t> next_block{0};
  std::atomic<uint64_t> line_ends{0};
  std::atomic<uint64_t> separators{0};
  std::atomic<bool> failed{false};
};

void ScanBlocks(void* context, int worker) {
  auto* scan = static_cast<Scan*>(context);
  StretchReader* reader = &scan->readers[worker];
  uint64_t line_ends = 0;
  uint64_t separators = 0;
  const unsigned char separator = scan->separator;
  for (;;) {
    const uint64_t block =
        scan->begin +
        scan->next_block.fetch_add(1, std::memory_order_relaxed) * Scan::kBlock;
    if (block >= scan->size) break;
    const uint64_t stop =
        scan->size - block < Scan::kBlock ? scan->size : block + Scan::kBlock;
    reader->Start(scan->file, block, stop);
    while (ReadMore(reader)) {
      if (scan->checks_break) CheckBreak();
      const unsigned char* bytes = reader->unread();
      const size_t got = reader->unread_size();
      CountBytes(kCarriageReturn, kLineFeed, separator, bytes, got, &line_ends,
                 &separators);
      reader->Consume(got);
    }
    if (reader->deferred_error() != 0) {
      scan->failed.store(true, std::memory_order_relaxed);
      break;
    }
  }
  scan->line_ends.fetch_add(line_ends, std::memory_order_relaxed);
  scan->separators.fetch_add(separators, std::memory_order_relaxed);
}

}  // namespace

bool ScanList(PositionedFile file, uint64_t begin, uint64_t size,
              unsigned char separator, int threads, ListShape* shape) {
  if (threads < 1) threads = 1;
  if (threads > kMostThreads) threads = kMostThreads;
  MappedBuffer room;
  if (!room.Map(threads * sizeof(StretchReader))) return false;
  auto* readers = reinterpret_cast<StretchReader*>(room.bytes());
  for (int i = 0; i < threads; ++i) ::new (&readers[i]) StretchReader;
  Scan scan;
  scan.file = file;
  scan.begin = begin;
  scan.size = size;
  scan.separator = separator;
  scan.readers = readers;
  if (begin < size) {
    WorkerThreads helpers;
    const int started =
        threads > 1 ? helpers.Start(threads, ScanBlocks, &scan) : 0;
    if (started == 0) {
      scan.checks_break = true;
      ScanBlocks(&scan, 0);
    } else {
      // The main thread waits where a Ctrl-C ends the run at once.
      BeginBlockingCall();
      helpers.Join();
      EndBlockingCall();
    }
  }
  for (int i = 0; i < threads; ++i) readers[i].~StretchReader();
  if (scan.failed.load()) return false;
  shape->line_ends = scan.line_ends.load();
  shape->separators = scan.separators.load();
  shape->bytes = size > begin ? size - begin : 0;
  return true;
}

uint64_t MostLoadTakes(const ListShape& shape) {
  const uint64_t lines = MostLines(shape);
  const uint64_t directories = shape.separators + lines;
  // A chain's index keeps its tables as they double, each slot 16 bytes
  // and at most half full when it doubles: under 160 bytes a node, header
  // and lost tails included.
  constexpr uint64_t kChainIndexShare = 160;
  // What the check before a line asks to be left beyond the reserve: a
  // directory node and a bit more for each separator, and the line's bytes.
  constexpr uint64_t kLineNeedShare = sizeof(DirNode) + 16 + 1;
  const uint64_t blocks =
      lines * BlockSize(kIndexNodeCharge) +
      directories * (BlockSize(sizeof(DirNode)) + kChainIndexShare) +
      shape.bytes;
  // A chunk of 1 MiB loses its 16-byte header and a tail shorter than the
  // block that did not fit (a name's bytes, at most 4096): under 1%; and
  // the chunk in use when the load ends.
  const uint64_t chunks = blocks / 100 + (uint64_t{2} << 20);
  const uint64_t checks = shape.separators * kLineNeedShare + shape.bytes +
                          uint64_t{MemoryBudget::kLoaderReserve};
  return blocks + chunks + checks + BulkLoad::RoomFor(lines + 1);
}

namespace {

// A working state taken beside the tree after the first line (a long
// run's) is well within this margin.
constexpr uint64_t kMargin = uint64_t{16} << 20;

}  // namespace

bool LoadMayBeCovered(uint64_t bytes, const MemoryBudget& budget) {
  const int64_t free = budget.FreeMemoryUnclamped();
  // MostLoadTakes counts every byte twice, and more besides.
  return free > 0 && bytes < (uint64_t{1} << 60) &&
         2 * bytes + kMargin <= static_cast<uint64_t>(free);
}

bool LoadIsCovered(const ListShape& shape, const MemoryBudget& budget) {
  const int64_t free = budget.FreeMemoryUnclamped();
  return free > 0 &&
         MostLoadTakes(shape) + kMargin <= static_cast<uint64_t>(free);
}

}  // namespace tarvinex
