#ifndef TARVINEX_DRIVER_REPORT_WALK_H_
#define TARVINEX_DRIVER_REPORT_WALK_H_

#include "fileindex/file_index.h"
#include "filetree/file_tree.h"
#include "platform/report_writer.h"

namespace tarvinex {

// The run's missing, same and changed reports.
using EntryReportWriters = ReportWriter* const[3];

// Writes the missing, same and changed reports of the tree under `root` as
// WriteTreeReport does, byte for byte and write by write. With `threads`
// above one, `threads` - 1 helper threads write the entries of batches of
// directories to memory while the main thread walks the tree and hands the
// batches to the reports in order. Reports that share an output or go to a
// device, or threads or memory that cannot be had, leave it all to the main
// thread.
// The report paths are made, and the report lines ended, as `format` has
// them.
void WriteReports(const DirNode* root, const ListFormat& format,
                  EntryReportWriters& reports, int threads);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_REPORT_WALK_H_
