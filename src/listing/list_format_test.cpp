/*
 * Checks the three list formats through their public values and functions. The first two tests
 * hold a format's reading against the lower-level parsers run on the same line, while the v3 and
 * report path tests compare with literal tables. The remaining tests check rules that tie formats
 * together: equal readings of one file in v2 and v3, one conversion of sizes, the choice of
 * format, and the link between name length and name holding. Readings are views, so each test
 * keeps its line text alive until the last comparison.
 */
#include "listing/list_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "listing/long_fields.h"
#include "test_text.h"

namespace tarvinex {
namespace {

// Views `text` without copying, so the string must outlive the view and every reading made from
// it. A temporary may be passed only where nothing keeps the view past the full expression.
LongBytes Bytes(const std::string& text) {
  return LongBytes(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
}

// The directory names that `format` takes from `reading`, in order.
std::vector<std::string> Directories(const ListFormat& format,
                                     const LineReading& reading) {
  std::vector<std::string> names;
  // NextDirectory shortens the span it is given, so it works on a copy and `reading.directories`
  // can be walked again by the caller.
  LongBytes rest = reading.directories;
  ListName name;
  while (NextDirectory(format, &rest, &name)) names.push_back(Str(name));
  return names;
}

// Lines of every shape the first format meets: paths of many levels,
// names cut to 13, blanks and backslashes in the fields, no path at all.
std::vector<std::string> FirstFormatLines() {
  // The fixed lines hold the edge cases by name: an empty line, a path with no file name, a
  // backslash inside the date, a run of four backslashes, and a path of 243 bytes that still fits
  // the 255 of a line.
  std::vector<std::string> lines = {
      "",
      "C:\\DATA\\REPORT.TXT   2048 09:05  17-03-1995",
      "C:\\DATA\\SUB\\",
      "NOPATH.TXT 1 00:00  01-01-2000",
      "C:\\AVERYLONGDIRECTORYNAME\\AVERYLONGFILENAME.TXT 1 00:00  01-01-2000",
      "C:\\A\\B 1 00:00  01\\01-2000",
      "\\\\\\\\ 5",
      "C:\\DATA\\NAME WITH BLANKS 7 12:34  31-12-1999",
      "C:\\" + std::string(240, 'x'),
  };
  // The fixed seed yields the same 300 lines on each run, so a failure can be repeated;
  // SCOPED_TRACE prints the line at fault.
  std::mt19937 random(3);
  // A brace list of characters has no terminating zero, so `sizeof` is exactly the 7 letters to
  // draw from. Blanks and backslashes are among them so that field and directory boundaries fall
  // in odd places.
  const char kAlphabet[] = {'A', 'b', ' ', '\\', '1', ':', '-'};
  for (int i = 0; i < 300; ++i) {
    std::string line;
    // Lengths run from 0 to 89, so empty lines can occur here as well.
    const int length = static_cast<int>(random() % 90);
    for (int j = 0; j < length; ++j) {
      line += kAlphabet[random() % sizeof(kAlphabet)];
    }
    lines.push_back(line);
  }
  return lines;
}

// The engine's reading of a first-format line is the format's own: the
// components and the name of SplitListLine over the whole line, the size
// and the stamp of ParseLineFields.
TEST(FirstFormatTest, ReadsAsSplitListLineAndParseLineFields) {
  // One PathReading serves all lines; `component_count` bounds the loop below, so components left
  // from an earlier line are not compared.
  auto split = std::make_unique<PathReading>();
  for (const std::string& text : FirstFormatLines()) {
    SCOPED_TRACE(text);
    const ListLine line = Line(text);
    SplitListLine(line, ListLine::kCapacity, split.get());
    std::vector<std::string> expected;
    for (int i = 0; i < split->component_count; ++i) {
      expected.push_back(Str(split->components[i]));
    }
    int64_t size;
    PackedStamp stamp;
    ParseLineFields(line, &size, &stamp);

    LineReading reading;
    kFirstFormat.read_fields(LongBytes(line.chars, line.length),
                             ListLine::kCapacity, &reading);
    EXPECT_EQ(Directories(kFirstFormat, reading), expected);
    EXPECT_EQ(Str(reading.name), Str(split->name));
    EXPECT_EQ(reading.size, size);
    EXPECT_EQ(reading.stamp, static_cast<int64_t>(stamp));
    // Read with no byte to spare past the line, the reading is the same.
    LineReading tight;
    // Passing the line's own length as `readable` tells the reader that it may load nothing beyond
    // the line. The result must not depend on how much spare room the caller has.
    kFirstFormat.read_fields(LongBytes(line.chars, line.length), line.length,
                             &tight);
    EXPECT_EQ(Directories(kFirstFormat, tight), expected);
    EXPECT_EQ(Str(tight.name), Str(split->name));
    EXPECT_EQ(tight.size, size);
    EXPECT_EQ(tight.stamp, reading.stamp);
  }
}

// The long format's reading is ReadLongLine's, its directories those of
// NextLongComponent.
TEST(LongFormatTest, ReadsAsReadLongLineAndNextLongComponent) {
  // The cases include an empty directory name between two backslashes, names of 300 bytes that
  // must stay whole, percent escapes, a path without directories, an empty line and a stamp text
  // of another shape.
  const std::string kCases[] = {
      "C:\\data\\report file.txt 2048 09:05:30  17-03-1995",
      "C:\\\\empty\\name 1 00:00:00  01-01-2000",
      "no path 1 00:00  01-01-2000",
      "C:\\" + std::string(300, 'd') + "\\" + std::string(300, 'n') +
          " 5 00:00:00  01-01-2000",
      "",
      "%5C\\%25 7 1:2:3  x",
  };
  for (const std::string& text : kCases) {
    SCOPED_TRACE(text);
    LongLineReading fields;
    ReadLongLine(Bytes(text), &fields);
    std::vector<std::string> expected;
    LongBytes rest = fields.directories;
    LongBytes component;
    // The expected names come from walking the same directories with NextLongComponent, so this
    // test shows that the two walks agree, not what the names should be.
    while (NextLongComponent(&rest, &component)) {
      expected.emplace_back(reinterpret_cast<const char*>(component.data()),
                            component.size());
    }
    LineReading reading;
    kLongFormat.read_fields(Bytes(text), text.size(), &reading);
    EXPECT_EQ(Directories(kLongFormat, reading), expected);
    EXPECT_EQ(Str(reading.name),
              std::string(reinterpret_cast<const char*>(fields.name.data()),
                          fields.name.size()));
    EXPECT_EQ(reading.size, fields.size);
    EXPECT_EQ(reading.stamp, fields.stamp);
  }
}

// A report path is the directory names as each format makes it: run
// together and cut to 80 in the first format, each followed by its
// separator and whole in the long one; a name appended past the cut adds
// nothing.
TEST(ReportPathTest, EachFormatMakesItsOwn) {
  struct Case {
    const ListFormat* format;
    std::vector<std::string> names;
    std::string path;
  };
  const std::string forty(40, 'f');
  const std::string long_name(255, 'n');
  // Two names of 40 fill the first format's 80 bytes exactly, so `OVER\` finds no room and `MORE\`
  // must add nothing either. In the long format the empty name still adds its separator, which
  // gives the doubled backslash, and the two names of 255 make a path of 3 + 256 + 256 = 515
  // bytes.
  const Case kCases[] = {
      {&kFirstFormat, {"C:\\", "DATA\\"}, "C:\\DATA\\"},
      {&kFirstFormat, {"C:\\", "ABCDEFGHIJKLM"}, "C:\\ABCDEFGHIJKLM"},
      {&kFirstFormat,
       {forty, forty, "OVER\\", "MORE\\"},
       (forty + forty).substr(0, 80)},
      {&kFirstFormat,
       {forty, "0123456789012", forty},
       (forty + "0123456789012" + forty).substr(0, 80)},
      {&kLongFormat, {"C:", "data", ""}, "C:\\data\\\\"},
      {&kLongFormat,
       {"C:", long_name, long_name},
       "C:\\" + long_name + "\\" + long_name + "\\"},
  };
  for (const Case& c : kCases) {
    auto path = std::make_unique<ReportPath>();
    for (const std::string& text : c.names) {
      ListName name;
      // Names go straight to the append, without NextDirectory and its cut, which is how names of
      // 40 bytes reach the first format here.
      ViewName(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
               &name);
      AppendReportDirectory(*c.format, name, path.get());
    }
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(path->chars), path->length),
        c.path);
  }
}

// The report path of those names as `format` makes it.
std::string ReportPathOf(const ListFormat& format, LongBytes directories) {
  // `directories` is a copy of the caller's span, so consuming it leaves the reading as it was. A
  // name may view those bytes, but the append copies them into the path before the next name is
  // taken.
  ReportPath path;
  ListName name;
  while (NextDirectory(format, &directories, &name)) {
    AppendReportDirectory(format, name, &path);
  }
  return std::string(reinterpret_cast<const char*>(path.chars), path.length);
}

// The decimal digits are year, month, day, hour, minute and second in that order, so the same time
// without seconds ends in 00.
constexpr int64_t kStamp = 20261222105347;  // 10:53:47, 22-12-2026

TEST(ListFormatTest, ReadsTheTableOfV3Lines) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> directories;
    std::string name;
    int64_t size;
    int64_t stamp;
  };
  // Each row gives the names, size and stamp expected from one line. Only `/` splits a v3 path, so
  // rows with backslashes expect them inside names, and the v2 path comes back as a single name
  // with no directories. A date that cannot be read gives stamp 0 but leaves the name and size
  // intact.
  const Case cases[] = {
      {"a file in a folder",
       "./docs/letter.txt 6 10:53:47  22-12-2026",
       {".", "docs"},
       "letter.txt",
       6,
       kStamp},
      {"a file at the root",
       "./a.txt 1 10:53:47  22-12-2026",
       {"."},
       "a.txt",
       1,
       kStamp},
      {"a deep path",
       "./usr/include/c++/12/bits/basic_string.tcc 34 10:53:47  22-12-2026",
       {".", "usr", "include", "c++", "12", "bits"},
       "basic_string.tcc",
       34,
       kStamp},
      {"a backslash is an ordinary byte of a file name",
       "./docs/back\\slash.txt 2 10:53:47  22-12-2026",
       {".", "docs"},
       "back\\slash.txt",
       2,
       kStamp},
      {"a backslash is an ordinary byte of a directory name",
       "./a\\b/c\\ 3 10:53:47  22-12-2026",
       {".", "a\\b"},
       "c\\",
       3,
       kStamp},
      {"escapes stay as written",
       "./100%25/x%0Ay%20 4 10:53:47  22-12-2026",
       {".", "100%25"},
       "x%0Ay%20",
       4,
       kStamp},
      {"blanks inside names",
       "./my docs/a  b.txt 5 10:53:47  22-12-2026",
       {".", "my docs"},
       "a  b.txt",
       5,
       kStamp},
      {"UTF-8 and a leading dash",
       "./\xC3\x84rger/-rf 6 10:53:47  22-12-2026",
       {".", "\xC3\x84rger"},
       "-rf",
       6,
       kStamp},
      {"a path ending in a slash has an empty name",
       "./docs/ 7 10:53:47  22-12-2026",
       {".", "docs"},
       "",
       7,
       kStamp},
      {"two slashes: an empty directory name",
       ".//x 8 10:53:47  22-12-2026",
       {".", ""},
       "x",
       8,
       kStamp},
      {"no slash: a name without directories",
       "x.txt 9 10:53:47  22-12-2026",
       {},
       "x.txt",
       9,
       kStamp},
      {"a v2 path is one name",
       "C:\\docs\\letter.txt 6 10:53:47  22-12-2026",
       {},
       "C:\\docs\\letter.txt",
       6,
       kStamp},
      {"a signed size", "./f -1 10:53:47  22-12-2026", {"."}, "f", -1, kStamp},
      {"a date of another shape is no stamp",
       "./f 1 10:53:47  22/12/2026",
       {"."},
       "f",
       1,
       0},
      {"HH:MM reads with second 0",
       "./f 1 10:53  22-12-2026",
       {"."},
       "f",
       1,
       20261222105300},
  };
  // The last check rebuilds the path from its parts. `directories` includes its final slash, so
  // the name follows it directly: for `./docs/letter.txt` that is 7 + 10 = 17 bytes from the start
  // of the line. Empty directory names survive this too, since `.//x` yields `.` and an empty
  // name, each followed by a slash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineReading reading;
    kV3Format.read_fields(Bytes(c.line), c.line.size(), &reading);
    EXPECT_EQ(Directories(kV3Format, reading), c.directories);
    EXPECT_EQ(Str(reading.name), c.name);
    EXPECT_EQ(reading.size, c.size);
    EXPECT_EQ(reading.stamp, c.stamp);
    // The report gives the path as the list writes it.
    EXPECT_EQ(ReportPathOf(kV3Format, reading.directories) + c.name,
              c.line.substr(0, reading.directories.size() + c.name.size()));
  }
}

