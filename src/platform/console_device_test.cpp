#include "platform/console_device.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace tarvinex {
namespace {

// Only a console whose terminal has gone moves on; any other failed write
// stays failed, whatever descriptor it was made on.
TEST(ConsoleDeviceTest, OnlyAGoneTerminalMovesTheConsoleOn) {
  const int console = ConsoleDescriptor();
  EXPECT_EQ(ConsoleDescriptorForSignals(), console);
  for (int error : {ENOSPC, EPIPE, EBADF, EINTR}) {
    EXPECT_EQ(MoveConsoleOn(console, error, true), kNotMovedOn) << error;
    EXPECT_EQ(MoveConsoleOn(console, error, false), kNotMovedOn) << error;
  }
  // A descriptor that is not the console's is never moved, nor is none.
  EXPECT_EQ(MoveConsoleOn(1000, EIO, false), kNotMovedOn);
  EXPECT_EQ(MoveConsoleOn(-1, EIO, true), kNotMovedOn);
  EXPECT_EQ(ConsoleDescriptor(), console);
}

}  // namespace
}  // namespace tarvinex
