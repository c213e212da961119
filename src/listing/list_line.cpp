#include "listing/list_line.h"

#include <string.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/byte_scan.h"

namespace tarvinex {

// The readings take a line apart as a working copy that loses its front
// part by part: the path up to the first blank, the blanks, the size text,
// the blanks again, then the time and date fields by position. The copy is
// kept as a window [start, end) over the caller's bytes: dropping the first
// n characters moves `start` on by n, and taking a part of it is a pointer
// and a length clipped to the window, with the results TextPosition,
// TextExtract and TextRemove give on a real copy; the line itself is never
// written.

namespace {

// The bytes a reading works on: the line's `length` characters at `chars`,
// of which the first `capacity` may be loaded, so that the byte searches
// and fixed-length copies may read past the line's end.
struct LineWindow {
  const unsigned char* chars;
  int length;
  int capacity;
};

constexpr unsigned char kBlank = ' ';
constexpr unsigned char kBackslash = '\\';
constexpr int kNameLength = ShortName::kCapacity;  // 13

// How many bytes from `text` on lie inside the characters of `line`, which
// holds `text`: the byte searches may load that far.
inline size_t Readable(const unsigned char* text, const LineWindow& line) {
  return static_cast<size_t>(line.chars + line.capacity - text);
}

// TextPosition on the window of `length` bytes at `text`, as a 0-based
// offset; -1 when `c` is absent.
inline int FindFirst(unsigned char c, const unsigned char* text, int length,
                     const LineWindow& line) {
  size_t at =
      FindByte(c, text, static_cast<size_t>(length), Readable(text, line));
  return at < static_cast<size_t>(length) ? static_cast<int>(at) : -1;
}

// Stores the `count` bytes at `text`, a part of `line`, into `name`, cut to
// 13 as Assign cuts them. Whenever the line's characters hold 13 bytes from
// `text` on, all 13 are copied: a copy of fixed length is a few moves, one of
// the exact count a call. Names are read only up to their length.
inline void TakeName(const unsigned char* text, int count,
                     const LineWindow& line, ShortName* name) {
  if (Readable(text, line) < static_cast<size_t>(kNameLength)) {
    name->Assign(text, static_cast<size_t>(count));
    return;
  }
  name->length =
      static_cast<uint8_t>(count < kNameLength ? count : kNameLength);
  std::memcpy(name->chars, text, kNameLength);
}

// The offset of the first byte from `start` on that is not a blank, or
// `end` when there is none: the blanks before the size and after it.
inline int SkipBlanks(const unsigned char* text, int start, int end,
                      const LineWindow& line) {
  return start + static_cast<int>(SkipByte(kBlank, text + start,
                                           static_cast<size_t>(end - start),
                                           Readable(text + start, line)));
}

// The value of `count` decimal digits at `text`, or -1 when one of them is
// not a digit. Only digits convert without a rule of TextToNumber coming
// into play, so for them the value can be summed directly.
inline int64_t DigitsValue(const unsigned char* text, int count) {
  int64_t value = 0;
  for (int i = 0; i < count; ++i) {
    unsigned digit = text[i] - static_cast<unsigned>('0');
    if (digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// TextExtract(F, index, count) followed by TextToNumber, for a fixed field
// of the working copy of `length` bytes at `text` (index counted from 1).
// A field of digits only, as a well-formed line has, is summed here; any
// other text goes through the full conversion.
inline int32_t FieldNumber(const unsigned char* text, int length, int index,
                           int count) {
  if (index > length) return TextToNumber(text, 0);
  int available = length - (index - 1);
  if (count <= available) {
    int64_t value = DigitsValue(text + index - 1, count);
    if (value >= 0) return static_cast<int32_t>(value);
  }
  return TextToNumber(text + index - 1, count < available ? count : available);
}

// TextToNumber64 of the size text. Up to 18 digits cannot leave the signed
// 64-bit range, so such a size is summed directly; up to 8 digits with 8
// bytes readable from `text` are summed at once in one 64-bit word.
inline int64_t SizeNumber(const unsigned char* text, int length,
                          size_t readable) {
  constexpr int kSafeDigits = 18;
  constexpr int kWordDigits = 8;
  if (length > 0 && length <= kWordDigits && readable >= kWordDigits) {
    uint64_t word;
    std::memcpy(&word, text, sizeof(word));
    // Digits become 0 to 9; the bytes past the size text are shifted out
    // at the top and zeros, read as leading zero digits, come in below.
    word ^= 0x3030303030303030u;
    word <<= 8 * (kWordDigits - length);
    // A byte above 9 has its top bit set in itself or in its sum with
    // 0x76; a carry out of such a byte only adds to the verdict.
    if (((word | (word + 0x7676767676767676u)) & 0x8080808080808080u) == 0) {
      // The first digit lies in the lowest byte: pairs, then fours, then
      // all eight are combined by multiplication.
      word = word * 10 + (word >> 8);
      word = ((word & 0x000000FF000000FFu) * 0x000F424000000064u +
              ((word >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u) >>
             32;
      return static_cast<int64_t>(word);
    }
  }
  if (length > 0 && length <= kSafeDigits) {
    int64_t value = DigitsValue(text, length);
    if (value >= 0) return value;
  }
  return TextToNumber64(text, length);
}

// Where the size text and the fields begin, found with bit counts: the
// copy from `start` on is taken as a mask of its blanks. Holds when the
// copy's end lies within 64 bytes of `start` and those 64 bytes lie inside
// the line's characters; otherwise returns false and sets nothing.
inline bool FieldsInWindow(const LineWindow& line, int start, int* size_start,
                           int* size_length, int* fields_start) {
  constexpr int kWindow = 64;
  const int span = line.length - start;
  if (span >= kWindow || start + kWindow > line.capacity) return false;
  const uint64_t blanks =
      ByteBits64(kBlank, line.chars + start) & ((uint64_t{1} << span) - 1);
  // Bit `span` is always set here: the end of the copy stops a skip.
  const uint64_t stops = ~blanks;
  const int first = __builtin_ctzll(stops);  // the blanks before the size
  const uint64_t blanks_after = blanks >> first;
  const int length =
      blanks_after == 0 ? 0 : __builtin_ctzll(blanks_after);  // the size
  const int after_size = first + length;
  *size_start = start + first;
  *size_length = length;
  *fields_start = start + after_size + __builtin_ctzll(stops >> after_size);
  return true;
}

// The stamp of a field text of at least 17 characters whose twelve field
// places all hold digits, as a well-formed line has: each field is then its
// digits' value. Returns false when one of them is not a digit.
inline bool StampFromDigits(const unsigned char* fields, StampFields* values) {
  auto digit = [fields](int at) {
    return static_cast<unsigned>(fields[at] - static_cast<unsigned>('0'));
  };
#if defined(__SSE2__)
  // The places of hh:mm  dd-mm-yyyy below byte 16; byte 16 on its own.
  constexpr unsigned kDigitPlaces = 0xED9B;
  const __m128i block =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fields)),
                   _mm_set1_epi8('0'));
  const __m128i small = _mm_min_epu8(block, _mm_set1_epi8(9));
  const unsigned digits =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(small, block)));
  if ((digits & kDigitPlaces) != kDigitPlaces || digit(16) > 9) return false;
#else
  for (int at : {0, 1, 3, 4, 7, 8, 10, 11, 13, 14, 15, 16}) {
    if (digit(at) > 9) return false;
  }
#endif
  values->hour = static_cast<uint16_t>(digit(0) * 10 + digit(1));
  values->minute = static_cast<uint16_t>(digit(3) * 10 + digit(4));
  values->day = static_cast<uint16_t>(digit(7) * 10 + digit(8));
  values->month = static_cast<uint16_t>(digit(10) * 10 + digit(11));
  values->year = static_cast<uint16_t>(digit(13) * 1000 + digit(14) * 100 +
                                       digit(15) * 10 + digit(16));
  return true;
}

// Reads the size and the stamp of the line in `line`, as ParseLineFields.
void ReadFields(const LineWindow& line, int64_t* size, PackedStamp* stamp) {
  const unsigned char* text = line.chars;
  const int end = line.length;
  int start = 0;

  // The path ends at the first blank: the fields are read from after it.
  int blank = FindFirst(kBlank, text, end, line);
  if (blank >= 0) start = blank + 1;

  // The size text is the run of non-blanks after the blanks that follow the
  // path (empty when no blank follows it); the time and date fields begin
  // after the blanks that follow the size text.
  int size_start = 0;
  int size_length = 0;
  if (!FieldsInWindow(line, start, &size_start, &size_length, &start)) {
    start = SkipBlanks(text, start, end, line);
    size_start = start;
    size_length = FindFirst(kBlank, text + start, end - start, line);
    if (size_length < 0) size_length = 0;
    start += size_length;
    start = SkipBlanks(text, start, end, line);
  }

  // The size is converted over the signed 64-bit range; what does not
  // convert (the empty text included) gives 0.
  *size = SizeNumber(text + size_start, size_length,
                     Readable(text + size_start, line));

  // The time and date fields sit at fixed places of what is left
  // (hh:mm  dd-mm-yyyy), each cut at its end, converted, and kept to their
  // low 16 bits.
  const unsigned char* fields = text + start;
  const int fields_length = end - start;
  constexpr int kStampLength = 17;  // hh:mm  dd-mm-yyyy
  StampFields values;
  if (fields_length < kStampLength || !StampFromDigits(fields, &values)) {
    values.hour =
        static_cast<uint16_t>(FieldNumber(fields, fields_length, 1, 2));
    values.minute =
        static_cast<uint16_t>(FieldNumber(fields, fields_length, 4, 2));
    values.day =
        static_cast<uint16_t>(FieldNumber(fields, fields_length, 8, 2));
    values.month =
        static_cast<uint16_t>(FieldNumber(fields, fields_length, 11, 2));
    values.year =
        static_cast<uint16_t>(FieldNumber(fields, fields_length, 14, 4));
  }
  values.second = 0;
  *stamp = PackStamp(values);
}

}  // namespace

void SplitListLine(const ListLine& list_line, int path_length,
                   PathReading* reading) {
  const LineWindow line = {list_line.chars, list_line.length,
                           ListLine::kCapacity};
  // Only the first `path_length` characters of the line are split.
  int length = line.length;
  if (path_length < length) length = path_length < 0 ? 0 : path_length;
  const unsigned char* text = line.chars;

  // Each directory component runs up to and including the next backslash
  // and is stored cut to 13; the entry name is the first 13 characters of
  // what follows the last backslash.
  int count = 0;
  int start = 0;
  for (;;) {
    int at = FindFirst(kBackslash, text + start, length - start, line);
    if (at < 0) break;
    int taken = at + 1;  // up to and including the backslash
    TakeName(text + start, taken, line, &reading->components[count]);
    ++count;
    start += taken;
  }
  reading->component_count = count;
  int rest = length - start;
  TakeName(text + start, rest, line, &reading->name);
}

void ParseLineFields(const ListLine& line, int64_t* size, PackedStamp* stamp) {
  ReadFields({line.chars, line.length, ListLine::kCapacity}, size, stamp);
}

void ReadFirstFormatLine(LongBytes bytes, size_t readable,
                         LineReading* reading) {
  const LineWindow line = {bytes.data(), static_cast<int>(bytes.size()),
                           static_cast<int>(readable)};
  // The path is split over the whole line: its directories end at the
  // line's last backslash, wherever that lies.
  const void* last = memrchr(line.chars, kBackslash, bytes.size());
  const size_t path_length =
      last == nullptr
          ? 0
          : static_cast<size_t>(static_cast<const unsigned char*>(last) -
                                line.chars) +
                1;
  reading->directories = bytes.first(path_length);
  const unsigned char* name = line.chars + path_length;
  const size_t rest = bytes.size() - path_length;
  const size_t length = rest < size_t{kNameLength} ? rest : kNameLength;
  reading->name.length = static_cast<uint8_t>(length);
  // A copy of fixed length is a few moves, one of the exact count a call;
  // the name is read only up to its length.
  if (Readable(name, line) >= static_cast<size_t>(kNameLength)) {
    std::memcpy(reading->name.place, name, kNameLength);
  } else if (length > 0) {
    std::memcpy(reading->name.place, name, length);
  }
  PackedStamp stamp;
  ReadFields(line, &reading->size, &stamp);
  reading->stamp = stamp;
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
