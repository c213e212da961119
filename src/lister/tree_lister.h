#ifndef TARVINEX_LISTER_TREE_LISTER_H_
#define TARVINEX_LISTER_TREE_LISTER_H_

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvinex {

// The comparer keeps 13 characters of a file name and of a directory
// component (the directory's name and its backslash), and 255 of a line.
constexpr size_t kComparedNameLength = 13;
constexpr size_t kComparedDirectoryNameLength = 12;
constexpr size_t kComparedLineLength = 255;

// The years a DOS packed date can hold.
constexpr int kFirstStampYear = 1980;
constexpr int kLastStampYear = 2107;

// A long list keeps names and directory names to 255 bytes as written
// (escapes included), lines to 65,535 bytes, and years of up to 8 digits.
constexpr size_t kLongNameLength = 255;
constexpr size_t kLongLineLength = 65535;
constexpr int kLongYearLimit = 99999999;

// Warnings name this many files or directories, then give a count.
constexpr size_t kNamedPaths = 10;

// The two list formats: the long one (whole names, seconds, declared by its
// first line) and the first one, of DOS.
enum class ListFormat {
  kLong,
  kDos,
};

// The local time of a file's last change as a list line shows it.
struct ListTime {
  int year = 0;
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60
};

// Files or directories counted, with the paths of the first kNamedPaths.
struct NamedPaths {
  uint64_t count = 0;
  std::vector<std::string> first;
};

// What the comparer will read differently from the disk, counted over one
// listing and reported once at its end. Each count belongs to one format
// and stays 0 in the other.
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
  // The long format.
  uint64_t long_names_cut = 0;         // over 255 bytes as written
  uint64_t long_lines_cut = 0;         // over 65,535 bytes before CR LF
  uint64_t long_times_unreadable = 0;  // year of more than 8 digits
  // Both.
  uint64_t looping_directories = 0;  // skipped: they lead back up the walk
};

// How to list: the format, the drive that starts every line, and the time
// of the listing, which the first line of a long list shows.
struct ListOptions {
  ListFormat format = ListFormat::kLong;
  std::string_view drive = "C:";
  time_t listed_at = 0;
};

// How a walk ended.
enum class ListOutcome {
  kComplete,    // every part of the tree was listed
  kIncomplete,  // some directories or entries could not be read
  kFailed,      // the tree could not be opened, or the output failed
};

// Converts `seconds` to local time; false when the system cannot (the
// fields are then all zero).
bool LocalListTime(time_t seconds, ListTime* time);

// Appends one list line to `out`: `directory` (the drive and the path, each
// part ended by a backslash), `name` padded with blanks to 13 characters and
// followed by at least one blank, the size, a blank, HH:MM, two blanks,
// DD-MM-YYYY and CR LF. Returns the length of the line without its CR LF.
size_t AppendListLine(std::string_view directory, std::string_view name,
                      int64_t size, const ListTime& time, std::string* out);

// Appends `name` as a long list writes it: `%`, backslash, every byte below
// 32, 127, and a blank that ends the name as `%` and two upper-case hex
// digits, every other byte as it is.
void AppendEncodedName(std::string_view name, std::string* out);

// Appends one long list line to `out`: `directory` (the drive and the path,
// each part encoded and ended by a backslash), `name` encoded, blanks up to
// 13 bytes and at least one, the size, a blank, HH:MM:SS, two blanks,
// DD-MM-YYYY and CR LF. Returns the length of the line without its CR LF.
size_t AppendLongListLine(std::string_view directory, std::string_view name,
                          int64_t size, const ListTime& time, std::string* out);

// Appends the first line of a long list: ";tarvinex v2", the listed `root`
// (encoded as a name is) and the local time `listed_at`, and CR LF.
void AppendLongListHeader(std::string_view root, time_t listed_at,
                          std::string* out);

// True when `name` holds a CR, LF or Ctrl-Z: a first-format line cannot
// carry it so that the comparer reads it back as that one name.
bool HoldsLineEnd(std::string_view name);

// Adds to `counts` what the comparer will cut or misread in the name of a
// file (`is_directory` false) or of a directory, in the first format.
void CountName(std::string_view name, bool is_directory, ListerCounts* counts);

// True when `drive` can start every line. In the first format: 1 to 12
// bytes, none of them a backslash or of code 32 or below, and not starting
// with ';'. In the long format: 1 to 255 bytes, none of them a backslash, a
// '%', 127 or of code 32 or below, and not starting with ';'.
bool IsUsableDrive(std::string_view drive, ListFormat format);

// Lists the tree at `root` to `out_fd`: a long list's first line, then one
// line per regular file, a directory's own files in the order it gives
// them, then each of its subdirectories in that order. Symbolic links are
// not followed and other file systems are not entered. In the first format
// a file or directory whose name holds a CR, LF or Ctrl-Z is left out (and
// the list is incomplete). Messages about parts that cannot be read go to
// `message_fd`; `counts` is reset first.
ListOutcome ListTree(const char* root, const ListOptions& options, int out_fd,
                     int message_fd, ListerCounts* counts);

// Writes one warning per nonzero count to `message_fd`, each followed by
// the paths it names.
void WriteWarnings(const ListerCounts& counts, int message_fd);

// The whole lister: `tarvinex-list [--dos] DIR [DRIVE]`, `--help`,
// `--version`. Returns the exit code: 0 for a complete list, the help or
// the version, 2 for bad arguments, a tree not fully read or a list that
// leaves files out.
int RunLister(int argc, char** argv);

}  // namespace tarvinex

#endif  // TARVINEX_LISTER_TREE_LISTER_H_