// Only the separator tells the long formats apart: a v2 line and the v3
// line of the same file read as the same names and fields.
TEST(ListFormatTest, V2AndV3LinesOfOneFileReadAlike) {
  const char* const kPaths[] = {"docs/letter.txt", "a.txt", "a b/c%25d",
                                "x/y/z/w"};
  for (const char* path : kPaths) {
    SCOPED_TRACE(path);
    // The v2 line is built with slashes and then converted, so both lines come from one path and
    // differ only in root and separator.
    std::string v2 = std::string("C:/") + path;
    for (char& c : v2) c = c == '/' ? '\\' : c;
    v2 += " 12 10:53:47  22-12-2026";
    const std::string v3 =
        std::string("./") + path + " 12 10:53:47  22-12-2026";
    LineReading two;
    LineReading three;
    kLongFormat.read_fields(Bytes(v2), v2.size(), &two);
    kV3Format.read_fields(Bytes(v3), v3.size(), &three);
    std::vector<std::string> expected = Directories(kLongFormat, two);
    // The roots differ by design, `C:` against `.`, so the first name is replaced before
    // comparing. It is there to replace because each v2 path starts with a drive and a separator.
    expected[0] = ".";
    EXPECT_EQ(Directories(kV3Format, three), expected);
    EXPECT_EQ(Str(three.name), Str(two.name));
    EXPECT_EQ(three.size, two.size);
    EXPECT_EQ(three.stamp, two.stamp);
  }
}

