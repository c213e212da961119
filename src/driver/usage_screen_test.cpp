/*
 * Checks CentredWidth through the left margin it yields, for even and odd lengths below, at and
 * above 80.
 */
#include "driver/usage_screen.h"

#include <gtest/gtest.h>

namespace tarvinex {
namespace {

TEST(CentredWidthTest, MarginIsFortyLessHalfTheLengthRoundedDown) {
  struct Case {
    int length;
    int margin;
  } cases[] = {
      {0, 40}, {1, 40}, {10, 35}, {11, 35}, {44, 18},
      {79, 1}, {80, 0}, {81, 0},  {200, 0},
  };
  for (const Case& c : cases) {
    int width = CentredWidth(c.length);
    // Length 200 gives width 140, narrower than the text, so the margin counts as 0.
    int margin = width > c.length ? width - c.length : 0;
    EXPECT_EQ(margin, c.margin) << "length " << c.length;
  }
}

}  // namespace
}  // namespace tarvinex
