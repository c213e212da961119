#ifndef TARVINEX_LISTER_REPORT_DECODER_H_
#define TARVINEX_LISTER_REPORT_DECODER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvinex {

// `tarvinex-list --decode`: turns the lines of a report (or of a list) back
// into the raw paths they stand for, one per line, for Linux tools. Every
// kind of line that a report of any format holds is taken:
// - a v3 line begins with `./`: its escapes are decoded, its slashes stay;
// - any other line is of v2 or of the first format: the drive (the bytes
//   up to the first backslash) becomes `.`, each backslash a slash, and
//   escapes are decoded (a first-format name holds none but by chance: a
//   `%` and two upper-case hexadecimal digits);
// - a line that ends in a size, a time and a date of their exact shapes (a
//   new report's line, a list's line) is cut before the blanks ahead of the
//   size, as a reader takes its fields from the end; any other line is a
//   path alone, and blanks that end it (the padding of a first-format
//   name, which v2 and v3 would have escaped) are dropped.
// A line that is empty (after that) or begins with `;` (a list's header or
// comment) gives no path.

// What one line gave.
enum class DecodedLine {
  kPath,      // `*path` is the raw path
  kNone,      // an empty line or a comment: no path
  kHoldsNul,  // the path would hold a NUL byte, which no file name holds
};

// Decodes one line (without its line end) into `*path`, replacing it.
DecodedLine DecodeReportLine(std::string_view line, std::string* path);

// How a decoding run ended.
struct DecodeOutcome {
  uint64_t lines = 0;    // lines read
  uint64_t paths = 0;    // paths written
  uint64_t refused = 0;  // lines named in a message and left out
  bool failed = false;   // the input could not be read or the output written
};

// Reads report lines from `in_fd` to its end, each ended by LF, CR LF or a
// lone CR (a last line may have none), and writes each path to `out_fd`
// ended by LF, or by NUL when `nul_ends` is set. A path that holds an LF
// without `nul_ends`, or a NUL, is never written: a message naming its line
// goes to `message_fd` and decoding goes on. A failure to read or to write
// ends it with a message.
DecodeOutcome DecodeReport(int in_fd, int out_fd, int message_fd,
                           bool nul_ends);

}  // namespace tarvinex

#endif  // TARVINEX_LISTER_REPORT_DECODER_H_
