#ifndef TARVINEX_LISTING_LONG_LIST_FILE_H_
#define TARVINEX_LISTING_LONG_LIST_FILE_H_

#include "listing/long_line.h"
#include "platform/list_reader.h"

namespace tarvinex {

// True when the list open in `file` begins with kLongListHeader. Reads
// only as far as it takes to tell and consumes nothing, so the first
// format's reading goes on from the first byte.
bool BeginsLongList(ListInput* file);

// Reads the next line of a long list open in `file`, split as SplitLongLine
// splits it, with `splitter` kept between the calls of one pass. Returns
// false at the end of the text; otherwise `*line` views the line (without
// its line end) in the file's buffer, until the next read.
bool ReadLongListLine(ListInput* file, LongLineSplitter* splitter,
                      LongBytes* line);

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LONG_LIST_FILE_H_