// A size text is converted by one rule in every format: the first format's.
TEST(ListFormatTest, SizesConvertAlikeInEveryFormat) {
  // The texts cover signs, leading zeros, a `$` prefix, malformed numbers, and both ends of the
  // int64_t range with values beyond the upper one. No converted value is written here: the test
  // demands only that the formats agree, whatever the first one gives.
  const char* const kSizes[] = {"0",
                                "1",
                                "-1",
                                "+7",
                                "2048",
                                "000042",
                                "$FF",
                                "-$10",
                                "1.5",
                                "1,024",
                                "12a",
                                "-",
                                "+",
                                "$",
                                "9223372036854775807",
                                "-9223372036854775808",
                                "9223372036854775808",
                                "99999999999999999999"};
  for (const char* size : kSizes) {
    SCOPED_TRACE(size);
    // The first format's time has no seconds and the long formats' has them, so each line is in
    // its own format's shape and only the sizes are compared.
    const std::string first =
        std::string("C:\\F ") + size + " 09:05  17-03-1995";
    LineReading first_reading;
    kFirstFormat.read_fields(Bytes(first), first.size(), &first_reading);
    for (const ListFormat* format : {&kLongFormat, &kV3Format}) {
      // The path changes with the format so that `F` is the file name in both, with the size right
      // after it.
      const std::string line =
          std::string(format == &kV3Format ? "./F " : "C:\\F ") + size +
          " 09:05:00  17-03-1995";
      LineReading reading;
      format->read_fields(Bytes(line), line.size(), &reading);
      EXPECT_EQ(reading.size, first_reading.size);
    }
  }
}

