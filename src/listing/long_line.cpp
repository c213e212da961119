#include "listing/long_line.h"

#include <string.h>

#include <cstring>
#include <initializer_list>

#include "listing/long_fields.h"
#include "text/bounded_string.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvinex {

namespace {

constexpr unsigned char kBlank = ' ';
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kEndOfText = 0x1A;

// The value of the two decimal digits at `text`, or -1.
inline int TwoDigits(const unsigned char* text) {
  unsigned high = text[0] - static_cast<unsigned>('0');
  unsigned low = text[1] - static_cast<unsigned>('0');
  if (high > 9 || low > 9) return -1;
  return static_cast<int>(high * 10 + low);
}

// The offset of the last blank in [0, end), or -1.
inline ptrdiff_t LastBlank(const unsigned char* text, ptrdiff_t end) {
  while (end > 0 && text[end - 1] != kBlank) --end;
  return end - 1;
}

// The offset just past the last byte before `end` that is not a blank.
inline ptrdiff_t TrimBlanks(const unsigned char* text, ptrdiff_t end) {
  while (end > 0 && text[end - 1] == kBlank) --end;
  return end;
}

// Splits off the last blank-free part of [0, *end): returns its start and
// sets `*end` to the end of what precedes it and the blanks before it.
inline ptrdiff_t TakeLastPart(const unsigned char* text, ptrdiff_t* end) {
  ptrdiff_t start = LastBlank(text, *end) + 1;
  *end = TrimBlanks(text, start);
  return start;
}

// `DD-MM-Y...` into the date fields; false when it has another shape.
bool ReadDate(const unsigned char* text, size_t length,
              LongStampFields* fields) {
  constexpr size_t kYearStart = 6;
  if (length <= kYearStart || text[2] != '-' || text[5] != '-') return false;
  int day = TwoDigits(text);
  int month = TwoDigits(text + 3);
  if (day < 0 || month < 0) return false;
  size_t at = kYearStart;
  bool negative = text[at] == '-';
  if (negative) ++at;
  size_t digits = length - at;
  if (digits == 0 || digits > static_cast<size_t>(kMaxLongYearDigits))
    return false;
  int32_t year = 0;
  for (; at < length; ++at) {
    unsigned digit = text[at] - static_cast<unsigned>('0');
    if (digit > 9) return false;
    year = year * 10 + static_cast<int32_t>(digit);
  }
  fields->year = negative ? -year : year;
  fields->month = static_cast<uint8_t>(month);
  fields->day = static_cast<uint8_t>(day);
  return true;
}

// `HH:MM:SS` or `HH:MM` into the time fields; false for another shape.
bool ReadTime(const unsigned char* text, size_t length,
              LongStampFields* fields) {
  if (length != 5 && length != 8) return false;
  if (text[2] != ':' || (length == 8 && text[5] != ':')) return false;
  int hour = TwoDigits(text);
  int minute = TwoDigits(text + 3);
  int second = length == 8 ? TwoDigits(text + 6) : 0;
  if (hour < 0 || minute < 0 || second < 0) return false;
  fields->hour = static_cast<uint8_t>(hour);
  fields->minute = static_cast<uint8_t>(minute);
  fields->second = static_cast<uint8_t>(second);
  return true;
}

// The size text converted as the first format converts it (TextToNumber64:
// a sign, hexadecimal after `$`, 0 for what does not convert). A text of
// more bytes than a length can say holds too many digits to convert.
int64_t ReadSize(const unsigned char* text, size_t length) {
  constexpr size_t kLongest = 1 << 30;
  return length > kLongest ? 0 : TextToNumber64(text, static_cast<int>(length));
}

// The offset of the first CR, LF or Ctrl-Z in `bytes`, or its size. Lines
// run to some dozens of bytes; the whole list passes through here.
inline size_t FindLineEnd(const unsigned char* bytes, size_t count) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i eot = _mm_set1_epi8(static_cast<char>(kEndOfText));
  for (; at + 16 <= count; at += 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    // All three lie at or below Ctrl-Z, which no other byte of most lines
    // does: one test for the block, the exact one only where it hits.
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, eot), block);
    if (_mm_movemask_epi8(low) == 0) continue;
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)),
        _mm_cmpeq_epi8(block, eot));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; at < count; ++at) {
    unsigned char c = bytes[at];
    if (c == kCarriageReturn || c == kLineFeed || c == kEndOfText) return at;
  }
  return count;
}

