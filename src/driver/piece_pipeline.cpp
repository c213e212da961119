#include "driver/piece_pipeline.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarvinex {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfText = 26;  // Ctrl-Z

// The first Ctrl-Z of a list, sought in blocks that threads take in order.
struct EndSearch {
  static constexpr uint64_t kBlock = uint64_t{1} << 20;
  PositionedFile file;
  uint64_t size;
  std::atomic<uint64_t> next_block{0};
  std::atomic<uint64_t> first{0};
};

void SearchForEnd(void* context, int) {
  auto* search = static_cast<EndSearch*>(context);
  unsigned char buffer[32 << 10];
  for (;;) {
    const uint64_t block =
        search->next_block.fetch_add(1, std::memory_order_relaxed) *
        EndSearch::kBlock;
    if (block >= search->first.load(std::memory_order_relaxed)) return;
    uint64_t stop = block + EndSearch::kBlock;
    if (stop > search->size) stop = search->size;
    for (uint64_t at = block; at < stop;) {
      const uint64_t left = stop - at;
      const size_t want = left < sizeof(buffer) ? left : sizeof(buffer);
      int error = 0;
      const int64_t got = search->file.ReadAt(at, buffer, want, &error);
      if (got <= 0) break;
      const void* end =
          std::memchr(buffer, kEndOfText, static_cast<size_t>(got));
      if (end != nullptr) {
        const uint64_t found =
            at + static_cast<uint64_t>(static_cast<const unsigned char*>(end) -
                                       buffer);
        uint64_t seen = search->first.load(std::memory_order_relaxed);
        while (found < seen &&
               !search->first.compare_exchange_weak(seen, found)) {
        }
        break;
      }
      at += static_cast<uint64_t>(got);
    }
  }
}

}  // namespace

uint64_t LineStartFrom(PositionedFile file, uint64_t at, uint64_t limit,
                       bool lone_line_feed_ends, int* error) {
  if (at >= limit) return limit;
  // A start depends on the two bytes before it.
  uint64_t position = at >= 2 ? at - 2 : 0;
  int before_last = -1;
  int last = -1;
  unsigned char buffer[4096];
  while (position < limit) {
    const uint64_t left = limit - position;
    const size_t want = left < sizeof(buffer) ? left : sizeof(buffer);
    int64_t got;
    int failure = 0;
    do {
      got = file.ReadAt(position, buffer, want, &failure);
    } while (got < 0 && failure == EINTR);
    if (got < 0) {
      *error = failure;
      return limit;
    }
    if (got == 0) return limit;
    for (int64_t i = 0; i < got; ++i, ++position) {
      const unsigned char c = buffer[i];
      if (position >= at) {
        const bool starts =
            last == kCarriageReturn
                ? c != kLineFeed
                : last == kLineFeed &&
                      (lone_line_feed_ends || before_last == kCarriageReturn);
        if (starts) return position;
      }
      before_last = last;
      last = c;
    }
  }
  // The end of the text starts no line but ends the last one.
  return limit;
}

uint64_t TextEnd(PositionedFile file, uint64_t size, int threads) {
  EndSearch search;
  search.file = file;
  search.size = size;
  search.first.store(size);
  WorkerThreads helpers;
  if (threads > 1) helpers.Start(threads, SearchForEnd, &search);
  // The main thread searches too, so that no thread at all still finds it.
  SearchForEnd(&search, 0);
  helpers.Join();
  return search.first.load();
}

}  // namespace tarvinex
