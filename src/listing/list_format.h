#ifndef TARVINEX_LISTING_LIST_FORMAT_H_
#define TARVINEX_LISTING_LIST_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "listing/line_reading.h"
#include "listing/list_line.h"
#include "listing/long_line.h"
#include "listing/long_list_file.h"
#include "platform/list_reader.h"
#include "text/bounded_string.h"
#include "text/name_order.h"

namespace tarvinex {

// A list format, as the run sees it: a value chosen once, from the first
// list's first line, and handed to the passes and the report walk. The
// tree, the index and their nodes know nothing of it: a pass reads each
// line with it into a LineReading, and the walk makes report paths with it.
// A format is this value and its line reader, nothing more.

// What a pass's reading keeps between lines, in any format.
struct LineState {
  // Where the splitting of a list into lines stands between two reads; the
  // first format, whose reads take each line end whole, keeps nothing here.
  LongLineSplitter splitter;
  ListLine line;  // the buffer that a first-format line is read into
  // How many bytes from the start of the line read last may be loaded (at
  // least the line's own): what the format's reading may look past it.
  size_t readable = 0;
};

struct ListFormat {
  // Reads the next line of `file` into `*line`, which views `state` or the
  // file's buffer until the next read; false at the end of the text.
  bool (*read_line)(ListInput* file, LineState* state, LongBytes* line);
  // True when the end of the text is found by a test after each line
  // (AtEndOfFile) rather than by the read that finds no line.
  bool tests_end_after_line;
  // Reads `line`, of which the first `readable` bytes (at least all of the
  // line) may be loaded, into `reading`.
  void (*read_fields)(LongBytes line, size_t readable, LineReading* reading);
  // The byte that ends a directory name in a path.
  unsigned char separator;
  // True when a directory name keeps its separator (cut with it), so that a
  // report path is the names run together; false when the separator is
  // written after each name.
  bool names_hold_separator;
  // A longer name in a path is cut to this; kWholeName keeps it whole.
  size_t longest_name;
  // kInPlace when no name the format reads, file or directory, is longer
  // than ListName::kInlineLength, so that the index and the sibling search
  // compare them without asking how each is held; one byte, read per line.
  NameHolding name_holding;
  // True when a lone LF ends a line (a CR LF and a lone CR always do).
  bool lone_line_feed_ends;
  // The longest line a read gives, the rest of a longer line passed over;
  // kWholeLine reads every line whole.
  size_t longest_line;
  // A report path is cut to this many bytes; kWholeReportPath keeps it
  // whole.
  size_t report_path_limit;
  // The bytes that end each report line.
  const char* report_line_end;
  size_t report_line_end_length;
};

inline constexpr size_t kWholeReportPath = SIZE_MAX;
inline constexpr size_t kWholeName = SIZE_MAX;
inline constexpr size_t kWholeLine = SIZE_MAX;

// The first format: names of 13 characters that keep their backslash,
// stamps to the minute, lines of 255, report paths cut to 80.
extern const ListFormat kFirstFormat;
// The long format (v2): whole names and paths, stamps to the second.
extern const ListFormat kLongFormat;
// v3: the long format with `./` paths, slashes and LF report line ends.
extern const ListFormat kV3Format;

// The format of a run whose first list declares `first_list`: that list's
// own, the first format for a list that declares nothing. Both lists of a
// run are read in it.
const ListFormat& FormatOfRun(ListDeclaration first_list);

// The lines a pass passes over: empty ones and comments (a long list's
// header is one).
inline bool IsSkipped(LongBytes line) { return line.empty() || line[0] == ';'; }

// Takes the first directory name from `*directories` (a reading's, in
// `format`) into `*name`: the bytes up to its separator, with it where the
// format's names hold it, cut to the format's longest name; removes it and
// its separator from `*directories`. Returns false, changing nothing, when
// `*directories` is empty. A long name views `*directories`.
bool NextDirectory(const ListFormat& format, LongBytes* directories,
                   ListName* name);

// A report path: the directory names of a tree, each with its separator,
// as the format makes it, in room that grows with it.
struct ReportPath {
  static constexpr size_t kFirstRoom = 4096;

  ReportPath() : room(kFirstRoom), chars(room.data()) {}
  ReportPath(const ReportPath&) = delete;
  ReportPath& operator=(const ReportPath&) = delete;
  // A move hands the room over, and with it the bytes `chars` points at.
  ReportPath(ReportPath&&) = default;
  ReportPath& operator=(ReportPath&&) = default;

  // Makes room for `size` bytes in all, keeping those held; `chars` may
  // move.
  void Reserve(size_t size) {
    if (size <= room.size()) return;
    room.resize(size > 2 * room.size() ? size : 2 * room.size());
    chars = room.data();
  }

  uint32_t length = 0;
  std::vector<unsigned char> room;
  unsigned char* chars;  // the bytes, in `room`
};

// Appends the directory name `name` to `*path` as `format` makes report
// paths: cut to its limit, or whole and followed by the separator where the
// names do not hold it. A path that would outgrow 4 GiB stays as it is.
void AppendReportDirectory(const ListFormat& format, const ListName& name,
                           ReportPath* path);

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LIST_FORMAT_H_
