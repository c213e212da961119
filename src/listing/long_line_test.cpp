/*
 * Checks how lines of the long list format are read into path, size and stamp, and how raw bytes
 * are split into lines. Byte strings go in through a small view helper, and what comes back is
 * copied into strings and compared with tables of expected values. Three further yardsticks back
 * the tables: literal stamp numbers, the first-format reader run on the same lines, and a
 * byte-at-a-time splitting model. The splitting tests share one driver that plays the reader's
 * part, keeping unconsumed bytes in front of the next piece, so one text can be tried in many
 * chunk sizes.
 */
#include "listing/long_line.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "listing/list_line.h"

namespace tarvinex {
namespace {

// The result points into `text` and owns nothing, so the string must outlive every view taken from
// it. A temporary string lasts only to the end of the full expression that makes it.
LongBytes Bytes(const std::string& text) {
  return LongBytes(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
}

// Copies the bytes, so the string stays good after the buffer behind the view changes; SplitAll
// depends on this.
std::string Text(LongBytes bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// `directories` is a copy of the view, so using it up here leaves the caller's reading as it was.
// The loop ends when NextLongComponent finds nothing left; an empty name between two separators
// still returns true and is kept as an empty string.
std::vector<std::string> Components(LongBytes directories) {
  std::vector<std::string> components;
  LongBytes component;
  while (NextLongComponent(&directories, &component)) {
    components.push_back(Text(component));
  }
  return components;
}

// Arguments run from year to second, while a line writes the time first and the date as day,
// month, year. The expected stamps go through MakeLongStamp itself, so the tables show that a line
// yields the right fields; the digits of a stamp are pinned by literals in a test of their own.
// Fields other than the year are cut to eight bits, so arguments must stay within 0 to 255.
LongStamp Stamp(int32_t year, int month, int day, int hour, int minute,
                int second) {
  LongStampFields fields;
  fields.year = year;
  fields.month = static_cast<uint8_t>(month);
  fields.day = static_cast<uint8_t>(day);
  fields.hour = static_cast<uint8_t>(hour);
  fields.minute = static_cast<uint8_t>(minute);
  fields.second = static_cast<uint8_t>(second);
  return MakeLongStamp(fields);
}

// One line and what ReadLongLine must make of it. Components are written without the separator
// that ends them, and a stamp of 0 stands for a date or time that does not read.
struct ReadCase {
  const char* what;
  std::string line;
  std::vector<std::string> components;
  std::string name;
  int64_t size;
  LongStamp stamp;
};

// These two strings must stay above kReadCases: its initializers copy them, and objects at this
// level are initialized in the order they are defined.
const std::string kLongName(300, 'n');
const std::string kLongDirectory(256, 'd');

const ReadCase kReadCases[] = {
    {"worked example",
     "C:\\DATA\\LETTERS\\REPORT.TXT   2048 09:05:07  17-03-1995",
     {"C:", "DATA", "LETTERS"},
     "REPORT.TXT",
     2048,
     Stamp(1995, 3, 17, 9, 5, 7)},
    {"HH:MM reads with second 0",
     "C:\\A.TXT 12 09:05  17-03-1995",
     {"C:"},
     "A.TXT",
     12,
     Stamp(1995, 3, 17, 9, 5, 0)},
    {"names agreeing in 13 characters stay apart",
     "C:\\usr\\include\\c++\\12\\bits\\basic_string.tcc 34 10:00:01  "
     "02-05-2023",
     {"C:", "usr", "include", "c++", "12", "bits"},
     "basic_string.tcc",
     34,
     Stamp(2023, 5, 2, 10, 0, 1)},
    {"blanks inside names",
     "C:\\my documents\\two  words.txt 5 23:59:59  31-12-2107",
     {"C:", "my documents"},
     "two  words.txt",
     5,
     Stamp(2107, 12, 31, 23, 59, 59)},
    {"escapes stay as written",
     "C:\\100%25\\a%5Cb%0D%20 1 00:00:00  01-01-1970",
     {"C:", "100%25"},
     "a%5Cb%0D%20",
     1,
     Stamp(1970, 1, 1, 0, 0, 0)},
    {"UTF-8 stays as written",
     "C:\\\xC3\x84rger\\na\xC3\xAFve.txt 7 08:00:00  01-02-2003",
     {"C:", "\xC3\x84rger"},
     "na\xC3\xAFve.txt",
     7,
     Stamp(2003, 2, 1, 8, 0, 0)},
    {"a tab is an ordinary byte",
     "C:\\a\tb 1 00:00:00  01-01-2000",
     {"C:"},
     "a\tb",
     1,
     Stamp(2000, 1, 1, 0, 0, 0)},
    {"years past 9999 and before 1",
     "C:\\f 1 12:00:00  01-01-12345",
     {"C:"},
     "f",
     1,
     Stamp(12345, 1, 1, 12, 0, 0)},
    {"a year before 1",
     "C:\\f 1 12:00:00  01-01--001",
     {"C:"},
     "f",
     1,
     Stamp(-1, 1, 1, 12, 0, 0)},
    {"the largest year",
     "C:\\f 1 12:00:00  31-12-99999999",
     {"C:"},
     "f",
     1,
     Stamp(99999999, 12, 31, 12, 0, 0)},
    {"a year of nine digits is no stamp",
     "C:\\f 1 12:00:00  01-01-100000000",
     {"C:"},
     "f",
     1,
     0},
    {"a two-digit year is the year it says",
     "C:\\f 1 12:00:00  01-01-95",
     {"C:"},
     "f",
     1,
     Stamp(95, 1, 1, 12, 0, 0)},
    {"values out of range are kept, not carried",
     "C:\\f 1 25:75:99  32-13-2000",
     {"C:"},
     "f",
     1,
     Stamp(2000, 13, 32, 25, 75, 99)},
    {"a time with other marks than colons is no stamp",
     "C:\\f 1 09.05.07  17-03-1995",
     {"C:"},
     "f",
     1,
     0},
    {"a date with other marks than hyphens is no stamp",
     "C:\\f 1 09:05:07  17/03/1995",
     {"C:"},
     "f",
     1,
     0},
    {"a date of any byte between its pairs is no stamp",
     "C:\\f 1 09:05  01x02y2020",
     {"C:"},
     "f",
     1,
     0},
    {"a time of HH:MM with a colon at its end is no stamp",
     "C:\\f 1 09:05:  01-02-2020",
     {"C:"},
     "f",
     1,
     0},
    {"the largest size",
     "C:\\max.img 9223372036854775807 08:07:06  09-10-2011",
     {"C:"},
     "max.img",
     INT64_MAX,
     Stamp(2011, 10, 9, 8, 7, 6)},
    {"a size past 2^63 - 1 is 0",
     "C:\\f 9223372036854775808 08:07:06  09-10-2011",
     {"C:"},
     "f",
     0,
     Stamp(2011, 10, 9, 8, 7, 6)},
    {"a size with separators is 0",
     "C:\\f 1.234 08:07:06  09-10-2011",
     {"C:"},
     "f",
     0,
     Stamp(2011, 10, 9, 8, 7, 6)},
    {"a signed size reads as the first format reads it",
     "C:\\f -1 08:07:06  09-10-2011",
     {"C:"},
     "f",
     -1,
     Stamp(2011, 10, 9, 8, 7, 6)},
    {"a plus sign before a size",
     "C:\\f +12 08:07:06  09-10-2011",
     {"C:"},
     "f",
     12,
     Stamp(2011, 10, 9, 8, 7, 6)},
    {"a hexadecimal size after a dollar sign",
     "C:\\f $FF 08:07:06  09-10-2011",
     {"C:"},
     "f",
     255,
     Stamp(2011, 10, 9, 8, 7, 6)},
    {"the smallest size",
     "C:\\f -9223372036854775808 08:07:06  09-10-2011",
     {"C:"},
     "f",
     INT64_MIN,
     Stamp(2011, 10, 9, 8, 7, 6)},
    {"leading zeros in a size",
     "C:\\f 000000000000000000000042 00:00  "
     "01-01-2000",
     {"C:"},
     "f",
     42,
     Stamp(2000, 1, 1, 0, 0, 0)},
    {"trailing blanks and single blanks",
     "C:\\f 3 01:02:03 04-05-2006   ",
     {"C:"},
     "f",
     3,
     Stamp(2006, 5, 4, 1, 2, 3)},
    {"a path ending in a backslash has an empty name",
     "C:\\DATA\\ 0 00:00:00  01-01-2000",
     {"C:", "DATA"},
     "",
     0,
     Stamp(2000, 1, 1, 0, 0, 0)},
    {"no backslash: no components",
     "REPORT.TXT 1 00:00:00  01-01-2000",
     {},
     "REPORT.TXT",
     1,
     Stamp(2000, 1, 1, 0, 0, 0)},
    {"two backslashes: an empty component",
     "C:\\\\x 1 00:00:00  01-01-2000",
     {"C:", ""},
     "x",
     1,
     Stamp(2000, 1, 1, 0, 0, 0)},
    {"names over 255 bytes are kept whole",
     "C:\\" + kLongDirectory + "\\" + kLongName + " 1 00:00:00  01-01-2000",
     {"C:", kLongDirectory},
     kLongName,
     1,
     Stamp(2000, 1, 1, 0, 0, 0)},
    {"a time of one-digit hour is no stamp",
     "C:\\f 1 9:05  17-03-1995",
     {"C:"},
     "f",
     1,
     0},
    {"a date of another shape is no stamp",
     "C:\\f 1 09:05:00  17-03-95x",
     {"C:"},
     "f",
     1,
     0},
    {"a time of seven bytes is no stamp",
     "C:\\f 1 09:05:0  17-03-1995",
     {"C:"},
     "f",
     1,
     0},
    {"a missing size takes the path for the size",
     "C:\\A.TXT 09:05:00  17-03-1995",
     {},
     "",
     0,
     Stamp(1995, 3, 17, 9, 5, 0)},
    {"a line without a blank is a date that does not fit",
     "C:\\DATA\\REPORT.TXT",
     {},
     "",
     0,
     0},
    {"an empty line", "", {}, "", 0, 0},
    {"a line of blanks", "     ", {}, "", 0, 0},
    {"fields only",
     "12 09:05:00  17-03-1995",
     {},
     "",
     12,
     Stamp(1995, 3, 17, 9, 5, 0)},
};

TEST(LongLineTest, ReadsTheTableOfLines) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.what);
    LongLineReading reading;
    // A start value other than 0 shows that the reader writes the size even when it does not
    // convert; a size left alone would fail every row that expects something other than -1.
    reading.size = -1;
    ReadLongLine(Bytes(c.line), &reading);
    EXPECT_EQ(Components(reading.directories), c.components);
    EXPECT_EQ(Text(reading.name), c.name);
    EXPECT_EQ(reading.size, c.size);
    EXPECT_EQ(reading.stamp, c.stamp);
    // Every view lies inside the line.
    const unsigned char* begin =
        reinterpret_cast<const unsigned char*>(c.line.data());
    // An empty view may point anywhere or nowhere, so its address is compared only when it holds
    // bytes.
    if (!reading.name.empty()) {
      EXPECT_GE(reading.name.data(), begin);
      EXPECT_LE(reading.name.data() + reading.name.size(),
                begin + c.line.size());
    }
    // The directories start at the line's first byte, and their last byte is a separator, so
    // taking them apart leaves no unended name behind.
    if (!reading.directories.empty()) {
      EXPECT_EQ(reading.directories.data(), begin);
      EXPECT_EQ(reading.directories.back(), '\\');
    }
  }
}

// The year counts units of 10000000000 and the other fields fill the ten digits below. For year -1
// those digits are added to the negative number: -10000000000 + 1231235959 is -8768764041. Later
// moments in a year before 0 therefore still give larger stamps, which subtracting them would
// reverse.
TEST(LongLineTest, StampsAreTheDigitsOfTheirFieldsAndOrderByThem) {
  EXPECT_EQ(Stamp(1995, 3, 17, 9, 5, 7), 19950317090507);
  EXPECT_EQ(Stamp(0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Stamp(-1, 12, 31, 23, 59, 59), -10000000000 + 1231235959);
  EXPECT_EQ(Stamp(100000000, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(Stamp(-100000000, 1, 1, 0, 0, 0), 0);
  // A field above 99 cannot come from a line; it is taken as 99.
  EXPECT_EQ(Stamp(2000, 1, 1, 0, 0, 200), Stamp(2000, 1, 1, 0, 0, 99));

  // In time order: each stamp is below the next, across years of any sign.
  const LongStamp ordered[] = {
      Stamp(-99999999, 1, 1, 0, 0, 0),
      Stamp(-2, 12, 31, 23, 59, 59),
      Stamp(-1, 1, 1, 0, 0, 0),
      Stamp(-1, 12, 31, 23, 59, 59),
      Stamp(0, 1, 1, 0, 0, 0),
      Stamp(1979, 12, 31, 23, 59, 59),
      Stamp(1980, 1, 1, 0, 0, 0),
      Stamp(1980, 1, 1, 0, 0, 1),
      Stamp(1980, 1, 1, 0, 1, 0),
      Stamp(1980, 1, 1, 1, 0, 0),
      Stamp(1980, 1, 2, 0, 0, 0),
      Stamp(1980, 2, 1, 0, 0, 0),
      Stamp(2107, 12, 31, 23, 59, 59),
      Stamp(2108, 1, 1, 0, 0, 0),
      Stamp(99999999, 12, 31, 23, 59, 59),
  };
  // Strictly increasing neighbours are enough to order the whole list, and they also rule out two
  // equal stamps.
  for (size_t i = 1; i < sizeof(ordered) / sizeof(ordered[0]); ++i) {
    EXPECT_LT(ordered[i - 1], ordered[i]) << i;
  }
}

// A first-format line read by the long rules gives the same names without
// their padding, the same size and the same fields to the minute.
TEST(LongLineTest, FirstFormatLinesReadAsTheSameNamesUnpadded) {
  struct Case {
    const char* line;
    StampFields fields;
  };
  auto fields = [](uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                   uint16_t minute) {
    StampFields result;
    result.year = year;
    result.month = month;
    result.day = day;
    result.hour = hour;
    result.minute = minute;
    return result;
  };
  const Case cases[] = {
      {"C:\\DATA\\LETTERS\\REPORT.TXT     2048 09:05  17-03-1995",
       fields(1995, 3, 17, 9, 5)},
      {"C:\\x            0 00:00  01-01-2000", fields(2000, 1, 1, 0, 0)},
      {"C:\\TWELVE_CHARS 1 00:00  01-01-1980", fields(1980, 1, 1, 0, 0)},
      {"C:\\THIRTEEN_CHRS 12 23:59  31-12-2107", fields(2107, 12, 31, 23, 59)},
      {"BACKUP\\A\\B\\100%.TXT     3 12:00  31-12-1999",
       fields(1999, 12, 31, 12, 0)},
      {"D:\\huge.img     5368709120 08:07  09-10-2011",
       fields(2011, 10, 9, 8, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Holds the bytes that `reading` views below, so it has to live until the last check of this
    // round.
    std::string text = c.line;
    ListLine line;
    line.Assign(reinterpret_cast<const unsigned char*>(text.data()),
                text.size());
    PathReading first;
    SplitListLine(line, 255, &first);
    int64_t first_size = -1;
    PackedStamp first_stamp = 0;
    ParseLineFields(line, &first_size, &first_stamp);
    // Ties the expected fields to what the first-format reader found, so that the stamp check
    // further down compares the two readers and not just the table with itself. A failed ASSERT
    // leaves the whole test, so later cases are not run.
    ASSERT_EQ(first_stamp, PackStamp(c.fields));

    LongLineReading reading;
    ReadLongLine(Bytes(text), &reading);
    std::vector<std::string> expected;
    for (int i = 0; i < first.component_count; ++i) {
      std::string component(
          reinterpret_cast<const char*>(first.components[i].chars),
          first.components[i].length);
      // The first format keeps the backslash at the end of each component while NextLongComponent
      // drops it, so it is checked and removed before the two lists are compared.
      ASSERT_EQ(component.back(), '\\');
      component.pop_back();
      expected.push_back(component);
    }
    EXPECT_EQ(Components(reading.directories), expected);
    std::string name(reinterpret_cast<const char*>(first.name.chars),
                     first.name.length);
    // Cuts the padding after the last byte that is not a blank. A name of `x` and blanks finds
    // index 0 and erases from 1 on; a name of blanks alone finds npos, and npos + 1 wraps to 0,
    // which erases everything.
    name.erase(name.find_last_not_of(' ') + 1);
    EXPECT_EQ(Text(reading.name), name);
    EXPECT_EQ(reading.size, first_size);
    // These lines give the time as HH:MM, so the long stamp must have second 0.
    EXPECT_EQ(reading.stamp, Stamp(c.fields.year, c.fields.month, c.fields.day,
                                   c.fields.hour, c.fields.minute, 0));
  }
}

// Each backslash ends one component, even with nothing before it, so `\\` gives two empty names.
// Bytes left after the last backslash form a final component, while an input that ends in a
// backslash adds none.
TEST(LongLineTest, NextComponentTakesThePathApart) {
  struct Case {
    std::string directories;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"", {}},
      {"C:\\", {"C:"}},
      {"C:\\DATA\\", {"C:", "DATA"}},
      {"\\", {""}},
      {"\\\\", {"", ""}},
      {"C:\\rest", {"C:", "rest"}},  // bytes after the last backslash
      {kLongDirectory + "\\", {kLongDirectory}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Components(Bytes(c.directories)), c.components) << c.directories;
  }
}

// Only the leading bytes count, compared exactly: text after them does not matter, but another
// letter case, a blank in front or a shorter line does.
TEST(LongLineTest, OnlyTheHeaderStartsALongList) {
  struct Case {
    const char* line;
    bool long_list;
  };
  const Case cases[] = {
      {";tarvinex v2", true},
      {";tarvinex v2 listing of /usr/include at 2024-06-30 22:30:00 +0000",
       true},
      {";tarvinex v20", true},  // the first bytes decide
      {";tarvinex v1", false},
      {";Tarvinex v2", false},
      {" ;tarvinex v2", false},
      {";tarvinex", false},
      {"", false},
      {"C:\\A.TXT 1 00:00  01-01-2000", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartsLongList(Bytes(c.line)), c.long_list) << c.line;
  }
}

// Splits `text` as a reader of `chunk` bytes at a time would: it hands over
// what it holds, drops what was consumed, and reads on when asked.
struct SplitOutcome {
  // Copies of the lines, in order, without the bytes that ended them.
  std::vector<std::string> lines;
  bool ended = false;  // kEndOfText came, and nothing after it was asked
};

SplitOutcome SplitAll(const std::string& text, size_t chunk) {
  SplitOutcome outcome;
  // One splitter serves the whole text. It remembers a CR whose LF may come with a later read and
  // how far an unfinished line was searched, so a fresh one for each call would lose both.
  LongLineSplitter splitter;
  std::string held;
  size_t read = 0;
  // A bound on the calls: a splitter that stops making progress then fails the test below instead
  // of looping forever.
  for (int guard = 0; guard < 1000000; ++guard) {
    // True once all of the text has been moved into `held`, even while `held` still has lines to
    // give. For an empty text it is true on the first call; otherwise the first call sees no bytes
    // and has to ask for more.
    bool at_end = read == text.size();
    LongBytes line;
    size_t consumed = 0;
    LongSplit split =
        SplitLongLine(&splitter, Bytes(held), at_end, &line, &consumed);
    // `line` points into `held`, so it must be copied before the erase below moves those bytes.
    if (split == LongSplit::kLine) outcome.lines.push_back(Text(line));
    // erase() quietly stops at the end of the string, so a count that is too large would go
    // unnoticed without this check.
    EXPECT_LE(consumed, held.size());
    // Done for every result, not just kLine, because the splitter may be finished with bytes
    // without having a line to give.
    held.erase(0, consumed);
    if (split == LongSplit::kEndOfText) {
      outcome.ended = true;
      return outcome;
    }
    if (split == LongSplit::kNeedMore) {
      EXPECT_FALSE(at_end);
      // EXPECT_FALSE only records the failure, so the loop has to be left here; `ended` stays
      // false. With no text left to append, asking again would change nothing.
      if (at_end) return outcome;
      size_t take = std::min(chunk, text.size() - read);
      held.append(text, read, take);
      read += take;
    }
  }
  ADD_FAILURE() << "no end";
  return outcome;
}

// A CR LF must count as one end even when a read falls between its two bytes; otherwise an extra
// empty line would appear. The reverse pair is two ends: in `A`, LF, CR, `B` the LF ends `A` and
// the CR ends an empty line. A Ctrl-Z closes the line before it and hides the rest, but right
// after a line end it adds no empty line.
TEST(LongLineTest, SplitsAtEveryLineEndInAnyChunking) {
  const std::string a65535(kMaxLongLineLength, 'a');
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  // Some literals are broken after `\x1a` because a hex escape takes in every hex digit that
  // follows, and the `B` would become part of it.
  const Case cases[] = {
      {"empty", "", {}},
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"every kind of end", "A\rB\nC\r\nD", {"A", "B", "C", "D"}},
      {"LF CR is two ends", "A\n\rB", {"A", "", "B"}},
      {"an empty line", "A\r\n\r\nB", {"A", "", "B"}},
      {"CR CR LF", "A\r\r\nB", {"A", "", "B"}},
      {"CR LF LF", "A\r\n\n", {"A", ""}},
      {"a lone CR at the end", "A\r", {"A"}},
      {"no end at the end", "A", {"A"}},
      {"one empty line", "\r\n", {""}},
      {"one LF", "\n", {""}},
      {"Ctrl-Z in a line",
       "A\x1a"
       "B\r\n",
       {"A"}},
      {"Ctrl-Z after a line",
       "A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"Ctrl-Z after a CR", "A\r\x1a\n", {"A"}},
      {"Ctrl-Z only", "\x1a", {}},
      {"a line of 65,535 bytes", a65535 + "\r\nB", {a65535, "B"}},
      {"one byte longer stays whole", a65535 + "x\nB", {a65535 + "x", "B"}},
      {"a line of 135,535 bytes stays whole",
       a65535 + std::string(70000, 'r') + "\r\nB\rC",
       {a65535 + std::string(70000, 'r'), "B", "C"}},
      {"a long line at the end of the file",
       a65535 + "rest",
       {a65535 + "rest"}},
      {"a Ctrl-Z in a long line", a65535 + "rest\x1a\r\nB", {a65535 + "rest"}},
      {"a CR LF split by a read after a long line",
       a65535 + a65535 + "\r\nB",
       {a65535 + a65535, "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pieces of kMaxLongLineLength end exactly where the run of 65,535 or 131,070 letters does, so
    // the CR LF comes with the next read. The last size, 1,048,576, is larger than any text here
    // and hands it over in one read.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7},
                         size_t{4096}, kMaxLongLineLength, size_t{1} << 20}) {
      // Small pieces make a reader rescan a long line for each one.
      if (chunk < 4096 && c.text.size() > 1000) continue;
      SplitOutcome outcome = SplitAll(c.text, chunk);
      EXPECT_EQ(outcome.lines, c.lines) << "chunk " << chunk;
      // Equal lines alone would not show that the splitter reported the end of the text, so that
      // is checked too.
      EXPECT_TRUE(outcome.ended) << "chunk " << chunk;
    }
  }
}

// Random texts of line ends, Ctrl-Z and letters split the same way in every
// chunking as in one piece, and as a plain byte-at-a-time model says.
TEST(LongLineTest, SplittingAgreesWithAPlainModel) {
  // The seed is fixed and the numbers are reduced with `%`, not drawn through a distribution whose
  // results may differ between libraries. Each run therefore tests the same texts, and a reported
  // round can be repeated.
  std::mt19937 random(13);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\x1a', ' '};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) {
      // Ctrl-Z rarely, so that most texts run on past it.
      char c = alphabet[random() % 6];
      // Three in four of the Ctrl-Z picks turn into `a`, which leaves about one in 24 characters
      // as Ctrl-Z.
      if (c == '\x1a' && random() % 4 != 0) c = 'a';
      text += c;
    }
    std::vector<std::string> model;
    std::string current;
    // True while bytes have come since the last line end. It keeps a text such as `ab` CR from
    // giving an empty second line, yet lets an unended last line through.
    bool open = false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      // Leaves the loop with `open` as it stands, so a line cut off by Ctrl-Z is still added
      // below.
      if (c == '\x1a') break;
      if (c == '\r' || c == '\n') {
        model.push_back(current);
        current.clear();
        open = false;
        // Steps over the LF of a CR LF so that it ends no line of its own; CR CR LF thus counts as
        // two ends.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        continue;
      }
      current += c;
      open = true;
    }
    if (open) model.push_back(current);
    // Texts have at most 39 bytes, so 64 hands each over in one read, while 1 puts every CR and
    // its LF in separate reads.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{64}}) {
      EXPECT_EQ(SplitAll(text, chunk).lines, model)
          << "round " << round << " chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace tarvinex
