#include "listing/list_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_text.h"

namespace tarvinex {
namespace {

LongBytes Bytes(const std::string& text) {
  return LongBytes(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
}

// The directory names that `format` takes from `reading`, in order.
std::vector<std::string> Directories(const ListFormat& format,
                                     const LineReading& reading) {
  std::vector<std::string> names;
  LongBytes rest = reading.directories;
  ListName name;
  while (NextDirectory(format, &rest, &name)) names.push_back(Str(name));
  return names;
}

// Lines of every shape the first format meets: paths of many levels,
// names cut to 13, blanks and backslashes in the fields, no path at all.
std::vector<std::string> FirstFormatLines() {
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
  std::mt19937 random(3);
  const char kAlphabet[] = {'A', 'b', ' ', '\\', '1', ':', '-'};
  for (int i = 0; i < 300; ++i) {
    std::string line;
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
      ViewName(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
               &name);
      AppendReportDirectory(*c.format, name, path.get());
    }
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(path->chars), path->length),
        c.path);
  }
}

}  // namespace
}  // namespace tarvinex
