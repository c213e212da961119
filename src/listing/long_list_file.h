#ifndef TARVINEX_LISTING_LONG_LIST_FILE_H_
#define TARVINEX_LISTING_LONG_LIST_FILE_H_

#include "listing/long_line.h"
#include "platform/list_reader.h"

namespace tarvinex {

// What a list declares by its first bytes: a first line beginning with
// kV3ListHeader is v3, one beginning with kLongListHeader v2, any other
// text the first format; a list with no byte declares nothing.
enum class ListDeclaration { kEmpty, kFirst, kV2, kV3 };

// The declaration of the list open in `file`. Reads only as far as it
// takes to tell and consumes nothing, so the reading of either format goes
// on from the first byte.
ListDeclaration DeclaredFormat(ListInput* file);

// True when the list open in `file` declares v2, as DeclaredFormat tells.
bool BeginsLongList(ListInput* file);

// Reads the next line of a long list open in `file`, split as SplitLongLine
// splits it, with `splitter` kept between the calls of one pass, the
// file's buffer grown for a line that does not fit (GrowBuffer). Returns
// false at the end of the text, and when the buffer may not grow with
// `splitter->too_long` set and the line's bytes so far unread in `file`;
// otherwise `*line` views the whole line (without its line end) in the
// file's buffer, until the next read.
bool ReadLongListLine(ListInput* file, LongLineSplitter* splitter,
                      LongBytes* line);

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LONG_LIST_FILE_H_
