/*
 * Picks a thread count and runs one job per helper thread. Start fills a launch record for each
 * thread, Run unpacks it on the new thread, and Join waits and frees the slots for another Start.
 * The slot count is a plain int, so one thread should make these calls.
 */
#include "platform/worker_threads.h"

#include <sched.h>
#include <signal.h>

#include <cstdlib>

namespace tarvinex {

int UsableThreads() {
  int threads = 1;
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
    threads = CPU_COUNT(&cpus);
  }
  if (threads > kMostThreads) threads = kMostThreads;
  if (const char* asked = std::getenv("TARVINEX_THREADS")) {
    const long wanted = std::strtol(asked, nullptr, 10);
    // With 8 CPUs, "2" gives 2; "100" and "many" (parsed as 0) leave 8.
    if (wanted >= 1 && wanted < threads) threads = static_cast<int>(wanted);
  }
  return threads < 1 ? 1 : threads;
}

void* WorkerThreads::Run(void* launch) {
  const Launch& what = *static_cast<const Launch*>(launch);
  what.job(what.context, what.worker);
  return nullptr;
}

int WorkerThreads::Start(int count, void (*job)(void*, int), void* context) {
  if (count > kMostThreads - started_) count = kMostThreads - started_;
  pthread_attr_t attributes;
  if (count <= 0 || pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setstacksize(&attributes, kStackSize);
  // The threads inherit the mask in force when they are made.
  sigset_t all;
  sigset_t kept;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &kept);
  int made = 0;
  for (; made < count; ++made) {
    // The record is a member because the new thread may read it after Start has returned.
    Launch& launch = launches_[started_];
    launch = {job, context, made};
    if (pthread_create(&threads_[started_], &attributes, Run, &launch) != 0) {
      break;
    }
    // Counted only once created, so Join skips a failed slot.
    ++started_;
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  pthread_attr_destroy(&attributes);
  return made;
}

void WorkerThreads::Join() {
  for (int i = 0; i < started_; ++i) pthread_join(threads_[i], nullptr);
  started_ = 0;
}

}  // namespace tarvinex
