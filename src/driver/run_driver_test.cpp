/*
 * Runs ParseReportNames over a table of comma-separated arguments and compares the four names it
 * returns, in order, with the expected ones; the cut marks are not looked at.
 */
#include "driver/run_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "test_text.h"

namespace tarvinex {
namespace {

TEST(ParseReportNamesTest, TakesNamesOffByCommas) {
  struct Case {
    const char* argument;
    // An empty string and NUL are different results: "a," reaches a second name, which is empty,
    // but no third one.
    const char* names[4];
  } cases[] = {
      {"", {"NUL", "NUL", "NUL", "NUL"}},
      {"a", {"a", "NUL", "NUL", "NUL"}},
      {"a,b", {"a", "b", "NUL", "NUL"}},
      {"a,b,c", {"a", "b", "c", "NUL"}},
      {"a,b,c,d", {"a", "b", "c", "d"}},
      {"a,b,c,d,e", {"a", "b", "c", "d,e"}},
      {"a,", {"a", "", "NUL", "NUL"}},
      {",b", {"", "b", "NUL", "NUL"}},
      {"a,,c,d", {"a", "", "c", "d"}},
      {"New,Lost,##,Changed", {"New", "Lost", "##", "Changed"}},
      {",,,", {"", "", "", ""}},
      {"a,b,c,", {"a", "b", "c", ""}},
  };
  for (const Case& c : cases) {
    ReportNames names = ParseReportNames(Long(c.argument));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Str(names.names[i]), c.names[i])
          << "argument " << c.argument << ", name " << i;
    }
  }
}

}  // namespace
}  // namespace tarvinex
