#ifndef TARVINEX_LISTING_LIST_FORMAT_H_
#define TARVINEX_LISTING_LIST_FORMAT_H_

#include "listing/list_line.h"
#include "listing/long_line.h"
#include "listing/long_name.h"
#include "text/bounded_string.h"

namespace tarvinex {

// The two list formats as the tree, the index and the report walk see
// them: the type of a name, of a time stamp, of a line as a pass is handed
// it, of its path reading and of a report path. The engine is written over
// these; nothing else in it depends on the format.

// The first format: names of 13 characters, stamps to the minute, report
// paths cut to 80 characters.
struct FirstFormat {
  using Name = ShortName;
  using Stamp = PackedStamp;
  using Line = ListLine;
  using Reading = PathReading;
  using ReportPath = PathPrefix;
};

// The most directory names a long line can hold: one for each of its
// bytes, in a line of backslashes.
inline constexpr int kMaxLongComponents = static_cast<int>(kMaxLongLineLength);

// The path reading of a long line: its fields, read once from the line's
// end, the entry name, and the directory names, each without its backslash.
// Every name views the line it was read from.
struct LongPathReading {
  LongLineReading fields;
  LongName name;
  int component_count = 0;
  LongName components[kMaxLongComponents];
};

// The long format: whole names, whole paths, stamps to the second.
struct LongFormat {
  using Name = LongName;
  using Stamp = LongStamp;
  using Line = LongBytes;
  using Reading = LongPathReading;
  using ReportPath = LongPath;
};

// Reads the fields and the entry name of `line` into `reading`; the
// directory names are left to SplitLongPath. Inline: every line of a long
// run comes through here.
inline void ReadLongPath(LongBytes line, LongPathReading* reading) {
  ReadLongLine(line, &reading->fields);
  ViewName(reading->fields.name, &reading->name);
}

// Takes the directory names of the path that ReadLongPath read into
// `reading->components`.
void SplitLongPath(LongPathReading* reading);

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LIST_FORMAT_H_
