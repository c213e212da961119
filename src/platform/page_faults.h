#ifndef TARVINEX_PLATFORM_PAGE_FAULTS_H_
#define TARVINEX_PLATFORM_PAGE_FAULTS_H_

#include <atomic>
#include <cstddef>

#include "platform/worker_threads.h"

namespace tarvinex {

// The first write to a page of fresh anonymous memory costs the thread that
// makes it a page fault, and on a virtual machine whose host backs the
// guest's memory only as it is first touched, more than the work the page
// is for; so does giving the page back. Faults on several threads at once
// overlap, so memory that one thread is about to fill, or has done with,
// is worked on by others.

// Writes to every small page of the `size` bytes of anonymous memory at
// `memory` (page-aligned), on up to `threads` threads at once, each in a
// stretch of its own. Only for memory that nothing else uses meanwhile; it
// stays zeroed.
void FaultInPages(unsigned char* memory, size_t size, int threads);

// Frees the whole small pages among the `size` bytes of anonymous memory at
// `memory`, on up to `threads` threads at once, each in a stretch of its
// own: they stay mapped and read as zeroes.
void FreePages(unsigned char* memory, size_t size, int threads);

// Faults in, on a helper thread, the pages of mapped memory that one thread
// fills from its start, a stretch ahead of the filling, so that the filling
// thread meets no page fault there. The helper never writes the memory (the
// system faults the pages in without touching their contents), so the
// filling needs no lock.
class FaultingAhead {
 public:
  // How far ahead of the filling the pages are faulted in.
  static constexpr size_t kAhead = size_t{2} << 20;

  FaultingAhead() = default;
  ~FaultingAhead() { Stop(~size_t{0}); }
  FaultingAhead(const FaultingAhead&) = delete;
  FaultingAhead& operator=(const FaultingAhead&) = delete;

  // Starts the helper over the `size` bytes at `memory` (page-aligned),
  // none of them filled yet; does nothing when the system gives no thread
  // or one runs already.
  void Start(unsigned char* memory, size_t size);

  // Says that the filling has reached `bytes` from the start.
  void Filled(size_t bytes) { filled_.store(bytes, std::memory_order_relaxed); }

  // Stops the helper, if one runs, and frees the pages that it faulted in
  // past the first `used` bytes, so that only the memory used stays taken.
  void Stop(size_t used);

 private:
  static void FaultIn(void* faulting, int worker);

  WorkerThreads helper_;
  unsigned char* memory_ = nullptr;
  size_t size_ = 0;
  size_t faulted_ = 0;  // by the helper; read once it is joined
  std::atomic<size_t> filled_{0};
  std::atomic<bool> stop_{false};
  bool running_ = false;
};

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_PAGE_FAULTS_H_
