/*
 * Binds each list format to its line reader, field reader and path rules, so that one set of
 * passes and one report walk serve all of them. FormatOfRun picks the format once; a pass then
 * reads lines through `read_line` and `read_fields`, NextDirectory peels directory names off a
 * reading, and AppendReportDirectory joins names into a report path. Both path functions branch on
 * the format's values, not on which format it is. Views handed out lie in the LineState or the
 * file's buffer, so a line must be used up before the next read.
 */
#include "listing/list_format.h"

#include <cstring>

#include "listing/long_list_file.h"

namespace tarvinex {

namespace {

// Returns true even at the end of the text; `tests_end_after_line` tells the caller to find the
// end itself.
bool ReadFirstFormatListLine(ListInput* file, LineState* state,
                             LongBytes* line) {
  ReadLine(file, &state->line);
  *line = LongBytes(state->line.chars, state->line.length);
  // The line lies in the state's own buffer, so bytes past its end may be loaded too.
  state->readable = ListLine::kCapacity;
  return true;
}

bool ReadLongFormatListLine(ListInput* file, LineState* state,
                            LongBytes* line) {
  if (!ReadLongListLine(file, &state->splitter, line)) return false;
  // Here nothing past the line's own bytes is promised.
  state->readable = line->size();
  return true;
}

}  // namespace

const ListFormat kFirstFormat = {
    .read_line = ReadFirstFormatListLine,
    .tests_end_after_line = true,
    .read_fields = ReadFirstFormatLine,
    .separator = '\\',
    .names_hold_separator = true,
    .longest_name = static_cast<size_t>(ShortName::kCapacity),
    .name_holding = NameHolding::kInPlace,
    .lone_line_feed_ends = false,
    .longest_line = static_cast<size_t>(ListLine::kCapacity),
    .report_path_limit = static_cast<size_t>(PathPrefix::kCapacity),
    .report_line_end = "\r\n",
    .report_line_end_length = 2,
};

const ListFormat kLongFormat = {
    .read_line = ReadLongFormatListLine,
    .tests_end_after_line = false,
    .read_fields = ReadLongFormatLine,
    .separator = '\\',
    .names_hold_separator = false,
    .longest_name = kWholeName,
    .name_holding = NameHolding::kAny,
    .lone_line_feed_ends = true,
    .longest_line = kWholeLine,
    .report_path_limit = kWholeReportPath,
    .report_line_end = "\r\n",
    .report_line_end_length = 2,
};

const ListFormat kV3Format = {
    .read_line = ReadLongFormatListLine,
    .tests_end_after_line = false,
    .read_fields = ReadV3FormatLine,
    .separator = '/',
    .names_hold_separator = false,
    .longest_name = kWholeName,
    .name_holding = NameHolding::kAny,
    .lone_line_feed_ends = true,
    .longest_line = kWholeLine,
    .report_path_limit = kWholeReportPath,
    .report_line_end = "\n",
    .report_line_end_length = 1,
};

// Returns one of the constants above, so the reference stays valid for the whole run.
const ListFormat& FormatOfRun(ListDeclaration first_list) {
  switch (first_list) {
    case ListDeclaration::kV3:
      return kV3Format;
    case ListDeclaration::kV2:
      return kLongFormat;
    case ListDeclaration::kEmpty:
    case ListDeclaration::kFirst:
      break;
  }
  return kFirstFormat;
}

// From `C:\DATA\` the first format takes `C:\` and the long format `C:`; both leave `DATA\`.
bool NextDirectory(const ListFormat& format, LongBytes* directories,
                   ListName* name) {
  if (directories->empty()) return false;
  const unsigned char* bytes = directories->data();
  const size_t size = directories->size();
  const void* found = std::memchr(bytes, format.separator, size);
  const size_t end =
      found == nullptr ? size
                       : static_cast<size_t>(
                             static_cast<const unsigned char*>(found) - bytes);
  size_t length =
      found != nullptr && format.names_hold_separator ? end + 1 : end;
  // The cut comes after the separator is counted, so a long name loses it:
  // `AVERYLONGDIRECTORYNAME\` gives `AVERYLONGDIRE`. The removal below still goes by the uncut
  // length.
  if (length > format.longest_name) length = format.longest_name;
  ViewName(bytes, length, name);
  *directories = directories->subspan(found == nullptr ? size : end + 1);
  return true;
}

void AppendReportDirectory(const ListFormat& format, const ListName& name,
                           ReportPath* path) {
  const size_t length = NameLength(name);
  // This branch calls no Reserve: the limit lies within the room a path starts with.
  if (format.report_path_limit != kWholeReportPath) {
    // Cut to the limit, as a bounded path of that many characters keeps it.
    const size_t room = path->length < format.report_path_limit
                            ? format.report_path_limit - path->length
                            : 0;
    if (room == 0) return;
    if (length <= room) {
      CopyName(name, path->chars + path->length);
      path->length += static_cast<uint32_t>(length);
      return;
    }
    // Only the first format cuts, and its names are of 13 bytes at most.
    unsigned char bytes[ListName::kMarkedLength];
    CopyName(name, bytes);
    std::memcpy(path->chars + path->length, bytes, room);
    path->length += static_cast<uint32_t>(room);
    return;
  }
  const size_t separator = format.names_hold_separator ? 0 : 1;
  const size_t size = path->length + length + separator;
  // `length` has 32 bits; testing before any write leaves the path unchanged.
  if (size > UINT32_MAX) return;
  path->Reserve(size);
  // Reserve may move `chars`, so the target is computed after it.
  CopyName(name, path->chars + path->length);
  path->length += static_cast<uint32_t>(length);
  if (separator != 0) path->chars[path->length++] = format.separator;
}

}  // namespace tarvinex
