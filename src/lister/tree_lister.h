#ifndef TARVINEX_LISTER_TREE_LISTER_H_
#define TARVINEX_LISTER_TREE_LISTER_H_

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvinex {

// The comparer keeps 13 characters of a file name and of a directory
// component (the directory's name and its backslash), and 255 of a line.
constexpr size_t kComparedNameLength = 13;
constexpr size_t kComparedDirectoryNameLength = 12;
constexpr size_t kComparedLineLength = 255;

// The years a DOS packed date can hold.
constexpr int kFirstStampYear = 1980;
constexpr int kLastStampYear = 2107;

// The local time of a file's last change as a list line shows it.
struct ListTime {
  int year = 0;
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
};

// What the comparer will read differently from the disk, counted over one
// listing and reported once at its end.
struct ListerCounts {
  uint64_t files = 0;                 // lines written
  uint64_t long_file_names = 0;       // longer than 13 bytes
  uint64_t long_directory_names = 0;  // longer than 12 bytes
  uint64_t names_with_blank = 0;      // file or directory names
  uint64_t names_with_odd_byte = 0;   // a backslash, CR or Ctrl-Z in a name
  uint64_t long_lines = 0;            // longer than 255 bytes before CR LF
  uint64_t times_out_of_range = 0;    // local year outside 1980 to 2107
  uint64_t looping_directories = 0;   // skipped: they lead back up the walk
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

// Adds to `counts` what the comparer will cut or misread in the name of a
// file (`is_directory` false) or of a directory.
void CountName(std::string_view name, bool is_directory, ListerCounts* counts);

// True when `drive` can start every line: 1 to 12 bytes, none of them a
// backslash or of code 32 or below, and not starting with ';'.
bool IsUsableDrive(std::string_view drive);

// Lists the tree at `root` to `out_fd`: one line per regular file, a
// directory's own files in the order it gives them, then each of its
// subdirectories in that order. Symbolic links are not followed and other
// file systems are not entered. Messages about parts that cannot be read go
// to `message_fd`; `counts` is reset first.
ListOutcome ListTree(const char* root, std::string_view drive, int out_fd,
                     int message_fd, ListerCounts* counts);

// Writes one warning line per nonzero count to `message_fd`.
void WriteWarnings(const ListerCounts& counts, int message_fd);

// The whole lister: `tarvinex-list DIR [DRIVE]`. Returns the exit code: 0
// for a complete list, 2 for bad arguments or a tree not fully read.
int RunLister(int argc, char** argv);

}  // namespace tarvinex

#endif  // TARVINEX_LISTER_TREE_LISTER_H_
