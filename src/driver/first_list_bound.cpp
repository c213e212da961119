#include "driver/first_list_bound.h"

#include <string.h>

#include <atomic>
#include <cstring>
#include <new>

#include "driver/first_pass.h"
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
  std::atomic<uint64_t> sampled_lines{0};
  std::atomic<uint64_t> directory_runs{0};
  std::atomic<uint64_t> sampled_bytes{0};
  std::atomic<bool> failed{false};
};

// The bytes at the head of each block whose whole lines are sampled for
// their directory runs, the block's first read: some 2,000 lines of a
// block's 70,000, so that the sample costs little beside the byte count.
constexpr size_t kSampleBytes = size_t{128} << 10;

// Adds to `*lines` the whole lines among the `size` bytes at `bytes` (those
// after the first line feed unless `at_line_start`), and to `*runs` those
// whose part up to the last `separator` differs from the line before's.
void CountDirectoryRuns(const unsigned char* bytes, size_t size,
                        bool at_line_start, unsigned char separator,
                        uint64_t* lines, uint64_t* runs) {
  const unsigned char* at = bytes;
  const unsigned char* const end = bytes + size;
  if (!at_line_start) {
    at = static_cast<const unsigned char*>(std::memchr(at, kLineFeed, size));
    if (at == nullptr) return;
    ++at;
  }
  const unsigned char* last_directory = nullptr;
  size_t last_length = 0;
  for (;;) {
    const auto* line_end = static_cast<const unsigned char*>(
        std::memchr(at, kLineFeed, static_cast<size_t>(end - at)));
    if (line_end == nullptr) break;
    const auto* last_separator = static_cast<const unsigned char*>(
        memrchr(at, separator, static_cast<size_t>(line_end - at)));
    const size_t length = last_separator == nullptr
                              ? 0
                              : static_cast<size_t>(last_separator - at);
    if (last_directory == nullptr || length != last_length ||
        std::memcmp(at, last_directory, length) != 0) {
      ++*runs;
    }
    ++*lines;
    last_directory = at;
    last_length = length;
    at = line_end + 1;
  }
}

void ScanBlocks(void* context, int worker) {
  auto* scan = static_cast<Scan*>(context);
  StretchReader* reader = &scan->readers[worker];
  uint64_t line_ends = 0;
  uint64_t separators = 0;
  uint64_t sampled_lines = 0;
  uint64_t directory_runs = 0;
  uint64_t sampled_bytes = 0;
  const unsigned char separator = scan->separator;
  for (;;) {
    const uint64_t block =
        scan->begin +
        scan->next_block.fetch_add(1, std::memory_order_relaxed) * Scan::kBlock;
    if (block >= scan->size) break;
    const uint64_t stop =
        scan->size - block < Scan::kBlock ? scan->size : block + Scan::kBlock;
    reader->Start(scan->file, block, stop);
    bool sampled = false;
    while (ReadMore(reader)) {
      if (scan->checks_break) CheckBreak();
      const unsigned char* bytes = reader->unread();
      const size_t got = reader->unread_size();
      // The sample lies at the block's fixed offset, whichever thread reads
      // it, so that the figures depend on the list alone.
      if (!sampled) {
        const size_t sample = got < kSampleBytes ? got : kSampleBytes;
        CountDirectoryRuns(bytes, sample, block == scan->begin, separator,
                           &sampled_lines, &directory_runs);
        sampled_bytes += sample;
        sampled = true;
      }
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
  scan->sampled_lines.fetch_add(sampled_lines, std::memory_order_relaxed);
  scan->directory_runs.fetch_add(directory_runs, std::memory_order_relaxed);
  scan->sampled_bytes.fetch_add(sampled_bytes, std::memory_order_relaxed);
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
  shape->sampled_lines = scan.sampled_lines.load();
  shape->directory_runs = scan.directory_runs.load();
  shape->sampled_bytes = scan.sampled_bytes.load();
  shape->line_ends = scan.line_ends.load();
  shape->separators = scan.separators.load();
  shape->bytes = size > begin ? size - begin : 0;
  return true;
}

bool LargeDirectories(const ListShape& shape) {
  // 1M pairs, bulk over line by line at 8|1 threads (time, peak memory):
  // 4 lines a run (wide) +45%|+22%, 131 MB vs 84; 12 (real) -29%|-16%, 113 vs
  // 72 MB; 64-8192 -20..-45%|-5..-22%, +34..+60%; flat -65%|-52%, 119 vs 92.
  constexpr uint64_t kLinesPerRun = 32;
  return shape.sampled_lines >= kLinesPerRun * shape.directory_runs &&
         shape.sampled_lines > 0;
}

uint64_t LikelyLines(const ListShape& shape) {
  if (shape.sampled_bytes == 0) return 0;
  // A sample that begins within a line counts its whole lines only: a
  // thirty-second more covers the line each sample loses.
  const double lines_per_byte =
      static_cast<double>(shape.sampled_lines + shape.sampled_lines / 32 + 1) /
      static_cast<double>(shape.sampled_bytes);
  const double likely = lines_per_byte * static_cast<double>(shape.bytes);
  const uint64_t most = MostLines(shape);
  return likely < static_cast<double>(most) ? static_cast<uint64_t>(likely)
                                            : most;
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
  // Beyond what the line-by-line load takes, the bulk load needs its room;
  // the load by directory runs may insert a run's entries again, each with
  // a node and its name's bytes, into the index of a directory that an
  // earlier run began, each of its arenas may hold a chunk beyond what it
  // charged, and it maps its threads' and pieces' room.
  const uint64_t by_runs = lines * BlockSize(kIndexNodeCharge) + shape.bytes +
                           kMostThreads * (uint64_t{2} << 20) +
                           kMostRunLoadRoom;
  const uint64_t in_bulk = BulkLoad::RoomFor(lines + 1) +
                           kMostThreads * (uint64_t{2} << 20) +
                           kMostRunLoadRoom;
  return blocks + chunks + checks + (by_runs > in_bulk ? by_runs : in_bulk);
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
