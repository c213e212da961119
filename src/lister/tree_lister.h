#ifndef TARVINEX_LISTER_TREE_LISTER_H_
#define TARVINEX_LISTER_TREE_LISTER_H_

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listing/long_fields.h"

namespace tarvinex {

// The comparer keeps 13 characters of a file name and of a directory
// component (the directory's name and its backslash), and 255 of a line.
constexpr size_t kComparedNameLength = 13;
constexpr size_t kComparedDirectoryNameLength = 12;
constexpr size_t kComparedLineLength = 255;

// The years a DOS packed date can hold.
constexpr int kFirstStampYear = 1980;
constexpr int kLastStampYear = 2107;

// A v2 or v3 list is read back with names and lines whole and years of up
// to 8 digits; a v2 drive is one name of at most 255 bytes.
constexpr size_t kLongNameLength = 255;
constexpr int kLongYearLimit = 99999999;

// Warnings name this many files or directories, then give a count.
constexpr size_t kNamedPaths = 10;

// The list formats: v3 (paths from `./` with slashes, times in UTC, LF,
// symbolic links listed), v2 (a drive and backslashes, local time, CR LF)
// and the first one, of DOS.
enum class ListFormat {
  kV3,
  kV2,
  kDos,
};

// Files or directories counted, with the paths of the first kNamedPaths.
struct NamedPaths {
  uint64_t count = 0;
  std::vector<std::string> first;
};

// What the comparer will read differently from the disk, counted over one
// listing and reported once at its end. Each count belongs to the formats
// named above it and stays 0 in the others.
struct ListerCounts {
  uint64_t files = 0;  // lines written
  // The first format.
  uint64_t long_file_names = 0;       // longer than 13 bytes
  uint64_t long_directory_names = 0;  // longer than 12 bytes
  uint64_t names_with_blank = 0;      // file or directory names
  uint64_t names_with_odd_byte = 0;   // a backslash in a name
  uint64_t long_lines = 0;            // longer than 255 bytes before CR LF
  uint64_t times_out_of_range = 0;    // local year outside 1980 to 2107
  NamedPaths left_out;                // names holding a CR, LF or Ctrl-Z
  NamedPaths merged_files;            // names equal in 13 bytes in a directory
  NamedPaths merged_directories;      // likewise, with their backslash
  // v2 and v3.
  uint64_t long_times_unreadable = 0;  // year of more than 8 digits
  // Every format.
  uint64_t looping_directories = 0;  // skipped: they lead back up the walk
};

// How to list: the format, the drive that starts every line of v2 and the
// first format, and the time of the listing, which the first line of a v2
// or v3 list shows.
struct ListOptions {
  ListFormat format = ListFormat::kV3;
  std::string_view drive = "C:";
  time_t listed_at = 0;
};

// How a walk ended.
enum class ListOutcome {
  kComplete,    // every part of the tree was listed
  kIncomplete,  // some directories or entries could not be read
  kFailed,      // the tree could not be opened, or the output failed
};

// Converts `seconds` to local time (v2, the first format) or to UTC (v3);
// false when the system cannot (the fields are then all zero).
bool LocalListTime(time_t seconds, ListTime* time);
bool UtcListTime(time_t seconds, ListTime* time);

// Appends one list line to `out`: `directory` (the drive and the path, each
// part ended by a backslash), `name` padded with blanks to 13 characters and
// followed by at least one blank, the size, a blank, HH:MM, two blanks,
// DD-MM-YYYY and CR LF. Returns the length of the line without its CR LF.
size_t AppendListLine(std::string_view directory, std::string_view name,
                      int64_t size, const ListTime& time, std::string* out);

// Appends one v2 line to `out`: `directory` (the drive and the path, each
// part escaped and ended by a backslash), `name` escaped, blanks up to 13
// bytes and at least one, the field tail and CR LF. Returns the length of
// the line without its CR LF.
size_t AppendV2ListLine(std::string_view directory, std::string_view name,
                        int64_t size, const ListTime& time, std::string* out);

// Appends the first line of a v2 list: ";tarvinex v2 listing of ", the
// listed `root` (escaped as a name is), " at " and the local time
// `listed_at` with its offset, and CR LF.
void AppendV2ListHeader(std::string_view root, time_t listed_at,
                        std::string* out);

// Appends one v3 line to `out`: `directory` (`./` and the path, each part
// escaped and ended by a slash), `name` escaped, one blank, the field tail
// (its time in UTC) and LF.
void AppendV3ListLine(std::string_view directory, std::string_view name,
                      int64_t size, const ListTime& time, std::string* out);

// Appends the first line of a v3 list: ";tarvinex v3 listing of ", the
// listed `root` (each name of its path escaped as a name of a line is, its
// slashes kept), " at ", `listed_at` in UTC as
// YYYY-MM-DD HH:MM:SS, " UTC" and LF.
void AppendV3ListHeader(std::string_view root, time_t listed_at,
                        std::string* out);

// True when `name` holds a CR, LF or Ctrl-Z: a first-format line cannot
// carry it so that the comparer reads it back as that one name.
bool HoldsLineEnd(std::string_view name);

// Adds to `counts` what the comparer will cut or misread in the name of a
// file (`is_directory` false) or of a directory, in the first format.
void CountName(std::string_view name, bool is_directory, ListerCounts* counts);

// True when `drive` can start every line. In the first format: 1 to 12
// bytes, none of them a backslash or of code 32 or below, and not starting
// with ';'. In v2: 1 to 255 bytes, none of them a backslash, a '%', 127 or
// of code 32 or below, and not starting with ';'. A v3 line has no drive:
// never.
bool IsUsableDrive(std::string_view drive, ListFormat format);

// Lists the tree at `root` to `out_fd`: the first line of a v2 or v3 list,
// then one line per regular file (and in v3 per symbolic link, listed as
// itself: its size the length of its target, its time its own), a
// directory's own files in the order it gives them, then each of its
// subdirectories in that order. Symbolic links are not followed and other
// file systems are not entered. In the first format
// a file or directory whose name holds a CR, LF or Ctrl-Z is left out (and
// the list is incomplete). Messages about parts that cannot be read go to
// `message_fd`; `counts` is reset first.
ListOutcome ListTree(const char* root, const ListOptions& options, int out_fd,
                     int message_fd, ListerCounts* counts);

// Writes one warning per nonzero count to `message_fd`, each followed by
// the paths it names.
void WriteWarnings(const ListerCounts& counts, int message_fd);

// The whole lister: `tarvinex-list [--format v3|v2|dos] DIR [DRIVE]`
// (`--dos` for `--format dos`), `tarvinex-list --decode [-0]`, `--help`,
// `--version`. Returns the exit code: 0 for a complete list, a report
// decoded whole, the help or the version; 2 for bad arguments, a tree not
// fully read, a list that leaves files out, a report line that cannot be
// written as one path, or output that cannot be written.
int RunLister(int argc, char** argv);

}  // namespace tarvinex

#endif  // TARVINEX_LISTER_TREE_LISTER_H_
