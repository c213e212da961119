#include "listing/long_list_file.h"

#include <cstring>

namespace tarvinex {

namespace {

LongBytes UnreadBytes(const ListInput& file) {
  return LongBytes(file.unread(), file.unread_size());
}

}  // namespace

bool BeginsLongList(ListInput* file) {
  for (;;) {
    const LongBytes unread = UnreadBytes(*file);
    const size_t compared = unread.size() < kLongListHeaderLength
                                ? unread.size()
                                : kLongListHeaderLength;
    if (std::memcmp(unread.data(), kLongListHeader, compared) != 0) {
      return false;
    }
    if (compared == kLongListHeaderLength) return true;
    if (!ReadMore(file)) return false;
  }
}

bool ReadLongListLine(ListInput* file, LongLineSplitter* splitter,
                      LongBytes* line) {
  static_assert(ListInput::kBufferSize > kMaxLongLineLength + 2,
                "the longest line and its line end fit the buffer");
  BeginLineRead(file);
  for (;;) {
    size_t consumed = 0;
    const LongSplit split = SplitLongLine(splitter, UnreadBytes(*file),
                                          file->at_end(), line, &consumed);
    file->Consume(consumed);
    if (split == LongSplit::kLine) return true;
    if (split == LongSplit::kEndOfText) return false;
    // Fewer than a longest line's bytes are left without a line end: the
    // buffer has room for the rest of the line.
    ReadMore(file);
  }
}

}  // namespace tarvinex
