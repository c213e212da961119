/*
 * Checks splitting and field reading of list lines in two ways: against a table of hand-worked
 * expectations, and against a slow model that cuts real string copies step by step. Every table
 * row goes through both the model and the functions under test, so the model is itself tied to the
 * table before the random tests lean on it. Those tests then build many lines, noisy or almost
 * well formed, and stop at the first one where the two disagree. Stamp packing is also tested on
 * its own, above all where a value too large for its bits carries or wraps.
 */
#include "listing/list_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_text.h"

namespace tarvinex {
namespace {

// Reads entries up to component_count and no further: SplitListLine stores just the components it
// finds, so entries beyond the count can still hold names from an earlier reading.
std::vector<std::string> Components(const PathReading& reading) {
  std::vector<std::string> result;
  for (int i = 0; i < reading.component_count; ++i) {
    result.push_back(Str(reading.components[i]));
  }
  return result;
}

// A year of 0 is not a zero date word: 0 - 1980 wraps to 63556 in 16 bits, and 63556 * 512 keeps
// 0x8800 in its low 16 bits. Month, day and time add nothing.
constexpr PackedStamp kZeroStamp = 0x88000000;     // every field 0
// Date word: (1995 - 1980) * 512 + 3 * 32 + 17 = 7793 = 0x1E71. Time word: 9 * 2048 + 5 * 32 =
// 18592 = 0x48A0.
constexpr PackedStamp kExampleStamp = 0x1E7148A0;  // 09:05 17-03-1995

// ---------------------------------------------------------------------------
// The reading steps done literally with the BoundedString operations, on
// real copies. The fast readings must give exactly the same results.

void ReferenceSplit(const ListLine& line, int path_length,
                    std::vector<std::string>* components, std::string* name) {
  // Positions count from 1 here, and 0 from TextPosition means absent, unlike the 0-based offsets
  // and -1 of the functions under test.
  LongText t = TextExtract(line, 1, path_length);
  components->clear();
  while (TextPosition('\\', t) != 0) {
    int p = TextPosition('\\', t);
    // The assignment to a ShortName cuts the component to 13 characters, while the removal below
    // takes all `p` characters. What was cut off is therefore lost and does not turn up in the
    // next component.
    ShortName component = TextExtract(t, 1, p);
    components->push_back(Str(component));
    TextRemove(&t, 1, p);
  }
  // Whatever follows the last backslash counts as the name, blanks and size digits included, up to
  // 13 characters.
  ShortName entry = TextExtract(t, 1, 13);
  *name = Str(entry);
}

void ReferenceFields(const ListLine& line, int64_t* size, PackedStamp* stamp) {
  // The steps below shorten this copy from the front, so their order matters: each one expects the
  // text it wants at position 1.
  LongText f = line;
  if (TextPosition(' ', f) != 0) TextRemove(&f, 1, TextPosition(' ', f));
  while (f.length > 0 && f.chars[0] == ' ') TextRemove(&f, 1, 1);
  // With no blank left the count is -1 and the size text is empty. The removal below then takes
  // nothing, and the digits stay in place as the start of the fields: "2048" at the end of a line
  // gives size 0, hour 20 and minute 8, thus a time word of 0xA100.
  LongText size_text = TextExtract(f, 1, TextPosition(' ', f) - 1);
  *size = TextToNumber64(size_text);
  TextRemove(&f, 1, size_text.length);
  while (f.length > 0 && f.chars[0] == ' ') TextRemove(&f, 1, 1);
  StampFields fields;
  // In hh:mm  dd-mm-yyyy the fields start at characters 1, 4, 8, 11 and 14. A negative value keeps
  // its low 16 bits: -1 becomes 65535, and hour -1 with minute -1 packs to 0xF7E0.
  fields.hour = static_cast<uint16_t>(TextToNumber(TextExtract(f, 1, 2)));
  fields.minute = static_cast<uint16_t>(TextToNumber(TextExtract(f, 4, 2)));
  fields.day = static_cast<uint16_t>(TextToNumber(TextExtract(f, 8, 2)));
  fields.month = static_cast<uint16_t>(TextToNumber(TextExtract(f, 11, 2)));
  fields.year = static_cast<uint16_t>(TextToNumber(TextExtract(f, 14, 4)));
  fields.second = 0;
  // PackStamp, step by step in 16-bit words.
  uint16_t date = static_cast<uint16_t>(fields.year - 1980);
  // The product is formed in int and then cut back to 16 bits, so bits above the word are dropped
  // at each step as PackStamp drops them. For 1979 the difference is 65535, and 65535 * 512 leaves
  // 0xFE00.
  date = static_cast<uint16_t>(date * 512);
  date = static_cast<uint16_t>(date + fields.month * 32);
  date = static_cast<uint16_t>(date + fields.day);
  uint16_t time = static_cast<uint16_t>(fields.hour * 2048);
  time = static_cast<uint16_t>(time + fields.minute * 32);
  time = static_cast<uint16_t>(time + fields.second / 2);
  *stamp = static_cast<uint32_t>(date) * 65536u + time;
}

// ---------------------------------------------------------------------------
// The readings as a table.

struct Reading {
  // Shown with each failed check of the row, as the checks run inside a loop.
  const char* what;
  std::string line;
  // Limits the split alone; size and stamp are read from the whole line whatever this is.
  int path_length;
  // In the order of the line, each with its backslash unless the cut to 13 characters took it off.
  std::vector<std::string> components;
  std::string name;
  int64_t size;
  PackedStamp stamp;
};

// 53 characters: 26 of path and name, 5 blanks, 4 of size, 1 blank and the 17 of the time and
// date.
const std::string kExampleLine =
    "C:\\DATA\\LETTERS\\REPORT.TXT     2048 09:05  17-03-1995";

// Expected values follow from the reading rules even where the line makes no sense as a listing,
// so a row with an odd size or stamp pins down behaviour that must stay as it is.
std::vector<Reading> ReadingTable() {
  // Two of the odd stamps, traced. "12345678901234567" has no blank, so its own characters are the
  // fields: hour 12, minute 45, day 89, month 12, year 4567, which pack to 0x37D965A0. In "C:\MY
  // DIR\A.TXT 10 09:05 ..." the path ends after "MY", "DIR\A.TXT" is the size text and gives 0,
  // and the fields start at "10 09:05": hour 10, minute 9, day "5 " which does not convert, month
  // 17, year "03-1" which does not either. The result is 0x8A205120.
  std::vector<Reading> table = {
      {"worked example",
       kExampleLine,
       255,
       {"C:\\", "DATA\\", "LETTERS\\"},
       "REPORT.TXT   ",
       2048,
       kExampleStamp},
      {"worked example in the matcher",
       kExampleLine,
       80,
       {"C:\\", "DATA\\", "LETTERS\\"},
       "REPORT.TXT   ",
       2048,
       kExampleStamp},
      {"overview example",
       "C:\\DATA\\REPORT.TXT   2048 09:05  17-03-1995",
       255,
       {"C:\\", "DATA\\"},
       "REPORT.TXT   ",
       2048,
       kExampleStamp},
      {"no backslash",
       "REPORT.TXT 12 09:05  17-03-1995",
       255,
       {},
       "REPORT.TXT 12",
       12,
       kExampleStamp},
      {"no backslash, short", "A.TXT", 255, {}, "A.TXT", 0, kZeroStamp},
      // No blank: nothing removed, empty size text, fields read from the
      // start of the line itself.
      {"no blank, fields from the line",
       "12345678901234567",
       255,
       {},
       "1234567890123",
       0,
       0x37D965A0},
      {"no blank, a path",
       "C:\\DATA\\FILE.TXT",
       255,
       {"C:\\", "DATA\\"},
       "FILE.TXT",
       0,
       kZeroStamp},
      // The size not followed by a blank: size 0, fields from its digits.
      {"line ends after the size",
       "C:\\A.TXT 2048",
       255,
       {"C:\\"},
       "A.TXT 2048",
       0,
       0x8800A100},
      {"line ends after the size and blanks",
       "C:\\A.TXT   2048",
       255,
       {"C:\\"},
       "A.TXT   2048",
       0,
       0x8800A100},
      {"one-digit hour",
       "C:\\A.TXT 100 6:22  31-05-1994",
       255,
       {"C:\\"},
       "A.TXT 100 6:2",
       100,
       0x4C000000},
      {"one-digit hour after a leading blank",
       "C:\\A.TXT 100  6:22  31-05-1994",
       255,
       {"C:\\"},
       "A.TXT 100  6:",
       100,
       0x4C000000},
      {"a line of five blanks", "     ", 255, {}, "     ", 0, kZeroStamp},
      {"a line of twenty blanks",
       std::string(20, ' '),
       255,
       {},
       std::string(13, ' '),
       0,
       kZeroStamp},
      {"a single blank", " ", 255, {}, " ", 0, kZeroStamp},
      {"an empty line", "", 255, {}, "", 0, kZeroStamp},
      {"an empty line in the matcher", "", 80, {}, "", 0, kZeroStamp},
      {"ends with a backslash",
       "C:\\DATA\\",
       255,
       {"C:\\", "DATA\\"},
       "",
       0,
       kZeroStamp},
      {"backslashes only",
       "\\\\\\",
       255,
       {"\\", "\\", "\\"},
       "",
       0,
       kZeroStamp},
      // A two-character field that ends in a blank does not convert; one
      // that starts with a blank does.
      {"day ending in a blank",
       "C:\\A.TXT 5 09:05  1 -03-1995",
       255,
       {"C:\\"},
       "A.TXT 5 09:05",
       5,
       0x1E6048A0},
      {"day starting with a blank",
       "C:\\A.TXT 5 09:05   1-03-1995",
       255,
       {"C:\\"},
       "A.TXT 5 09:05",
       5,
       0x1E6148A0},
      {"size with separators",
       "C:\\A.TXT 1.234 09:05  17-03-1995",
       255,
       {"C:\\"},
       "A.TXT 1.234 0",
       0,
       kExampleStamp},
      {"a tab is not a blank",
       "C:\\A.TXT\t2048 09:05  17-03-1995",
       255,
       {"C:\\"},
       "A.TXT\t2048 09",
       0,
       0x88638860},
      // A blank inside the path: split at backslashes only, but the fields
      // come from the wrong text.
      {"blank inside the path",
       "C:\\MY DIR\\A.TXT 10 09:05  17-03-1995",
       255,
       {"C:\\", "MY DIR\\"},
       "A.TXT 10 09:0",
       0,
       0x8A205120},
      {"short name and a single blank",
       "C:\\A.TXT 2048 09:05  17-03-1995",
       255,
       {"C:\\"},
       "A.TXT 2048 09",
       2048,
       kExampleStamp},
      {"long component",
       "C:\\ABCDEFGHIJKLMNOP\\X.TXT 1 09:05  17-03-1995",
       255,
       {"C:\\", "ABCDEFGHIJKLM"},
       "X.TXT 1 09:05",
       1,
       kExampleStamp},
      {"component of exactly 13",
       "ABCDEFGHIJKL\\X 1 09:05  17-03-1995",
       255,
       {"ABCDEFGHIJKL\\"},
       "X 1 09:05  17",
       1,
       kExampleStamp},
      {"component of 14 with backslash",
       "ABCDEFGHIJKLM\\X",
       255,
       {"ABCDEFGHIJKLM"},
       "X",
       0,
       kZeroStamp},
      {"year cut by the end of the line",
       "A 1 09:05  17-03-19",
       255,
       {},
       "A 1 09:05  17",
       1,
       0xAE7148A0},
      {"date missing", "A 1 09:05", 255, {}, "A 1 09:05", 1, 0x880048A0},
      // Out-of-range values carry, and wrap around in 16 bits.
      {"minute 64 packs as the next hour",
       "A 1 09:64  17-03-1995",
       255,
       {},
       "A 1 09:64  17",
       1,
       0x1E715000},
      {"ten o'clock",
       "A 1 10:00  17-03-1995",
       255,
       {},
       "A 1 10:00  17",
       1,
       0x1E715000},
      {"day 32 carries into the month",
       "A 1 00:00  32-03-1995",
       255,
       {},
       "A 1 00:00  32",
       1,
       0x1E800000},
      {"hour 32 loses its top bits",
       "A 1 32:00  01-01-1980",
       255,
       {},
       "A 1 32:00  01",
       1,
       0x00210000},
      {"year 2108 packs like 1980",
       "A 1 00:00  01-01-2108",
       255,
       {},
       "A 1 00:00  01",
       1,
       0x00210000},
      {"year 1979 wraps around",
       "A 1 23:59  31-12-1979",
       255,
       {},
       "A 1 23:59  31",
       1,
       0xFF9FBF60},
      {"negative fields keep their low 16 bits",
       "A 1 -1:-1  00-03-1995",
       255,
       {},
       "A 1 -1:-1  00",
       1,
       0x1E60F7E0},
      {"hexadecimal fields",
       "A 1 $9:$5  17-03-$7CB",
       255,
       {},
       "A 1 $9:$5  17",
       1,
       kExampleStamp},
      // Sizes over the signed 64-bit range.
      {"size 3000000000",
       "A 3000000000 09:05  17-03-1995",
       255,
       {},
       "A 3000000000 ",
       3000000000LL,
       kExampleStamp},
      {"size 2147483648",
       "A 2147483648 09:05  17-03-1995",
       255,
       {},
       "A 2147483648 ",
       2147483648LL,
       kExampleStamp},
      {"largest size",
       "A 9223372036854775807 09:05  17-03-1995",
       255,
       {},
       "A 92233720368",
       INT64_MAX,
       kExampleStamp},
      {"size out of range",
       "A 9223372036854775808 09:05  17-03-1995",
       255,
       {},
       "A 92233720368",
       0,
       kExampleStamp},
      {"smallest size",
       "A -9223372036854775808 09:05  17-03-1995",
       255,
       {},
       "A -9223372036",
       INT64_MIN,
       kExampleStamp},
      {"size below range",
       "A -9223372036854775809 09:05  17-03-1995",
       255,
       {},
       "A -9223372036",
       0,
       kExampleStamp},
      {"sixteen hexadecimal digits",
       "A $FFFFFFFFFFFFFFFF 09:05  17-03-1995",
       255,
       {},
       "A $FFFFFFFFFF",
       -1,
       kExampleStamp},
      {"seventeen hexadecimal digits",
       "A $10000000000000000 09:05  17-03-1995",
       255,
       {},
       "A $1000000000",
       0,
       kExampleStamp},
      {"leading hexadecimal zeros",
       "A $00000000000000001F 09:05  17-03-1995",
       255,
       {},
       "A $0000000000",
       31,
       kExampleStamp},
      {"negative size",
       "A -7 09:05  17-03-1995",
       255,
       {},
       "A -7 09:05  1",
       -7,
       kExampleStamp},
      {"size with a plus",
       "A +7 09:05  17-03-1995",
       255,
       {},
       "A +7 09:05  1",
       7,
       kExampleStamp},
  };
  // Longer than 80: the matcher sees no backslash after position 80.
  std::string long_line =
      "C:\\DIR\\" + std::string(74, 'X') + "\\F.TXT 5 09:05  17-03-1995";
  // "C:\DIR\" and 74 X make 81 characters, so the next backslash is the 82nd and lies outside the
  // first 80. The X run is then the entry name, cut to 13, while the size 5 is still found further
  // on.
  table.push_back({"matcher, long line",
                   long_line,
                   80,
                   {"C:\\", "DIR\\"},
                   std::string(13, 'X'),
                   5,
                   kExampleStamp});
  // The same line split in full: the run of X with its backslash is 75 characters long, is stored
  // as 13 without the backslash, and F.TXT becomes the start of the name.
  table.push_back({"loader, long line",
                   long_line,
                   255,
                   {"C:\\", "DIR\\", std::string(13, 'X')},
                   "F.TXT 5 09:05",
                   5,
                   kExampleStamp});
  std::string cut_name =
      "C:\\" + std::string(72, 'D') + "\\LONGNAME.TXT 5 09:05  17-03-1995";
  // The last backslash is character 76, which leaves characters 77 to 80, "LONG", for the name.
  table.push_back({"matcher, name cut short",
                   cut_name,
                   80,
                   {"C:\\", std::string(13, 'D')},
                   "LONG",
                   5,
                   kExampleStamp});
  // Fills all kMaxComponents entries of a PathReading, the last at index 254, and leaves an empty
  // name.
  table.push_back({"a line of 255 backslashes", std::string(255, '\\'), 255,
                   std::vector<std::string>(255, "\\"), "", 0, kZeroStamp});
  // Nothing is split, so there are no components and the name is empty, yet size and stamp come
  // out as usual.
  table.push_back(
      {"path length 0", kExampleLine, 0, {}, "", 2048, kExampleStamp});
  return table;
}

TEST(ListLineTest, ReadingsTable) {
  for (const Reading& row : ReadingTable()) {
    SCOPED_TRACE(row.what);
    ListLine line = Line(row.line);
    // Kept to show that neither call changes the line it is given.
    ListLine original = line;
    // A PathReading has room for 255 components, so it is kept on the heap and reused for both the
    // count and the name checks.
    auto reading = std::make_unique<PathReading>();
    SplitListLine(line, row.path_length, reading.get());
    EXPECT_EQ(Components(*reading), row.components);
    EXPECT_EQ(Str(reading->name), row.name);
    // No row expects these starting values. Many rows expect a size of 0, so starting from 0 would
    // hide a call that never stored its result.
    int64_t size = -12345;
    PackedStamp stamp = 12345;
    ParseLineFields(line, &size, &stamp);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(stamp, row.stamp) << std::hex << stamp;
    EXPECT_TRUE(TextEqual(line, original));

    // The literal steps agree with the table too.
    std::vector<std::string> components;
    std::string name;
    ReferenceSplit(line, row.path_length, &components, &name);
    EXPECT_EQ(components, row.components);
    EXPECT_EQ(name, row.name);
    // ReferenceFields stores both results on every path, so the values left by ParseLineFields do
    // not reach the two checks below.
    ReferenceFields(line, &size, &stamp);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(stamp, row.stamp);
  }
}

TEST(ListLineTest, WorkedExampleFields) {
  ListLine line = Line(kExampleLine);
  // Guards the literal itself: a lost blank or backslash would move the fields and make the worked
  // numbers wrong.
  ASSERT_EQ(line.length, 53);
  StampFields fields;
  fields.year = 1995;
  fields.month = 3;
  fields.day = 17;
  fields.hour = 9;
  fields.minute = 5;
  EXPECT_EQ(PackStamp(fields), 0x1E7148A0u);
  EXPECT_EQ(PackStamp(fields) >> 16, 0x1E71u);
  EXPECT_EQ(PackStamp(fields) & 0xFFFF, 0x48A0u);
}

TEST(ListLineTest, SecondsAreHalved) {
  StampFields fields;
  // The default year 0 would put 0x8800 into the date word. With 1980 and month and day 0 that
  // word is 0, and the stamp is just 59 / 2 = 29, the odd second being dropped.
  fields.year = 1980;
  fields.second = 59;
  EXPECT_EQ(PackStamp(fields), 29u);
}

TEST(ListLineTest, PackStampWrapsWithoutMasking) {
  // Has no seconds: they keep their default of 0, as in every stamp read from a line.
  struct Row {
    uint16_t year, month, day, hour, minute;
    PackedStamp stamp;
  };
  // In the last row 65535 - 1980 leaves 0x8600 after the multiplication by 512, month 65535 counts
  // as -32 and day 65535 as -1, which gives 0x85DF. The time word is -2048 - 32, that is 0xF7E0.
  // Masking each part to its own bits would give other results here.
  const Row rows[] = {
      {1995, 3, 17, 9, 5, 0x1E7148A0},
      {1995, 3, 17, 9, 64, 0x1E715000},  // minute 64 = next hour
      {1995, 3, 17, 10, 0, 0x1E715000},
      {1995, 3, 32, 0, 0, 0x1E800000},  // day 32 = day 0 of next month
      {1995, 4, 0, 0, 0, 0x1E800000},
      {1995, 16, 0, 0, 0, 0x20000000},  // month 16 carries into the year
      {1980, 1, 1, 32, 0, 0x00210000},  // hour 32 wraps to 0
      {2108, 1, 1, 0, 0, 0x00210000},   // 2108 = 1980
      {1979, 0, 0, 0, 0, 0xFE000000},   // before 1980 wraps
      {0, 0, 0, 0, 0, 0x88000000},
      {65535, 65535, 65535, 65535, 65535, 0x85DFF7E0},
  };
  for (const Row& row : rows) {
    StampFields fields;
    fields.year = row.year;
    fields.month = row.month;
    fields.day = row.day;
    fields.hour = row.hour;
    fields.minute = row.minute;
    EXPECT_EQ(PackStamp(fields), row.stamp)
        << row.year << "-" << row.month << "-" << row.day << " " << row.hour
        << ":" << row.minute;
  }
}

TEST(ListLineTest, OutOfRangeTimesPackLikeTheirCarry) {
  // Goes through the text of a line, so the digits' conversion is tested together with the
  // packing.
  auto stamp_of = [](const std::string& text) {
    int64_t size = 0;
    PackedStamp stamp = 0;
    ParseLineFields(Line(text), &size, &stamp);
    return stamp;
  };
  // Minute 64 adds 64 * 32 = 2048, exactly the weight of one hour.
  EXPECT_EQ(stamp_of("A 1 09:64  17-03-1995"),
            stamp_of("A 1 10:00  17-03-1995"));
  // Day 32 equals the weight of one month: 3 * 32 + 32 and 4 * 32 + 0 are both 128.
  EXPECT_EQ(stamp_of("A 1 00:00  32-03-1995"),
            stamp_of("A 1 00:00  00-04-1995"));
  // Shows that the equalities above are not met by a constant result: one minute more raises the
  // time word from 0x48A0 to 0x48C0.
  EXPECT_NE(stamp_of("A 1 09:05  17-03-1995"),
            stamp_of("A 1 09:06  17-03-1995"));
}

TEST(ListLineTest, SplitResetsAnEarlierReading) {
  auto reading = std::make_unique<PathReading>();
  SplitListLine(Line("C:\\A\\B\\C.TXT"), 255, reading.get());
  ASSERT_EQ(reading->component_count, 3);
  // A line without a backslash stores no component at all, so the count must be set to 0 even
  // though the three earlier entries stay in the array.
  SplitListLine(Line("D.TXT"), 255, reading.get());
  EXPECT_EQ(reading->component_count, 0);
  EXPECT_EQ(Str(reading->name), "D.TXT");
}

// The fast readings give exactly the results of the literal steps, over
// many random lines made of the characters that matter.
TEST(ListLineTest, MatchesTheLiteralStepsOnRandomLines) {
  // The fixed seed brings the same lines back on each run of a build, so a failure can be
  // repeated.
  std::mt19937 random(20240611);
  // The blank stands here four times and the backslash twice, which makes these separators come up
  // more often than any other character in the list.
  const std::string alphabet = "    \\\\0123456789:-$+AFaf.\t";
  // One reading serves all rounds, so anything left over from a longer earlier line would show up
  // as a difference.
  auto reading = std::make_unique<PathReading>();
  for (int round = 0; round < 100000; ++round) {
    // Covers lengths 0 to 255, the empty line included; every fourth round stays below 40, where
    // the line often ends in the middle of a field.
    int length = static_cast<int>(random() % 256);
    if (round % 4 == 0) length = static_cast<int>(random() % 40);
    std::string text;
    for (int i = 0; i < length; ++i) {
      // About one character in eight is any byte value at all, zero and those above 127 included.
      if (random() % 8 == 0) {
        text += static_cast<char>(random() % 256);
      } else {
        text += alphabet[random() % alphabet.size()];
      }
    }
    if (round % 3 == 0) {
      // A plausible line with noise, to reach the field positions often.
      text = "C:\\D\\N " + std::to_string(random() % 100000) +
             std::string(1 + random() % 2, ' ') + text.substr(0, 20);
    }
    ListLine line = Line(text);
    // The third length runs from 0 to 259, so it can fall inside a component or lie beyond the end
    // of the line, where SplitListLine clips it.
    const int path_lengths[] = {255, 80, static_cast<int>(random() % 260)};
    for (int path_length : path_lengths) {
      SplitListLine(line, path_length, reading.get());
      std::vector<std::string> components;
      std::string name;
      ReferenceSplit(line, path_length, &components, &name);
      // An ASSERT ends the test at the first difference and prints the line that caused it, rather
      // than reporting thousands of rounds.
      ASSERT_EQ(Components(*reading), components) << text;
      ASSERT_EQ(Str(reading->name), name) << text;
    }
    int64_t size = 0, expected_size = 0;
    PackedStamp stamp = 0, expected_stamp = 0;
    ParseLineFields(line, &size, &stamp);
    ReferenceFields(line, &expected_size, &expected_stamp);
    ASSERT_EQ(size, expected_size) << text;
    ASSERT_EQ(stamp, expected_stamp) << text;
  }
}

// Lines shaped like real ones, with a path of any length so that the fields
// fall at every offset, sizes of every length, and one character in three
// lines changed, cut off or followed by more: the readings of well-formed
// fields and those of their near misses both agree with the literal steps.
TEST(ListLineTest, MatchesTheLiteralStepsOnNearlyWellFormedLines) {
  std::mt19937 random(20250114);
  // The last two bytes have their top bit set, so the digit tests that work on whole words or
  // blocks of bytes also meet values far from '0' to '9'.
  const std::string noise = " \\0123456789:-$+Af.\t\x80\xff";
  // A count of 0 gives an empty text, which the size below makes use of.
  auto digits = [&random](int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    // The path length moves the size and fields along the line. FieldsInWindow needs 64 bytes of
    // capacity from the end of the path on, so the position decides which way ReadFields goes.
    const int path = static_cast<int>(random() % 240);
    for (int i = 0; i < path; ++i) text += random() % 6 == 0 ? '\\' : 'P';
    text += std::string(1 + random() % 13, 'N');
    text += std::string(1 + random() % 3, ' ');
    // A sign or a $ cannot be summed as plain digits, so about one line in eight sends its size
    // through TextToNumber64.
    if (random() % 8 == 0) text += random() % 2 == 0 ? "-" : "$";
    // From 0 to 20 digits, which crosses both limits in SizeNumber: 8 digits for the one-word sum
    // and 18 for the direct one. With no digits and no sign the blanks on both sides run together,
    // and the time is taken as the size text.
    text += digits(static_cast<int>(random() % 21));
    text += std::string(1 + random() % 3, ' ');
    // The digits are not held to real dates or times, so hour 73 or month 58 occur and their
    // carries are compared too.
    text += digits(2) + ":" + digits(2) + "  " + digits(2) + "-" + digits(2) +
            "-" + digits(4);
    switch (random() % 6) {
      case 0:
        text[random() % text.size()] = noise[random() % noise.size()];
        break;
      case 1:
        // The new size is at most the old one, so this cuts the line anywhere, down to nothing, or
        // leaves it whole.
        text.resize(random() % (text.size() + 1));
        break;
      case 2:
        // Without a tail, at most 2 + 1 + 20 + 3 + 17 = 43 characters follow the first blank of a
        // well-formed line. Up to 69 more digits can bring this to 64 or more, where
        // FieldsInWindow returns false and ReadFields skips the blanks step by step.
        text += std::string(random() % 4, ' ') + digits(random() % 70);
        break;
      default:
        break;
    }
    // Both readings take this one ListLine, so they are compared on the same input even when
    // `text` has grown past 255 characters.
    ListLine line = Line(text);
    int64_t size = 0, expected_size = 0;
    PackedStamp stamp = 0, expected_stamp = 0;
    ParseLineFields(line, &size, &stamp);
    ReferenceFields(line, &expected_size, &expected_stamp);
    ASSERT_EQ(size, expected_size) << text;
    ASSERT_EQ(stamp, expected_stamp) << text;
  }
}

}  // namespace
}  // namespace tarvinex