// The place of the last `kSeparator` in [0, end), or -1. Most names are
// shorter than a block, so the block that ends at `end` is looked at first.
template <unsigned char kSeparator>
inline ptrdiff_t LastSeparator(const unsigned char* text, ptrdiff_t end) {
  if (end <= 0) return -1;
#if defined(__SSE2__)
  if (end >= 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + end - 16));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(kSeparator)))));
    if (hits != 0) return end - 16 + (31 - __builtin_clz(hits));
  }
#endif
  const void* found = memrchr(text, kSeparator, static_cast<size_t>(end));
  if (found == nullptr) return -1;
  return static_cast<const unsigned char*>(found) - text;
}

// True when the 21 bytes at `fields` are ` HH:MM:SS  DD-MM-YYYY` with a
// decimal digit at every letter.
inline bool HasWrittenFields(const unsigned char* fields) {
#if defined(__SSE2__)
  // The first 16 bytes, then the 16 from byte 5 on for the last five.
  constexpr unsigned kDigitsFront = 0xD9B6;  // 1 2 4 5 7 8 11 12 14 15
  constexpr unsigned kMarksFront = 0x2649;   // 0 3 6 9 10 13
  constexpr unsigned kDigitsBack = 0xF000;   // 12 to 15: bytes 17 to 20
  constexpr unsigned kMarksBack = 0x0800;    // 11: byte 16
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i front =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(fields));
  const __m128i back =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(fields + 5));
  const __m128i marks_front =
      _mm_setr_epi8(' ', 0, 0, ':', 0, 0, ':', 0, 0, ' ', ' ', 0, 0, '-', 0, 0);
  const __m128i marks_back =
      _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '-', 0, 0, 0, 0);
  auto digits = [zero, nine](__m128i block) {
    const __m128i value = _mm_sub_epi8(block, zero);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(value, nine), value)));
  };
  auto marks = [](__m128i block, __m128i wanted) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
  };
  return (digits(front) & kDigitsFront) == kDigitsFront &&
         (marks(front, marks_front) & kMarksFront) == kMarksFront &&
         (digits(back) & kDigitsBack) == kDigitsBack &&
         (marks(back, marks_back) & kMarksBack) == kMarksBack;
#else
  if (fields[0] != kBlank || fields[3] != ':' || fields[6] != ':' ||
      fields[9] != kBlank || fields[10] != kBlank || fields[13] != '-' ||
      fields[16] != '-') {
    return false;
  }
  for (int at : {1, 2, 4, 5, 7, 8, 11, 12, 14, 15, 17, 18, 19, 20}) {
    if (static_cast<unsigned>(fields[at] - '0') > 9) return false;
  }
  return true;
#endif
}

