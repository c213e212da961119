#include "driver/piece_pipeline.h"

#include <atomic>
#include <cstring>

#include "platform/run_exit.h"
#include "platform/worker_threads.h"
#include "text/byte_scan.h"

namespace tarvinex {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfText = 26;  // Ctrl-Z

// The first Ctrl-Z of a list, sought in blocks that threads take in order.
// Blocks are handed out in increasing order, so when a Ctrl-Z is found
// every block before it has been taken, and its thread reads it whole
// unless an earlier Ctrl-Z was found meanwhile: the least one found is the
// first. `first` only ever decreases, by compare-and-swap; relaxed order
// suffices, as its final value is read after the threads are joined.
struct EndSearch {
  static constexpr uint64_t kBlock = uint64_t{1} << 20;
  PositionedFile file;
  uint64_t begin = 0;
  uint64_t size = 0;
  StretchReader* const* readers = nullptr;
  bool checks_break = false;  // on the main thread, with no helper
  std::atomic<uint64_t> next_block{0};
  std::atomic<uint64_t> first{0};
};

void SearchForEnd(void* context, int worker) {
  auto* search = static_cast<EndSearch*>(context);
  StretchReader* reader = search->readers[worker];
  for (;;) {
    const uint64_t block = search->begin + search->next_block.fetch_add(
                                               1, std::memory_order_relaxed) *
                                               EndSearch::kBlock;
    if (block >= search->first.load(std::memory_order_relaxed)) return;
    const uint64_t stop = search->size - block < EndSearch::kBlock
                              ? search->size
                              : block + EndSearch::kBlock;
    reader->Start(search->file, block, stop);
    uint64_t at = block;
    while (ReadMore(reader)) {
      if (search->checks_break) CheckBreak();
      const size_t got = reader->unread_size();
      const void* end = std::memchr(reader->unread(), kEndOfText, got);
      if (end != nullptr) {
        const uint64_t found =
            at + static_cast<uint64_t>(static_cast<const unsigned char*>(end) -
                                       reader->unread());
        uint64_t seen = search->first.load(std::memory_order_relaxed);
        while (found < seen && !search->first.compare_exchange_weak(
                                   seen, found, std::memory_order_relaxed)) {
        }
        return;  // every later block is past it
      }
      at += got;
      reader->Consume(got);
      if (search->first.load(std::memory_order_relaxed) <= at) return;
    }
  }
}

}  // namespace

ListText FindListText(PositionedFile file, uint64_t begin, uint64_t size,
                      StretchReader* const* readers, int count) {
  EndSearch search;
  search.file = file;
  search.begin = begin;
  search.size = size;
  search.readers = readers;
  search.first.store(size);
  if (begin < size) {
    WorkerThreads helpers;
    if (helpers.Start(count, SearchForEnd, &search) == 0) {
      search.checks_break = true;
      SearchForEnd(&search, 0);
    } else {
      BeginBlockingCall();
      helpers.Join();
      EndBlockingCall();
    }
  }
  ListText text;
  text.begin = begin;
  text.end = search.first.load();
  text.read_end = text.end < size ? text.end + 1 : UINT64_MAX;
  return text;
}

uint64_t FirstLineStart(StretchReader* reader, PositionedFile file,
                        uint64_t from, uint64_t bound,
                        bool lone_line_feed_ends) {
  if (from >= bound) return bound;
  // A start depends on the two bytes before it and the one at it. Most
  // are found within a line of `from`: the reads grow from a page.
  uint64_t base = from >= 2 ? from - 2 : 0;
  uint64_t chunk = 4096;
  int previous = -1;  // the byte before `base`
  while (base < bound) {
    const uint64_t left = bound - base;
    reader->Start(file, base, left < chunk ? bound : base + chunk);
    if (!ReadMore(reader)) return bound;
    const unsigned char* bytes = reader->unread();
    const size_t got = reader->unread_size();
    if (previous == kCarriageReturn && bytes[0] != kLineFeed && base >= from) {
      return base;
    }
    for (size_t at = 0; at < got;) {
      const size_t hit = at + FindEitherByte(kCarriageReturn, kLineFeed,
                                             bytes + at, got - at, got - at);
      if (hit == got) break;
      const uint64_t start = base + hit + 1;
      if (bytes[hit] == kCarriageReturn) {
        // A CR at the end of the read is told by the next read's first byte.
        if (hit + 1 < got && bytes[hit + 1] != kLineFeed && start >= from) {
          return start;
        }
      } else {
        const int before = hit > 0 ? bytes[hit - 1] : previous;
        if ((lone_line_feed_ends || before == kCarriageReturn) &&
            start >= from && start < bound) {
          return start;
        }
      }
      at = hit + 1;
    }
    previous = bytes[got - 1];
    base += got;
    if (chunk < ListInput::kBufferSize) chunk *= 2;
  }
  return bound;
}

uint64_t NextLineStart(ListInput* input, LongLineSplitter* splitter) {
  if (splitter->after_carriage_return) {
    if (input->unread_size() == 0) ReadMore(input);
    if (input->unread_size() > 0 && input->unread()[0] == kLineFeed) {
      return input->Position() + 1;
    }
  }
  return input->Position();
}

}  // namespace tarvinex
