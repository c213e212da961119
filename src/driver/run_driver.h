#ifndef TARVINEX_DRIVER_RUN_DRIVER_H_
#define TARVINEX_DRIVER_RUN_DRIVER_H_

#include "text/bounded_string.h"

namespace tarvinex {

// The four report names in the order new, missing, same, changed.
struct ReportNames {
  LongText names[4];
};

// Does the whole run for the command line and returns its exit code (most
// ends leave the process from inside).
int RunMain(int argc, char** argv);

// True when `name` is not empty and names a file that can be opened for
// reading as text (not a directory). Failures are absorbed.
bool FileExists(const LongText& name);

// Takes the report names from the third argument: "NUL" for every name not
// reached, an empty name where two commas meet, the rest after the third
// comma for the last one.
ReportNames ParseReportNames(const LongText& argument);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_RUN_DRIVER_H_
