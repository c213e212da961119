#ifndef TARVINEX_PLATFORM_WORKER_THREADS_H_
#define TARVINEX_PLATFORM_WORKER_THREADS_H_

#include <pthread.h>

#include <cstddef>

namespace tarvinex {

// The most threads a run works on, the main one included.
constexpr int kMostThreads = 8;

// The threads a run may work on: the CPUs its affinity allows, at most
// kMostThreads, and no more than TARVINEX_THREADS asks for when that is set
// to a number from 1 up. Reads the system once per call.
int UsableThreads();

// Helper threads that run one job each and are then joined. They start
// with every signal blocked, so that a Ctrl-C is always noted by the main
// thread, and with small stacks: a job keeps its large state elsewhere.
class WorkerThreads {
 public:
  static constexpr size_t kStackSize = size_t{128} << 10;

  WorkerThreads() = default;
  ~WorkerThreads() { Join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts up to `count` threads (at most kMostThreads) running `job(context,
  // i)` with i from 0; returns how many the system gave, maybe none.
  int Start(int count, void (*job)(void* context, int worker), void* context);

  // Waits for every started thread to end.
  void Join();

 private:
  struct Launch {
    void (*job)(void*, int);
    void* context;
    int worker;
  };
  static void* Run(void* launch);

  Launch launches_[kMostThreads];
  pthread_t threads_[kMostThreads];
  int started_ = 0;
};

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_WORKER_THREADS_H_
