/*
 * Lowers the process's own soft stack limit by 1 MiB and checks that the reported room shrinks by
 * exactly that much.
 */
#include "platform/stack_room.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tarvinex {
namespace {

// The room left shrinks with the limit and never exceeds it.
TEST(StackRoomTest, TheRoomLeftFollowsTheLimit) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  if (saved.rlim_cur == RLIM_INFINITY || saved.rlim_cur < (rlim_t{4} << 20)) {
    GTEST_SKIP() << "needs a stack limit of at least 4 MiB to lower";
  }
  const size_t before = StackRoomLeft();
  EXPECT_LT(before, saved.rlim_cur);
  EXPECT_GT(before, saved.rlim_cur - (rlim_t{1} << 20));
  struct rlimit lower = saved;
  lower.rlim_cur = saved.rlim_cur - (rlim_t{1} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &lower), 0);
  const size_t after = StackRoomLeft();
  // The limit goes back before the result is judged, so later tests in this process run under the
  // original one.
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
  // What the stack already uses is the same in both calls and cancels out.
  EXPECT_EQ(before - after, size_t{1} << 20);
}

}  // namespace
}  // namespace tarvinex
