#ifndef TARVINEX_DRIVER_RUN_DRIVER_H_
#define TARVINEX_DRIVER_RUN_DRIVER_H_

#include <cstddef>

#include "platform/system_file.h"
#include "text/bounded_string.h"

namespace tarvinex {

// The four report names in the order new, missing, same, changed.
struct ReportNames {
  LongText names[4];
  // The name taken from the kept 255 bytes of the argument is not the name
  // written: cut short, or not reached at all.
  bool cut[4] = {false, false, false, false};
};

// Does the whole run for the command line and returns its exit code (most
// ends leave the process from inside).
int RunMain(int argc, char** argv);

// True when `name` is not empty and names a file that can be opened for
// reading as text (not a directory). Failures are absorbed. `probe` tells
// what was found, and keeps the descriptor of a list that is not a regular
// file for the pass.
bool FileExists(const LongText& name, ProbedFile* probe);

// Takes the report names from the third argument: "NUL" for every name not
// reached, an empty name where two commas meet, the rest after the third
// comma for the last one.
ReportNames ParseReportNames(const LongText& argument);

// The same, for an argument of which `argument` kept the first 255 bytes of
// the `written_length` bytes at `written`: a name that differs from the
// name in the whole argument is marked cut.
ReportNames ParseReportNames(const LongText& argument,
                             const unsigned char* written,
                             size_t written_length);

}  // namespace tarvinex

#endif  // TARVINEX_DRIVER_RUN_DRIVER_H_