// The reading of a line as the lister writes it, ending in
// ` SIZE HH:MM:SS  DD-MM-YYYY` with no blank after it, a size of 1 to 18
// digits, and a non-blank before the blank that precedes the size. Every
// such line reads here as the general reading reads it, with fewer steps;
// returns false, setting nothing, for any other line. Directory names end
// with `kSeparator`.
template <unsigned char kSeparator>
bool ReadWrittenLine(LongBytes line, LongLineReading* reading) {
  // `SIZE HH:MM:SS  DD-MM-YYYY` from the end: 10 + 2 + 8 + 1 bytes after
  // the size, and a blank and at least one byte before it.
  constexpr ptrdiff_t kFieldBytes = static_cast<ptrdiff_t>(kWrittenTailLength);
  const unsigned char* text = line.data();
  const ptrdiff_t end = static_cast<ptrdiff_t>(line.size());
  if (end < kFieldBytes + 2) return false;
  const unsigned char* fields = text + end - kFieldBytes;
  if (!HasWrittenFields(fields)) return false;
  auto digit = [fields](int at) {
    return static_cast<unsigned>(fields[at] - static_cast<unsigned>('0'));
  };
  // The size: the digits before the blank, back to the blank before them.
  constexpr ptrdiff_t kSafeDigits = 18;
  const ptrdiff_t size_end = end - kFieldBytes;
  ptrdiff_t size_start = size_end;
  uint64_t size = 0;
  uint64_t scale = 1;
  while (size_start > 0 && size_end - size_start < kSafeDigits) {
    unsigned d = text[size_start - 1] - static_cast<unsigned>('0');
    if (d > 9) break;
    size += d * scale;
    scale *= 10;
    --size_start;
  }
  if (size_start == size_end || size_start < 2 ||
      text[size_start - 1] != kBlank || text[size_start - 2] == kBlank) {
    return false;
  }
  // Every field is two digits (the year four), so the stamp is their sum
  // by place as MakeLongStamp makes it.
  auto pair = [&digit](int at) -> int64_t {
    return digit(at) * 10 + digit(at + 1);
  };
  const int64_t year = pair(17) * 100 + pair(19);
  reading->stamp =
      ((((year * 100 + pair(14)) * 100 + pair(11)) * 100 + pair(1)) * 100 +
       pair(4)) *
          100 +
      pair(7);
  reading->size = static_cast<int64_t>(size);
  const ptrdiff_t path_end = size_start - 1;
  const ptrdiff_t name = LastSeparator<kSeparator>(text, path_end) + 1;
  reading->directories = line.subspan(0, static_cast<size_t>(name));
  reading->name = line.subspan(static_cast<size_t>(name),
                               static_cast<size_t>(path_end - name));
  return true;
}

// ReadLongLine for directory names ended by `kSeparator`.
template <unsigned char kSeparator>
void ReadLineWith(LongBytes line, LongLineReading* reading) {
  if (ReadWrittenLine<kSeparator>(line, reading)) return;
  *reading = LongLineReading();
  const unsigned char* text = line.data();
  ptrdiff_t end = TrimBlanks(text, static_cast<ptrdiff_t>(line.size()));

  // The three fields, from the end; each part may come out empty.
  ptrdiff_t date_end = end;
  ptrdiff_t date = TakeLastPart(text, &end);
  ptrdiff_t time_end = end;
  ptrdiff_t time = TakeLastPart(text, &end);
  ptrdiff_t size_end = end;
  ptrdiff_t size = TakeLastPart(text, &end);

  LongStampFields fields;
  LongStampFields time_fields;
  if (ReadDate(text + date, static_cast<size_t>(date_end - date), &fields) &&
      ReadTime(text + time, static_cast<size_t>(time_end - time),
               &time_fields)) {
    fields.hour = time_fields.hour;
    fields.minute = time_fields.minute;
    fields.second = time_fields.second;
  } else {
    // A date without a time, or a time without a date, is no stamp.
    fields = LongStampFields();
  }
  reading->stamp = MakeLongStamp(fields);
  reading->size = ReadSize(text + size, static_cast<size_t>(size_end - size));

  // The path: [0, end). Its last separator parts directories from name.
  ptrdiff_t name = LastSeparator<kSeparator>(text, end) + 1;
  reading->directories = line.subspan(0, static_cast<size_t>(name));
  reading->name =
      line.subspan(static_cast<size_t>(name), static_cast<size_t>(end - name));
}

// A long line of either kind read into the reading the tree is handed.
template <unsigned char kSeparator>
void ReadFormatLineWith(LongBytes line, LineReading* reading) {
  LongLineReading fields;
  ReadLineWith<kSeparator>(line, &fields);
  reading->directories = fields.directories;
  ViewName(fields.name.data(), fields.name.size(), &reading->name);
  reading->size = fields.size;
  reading->stamp = fields.stamp;
}

}  // namespace

