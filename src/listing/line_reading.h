#ifndef TARVINEX_LISTING_LINE_READING_H_
#define TARVINEX_LISTING_LINE_READING_H_

#include <cstdint>
#include <span>

#include "text/name_order.h"

namespace tarvinex {

// Bytes of a line or of a list, viewed in place.
using LongBytes = std::span<const unsigned char>;

// What the tree is handed of one list line, in every format: each format's
// reader (ReadFirstFormatLine, ReadLongFormatLine) fills it from the line,
// and every view lies inside that line.
struct LineReading {
  // The path up to and including its last directory separator: the drive
  // and the directory names, each ended by the separator. Empty when the
  // path holds none. NextDirectory (list_format.h) takes it apart.
  LongBytes directories;
  ListName name;  // the entry name; a long one views the line
  int64_t size = 0;
  int64_t stamp = 0;  // compared only for equality
};

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LINE_READING_H_
