// Fuzzes the long list format's readings on arbitrary bytes: the reading of
// a line from its end (whose quick path for the lister's own lines must
// read every line as the general steps do), the taking apart of its path,
// the splitting of a list into lines in any chunking, and the order,
// equality and hash of long names held in place or apart. Every result must
// agree with a plain re-reading of the rules on std::string copies. The
// bytes are a heap block of their own, so that a reading that looks past
// them is caught.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileindex/file_index.h"
#include "fuzz_support.h"
#include "listing/long_line.h"
#include "platform/arena.h"
#include "text/bounded_string.h"
#include "text/name_order.h"

namespace {

using tarvinex::ListName;
using tarvinex::LongBytes;

std::string AsString(LongBytes bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

LongBytes AsBytes(const std::string& text) {
  return LongBytes(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Removes the blanks at the end of `*text`.
void TrimBlanks(std::string* text) {
  while (!text->empty() && text->back() == ' ') text->pop_back();
}

// Takes the last blank-free part off `*text` and the blanks before it.
std::string TakeLastPart(std::string* text) {
  size_t blank = text->rfind(' ');
  size_t start = blank == std::string::npos ? 0 : blank + 1;
  std::string part = text->substr(start);
  text->resize(start);
  TrimBlanks(text);
  return part;
}

int TwoDigits(const std::string& text, size_t at) {
  if (!IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

struct Reading {
  std::string directories;
  std::string name;
  int64_t size = 0;
  int64_t stamp = 0;
};

// The reading by the rules, step by step.
Reading ReferenceReading(const std::string& line) {
  Reading reading;
  std::string rest = line;
  TrimBlanks(&rest);
  std::string date = TakeLastPart(&rest);
  std::string time = TakeLastPart(&rest);
  std::string size = TakeLastPart(&rest);

  bool stamped = false;
  tarvinex::LongStampFields fields;
  // Hyphens in the date and colons in the time, at their places.
  if (date.size() > 6 && (time.size() == 5 || time.size() == 8) &&
      date[2] == '-' && date[5] == '-' && time[2] == ':' &&
      (time.size() == 5 || time[5] == ':')) {
    int day = TwoDigits(date, 0);
    int month = TwoDigits(date, 3);
    size_t at = 6;
    bool negative = date[at] == '-';
    if (negative) ++at;
    std::string year = date.substr(at);
    bool year_ok = !year.empty() && year.size() <= 8 &&
                   year.find_first_not_of("0123456789") == std::string::npos;
    int hour = TwoDigits(time, 0);
    int minute = TwoDigits(time, 3);
    int second = time.size() == 8 ? TwoDigits(time, 6) : 0;
    if (day >= 0 && month >= 0 && year_ok && hour >= 0 && minute >= 0 &&
        second >= 0) {
      int32_t value = static_cast<int32_t>(std::stol(year));
      fields.year = negative ? -value : value;
      fields.month = static_cast<uint8_t>(month);
      fields.day = static_cast<uint8_t>(day);
      fields.hour = static_cast<uint8_t>(hour);
      fields.minute = static_cast<uint8_t>(minute);
      fields.second = static_cast<uint8_t>(second);
      stamped = true;
    }
  }
  reading.stamp =
      tarvinex::MakeLongStamp(stamped ? fields : tarvinex::LongStampFields());
  // The size converts as a first-format size does.
  reading.size = tarvinex::TextToNumber64(
      reinterpret_cast<const unsigned char*>(size.data()),
      static_cast<int>(size.size()));
  size_t last = rest.rfind('\\');
  size_t name_start = last == std::string::npos ? 0 : last + 1;
  reading.directories = rest.substr(0, name_start);
  reading.name = rest.substr(name_start);
  return reading;
}

// The directory names of `directories` by the rules: each up to its
// backslash, whole.
std::vector<std::string> ReferenceComponents(const std::string& directories) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start < directories.size()) {
    size_t end = directories.find('\\', start);
    if (end == std::string::npos) end = directories.size();
    components.push_back(directories.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The lines of a long list: CR LF, a lone CR and a lone LF end a line, a
// Ctrl-Z ends the text, a line is kept whole.
std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == '\x1a') break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
      continue;
    }
    line += c;
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

// The lines SplitLongLine gives when the bytes arrive in chunks whose sizes
// follow from `seed`, the unread rest kept in front as a reader keeps it.
std::vector<std::string> SplitInChunks(const std::string& bytes,
                                       uint32_t seed) {
  std::vector<std::string> lines;
  tarvinex::LongLineSplitter splitter;
  std::string buffer;
  size_t fed = 0;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const bool at_end = fed == bytes.size();
    LongBytes line;
    size_t consumed = 0;
    // A copy of its own, so that a look past the bytes is caught.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[buffer.size()]);
    std::memcpy(copy.get(), buffer.data(), buffer.size());
    tarvinex::LongSplit split =
        tarvinex::SplitLongLine(&splitter, LongBytes(copy.get(), buffer.size()),
                                at_end, &line, &consumed);
    FUZZ_CHECK(consumed <= buffer.size());
    if (split == tarvinex::LongSplit::kLine) {
      lines.push_back(AsString(line));
    }
    buffer.erase(0, consumed);
    if (split == tarvinex::LongSplit::kEndOfText) return lines;
    if (split == tarvinex::LongSplit::kNeedMore) {
      FUZZ_CHECK(!at_end);
      seed = seed * 1103515245u + 12345u;
      const size_t chunk = 1 + (seed >> 16) % 64;
      const size_t taken = std::min(chunk, bytes.size() - fed);
      buffer.append(bytes, fed, taken);
      fed += taken;
    }
  }
  FUZZ_CHECK(!"the splitting came to an end");
  return lines;
}

int Sign(int value) { return (value > 0) - (value < 0); }

void CheckNames(const std::string& a_text, const std::string& b_text,
                tarvinex::Arena* arena) {
  ListName a;
  ListName b;
  tarvinex::ViewName(AsBytes(a_text).data(), AsBytes(a_text).size(), &a);
  tarvinex::ViewName(AsBytes(b_text).data(), AsBytes(b_text).size(), &b);
  ListName kept = a;
  tarvinex::KeepName(&kept, arena);
  const std::string& a_cut = a_text;
  const std::string& b_cut = b_text;
  const size_t common = std::min(a_cut.size(), b_cut.size());
  int expected = Sign(std::memcmp(a_cut.data(), b_cut.data(), common));
  if (expected == 0) {
    expected =
        Sign(static_cast<int>(a_cut.size()) - static_cast<int>(b_cut.size()));
  }
  FUZZ_CHECK(Sign(tarvinex::CompareNames(a, b)) == expected);
  FUZZ_CHECK(Sign(tarvinex::CompareNames(kept, b)) == expected);
  FUZZ_CHECK(Sign(tarvinex::CompareNames(b, kept)) == -expected);
  FUZZ_CHECK(tarvinex::NamesEqual(kept, b) == (expected == 0));
  if (expected == 0) {
    FUZZ_CHECK(tarvinex::HashName(kept, 7) == tarvinex::HashName(b, 7));
  }
  FUZZ_CHECK(tarvinex::NameLength(kept) == a_text.size());
  std::string copied(tarvinex::NameLength(kept), '\0');
  tarvinex::CopyName(kept, reinterpret_cast<unsigned char*>(copied.data()));
  FUZZ_CHECK(copied == a_cut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<unsigned char[]> line(new unsigned char[size]);
  std::memcpy(line.get(), data, size);

  // The reading of the whole input as one line.
  tarvinex::LongLineReading reading;
  tarvinex::ReadLongLine(LongBytes(line.get(), size), &reading);
  const Reading expected = ReferenceReading(input);
  FUZZ_CHECK(AsString(reading.directories) == expected.directories);
  FUZZ_CHECK(AsString(reading.name) == expected.name);
  FUZZ_CHECK(reading.size == expected.size);
  FUZZ_CHECK(reading.stamp == expected.stamp);
  FUZZ_CHECK(reading.directories.empty() ||
             (reading.directories.data() == line.get()));

  LongBytes directories = reading.directories;
  LongBytes component;
  std::vector<std::string> components;
  while (tarvinex::NextLongComponent(&directories, &component)) {
    components.push_back(AsString(component));
  }
  FUZZ_CHECK(components == ReferenceComponents(expected.directories));

  // The input as a list, split in chunks.
  const uint32_t seed = size > 0 ? data[0] : 0;
  FUZZ_CHECK(SplitInChunks(input, seed) == ReferenceLines(input));

  // Names from the two halves of the input, long and short.
  tarvinex::MemoryBudget budget(int64_t{1} << 24);
  tarvinex::Arena arena(&budget);
  const std::string first = input.substr(0, size / 2);
  const std::string second = input.substr(size / 2);
  CheckNames(first, second, &arena);
  CheckNames(first, first, &arena);
  CheckNames(second + first, second, &arena);
  return 0;
}
