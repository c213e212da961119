#ifndef TARVINEX_LISTING_LONG_LINE_H_
#define TARVINEX_LISTING_LONG_LINE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "listing/line_reading.h"

namespace tarvinex {

// The long list formats, v2 and v3: whole names, whole paths and seconds.
// A long list declares itself by its first line; every other line has the
// fields of a first-format line (path, blanks, size, blank, HH:MM:SS, two
// blanks, DD-MM-YYYY), read from the line's end so that a name may hold
// blanks. The two differ only in the byte that ends a directory name: a
// backslash in v2 (`C:\docs\letter.txt`), a slash in v3
// (`./docs/letter.txt`, where `.` stands as the drive). Names stay in their
// written form: `%XX` escapes are never decoded, so a name is compared and
// reported as the bytes the list holds.

// The first bytes of a v2 list's first line (a comment line); a v3 list's
// is kV3ListHeader (long_fields.h).
inline constexpr char kLongListHeader[] = ";tarvinex v2";
inline constexpr size_t kLongListHeaderLength = sizeof(kLongListHeader) - 1;

// A directory memo keeps a path of up to this many bytes; a line is read
// whole whatever its length.
inline constexpr size_t kMaxLongLineLength = 65535;

// A year of a long line has at most this many digits (after an optional
// minus sign); a longer year reads as 0.
inline constexpr int kMaxLongYearDigits = 8;

// A time stamp to the second: the six fields as the decimal digits
// YYYYYYYYMMDDhhmmss of one signed number, year -99999999 to 99999999 and
// every other field 0 to 99. Equal fields give equal stamps, and stamps
// order as their fields do (year first); an unreadable stamp is 0.
using LongStamp = int64_t;

// The six date and time fields of a long line, as written.
struct LongStampFields {
  int32_t year = 0;   // -99999999 to 99999999
  uint8_t month = 0;  // 0 to 99, as are the four below
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

// What a long line reads as. Every view lies inside the line given.
struct LongLineReading {
  // The path up to and including its last separator: the drive and the
  // directory names, each ended by the separator. Empty when the path holds
  // none. NextLongComponent takes a v2 one apart.
  LongBytes directories;
  // The path after its last separator (the whole path when it holds none),
  // whole.
  LongBytes name;
  int64_t size = 0;
  LongStamp stamp = 0;
};

// True when `line` (the first line of a list) starts with kLongListHeader.
bool StartsLongList(LongBytes line);

// Reads one long line (without its line end) into `reading`, allocating
// nothing. From the line's end, after trailing blanks: the date (the bytes
// after the last blank), the time (the bytes after the blanks before it),
// the size (likewise); the path is everything before the blanks that
// precede the size. A missing part is empty. The date reads as
// `DD-MM-Y...` (two digits, a hyphen, two digits, a hyphen, an optional
// minus sign and 1 to 8 digits), the time as `HH:MM:SS` or `HH:MM` (second
// 0), the size as the first format converts it (TextToNumber64). A date or
// a time of another shape makes the stamp 0, a size that does not convert
// the size 0: a line of any shape reads as something, the empty line as
// empty views and zero values. Directory names end with a backslash (v2).
void ReadLongLine(LongBytes line, LongLineReading* reading);

// ReadLongLine for directory names ended by `separator` (kV2Separator or
// kV3Separator, long_fields.h); any other byte reads as v2.
void ReadLongLine(LongBytes line, unsigned char separator,
                  LongLineReading* reading);

// Reads one long line (without its line end) as ReadLongLine does into the
// reading the tree is handed: the directories and the name view `line`.
// `readable`, the bytes from the line's start that may be loaded, is not
// needed here.
void ReadLongFormatLine(LongBytes line, size_t readable, LineReading* reading);

// The same for a v3 line, whose directory names end with a slash.
void ReadV3FormatLine(LongBytes line, size_t readable, LineReading* reading);

// Takes the first directory name from `*directories` into `*component`
// (the bytes up to its backslash, which is not included, whole) and
// removes it and its backslash from `*directories`.
// Returns false, changing nothing, when `*directories` is empty. Bytes
// after the last backslash (which a reading's `directories` never has)
// come out as one last component.
bool NextLongComponent(LongBytes* directories, LongBytes* component);

// The stamp of `fields`; a year outside -99999999 to 99999999 gives 0, and
// a field above 99 is taken as 99.
LongStamp MakeLongStamp(const LongStampFields& fields);

// Where the splitting of a long list into lines stands between two calls
// of SplitLongLine. Starts as a value-initialized struct.
struct LongLineSplitter {
  bool after_carriage_return = false;  // an LF next belongs to that CR
  // The bytes of the line under way already searched for its end, so that
  // a long line is searched once however many reads it takes.
  size_t scanned = 0;
  // Set by a reading that stopped short of the line's end: the reader may
  // not hold more of it (ReadLongListLine).
  bool too_long = false;
};

enum class LongSplit {
  kLine,       // `*line` is the next line
  kNeedMore,   // no whole line in the bytes: read more and call again
  kEndOfText,  // no line remains
};

// Takes the next line of a long list from `bytes`, the unread bytes of the
// list in order; `at_end_of_file` tells that nothing follows them. A CR LF,
// a lone CR and a lone LF each end a line, a Ctrl-Z ends the text (the
// line before it included), and a line is taken whole whatever its length.
// Sets `*consumed` to the bytes of `bytes` that are done with (for kLine
// the line and what ended it); the caller drops them and keeps the rest in
// front of whatever it reads next. kNeedMore comes only before the end of
// the file, when the bytes left hold no line end: the caller reads more
// after them and calls again. For kLine, `*line` views into `bytes`.
LongSplit SplitLongLine(LongLineSplitter* splitter, LongBytes bytes,
                        bool at_end_of_file, LongBytes* line, size_t* consumed);

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LONG_LINE_H_
