#include "listing/list_line.h"

#include <cstring>

namespace tarvinex {

// Both readings follow the steps of the list-line format on a working copy
// of the line. The copy is kept as a window [start, end) over the caller's
// bytes: removing the first n characters of the copy (TextRemove at index 1)
// moves `start` on by n, and taking a part of it (TextExtract) is a pointer
// and a length clipped to the window. Every result is the one the steps give
// with TextPosition, TextExtract and TextRemove on a real copy; the line
// itself is never written.

namespace {

constexpr unsigned char kBlank = ' ';
constexpr unsigned char kBackslash = '\\';
constexpr int kNameLength = ShortName::kCapacity;  // 13

// TextPosition on the window of `length` bytes at `text`, as a 0-based
// offset; -1 when `c` is absent.
inline int FindFirst(unsigned char c, const unsigned char* text, int length) {
  if (length <= 0) return -1;
  const void* found = std::memchr(text, c, static_cast<size_t>(length));
  if (found == nullptr) return -1;
  return static_cast<int>(static_cast<const unsigned char*>(found) - text);
}

// TextExtract(F, index, count) followed by TextToNumber, for a fixed field
// of the working copy of `length` bytes at `text` (index counted from 1).
inline int32_t FieldNumber(const unsigned char* text, int length, int index,
                           int count) {
  if (index > length) return TextToNumber(text, 0);
  int available = length - (index - 1);
  return TextToNumber(text + index - 1, count < available ? count : available);
}

}  // namespace

void SplitListLine(const ListLine& line, int path_length,
                   PathReading* reading) {
  // Step 1: T is the first path-length characters of the line.
  int length = line.length;
  if (path_length < length) length = path_length < 0 ? 0 : path_length;
  const unsigned char* text = line.chars;

  // Step 2: while T holds a backslash, the component is T up to and
  // including its first backslash, stored with the maximum of 13; then that
  // much is removed from T.
  int count = 0;
  int start = 0;
  for (;;) {
    int at = FindFirst(kBackslash, text + start, length - start);
    if (at < 0) break;
    int taken = at + 1;  // the position of the backslash in T
    reading->components[count].Assign(text + start, static_cast<size_t>(taken));
    ++count;
    start += taken;
  }
  reading->component_count = count;

  // Step 3: the entry name is the first 13 characters of what is left.
  int rest = length - start;
  reading->name.Assign(
      text + start,
      static_cast<size_t>(rest < kNameLength ? rest : kNameLength));
}

void ParseLineFields(const ListLine& line, int64_t* size, PackedStamp* stamp) {
  const unsigned char* text = line.chars;
  const int end = line.length;
  int start = 0;

  // Step 1: remove everything up to and including the first blank, if any.
  int blank = FindFirst(kBlank, text, end);
  if (blank >= 0) start = blank + 1;

  // Step 2: remove leading blanks; an all-blank copy becomes empty.
  while (start < end && text[start] == kBlank) ++start;

  // Step 3: the size text is the part before the first blank; empty when
  // the copy holds no blank (TextExtract with count position - 1).
  int size_length = FindFirst(kBlank, text + start, end - start);
  if (size_length < 0) size_length = 0;

  // Step 4: converted over the signed 64-bit range; what does not convert
  // (the empty text included) gives 0.
  *size = TextToNumber64(text + start, size_length);

  // Step 5: remove as many characters as the size text has.
  start += size_length;

  // Step 6: remove leading blanks again.
  while (start < end && text[start] == kBlank) ++start;

  // Steps 7 and 8: the fields by position, each cut at the end of the copy,
  // converted, and kept to their low 16 bits.
  const unsigned char* fields = text + start;
  const int fields_length = end - start;
  StampFields values;
  values.hour = static_cast<uint16_t>(FieldNumber(fields, fields_length, 1, 2));
  values.minute =
      static_cast<uint16_t>(FieldNumber(fields, fields_length, 4, 2));
  values.day = static_cast<uint16_t>(FieldNumber(fields, fields_length, 8, 2));
  values.month =
      static_cast<uint16_t>(FieldNumber(fields, fields_length, 11, 2));
  values.year =
      static_cast<uint16_t>(FieldNumber(fields, fields_length, 14, 4));
  values.second = 0;

  // Step 9.
  *stamp = PackStamp(values);
}

PackedStamp PackStamp(const StampFields& fields) {
  // Each word is the sum of its parts in unsigned 16-bit arithmetic: a part
  // too large for its bits carries into the one above, a carry out of the
  // top of the word is lost, and a year before 1980 wraps around.
  uint16_t date =
      static_cast<uint16_t>(static_cast<uint16_t>(fields.year - 1980u) * 512u +
                            fields.month * 32u + fields.day);
  uint16_t time = static_cast<uint16_t>(
      fields.hour * 2048u + fields.minute * 32u + fields.second / 2u);
  return static_cast<PackedStamp>(date) << 16 | time;
}

}  // namespace tarvinex
