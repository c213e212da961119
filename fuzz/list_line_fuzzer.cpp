// Fuzzes the two readings of a list line and the number conversions on
// arbitrary bytes. The line is a heap block of its own, so that a reading
// that looks past it is caught; the readings may look at the unused end of
// its 255 characters, but what lies there (filled with the very bytes they
// search for) must never change a result. Every result must agree with a
// plain re-reading of the documented steps on std::string copies.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "listing/list_line.h"
#include "text/bounded_string.h"

namespace {

using tarvinex::ListLine;
using tarvinex::PathReading;

std::string AsString(const unsigned char* bytes, int length) {
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(length));
}

template <int kMax>
std::string AsString(const tarvinex::BoundedString<kMax>& text) {
  return AsString(text.chars, text.length);
}

// The conversion steps: blanks, an optional sign, then "$" and hexadecimal
// digits or decimal digits running to the end; 0 for anything else.
// `bits` is 32 or 64.
int64_t ReferenceNumber(const std::string& text, int bits) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  bool hexadecimal = at < text.size() && text[at] == '$';
  if (hexadecimal) ++at;
  std::string digits = text.substr(at);
  if (digits.empty()) return 0;
  const std::string allowed =
      hexadecimal ? "0123456789ABCDEFabcdef" : "0123456789";
  if (digits.find_first_not_of(allowed) != std::string::npos) return 0;
  size_t first_significant = digits.find_first_not_of('0');
  std::string significant = first_significant == std::string::npos
                                ? ""
                                : digits.substr(first_significant);
  if (hexadecimal) {
    if (significant.size() > static_cast<size_t>(bits / 4)) return 0;
    uint64_t pattern =
        significant.empty() ? 0 : std::stoull(significant, nullptr, 16);
    if (negative) pattern = 0 - pattern;
    return bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(
                            static_cast<uint32_t>(pattern)))
                      : static_cast<int64_t>(pattern);
  }
  // At most 2^(bits-1) - 1, or 2^(bits-1) after "-".
  unsigned __int128 limit =
      (static_cast<unsigned __int128>(1) << (bits - 1)) - (negative ? 0 : 1);
  if (significant.size() > 20) return 0;
  unsigned __int128 value = 0;
  for (char c : significant)
    value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > limit) return 0;
  unsigned __int128 result = negative ? 0 - value : value;
  return bits == 32 ? static_cast<int64_t>(
                          static_cast<int32_t>(static_cast<uint32_t>(result)))
                    : static_cast<int64_t>(static_cast<uint64_t>(result));
}

struct ReferenceSplit {
  std::vector<std::string> components;
  std::string name;
};

ReferenceSplit ReferenceSplitLine(const std::string& line, int path_length) {
  ReferenceSplit split;
  std::string text = line.substr(0, static_cast<size_t>(path_length));
  size_t backslash;
  while ((backslash = text.find('\\')) != std::string::npos) {
    split.components.push_back(text.substr(0, backslash + 1).substr(0, 13));
    text.erase(0, backslash + 1);
  }
  split.name = text.substr(0, 13);
  return split;
}

void RemoveLeadingBlanks(std::string* text) {
  while (!text->empty() && (*text)[0] == ' ') text->erase(0, 1);
}

// TextExtract of a fixed field: empty when it starts beyond the end.
std::string Field(const std::string& text, size_t index, size_t count) {
  if (index > text.size()) return "";
  return text.substr(index - 1, count);
}

void ReferenceFields(const std::string& line, int64_t* size, uint32_t* stamp) {
  std::string text = line;
  size_t blank = text.find(' ');
  if (blank != std::string::npos) text.erase(0, blank + 1);
  RemoveLeadingBlanks(&text);
  blank = text.find(' ');
  std::string size_text =
      blank == std::string::npos ? "" : text.substr(0, blank);
  *size = ReferenceNumber(size_text, 64);
  text.erase(0, size_text.size());
  RemoveLeadingBlanks(&text);
  uint32_t hour = static_cast<uint16_t>(ReferenceNumber(Field(text, 1, 2), 32));
  uint32_t minute =
      static_cast<uint16_t>(ReferenceNumber(Field(text, 4, 2), 32));
  uint32_t day = static_cast<uint16_t>(ReferenceNumber(Field(text, 8, 2), 32));
  uint32_t month =
      static_cast<uint16_t>(ReferenceNumber(Field(text, 11, 2), 32));
  uint32_t year =
      static_cast<uint16_t>(ReferenceNumber(Field(text, 14, 4), 32));
  uint32_t date = ((year - 1980) * 512 + month * 32 + day) & 0xFFFF;
  uint32_t time = (hour * 2048 + minute * 32) & 0xFFFF;
  *stamp = date << 16 | time;
}

void CheckSplit(const ListLine& line, int path_length,
                const ReferenceSplit& expected) {
  static PathReading reading;
  tarvinex::SplitListLine(line, path_length, &reading);
  FUZZ_CHECK(reading.component_count >= 0 &&
             reading.component_count <= tarvinex::kMaxComponents);
  FUZZ_CHECK(static_cast<size_t>(reading.component_count) ==
             expected.components.size());
  for (int i = 0; i < reading.component_count; ++i) {
    FUZZ_CHECK(reading.components[i].length >= 1 &&
               reading.components[i].length <= 13);
    FUZZ_CHECK(AsString(reading.components[i]) == expected.components[i]);
  }
  FUZZ_CHECK(reading.name.length <= 13);
  FUZZ_CHECK(AsString(reading.name) == expected.name);
}

// Converts `bytes` from a heap block of exactly their size.
void CheckNumbers(const uint8_t* data, size_t size) {
  size_t length = size < 300 ? size : 300;
  std::vector<unsigned char> exact(data, data + length);
  exact.shrink_to_fit();
  std::string text = AsString(exact.data(), static_cast<int>(length));
  FUZZ_CHECK(tarvinex::TextToNumber(exact.data(), static_cast<int>(length)) ==
             ReferenceNumber(text, 32));
  FUZZ_CHECK(tarvinex::TextToNumber64(exact.data(), static_cast<int>(length)) ==
             ReferenceNumber(text, 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckNumbers(data, size);
  if (size == 0) return 0;

  // The first byte picks a path length besides the two the program uses.
  int chosen_length = data[0];
  auto* line = new ListLine;
  line->Assign(data + 1, size - 1);
  std::string text = AsString(*line);
  ReferenceSplit expected_splits[3];
  int path_lengths[3] = {255, 80, chosen_length};
  for (int i = 0; i < 3; ++i) {
    expected_splits[i] = ReferenceSplitLine(text, path_lengths[i]);
  }
  int64_t expected_size = 0;
  uint32_t expected_stamp = 0;
  ReferenceFields(text, &expected_size, &expected_stamp);

  for (unsigned char filler : {'\\', ' ', '9'}) {
    std::memset(line->chars + line->length, filler,
                ListLine::kCapacity - line->length);
    for (int i = 0; i < 3; ++i) {
      CheckSplit(*line, path_lengths[i], expected_splits[i]);
    }
    int64_t size_value = 0;
    tarvinex::PackedStamp stamp = 0;
    tarvinex::ParseLineFields(*line, &size_value, &stamp);
    FUZZ_CHECK(size_value == expected_size);
    FUZZ_CHECK(stamp == expected_stamp);
  }
  delete line;
  return 0;
}
