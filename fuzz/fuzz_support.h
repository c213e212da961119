#ifndef TARVINEX_FUZZ_FUZZ_SUPPORT_H_
#define TARVINEX_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <string>

#include "text/bounded_string.h"

// What the fuzz targets share: scratch files and a way to stop on a broken
// property. Each input builds its structures in an arena of its own, freed
// at its end, so that leak detection sees every block.

namespace tarvinex_fuzz {

// The path of a scratch file `name` in this process's own temporary
// directory, short enough for the 79 bytes the platform layer hands on.
std::string ScratchPath(const char* name);

// The same path as the program's text.
tarvinex::LongText ScratchName(const char* name);

// Replaces the scratch file at `path` with `bytes`.
void WriteScratch(const std::string& path, const std::string& bytes);

// Returns the whole content of the scratch file at `path`.
std::string ReadScratch(const std::string& path);

// Reports `what` with the input's position in the search and aborts, so
// that libFuzzer keeps the input as a finding.
[[noreturn]] void PropertyFailed(const char* what);

}  // namespace tarvinex_fuzz

// Aborts the run with the failing condition's text when it is false.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::tarvinex_fuzz::PropertyFailed(#condition))

#endif  // TARVINEX_FUZZ_FUZZ_SUPPORT_H_
