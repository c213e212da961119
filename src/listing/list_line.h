#ifndef TARVINEX_LISTING_LIST_LINE_H_
#define TARVINEX_LISTING_LIST_LINE_H_

#include <cstdint>

#include "listing/line_reading.h"
#include "text/bounded_string.h"

namespace tarvinex {

// The most components a 255-byte line can hold (a line of backslashes).
constexpr int kMaxComponents = 255;

// The path reading of a line: its directory components, each ended by a
// backslash unless cut to 13 characters, and the entry name.
struct PathReading {
  int component_count = 0;
  ShortName components[kMaxComponents];
  ShortName name;
};

// The six date and time values of a line; `second` is always 0.
struct StampFields {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

// DOS packed date and time: date word above, time word below.
using PackedStamp = uint32_t;

// Splits the first `path_length` characters of `line` at its backslashes
// into `reading`. The line itself is not changed.
void SplitListLine(const ListLine& line, int path_length, PathReading* reading);

// Reads the size and the packed stamp from the whole line; what does not
// convert gives 0. The size is converted over the signed 64-bit range
// (TextToNumber64), the time and date fields by TextToNumber, low 16 bits
// kept.
void ParseLineFields(const ListLine& line, int64_t* size, PackedStamp* stamp);

// Reads a first-format line, the `bytes` of which the first `readable`
// (at least all of them) may be loaded, into `reading`: the directories are
// the bytes up to and including the line's last backslash, the entry name
// the first 13 characters after them (as SplitListLine over the whole line
// gives them), the size and the stamp as ParseLineFields reads them.
void ReadFirstFormatLine(LongBytes bytes, size_t readable,
                         LineReading* reading);

// Packs the fields in 16-bit wrap-around arithmetic, without masking.
PackedStamp PackStamp(const StampFields& fields);

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LIST_LINE_H_
