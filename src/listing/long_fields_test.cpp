/*
 * Checks the escape rule and the field tail from both sides, with tables of cases that are
 * written, compared with exact text and read back. Escaped names must decode to the name they came
 * from, under either separator. Written tails go through both ReadLongLine and FindFieldTail, so a
 * change to the writer that either reader cannot follow fails here. The last test holds
 * FindFieldTail to exact field shapes and to leaving its output alone on a refusal.
 */
#include "listing/long_fields.h"

#include <string>

#include "gtest/gtest.h"
#include "listing/long_line.h"

namespace tarvinex {
namespace {

TEST(LongFieldsTest, EscapesTheBytesThatWouldBreakALine) {
  struct Case {
    // A std::string, not a pointer, because one name holds a NUL byte that would otherwise end it
    // early.
    std::string name;
    const char* v2;  // a backslash ends a directory name
    const char* v3;  // a slash does; a backslash is an ordinary byte
  };
  // The two columns differ only for the backslash. `%25` must become `%2525`: left as it is, it
  // would decode to a bare `%` and the name would be lost. Of two ending blanks only the last is
  // escaped, which is enough to keep a trimming reader from taking either.
  const Case cases[] = {
      {"plain.txt", "plain.txt", "plain.txt"},
      {"100%", "100%25", "100%25"},
      {"back\\slash", "back%5Cslash", "back\\slash"},
      {"cr\rlf\nz\x1a", "cr%0Dlf%0Az%1A", "cr%0Dlf%0Az%1A"},
      {std::string("nul\0", 4), "nul%00", "nul%00"},
      {"tab\tdel\x7f", "tab%09del%7F", "tab%09del%7F"},
      {"two  words", "two  words", "two  words"},
      {"trailing  ", "trailing %20", "trailing %20"},
      {" ", "%20", "%20"},
      {" leading", " leading", " leading"},
      {"-dash", "-dash", "-dash"},
      {"na\xC3\xAFve \xE2\x82\xAC", "na\xC3\xAFve \xE2\x82\xAC",
       "na\xC3\xAFve \xE2\x82\xAC"},
      {"\xFF\x80", "\xFF\x80", "\xFF\x80"},
      {"%25", "%2525", "%2525"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    for (char separator : {kV2Separator, kV3Separator}) {
      const char* expected = separator == kV2Separator ? c.v2 : c.v3;
      // Text already in the string shows that the function appends and does not overwrite.
      std::string out = "kept";
      AppendEscapedName(c.name, separator, &out);
      EXPECT_EQ(out, std::string("kept") + expected) << c.name;
      EXPECT_EQ(EscapedNameLength(c.name, separator),
                std::string(expected).size())
          << c.name;
      // Decoding gives the name back.
      std::string decoded = "kept";
      // The four bytes of `kept` are no part of the written name, so they are cut off before
      // decoding.
      AppendUnescapedPath(out.substr(4), separator, &decoded);
      EXPECT_EQ(decoded, "kept" + c.name) << c.name;
    }
  }
}

TEST(LongFieldsTest, UnescapesAWrittenPath) {
  struct Case {
    const char* path;
    char separator;
    std::string raw;
  };
  // In the v2 case `C:\a%5Cb\c` the bare backslashes turn into slashes while the escaped one stays
  // a backslash, which keeps a name's own byte apart from a separator. In `%%41` the first `%` has
  // no digit after it and is copied, and the scan then takes `%41` as `A`.
  const Case cases[] = {
      {"./docs/letter.txt", kV3Separator, "./docs/letter.txt"},
      {"./a%25b/c%0Ad%20", kV3Separator, "./a%b/c\nd "},
      {"./back\\slash", kV3Separator, "./back\\slash"},
      {"C:\\docs\\letter.txt", kV2Separator, "C:/docs/letter.txt"},
      {"C:\\a%5Cb\\c", kV2Separator, "C:/a\\b/c"},
      {"./nul%00", kV3Separator, std::string("./nul\0", 6)},
      // What is no escape stays as it is.
      {"100%", kV3Separator, "100%"},
      {"100%2", kV3Separator, "100%2"},
      {"%zz%", kV3Separator, "%zz%"},
      {"%2f", kV3Separator, "%2f"},
      {"%%41", kV3Separator, "%A"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUnescapedPath(c.path, c.separator, &out);
    EXPECT_EQ(out, c.raw) << c.path;
  }
}

// Takes the month before the day, while the written tail shows the day first.
ListTime MakeTime(int year, int month, int day, int hour, int minute,
                  int second) {
  ListTime time;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return time;
}

// The tail as written, and read back by the long reader.
TEST(LongFieldsTest, WritesTheFieldTailTheReaderReads) {
  struct Case {
    int64_t size;
    ListTime time;
    const char* expected;
  };
  // The cases reach both ways ReadLongLine has of reading a line. The first two fit its fixed
  // 21-byte tail. The 19-digit size is over the 18 digits that way takes, and the years -1 and
  // 12345 break the four-digit year, so these three go through the general reading. Year -1 prints
  // as `-001` because the sign counts toward the width of four.
  const Case cases[] = {
      {2048, MakeTime(1995, 3, 17, 9, 5, 7), "2048 09:05:07  17-03-1995"},
      {0, MakeTime(1970, 1, 1, 0, 0, 0), "0 00:00:00  01-01-1970"},
      {9223372036854775807, MakeTime(2107, 12, 31, 23, 59, 60),
       "9223372036854775807 23:59:60  31-12-2107"},
      {1, MakeTime(-1, 1, 1, 0, 0, 0), "1 00:00:00  01-01--001"},
      {1, MakeTime(12345, 6, 7, 8, 9, 10), "1 08:09:10  07-06-12345"},
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    AppendFieldTail(c.size, c.time, &out);
    EXPECT_EQ(out, std::string("kept") + c.expected);

    // The blank inside the path checks that only the last three parts are taken as fields.
    std::string line = std::string("./a b ") + c.expected;
    LongLineReading reading;
    ReadLongLine(LongBytes(reinterpret_cast<const unsigned char*>(line.data()),
                           line.size()),
                 &reading);
    // The expected stamp is built from the numbers, not from the text, so an error in the written
    // tail cannot cancel itself out.
    LongStampFields fields;
    fields.year = c.time.year;
    fields.month = static_cast<uint8_t>(c.time.month);
    fields.day = static_cast<uint8_t>(c.time.day);
    fields.hour = static_cast<uint8_t>(c.time.hour);
    fields.minute = static_cast<uint8_t>(c.time.minute);
    fields.second = static_cast<uint8_t>(c.time.second);
    EXPECT_EQ(reading.size, c.size) << c.expected;
    EXPECT_EQ(reading.stamp, MakeLongStamp(fields)) << c.expected;
    size_t path_length = 0;
    ASSERT_TRUE(FindFieldTail(line, &path_length)) << line;
    EXPECT_EQ(line.substr(0, path_length), "./a b");
  }
  std::string four_digit_year;
  // The size 12 takes two bytes, hence 2 + 21 = 23 in all.
  AppendFieldTail(12, MakeTime(2024, 6, 30, 22, 30, 0), &four_digit_year);
  EXPECT_EQ(four_digit_year.size(), 2 + kWrittenTailLength);
}

TEST(LongFieldsTest, FindsTheFieldTailOnlyWhereEachFieldHasItsShape) {
  struct Case {
    const char* line;
    bool found;
    const char* path;
  };
  // Runs of blanks may have any length, so one blank between time and date is accepted. In the
  // line of fields after three blanks, nothing is left once the size is taken, and the empty path
  // refuses it. A nine-digit year is one digit too long, and a lone minus is no size.
  const Case cases[] = {
      {"./docs/letter.txt 6 10:53:47  22-12-2026", true, "./docs/letter.txt"},
      {"C:\\b.txt        4 10:53:47  22-12-2026", true, "C:\\b.txt"},
      {"C:\\DATA\\REPORT.TXT   2048 09:05  17-03-1995", true,
       "C:\\DATA\\REPORT.TXT"},
      {"./two  words 3 09:05:04  17-03-1995   ", true, "./two  words"},
      {"./minus -1 09:05:04  17-03-1995", true, "./minus"},
      {"./old 1 00:00:00  01-01--001", true, "./old"},
      {"./a 1 00:00:00 01-01-2000", true, "./a"},
      // An entry report's line: a path alone.
      {"./docs/letter.txt", false, ""},
      {"C:\\docs\\letter.txt", false, ""},
      {"./a file 12", false, ""},
      // Fields alone name no path.
      {"12 10:00:00  01-01-2020", false, ""},
      {"   12 10:00:00  01-01-2020", false, ""},
      // Shapes other than the exact ones are no tail.
      {"./a 1 10:00:00  01x02y2020", false, ""},
      {"./a 1 10-00-00  01-02-2020", false, ""},
      {"./a 1 10:00:0  01-02-2020", false, ""},
      {"./a 1 10:00:00  01-02-123456789", false, ""},
      {"./a 1x 10:00:00  01-02-2020", false, ""},
      {"./a - 10:00:00  01-02-2020", false, ""},
      {"./a 10:00:00  01-02-2020", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // A value that no case would produce, so that a write on the refusing path shows up below.
    size_t path_length = 12345;
    EXPECT_EQ(FindFieldTail(c.line, &path_length), c.found) << c.line;
    if (c.found) {
      EXPECT_EQ(std::string(c.line).substr(0, path_length), c.path);
    } else {
      EXPECT_EQ(path_length, 12345u) << c.line;
    }
  }
}

}  // namespace
}  // namespace tarvinex