// Addresses are compared, so the function must return the shared constants themselves and not
// equal copies. A list that declares nothing, even an empty one, runs in the first format.
TEST(ListFormatTest, TheFirstListsDeclarationChoosesTheRunsFormat) {
  EXPECT_EQ(&FormatOfRun(ListDeclaration::kV3), &kV3Format);
  EXPECT_EQ(&FormatOfRun(ListDeclaration::kV2), &kLongFormat);
  EXPECT_EQ(&FormatOfRun(ListDeclaration::kFirst), &kFirstFormat);
  EXPECT_EQ(&FormatOfRun(ListDeclaration::kEmpty), &kFirstFormat);
  // v3 reports end their lines with LF, the others with CR LF.
  EXPECT_EQ(
      std::string(kV3Format.report_line_end, kV3Format.report_line_end_length),
      "\n");
  for (const ListFormat* format : {&kFirstFormat, &kLongFormat}) {
    EXPECT_EQ(
        std::string(format->report_line_end, format->report_line_end_length),
        "\r\n");
  }
  // The separator is stated both in the format and as `kV3Separator`; this keeps the two from
  // drifting apart.
  EXPECT_EQ(kV3Format.separator, static_cast<unsigned char>(kV3Separator));
}

// A format may claim its names held in place only when its longest name
// fits the place; the index compares them without asking.
TEST(ListFormatTest, NamesAreHeldInPlaceExactlyWhenTheLongestNameFits) {
  // The check works both ways: `kInPlace` with a longer name fails, and so does `kAny` where the
  // longest name would fit. `kWholeName` is SIZE_MAX and so does not fit.
  for (const ListFormat* format : {&kFirstFormat, &kLongFormat, &kV3Format}) {
    const bool fits =
        format->longest_name <= static_cast<size_t>(ListName::kInlineLength);
    EXPECT_EQ(format->name_holding == NameHolding::kInPlace, fits)
        << format->longest_name;
  }
  // The loop alone would still pass if the first format's names outgrew the place and its holding
  // became `kAny`; this line requires it to stay in place.
  EXPECT_EQ(kFirstFormat.name_holding, NameHolding::kInPlace);
}

}  // namespace
}  // namespace tarvinex
