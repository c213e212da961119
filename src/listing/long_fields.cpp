/*
 * Writes names and the size, time and date that end a listing line, and takes such text apart
 * again. The escaping writer and the length count ask the same predicate about each byte, so they
 * agree on the output. The tail is found from the end of the line backwards, because a path may
 * itself hold blanks. No state is kept between calls, and the writers append to the caller's
 * string.
 */
#include "listing/long_fields.h"

#include <cstdio>

namespace tarvinex {

namespace {

constexpr char kEscape = '%';
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of an upper-case hexadecimal digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the `count` bytes at `text` are all decimal digits.
bool AllDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

bool IsDate(std::string_view text) {
  constexpr size_t kYearStart = 6;
  constexpr size_t kMaxYearDigits = 8;
  // The length test comes first: it makes the fixed offsets up to 5 readable and leaves at least
  // one byte for `year[0]`.
  if (text.size() <= kYearStart || !AllDigits(text.data(), 2) ||
      text[2] != '-' || !AllDigits(text.data() + 3, 2) || text[5] != '-') {
    return false;
  }
  std::string_view year = text.substr(kYearStart);
  if (year[0] == '-') year.remove_prefix(1);
  // A lone minus, as in `01-01--`, leaves the year empty here.
  return !year.empty() && year.size() <= kMaxYearDigits &&
         AllDigits(year.data(), year.size());
}

bool IsTime(std::string_view text) {
  if (text.size() != 5 && text.size() != 8) return false;
  if (!AllDigits(text.data(), 2) || text[2] != ':' ||
      !AllDigits(text.data() + 3, 2)) {
    return false;
  }
  return text.size() == 5 || (text[5] == ':' && AllDigits(text.data() + 6, 2));
}

bool IsSize(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  return !text.empty() && AllDigits(text.data(), text.size());
}

// The end of `line` before the blanks that end [0, end).
size_t TrimBlanks(std::string_view line, size_t end) {
  while (end > 0 && line[end - 1] == ' ') --end;
  return end;
}

// Takes the last blank-free part of [0, *end) and sets `*end` to the end of
// what precedes it and its blanks.
std::string_view TakeLastPart(std::string_view line, size_t* end) {
  // With `*end` at 0 the part comes out empty, and the shape checks in FindFieldTail refuse it.
  size_t start = *end;
  while (start > 0 && line[start - 1] != ' ') --start;
  std::string_view part = line.substr(start, *end - start);
  *end = TrimBlanks(line, start);
  return part;
}

}  // namespace

bool IsEscapedNameByte(std::string_view name, size_t at, char separator) {
  // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for one below 32.
  unsigned char byte = static_cast<unsigned char>(name[at]);
  return byte == kEscape || name[at] == separator || byte < 32 || byte == 127 ||
         (byte == ' ' && at + 1 == name.size());
}

void AppendEscapedName(std::string_view name, char separator,
                       std::string* out) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsEscapedNameByte(name, i, separator)) {
      unsigned char byte = static_cast<unsigned char>(name[i]);
      out->push_back(kEscape);
      out->push_back(kHexDigits[byte >> 4]);
      out->push_back(kHexDigits[byte & 0xF]);
    } else {
      out->push_back(name[i]);
    }
  }
}

size_t EscapedNameLength(std::string_view name, char separator) {
  size_t length = name.size();
  for (size_t i = 0; i < name.size(); ++i) {
    // An escape is three bytes in place of one: `100%` counts 4 + 2 = 6.
    if (IsEscapedNameByte(name, i, separator)) length += 2;
  }
  return length;
}

void AppendUnescapedPath(std::string_view path, char separator,
                         std::string* out) {
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == separator) {
      out->push_back('/');
      continue;
    }
    // Both digits must lie inside the path: in `100%2` the `%` is at 3, and 3 + 2 is not below 5,
    // so it is copied.
    if (c == kEscape && i + 2 < path.size()) {
      int high = HexValue(path[i + 1]);
      int low = HexValue(path[i + 2]);
      if (high >= 0 && low >= 0) {
        // The decoded byte is not compared with the separator, so `%5C` in a v2 path gives a
        // backslash, not a slash.
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out->push_back(c);
  }
}

void AppendFieldTail(int64_t size, const ListTime& time, std::string* out) {
  // Holds the longest output with 32-bit ints: 20 bytes of size, six numbers of 11 and 7
  // separators make 93, plus the ending NUL. So `length` is what was really written.
  char fields[96];
  int length = std::snprintf(
      fields, sizeof(fields), "%lld %02d:%02d:%02d  %02d-%02d-%04d",
      static_cast<long long>(size), time.hour, time.minute, time.second,
      time.day, time.month, time.year);
  out->append(fields, static_cast<size_t>(length));
}

bool FindFieldTail(std::string_view line, size_t* path_length) {
  size_t end = TrimBlanks(line, line.size());
  std::string_view date = TakeLastPart(line, &end);
  std::string_view time = TakeLastPart(line, &end);
  std::string_view size = TakeLastPart(line, &end);
  // The size must follow a blank: a line that is only fields names no path.
  if (end == 0 || !IsDate(date) || !IsTime(time) || !IsSize(size)) {
    return false;
  }
  *path_length = end;
  return true;
}

}  // namespace tarvinex
