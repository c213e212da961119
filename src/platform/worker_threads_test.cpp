/*
 * Checks the thread count against the real CPU affinity and environment, then the numbering and
 * signal mask of helper jobs. ThreadSettings saves the affinity first, so that each test setting
 * is chosen from the saved set and undone at scope end. The jobs share one Counted, which is read
 * only after Join.
 */
#include "platform/worker_threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>

namespace tarvinex {
namespace {

// Restores the process's CPU affinity and TARVINEX_THREADS when it goes.
class ThreadSettings {
 public:
  ThreadSettings() { sched_getaffinity(0, sizeof(cpus_), &cpus_); }
  ~ThreadSettings() {
    sched_setaffinity(0, sizeof(cpus_), &cpus_);
    unsetenv("TARVINEX_THREADS");
  }
  int CpuCount() const { return CPU_COUNT(&cpus_); }

  // Keeps the process to the first `count` CPUs it may use.
  void KeepCpus(int count) const {
    cpu_set_t kept;
    CPU_ZERO(&kept);
    // Picks from the saved set, so a later call can widen again: with CPUs 2, 3 and 5 saved, a
    // count of 2 keeps 2 and 3.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (!CPU_ISSET(cpu, &cpus_)) continue;
      CPU_SET(cpu, &kept);
      ++taken;
    }
    sched_setaffinity(0, sizeof(kept), &kept);
  }

 private:
  cpu_set_t cpus_;
};

TEST(UsableThreadsTest, TheAffinityAtMostEightAndFewerWhenAsked) {
  ThreadSettings settings;
  if (settings.CpuCount() < 2) GTEST_SKIP() << "one CPU only";
  settings.KeepCpus(2);
  EXPECT_EQ(UsableThreads(), 2);
  settings.KeepCpus(settings.CpuCount());
  const int all =
      settings.CpuCount() < kMostThreads ? settings.CpuCount() : kMostThreads;
  EXPECT_EQ(UsableThreads(), all);
  // Values below 1, text without a number and requests above the limit all leave the count alone.
  struct Case {
    const char* asked;
    int threads;
  } cases[] = {{"1", 1},     {"2", 2 <= all ? 2 : all},
               {"100", all}, {"0", all},
               {"-3", all},  {"many", all}};
  for (const Case& c : cases) {
    setenv("TARVINEX_THREADS", c.asked, 1);
    EXPECT_EQ(UsableThreads(), c.threads) << c.asked;
  }
}

struct Counted {
  std::atomic<int> runs{0};
  std::atomic<int> workers_seen{0};
  std::atomic<bool> signals_blocked{true};
};

void CountRun(void* context, int worker) {
  auto* counted = static_cast<Counted*>(context);
  counted->runs.fetch_add(1);
  // Worker 3 sets bit 8; a repeated number would leave a gap in the final 255.
  counted->workers_seen.fetch_or(1 << worker);
  sigset_t mask;
  // A null new set only queries the mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  if (!sigismember(&mask, SIGINT)) counted->signals_blocked = false;
}

TEST(WorkerThreadsTest, EachJobRunsOnceWithSignalsBlocked) {
  Counted counted;
  WorkerThreads threads;
  // Asks for 11 and gets 8, the size of the table.
  ASSERT_EQ(threads.Start(kMostThreads + 3, CountRun, &counted), kMostThreads);
  threads.Join();
  EXPECT_EQ(counted.runs.load(), kMostThreads);
  EXPECT_EQ(counted.workers_seen.load(), (1 << kMostThreads) - 1);
  EXPECT_TRUE(counted.signals_blocked.load());
  // The caller's own mask is as it was.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGINT));
}

}  // namespace
}  // namespace tarvinex
