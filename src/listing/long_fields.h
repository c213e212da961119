#ifndef TARVINEX_LISTING_LONG_FIELDS_H_
#define TARVINEX_LISTING_LONG_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvinex {

// What a long list line is made of, for the lister that writes it and for
// whoever reads it back: the escape rule of its names and the field tail
// that ends it. Both long formats share them; they differ in the byte that
// ends a directory name (a backslash in v2, a slash in v3), which a name
// escapes, and in the zone of their times (local in v2, UTC in v3).

// The first bytes of a v3 list's first line (a comment line). The v2 one
// is kLongListHeader.
inline constexpr char kV3ListHeader[] = ";tarvinex v3";

// The byte that ends each directory name of a path, in v2 and in v3.
inline constexpr char kV2Separator = '\\';
inline constexpr char kV3Separator = '/';

// True when `name[at]` is written as an escape in a format whose directory
// names end with `separator`: a `%`, the separator, a byte below 32, 127,
// and a blank that ends the name (it would be taken for the blanks before
// the size; a blank inside a name stands, as a line is read from its end).
bool IsEscapedNameByte(std::string_view name, size_t at, char separator);

// Appends `name` with each byte that IsEscapedNameByte names written as `%`
// and two upper-case hexadecimal digits, every other byte as it is.
void AppendEscapedName(std::string_view name, char separator, std::string* out);

// The bytes AppendEscapedName writes for `name`.
size_t EscapedNameLength(std::string_view name, char separator);

// Appends the raw path that the written path `path` stands for: each
// `separator` as a slash, each `%` followed by two upper-case hexadecimal
// digits as the byte they give, every other byte (a `%` not so followed
// among them) as it is. The inverse of AppendEscapedName on every name.
void AppendUnescapedPath(std::string_view path, char separator,
                         std::string* out);

// A file's time of last change as a line shows it, in the zone of its
// format.
struct ListTime {
  int year = 0;
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60
};

// Appends a line's field tail: `size` in decimal, one blank, HH:MM:SS, two
// blanks, DD-MM-YYYY (a year below 1000 with leading zeros, one below 0
// with its minus sign: 01-01--001). No line end.
void AppendFieldTail(int64_t size, const ListTime& time, std::string* out);

// The bytes that follow the size in a field tail with a four-digit year:
// ` HH:MM:SS  DD-MM-YYYY`.
inline constexpr size_t kWrittenTailLength = 21;

// Reads a field tail from the end of `line` (without its line end) as a
// long reader takes the fields apart: after trailing blanks, the date is
// the bytes after the last blank, the time those after the blanks before
// it, the size likewise, and the path everything before the blanks that
// precede the size. True, with `*path_length` set, when each has its exact
// shape: DD-MM-YYYY (a year of 1 to 8 digits after an optional minus
// sign), HH:MM:SS or HH:MM, and an optional minus sign and decimal digits;
// false, setting nothing, for a line that ends otherwise.
bool FindFieldTail(std::string_view line, size_t* path_length);

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LONG_FIELDS_H_
