#include "listing/long_list_file.h"

#include <cstring>
#include <string_view>

#include "listing/long_fields.h"

namespace tarvinex {

namespace {

LongBytes UnreadBytes(const ListInput& file) {
  return LongBytes(file.unread(), file.unread_size());
}

}  // namespace

ListDeclaration DeclaredFormat(ListInput* file) {
  // Both headers are this common front and one byte that tells them apart.
  static_assert(sizeof(kV3ListHeader) == sizeof(kLongListHeader));
  constexpr size_t kFront = kLongListHeaderLength - 1;
  static_assert(std::string_view(kLongListHeader, kFront) ==
                std::string_view(kV3ListHeader, kFront));
  for (;;) {
    const LongBytes unread = UnreadBytes(*file);
    const size_t compared = unread.size() < kFront ? unread.size() : kFront;
    if (std::memcmp(unread.data(), kLongListHeader, compared) != 0) {
      return ListDeclaration::kFirst;
    }
    if (unread.size() > kFront) {
      const unsigned char version = unread[kFront];
      if (version == kLongListHeader[kFront]) return ListDeclaration::kV2;
      if (version == kV3ListHeader[kFront]) return ListDeclaration::kV3;
      return ListDeclaration::kFirst;
    }
    if (!ReadMore(file)) {
      return unread.empty() ? ListDeclaration::kEmpty : ListDeclaration::kFirst;
    }
  }
}

bool BeginsLongList(ListInput* file) {
  return DeclaredFormat(file) == ListDeclaration::kV2;
}

bool ReadLongListLine(ListInput* file, LongLineSplitter* splitter,
                      LongBytes* line) {
  BeginLineRead(file);
  splitter->too_long = false;
  for (;;) {
    size_t consumed = 0;
    const LongSplit split = SplitLongLine(splitter, UnreadBytes(*file),
                                          file->at_end(), line, &consumed);
    file->Consume(consumed);
    if (split == LongSplit::kLine) return true;
    if (split == LongSplit::kEndOfText) return false;
    // No line end in what is held: more is read after it, into a larger
    // buffer once this one is full of the line.
    if (file->unread_size() == file->capacity() && !GrowBuffer(file)) {
      splitter->too_long = true;
      splitter->scanned = 0;
      return false;
    }
    ReadMore(file);
  }
}

}  // namespace tarvinex
