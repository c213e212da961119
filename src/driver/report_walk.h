#ifndef TARVINEX_DRIVER_REPORT_WALK_H_
#define TARVINEX_DRIVER_REPORT_WALK_H_

#include "fileindex/file_index.h"
#include "filetree/file_tree.h"
#include "platform/report_writer.h"

namespace tarvinex {

// The run's missing, same and changed reports.
using EntryReportWriters = ReportWriter* const[3];

// Writes the missing, same and changed reports of the tree under `root` as
// WriteTreeReport does, byte for byte (and in the fault-injection build write
// by write). With `threads` above one, the main thread walks the tree and
// cuts it into batches of directories (a large index as its subtrees); every
// thread writes batches' entries to memory, and the `threads` - 1 helpers
// write the batches to the reports in order, each report by one thread at a
// time, so that the three reports' writes overlap. Reports that share an
// output or go to a device, or threads or memory that cannot be had, leave
// it all to the main thread.
// The report paths are made, and the report lines ended, as `format` has
// them.
void WriteReports(const DirNode* root, const ListFormat& format,
                  EntryReportWriters& reports, int threads);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_REPORT_WALK_H_