bool StartsLongList(LongBytes line) {
  return line.size() >= kLongListHeaderLength &&
         std::memcmp(line.data(), kLongListHeader, kLongListHeaderLength) == 0;
}

void ReadLongLine(LongBytes line, LongLineReading* reading) {
  ReadLineWith<kV2Separator>(line, reading);
}

void ReadLongLine(LongBytes line, unsigned char separator,
                  LongLineReading* reading) {
  if (separator == kV3Separator) {
    ReadLineWith<kV3Separator>(line, reading);
  } else {
    ReadLineWith<kV2Separator>(line, reading);
  }
}

void ReadLongFormatLine(LongBytes line, size_t, LineReading* reading) {
  ReadFormatLineWith<kV2Separator>(line, reading);
}

void ReadV3FormatLine(LongBytes line, size_t, LineReading* reading) {
  ReadFormatLineWith<kV3Separator>(line, reading);
}

bool NextLongComponent(LongBytes* directories, LongBytes* component) {
  if (directories->empty()) return false;
  const void* found =
      std::memchr(directories->data(), kV2Separator, directories->size());
  size_t length =
      found == nullptr
          ? directories->size()
          : static_cast<size_t>(static_cast<const unsigned char*>(found) -
                                directories->data());
  *component = directories->subspan(0, length);
  *directories =
      directories->subspan(found == nullptr ? directories->size() : length + 1);
  return true;
}

LongStamp MakeLongStamp(const LongStampFields& fields) {
  constexpr int32_t kLargestYear = 99999999;
  if (fields.year > kLargestYear || fields.year < -kLargestYear) return 0;
  auto field = [](uint8_t value) -> int64_t { return value > 99 ? 99 : value; };
  int64_t rest = field(fields.month);
  rest = rest * 100 + field(fields.day);
  rest = rest * 100 + field(fields.hour);
  rest = rest * 100 + field(fields.minute);
  rest = rest * 100 + field(fields.second);
  // Years below 0 still order before later ones: y * 10^10 + rest lies in
  // [y * 10^10, (y + 1) * 10^10) for every y.
  constexpr int64_t kYearUnit = 10000000000;
  return static_cast<int64_t>(fields.year) * kYearUnit + rest;
}

LongSplit SplitLongLine(LongLineSplitter* splitter, LongBytes bytes,
                        bool at_end_of_file, LongBytes* line,
                        size_t* consumed) {
  size_t at = 0;
  if (splitter->after_carriage_return) {
    if (bytes.empty()) {
      *consumed = 0;
      return at_end_of_file ? LongSplit::kEndOfText : LongSplit::kNeedMore;
    }
    splitter->after_carriage_return = false;
    if (bytes[0] == kLineFeed) at = 1;
  }
  const size_t left = bytes.size() - at;
  const unsigned char* from = bytes.data() + at;
  // What an earlier call searched of this line holds no line end.
  const size_t scanned = splitter->scanned < left ? splitter->scanned : left;
  const size_t stop = scanned + FindLineEnd(from + scanned, left - scanned);
  if (stop < left) {
    splitter->scanned = 0;
    if (stop == 0 && from[0] == kEndOfText) {
      *consumed = at;
      return LongSplit::kEndOfText;
    }
    *line = bytes.subspan(at, stop);
    if (from[stop] == kEndOfText) {
      *consumed = at + stop;  // the Ctrl-Z ends the text on the next call
    } else if (from[stop] == kCarriageReturn && stop + 1 < left &&
               from[stop + 1] == kLineFeed) {
      *consumed = at + stop + 2;  // a CR LF seen whole
    } else {
      splitter->after_carriage_return = from[stop] == kCarriageReturn;
      *consumed = at + stop + 1;
    }
    return LongSplit::kLine;
  }
  if (!at_end_of_file) {
    splitter->scanned = left;
    *consumed = at;
    return LongSplit::kNeedMore;
  }
  splitter->scanned = 0;
  *consumed = bytes.size();
  if (left == 0) return LongSplit::kEndOfText;
  *line = bytes.subspan(at, left);
  return LongSplit::kLine;
}

}  // namespace tarvinex
