/*
 * Builds small directory trees in a scratch folder, runs the lister over them and compares the
 * bytes it writes, its outcome and its counters with expected values. Most tree tests follow one
 * path: make files with fixed sizes and times, call Scratch::List, then compare with literal lines
 * arranged in directory order or with the output of ModelList. Other tests call the line, header,
 * drive, name and warning functions directly, and some feed a written line back through the
 * comparer's readers to show that both sides agree. Three formats are covered: kDos, kV2 and kV3.
 * The time zone is process-wide state, so tests that check local times set it through
 * ScopedTimeZone before listing.
 */
#include "lister/tree_lister.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "gtest/gtest.h"
#include "listing/list_line.h"
#include "listing/long_line.h"

namespace tarvinex {
namespace {

// Sets TZ for the length of a test and puts the old value back after it.
class ScopedTimeZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid once the variable is changed. tzset is then called explicitly, since
  // localtime_r is not required to look at TZ again by itself.
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // An unset TZ and an empty TZ mean different things, so had_old_ decides between putting the old
  // text back and removing the variable. The last tzset makes the C library drop the test's zone
  // as well.
  ~ScopedTimeZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells "TZ was unset" from "TZ was set to an empty string", which old_ alone could not do.
  bool had_old_ = false;
  std::string old_;
};

// A scratch folder holding the tree to list and, beside it, the files that
// receive the list and the messages.
class Scratch {
 public:
  // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated buffer
  // instead of the string's own constant text. The tree is a subfolder of the base, which keeps
  // list.out and messages.out outside what is being listed; otherwise the lister would find its
  // own output.
  Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvinex-lister-XXXXXX")
            .string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) base_ = buffer.data();
    tree_ = base_ + "/tree";
    mkdir(tree_.c_str(), 0755);
  }
  // The error_code overload reports a failed removal through `ignored` instead of throwing
  // filesystem_error out of a destructor. A test that takes permissions away from a folder has to
  // give them back before this runs, or the contents cannot be removed.
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  // Copying is ruled out because two objects with the same base_ would both delete the folder, the
  // first one while the other still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& base() const { return base_; }
  const std::string& tree() const { return tree_; }
  // Joins without any checking, so a relative path may contain slashes to reach deeper, as in
  // "DATA/NOTES/a.txt". The parent folders must have been made before.
  std::string In(const std::string& relative) const {
    return tree_ + "/" + relative;
  }

  // A failed ASSERT returns from this helper and not from the test that called it; the test is
  // marked as failed but carries on. Parents are not created, so callers go from the top down.
  void Directory(const std::string& relative) const {
    ASSERT_EQ(mkdir(In(relative).c_str(), 0755), 0) << relative;
  }

  // A file of `size` bytes (sparse beyond its first byte) changed at
  // `mtime` seconds since the epoch.
  void File(const std::string& relative, off_t size, time_t mtime) const {
    std::string path = In(relative);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative;
    // One real byte is written and ftruncate then extends the file to its full size, so the
    // 5368709120-byte file takes up hardly any disk space. Size 0 skips both steps and leaves the
    // file empty.
    if (size > 0) {
      ASSERT_EQ(write(fd, "x", 1), 1);
      ASSERT_EQ(ftruncate(fd, size), 0);
    }
    close(fd);
    // The times are set last because writing and ftruncate change the modification time
    // themselves. The first entry is the access time and the second the modification time; both
    // get whole seconds.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Lists the tree into a file beside it and returns the bytes written; in
  // the first format unless `format` says otherwise.
  std::string List(ListOutcome* outcome, ListerCounts* counts,
                   std::string* messages = nullptr, const char* drive = "C:",
                   ListFormat format = ListFormat::kDos) const {
    // O_TRUNC empties both files on every call, so a second List on the same Scratch replaces the
    // first result instead of adding to it. Tests that run the listing in a child process rely on
    // these two fixed names to find the output afterwards.
    std::string out_path = base_ + "/list.out";
    std::string message_path = base_ + "/messages.out";
    int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int message_fd =
        open(message_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ListOptions options;
    options.format = format;
    options.drive = drive;
    // A fixed listing time makes the header of the long formats predictable: 795431100 is
    // 1995-03-17 09:05:00 UTC, the time the expected headers contain.
    options.listed_at = 795431100;
    *outcome = ListTree(tree_.c_str(), options, out_fd, message_fd, counts);
    close(out_fd);
    close(message_fd);
    if (messages != nullptr) *messages = ReadAll(message_path);
    return ReadAll(out_path);
  }

  // A file that cannot be opened gives "<missing>" and not an empty string, so a test expecting
  // empty output fails when the file was never made. A read error ends the loop just as the end of
  // the file does, and the bytes read so far are returned. It is static so that tests without a
  // Scratch can use it.
  static std::string ReadAll(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return bytes;
  }

 private:
  std::string base_;
  std::string tree_;
};

// The names a directory gives, in its own order, without "." and "..".
std::vector<std::string> DirectoryOrder(const std::string& path) {
  // readdir gives names in whatever order the file system keeps them, which differs between
  // machines, so expected lists are arranged by asking the directory itself. This works as long as
  // the directory is not changed between this call and the listing. A directory that cannot be
  // opened gives no names.
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The lines of `blocks` (keyed by name) in the order the directory at
// `path` gives those names.
std::string InDirectoryOrder(const std::string& path,
                             const std::map<std::string, std::string>& blocks) {
  std::string joined;
  // Names without a block add nothing, so callers can leave out empty folders, links or pipes, and
  // can pass files and subfolders as two separate maps over the same directory. A block whose name
  // the directory does not hold is likewise not used.
  for (const std::string& name : DirectoryOrder(path)) {
    auto found = blocks.find(name);
    if (found != blocks.end()) joined += found->second;
  }
  return joined;
}

// An independent, plainly recursive lister over paths: the model the walk
// must agree with. Times are formatted from localtime_r here.
void ModelList(const std::string& path, const std::string& prefix,
               std::string* out) {
  // Subdirectories are collected here and visited after the loop, because a directory's own file
  // lines come before the lines of anything below it. DirectoryOrder has closed its handle by the
  // time this function recurses, so the model does not run short of descriptors in deep trees.
  std::vector<std::string> subdirectories;
  for (const std::string& name : DirectoryOrder(path)) {
    std::string child = path + "/" + name;
    struct stat status;
    // lstat looks at the link itself, so a link to a directory is not taken for a directory and a
    // link to a file is not taken for a regular file. Both then fail the S_ISREG check below and
    // get no line.
    if (lstat(child.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      subdirectories.push_back(name);
      continue;
    }
    if (!S_ISREG(status.st_mode)) continue;
    struct tm local;
    localtime_r(&status.st_mtime, &local);
    std::string padded = name;
    // The name column is 13 wide, and a longer name still gets one blank after it. "REPORT.TXT"
    // has 10 characters and gets 3 blanks, while "THIRTEEN_CHRS" has 13 and is extended to 14.
    padded.resize(name.size() < 13 ? 13 : name.size() + 1, ' ');
    char fields[80];
    // tm_mon counts from 0 and tm_year from 1900, so March 1995 is stored as 2 and 95 and printed
    // as 03 and 1995. Seconds are left out, as the first format has no place for them.
    std::snprintf(fields, sizeof(fields), "%lld %02d:%02d  %02d-%02d-%04d\r\n",
                  static_cast<long long>(status.st_size), local.tm_hour,
                  local.tm_min, local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    *out += prefix + padded + fields;
  }
  for (const std::string& name : subdirectories) {
    // The path grows with a slash for the system calls and the prefix with a backslash for the
    // list: below "C:\" the folder "d" gives the prefix "C:\d\".
    ModelList(path + "/" + name, prefix + name + "\\", out);
  }
}

// Takes the year and month as people write them, without the offsets of struct tm. Nothing is
// checked, which the tables depend on: they pass year -1, year 12345 and second 60.
ListTime MakeTime(int year, int month, int day, int hour, int minute,
                  int second = 0) {
  ListTime time;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return time;
}

// One first-format line with its parts: `directory` is the complete prefix with its closing
// backslash, and `expected` includes the closing CR LF.
struct LineCase {
  const char* directory;
  const char* name;
  int64_t size;
  ListTime time;
  const char* expected;
};

// The names straddle the 13-wide column: 12 characters leave one blank of padding, 13 fill it and
// need a blank added, and 27 run far past it. The sizes include one beyond 32 bits and the largest
// int64_t value, and the years include 1980 and 2107, the two ends of the comparer's stamp range.
// Both tests that use this table depend on those edges.
const LineCase kLineCases[] = {
    {"C:\\DATA\\", "REPORT.TXT", 2048, MakeTime(1995, 3, 17, 9, 5),
     "C:\\DATA\\REPORT.TXT   2048 09:05  17-03-1995\r\n"},
    {"C:\\", "x", 0, MakeTime(2000, 1, 1, 0, 0),
     "C:\\x            0 00:00  01-01-2000\r\n"},
    {"C:\\", "TWELVE_CHARS", 1, MakeTime(1980, 1, 1, 0, 0),
     "C:\\TWELVE_CHARS 1 00:00  01-01-1980\r\n"},
    {"C:\\", "THIRTEEN_CHRS", 12, MakeTime(2107, 12, 31, 23, 59),
     "C:\\THIRTEEN_CHRS 12 23:59  31-12-2107\r\n"},
    {"D:\\A\\B\\", "a-much-longer-file-name.txt", 77,
     MakeTime(2024, 6, 30, 22, 30),
     "D:\\A\\B\\a-much-longer-file-name.txt 77 22:30  30-06-2024\r\n"},
    {"C:\\", "huge.img", 5368709120, MakeTime(2011, 10, 9, 8, 7),
     "C:\\huge.img     5368709120 08:07  09-10-2011\r\n"},
    {"C:\\", "max.img", 9223372036854775807, MakeTime(2011, 10, 9, 8, 7),
     "C:\\max.img      9223372036854775807 08:07  09-10-2011\r\n"},
    {"BACKUP\\", "y", 3, MakeTime(1999, 12, 31, 12, 0),
     "BACKUP\\y            3 12:00  31-12-1999\r\n"},
};

// Starting with "kept" in the output shows that the function appends and does not overwrite. The
// returned length leaves out the CR LF, hence the 2 taken off: the line for "x" has 3 + 13 + 1 + 1
// + 5 + 2 + 10 = 35 characters.
TEST(TreeListerTest, FormatsListLines) {
  for (const LineCase& c : kLineCases) {
    std::string out = "kept";
    size_t length = AppendListLine(c.directory, c.name, c.size, c.time, &out);
    EXPECT_EQ(out, std::string("kept") + c.expected) << c.name;
    EXPECT_EQ(length, std::string(c.expected).size() - 2) << c.name;
  }
}

// The comparer's own readings of each line must give back the name padded
// to 13 (or cut to it), the size and the stamp of the fields.
TEST(TreeListerTest, ComparerReadsBackWhatTheLineHolds) {
  for (const LineCase& c : kLineCases) {
    std::string out;
    AppendListLine(c.directory, c.name, c.size, c.time, &out);
    // Takes off the CR LF, since the comparer's readers are given a line without its ending.
    out.resize(out.size() - 2);
    ListLine line;
    line.Assign(reinterpret_cast<const unsigned char*>(out.data()), out.size());

    PathReading reading;
    SplitListLine(line, 255, &reading);
    std::string expected_name = c.name;
    // resize both pads and cuts: "x" becomes "x" with 12 blanks, and "a-much-longer-file-name.txt"
    // becomes "a-much-longer". That is the form in which the comparer holds a name.
    expected_name.resize(13, ' ');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reading.name.chars),
                          reading.name.length),
              expected_name)
        << c.name;
    // Joining the components must give back the whole prefix, which holds because each one keeps
    // its own backslash: "D:\", "A\" and "B\" make "D:\A\B\".
    std::string components;
    for (int i = 0; i < reading.component_count; ++i) {
      components.append(
          reinterpret_cast<const char*>(reading.components[i].chars),
          reading.components[i].length);
    }
    EXPECT_EQ(components, c.directory) << c.name;

    // Starts at a size no case has, so a reader that failed to store one could not pass by chance.
    int64_t size = -1;
    PackedStamp stamp = 0;
    ParseLineFields(line, &size, &stamp);
    StampFields fields;
    // The fields are narrowed to 16 bits, which is enough for the years 1980 to 2107 in the table.
    // The long-format test keeps the year wide instead.
    fields.year = static_cast<uint16_t>(c.time.year);
    fields.month = static_cast<uint16_t>(c.time.month);
    fields.day = static_cast<uint16_t>(c.time.day);
    fields.hour = static_cast<uint16_t>(c.time.hour);
    fields.minute = static_cast<uint16_t>(c.time.minute);
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(stamp, PackStamp(fields)) << c.name;
  }
}

TEST(TreeListerTest, LocalTimeFollowsTheTimeZone) {
  struct Case {
    const char* zone;
    time_t seconds;
    ListTime expected;
  };
  // POSIX zone strings count westward, so "EET-2" is two hours ahead of UTC and "EST5" five hours
  // behind. Thus 09:05 becomes 11:05 in the second case, and 59 seconds past midnight on 1 January
  // 2000 becomes 19:00 on the last day of 1999 in the third. The last value does not fit in 32
  // bits and needs a 64-bit time_t.
  const Case cases[] = {
      {"UTC0", 795431100, MakeTime(1995, 3, 17, 9, 5)},
      {"EET-2", 795431100, MakeTime(1995, 3, 17, 11, 5)},
      {"EST5", 946684859, MakeTime(1999, 12, 31, 19, 0)},
      {"UTC0", 0, MakeTime(1970, 1, 1, 0, 0)},
      {"UTC0", 4354819140, MakeTime(2107, 12, 31, 23, 59)},
  };
  for (const Case& c : cases) {
    // Built anew on each turn of the loop, so every case sets its own zone and the destructor
    // restores the earlier one before the next case starts.
    ScopedTimeZone zone(c.zone);
    ListTime time;
    ASSERT_TRUE(LocalListTime(c.seconds, &time)) << c.zone;
    EXPECT_EQ(time.year, c.expected.year) << c.zone << " " << c.seconds;
    EXPECT_EQ(time.month, c.expected.month) << c.zone << " " << c.seconds;
    EXPECT_EQ(time.day, c.expected.day) << c.zone << " " << c.seconds;
    EXPECT_EQ(time.hour, c.expected.hour) << c.zone << " " << c.seconds;
    EXPECT_EQ(time.minute, c.expected.minute) << c.zone << " " << c.seconds;
  }
}

TEST(TreeListerTest, CountsNamesTheComparerCutsOrMisreads) {
  struct Case {
    const char* name;
    bool is_directory;
    ListerCounts expected;
  };
  // Fills in the four counters this test checks and leaves the others at their defaults, so a row
  // reads as long files, long directories, blanks, odd bytes.
  auto counts = [](uint64_t long_files, uint64_t long_directories,
                   uint64_t blanks, uint64_t odd) {
    ListerCounts result;
    result.long_file_names = long_files;
    result.long_directory_names = long_directories;
    result.names_with_blank = blanks;
    result.names_with_odd_byte = odd;
    return result;
  };
  // Files may have 13 characters but directories 12, because the backslash after a directory takes
  // one of the 13 places. A name counts once per kind however many blanks it holds, and one name
  // can count under several kinds. When adding rows, note that "\x1a" takes in any hex digits that
  // follow it, so the next character must not be one of 0-9 or a-f.
  const Case cases[] = {
      {"THIRTEEN_CHRS", false, counts(0, 0, 0, 0)},
      {"FOURTEEN_CHARS", false, counts(1, 0, 0, 0)},
      {"TWELVE_CHARS", true, counts(0, 0, 0, 0)},
      {"THIRTEEN_CHRS", true, counts(0, 1, 0, 0)},
      {"two words", false, counts(0, 0, 1, 0)},
      {"two words", true, counts(0, 0, 1, 0)},
      {"back\\slash", false, counts(0, 0, 0, 1)},
      {"carriage\rreturn", true, counts(0, 1, 0, 1)},
      {"ctrl\x1az", false, counts(0, 0, 0, 1)},
      {"line\nfeed", false, counts(0, 0, 0, 0)},
      {"tab\tbed", false, counts(0, 0, 0, 0)},
      {"a long name with blanks", false, counts(1, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    // New counters for each name, so the expected values belong to one name and are not running
    // totals.
    ListerCounts got;
    CountName(c.name, c.is_directory, &got);
    EXPECT_EQ(got.long_file_names, c.expected.long_file_names) << c.name;
    EXPECT_EQ(got.long_directory_names, c.expected.long_directory_names)
        << c.name;
    EXPECT_EQ(got.names_with_blank, c.expected.names_with_blank) << c.name;
    EXPECT_EQ(got.names_with_odd_byte, c.expected.names_with_odd_byte)
        << c.name;
  }
}

TEST(TreeListerTest, AcceptsOnlyDrivesThatStartALineCleanly) {
  struct Case {
    const char* drive;
    bool usable;
  };
  // A drive stands where a directory stands, so with its backslash it must fit in 13 characters:
  // 12 pass and 13 do not. Blanks, tabs and a backslash are refused anywhere, but a semicolon only
  // at the front, which is why "C;" passes.
  const Case cases[] = {
      {"C:", true},
      {"D:", true},
      {"BACKUP", true},
      {"TWELVE_CHARS", true},
      {"THIRTEEN_CHRS", false},
      {"", false},
      {"C :", false},
      {"C:\\", false},
      {";C:", false},
      {"C;", true},
      {"C\t", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsableDrive(c.drive, ListFormat::kDos), c.usable) << c.drive;
  }
}

TEST(TreeListerTest, ListsATreeWithKnownSizesAndTimes) {
  // The tree needs a file of 5368709120 bytes. The helper returns the reason why such a file
  // cannot be made here, or an empty string when it can, and the test is skipped with that reason
  // instead of failing.
  if (std::string why = tarvinex_test::NoRoomForFilesOf(5368709120);
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  ScopedTimeZone zone("UTC0");
  Scratch scratch;
  scratch.File("REPORT.TXT", 2048, 795431100);
  scratch.File("empty.dat", 0, 946684859);
  scratch.Directory("DATA");
  scratch.File("DATA/big.bin", 5368709120, 4354819140);
  scratch.Directory("DATA/NOTES");
  scratch.File("DATA/NOTES/a.txt", 7, 315532800);
  scratch.Directory("OLD");
  scratch.File("OLD/x", 1, 1719786600);
  scratch.Directory("EMPTY");
  // Neither links nor other kinds of file are listed, and a link to a
  // directory is not followed.
  ASSERT_EQ(symlink("REPORT.TXT", scratch.In("link").c_str()), 0);
  ASSERT_EQ(symlink("DATA", scratch.In("dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(scratch.In("pipe").c_str(), 0644), 0);

  // "EMPTY", the links and the pipe have no entry in either map, so InDirectoryOrder passes over
  // them and the comparison fails if the lister writes a line for one of them.
  std::map<std::string, std::string> root_files = {
      {"REPORT.TXT", "C:\\REPORT.TXT   2048 09:05  17-03-1995\r\n"},
      {"empty.dat", "C:\\empty.dat    0 00:00  01-01-2000\r\n"},
  };
  // Each block holds everything below one top folder in the order the walk writes it: under "DATA"
  // the file big.bin comes first, then the contents of NOTES, as files go before subfolders.
  std::map<std::string, std::string> subtrees = {
      {"DATA",
       "C:\\DATA\\big.bin      5368709120 23:59  31-12-2107\r\n"
       "C:\\DATA\\NOTES\\a.txt        7 00:00  01-01-1980\r\n"},
      {"OLD", "C:\\OLD\\x            1 22:30  30-06-2024\r\n"},
  };
  // The files of the root come first and the subfolders' lines after them, each group in directory
  // order, so the two maps are ordered separately and then joined.
  std::string expected = InDirectoryOrder(scratch.tree(), root_files) +
                         InDirectoryOrder(scratch.tree(), subtrees);

  ListOutcome outcome;
  ListerCounts counts;
  std::string messages;
  EXPECT_EQ(scratch.List(&outcome, &counts, &messages), expected);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(counts.files, 5u);
  EXPECT_EQ(counts.times_out_of_range, 0u);
}

TEST(TreeListerTest, ListsUnderTheDriveGiven) {
  ScopedTimeZone zone("UTC0");
  Scratch scratch;
  scratch.Directory("sub");
  scratch.File("sub/f", 3, 795431100);
  ListOutcome outcome;
  ListerCounts counts;
  // The drive needs no colon; its text is put before the first backslash as it stands.
  EXPECT_EQ(scratch.List(&outcome, &counts, nullptr, "BACKUP"),
            "BACKUP\\sub\\f            3 09:05  17-03-1995\r\n");
  EXPECT_EQ(outcome, ListOutcome::kComplete);
}

TEST(TreeListerTest, CountsWhatTheComparerWillCutOrMisread) {
  Scratch scratch;
  scratch.File("FOURTEEN_CHARS", 1, 795431100);
  scratch.File("THIRTEEN_CHRS", 1, 795431100);
  scratch.File("two words", 1, 795431100);
  scratch.File("back\\slash", 1, 795431100);
  // A day inside each end of the stamp's years stays in range in any zone.
  scratch.File("early", 1, 315532800 + 86400);
  scratch.File("late", 1, 4354819140 - 86400);
  // 400 days before 1980 and 400 days after 2107 are out of range in any time zone. The test sets
  // no zone, so times near the ends would give counts that depend on the machine.
  scratch.File("too-early", 1, 315532800 - 86400 * 400);
  scratch.File("too-late", 1, 4354819200 + 86400 * 400);
  scratch.Directory("THIRTEEN_DIRS");
  scratch.Directory("TWELVE_CHARS");
  scratch.Directory("a b");
  // Twenty components of twelve characters make a line far past 255 bytes.
  std::string deep = "TWELVE_CHARS";
  // The first folder was made above and each turn adds another below it, so the file ends up 21
  // folders down. With "C:\" in front, the prefix alone has 3 + 21 * 13 = 276 characters.
  for (int i = 0; i < 20; ++i) {
    deep += "/TWELVE_CHARS";
    scratch.Directory(deep);
  }
  scratch.File(deep + "/f", 1, 795431100);

  ListOutcome outcome;
  ListerCounts counts;
  scratch.List(&outcome, &counts);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  // Four files with unusual names, four with times near or beyond the ends of the range, and the
  // one at the bottom of the deep chain.
  EXPECT_EQ(counts.files, 9u);
  EXPECT_EQ(counts.long_file_names, 1u);
  EXPECT_EQ(counts.long_directory_names, 1u);
  // One file, "two words", and one folder, "a b": both kinds of name share this counter.
  EXPECT_EQ(counts.names_with_blank, 2u);
  EXPECT_EQ(counts.names_with_odd_byte, 1u);
  EXPECT_EQ(counts.times_out_of_range, 2u);
  EXPECT_EQ(counts.long_lines, 1u);
}

TEST(TreeListerTest, WarnsOncePerKindWithItsCount) {
  // The counters are filled in by hand, so this checks the wording and order of the warnings apart
  // from any walk. `files` is 10 but gives no line, and neither do the kinds still at zero.
  ListerCounts counts;
  counts.files = 10;
  counts.long_file_names = 3;
  counts.times_out_of_range = 1;
  std::string path =
      (std::filesystem::temp_directory_path() / "tarvinex-warnings-XXXXXX")
          .string();
  // mkstemp changes the X characters in place, so the pattern is copied into a writable buffer
  // that ends in NUL.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  WriteWarnings(counts, fd);
  close(fd);
  std::string text = Scratch::ReadAll(name.data());
  // Removed before the comparison, so no file stays behind whatever the result is.
  unlink(name.data());
  EXPECT_EQ(text,
            "tarvinex-list: warning: file names longer than 13 characters: 3 "
            "(the comparer keeps their first 13)\n"
            "tarvinex-list: warning: files changed outside the years 1980 to "
            "2107: 1 (the comparer's time stamps wrap around for them)\n");
}

// What the long formats cannot show: named so that the user knows what the
// comparer reads.
TEST(TreeListerTest, WarnsOfTimesTheLongFormatsCannotShow) {
  // This counter is set directly instead of by listing a file, as few file systems could store a
  // time with a year of more than 8 digits.
  ListerCounts counts;
  counts.long_times_unreadable = 3;
  std::string path =
      (std::filesystem::temp_directory_path() / "tarvinex-warnings-XXXXXX")
          .string();
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  WriteWarnings(counts, fd);
  close(fd);
  std::string text = Scratch::ReadAll(name.data());
  unlink(name.data());
  EXPECT_EQ(text,
            "tarvinex-list: warning: files changed at a time the list cannot "
            "show: 3 (years of more than 8 digits: the comparer reads no time "
            "for them)\n");
}

// Builds a chain of `depth` directories named d under `scratch`'s tree, each
// holding a file, with a second subdirectory e beside d at every level in
// `forks`; returns nothing, the model walk says what the list must be.
void BuildForkedChain(const Scratch& scratch, int depth,
                      const std::vector<int>& forks) {
  // The path grows by one "d" per level, and a folder is made before anything inside it. The file
  // at each level has its level as its size and a time one minute later than the one above, so a
  // line listed at the wrong depth or twice shows up in the comparison. File f0 is empty.
  std::string path;
  for (int level = 0; level < depth; ++level) {
    path += path.empty() ? "d" : "/d";
    scratch.Directory(path);
    scratch.File(path + "/f" + std::to_string(level), level,
                 795431100 + 60 * level);
    for (int fork : forks) {
      // A level named in `forks` gets a sibling "e" with a file and a further folder "h" holding
      // another, so each fork adds two files. The nested "h" makes the walk go down again after it
      // returns to the fork.
      if (fork != level) continue;
      scratch.Directory(path + "/e");
      scratch.File(path + "/e/g", 1, 795431100);
      scratch.Directory(path + "/e/h");
      scratch.File(path + "/e/h/i", 2, 795431100);
    }
  }
}

// Deeper than the walk keeps directories open, so that forks near the top
// must be opened again after the deep part is done.
TEST(TreeListerTest, DeepTreeMatchesThePlainRecursiveModel) {
  // No zone is set: the model and the lister both use the local time of the same process, so they
  // agree in any zone.
  Scratch scratch;
  BuildForkedChain(scratch, 150, {0, 3, 70, 85, 149});
  std::string expected;
  ModelList(scratch.tree(), "C:\\", &expected);
  ListOutcome outcome;
  ListerCounts counts;
  std::string messages;
  EXPECT_EQ(scratch.List(&outcome, &counts, &messages), expected);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(messages, "");
  // One file for each of the 150 levels and two for each of the five forks, which makes 160.
  EXPECT_EQ(counts.files, 150u + 5 * 2);
}

TEST(TreeListerTest, FewFileDescriptorsStillListTheWholeTree) {
  Scratch scratch;
  BuildForkedChain(scratch, 60, {1, 30, 59});
  std::string expected;
  // The expected list is made before the limit is lowered, so that a shortage of descriptors can
  // affect the lister but not the model.
  ModelList(scratch.tree(), "C:\\", &expected);

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The scratch files and the test runner's own take a few; the walk gets
  // room for a handful of directories only.
  struct rlimit lowered = saved;
  // Lowers the soft limit and keeps the hard one, which lets an ordinary process raise it again
  // afterwards. With 24 descriptors and a chain of 60 folders, the walk cannot keep one open for
  // each level.
  lowered.rlim_cur = 24;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ListOutcome outcome;
  ListerCounts counts;
  std::string messages;
  std::string listed = scratch.List(&outcome, &counts, &messages);
  // Restored before the first check, so that the test runner and the tests after this one get
  // their descriptors back even when a comparison fails.
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(listed, expected);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(messages, "");
}

TEST(TreeListerTest, EmptyTreeGivesAnEmptyList) {
  Scratch scratch;
  ListOutcome outcome;
  ListerCounts counts;
  // The first format has no header line, so nothing at all is written; the long formats would
  // still begin with theirs.
  EXPECT_EQ(scratch.List(&outcome, &counts), "");
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(counts.files, 0u);
}

TEST(TreeListerTest, RootThatCannotBeReadFails) {
  Scratch scratch;
  scratch.File("plain", 1, 795431100);
  struct Case {
    std::string root;
    std::string message;
  };
  // One root does not exist and the other is a regular file, which gives two different system
  // errors, each named in the message after the path.
  const Case cases[] = {
      {scratch.base() + "/absent", "tarvinex-list: cannot read " +
                                       scratch.base() +
                                       "/absent: No such file or directory\n"},
      {scratch.In("plain"), "tarvinex-list: cannot read " +
                                scratch.In("plain") + ": Not a directory\n"},
  };
  for (const Case& c : cases) {
    std::string message_path = scratch.base() + "/messages.out";
    int message_fd =
        open(message_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int out_fd = open("/dev/null", O_WRONLY);
    ListerCounts counts;
    // Both formats write to the same open message file, so the same message must appear twice in
    // it, which is why the comparison below joins c.message with itself. The file is emptied again
    // for the next root.
    for (ListFormat format : {ListFormat::kDos, ListFormat::kV2}) {
      ListOptions options;
      options.format = format;
      EXPECT_EQ(ListTree(c.root.c_str(), options, out_fd, message_fd, &counts),
                ListOutcome::kFailed)
          << c.root;
    }
    close(out_fd);
    close(message_fd);
    EXPECT_EQ(Scratch::ReadAll(message_path), c.message + c.message);
  }
}

TEST(TreeListerTest, OutputThatCannotBeWrittenFails) {
  Scratch scratch;
  scratch.File("f", 1, 795431100);
  // Writes to /dev/full fail with ENOSPC, which stands in for a full disk. The list is one short
  // line, so the failure must also be noticed when a small amount of output is finally written
  // out.
  int out_fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(out_fd, 0);
  std::string message_path = scratch.base() + "/messages.out";
  int message_fd = open(message_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ListerCounts counts;
  ListOptions options;
  options.format = ListFormat::kDos;
  EXPECT_EQ(
      ListTree(scratch.tree().c_str(), options, out_fd, message_fd, &counts),
      ListOutcome::kFailed);
  close(out_fd);
  close(message_fd);
  EXPECT_EQ(Scratch::ReadAll(message_path),
            "tarvinex-list: cannot write the list: No space left on device\n");
}

// What RunBoundByFilePermissions returns when the child could not give up
// its capabilities.
constexpr int kCapabilitiesKept = 255;

// Runs `run` in a child process that file permissions bind: the child first
// gives up the capabilities that let root read past them. Returns the
// child's exit status, what `run` returned (below kCapabilitiesKept), or -1
// when the child did not exit.
int RunBoundByFilePermissions(const std::function<int()>& run) {
  // After the fork, the child has its own copy of the memory: what `run` stores in captured
  // variables does not reach the parent. Results come back through the exit status and through
  // files.
  pid_t child = fork();
  if (child == 0) {
    // Version 3 of this interface splits the capability sets into 32-bit words, so an array is
    // needed, and a pid of 0 means the calling thread. The present sets are read first so that the
    // others are written back unchanged.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    bool dropped = syscall(SYS_capget, &header, data) == 0;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      // The number divided by 32 picks the word and the remainder the bit. CAP_DAC_OVERRIDE is 1
      // and CAP_DAC_READ_SEARCH is 2, so both are in word 0 and the two turns clear the mask 0x6.
      // Clearing the effective set is enough, since that is the one the kernel checks.
      data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    dropped = dropped && syscall(SYS_capset, &header, data) == 0;
    // _exit ends the child here. If it returned into the test, its copy of Scratch would delete
    // the tree the parent still needs, and a normal exit could write out buffered output inherited
    // from the parent a second time. `run` is not called when the capabilities could not be given
    // up.
    _exit(dropped ? run() : kCapabilitiesKept);
  }
  int status = 0;
  // The failed fork is tested first because waitpid with -1 would wait for any child. WEXITSTATUS
  // has a meaning only after WIFEXITED, so a child killed by a signal also gives -1.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST(TreeListerTest, UnreadableSubdirectoryIsReportedAndTheRestListed) {
  ScopedTimeZone zone("UTC0");
  Scratch scratch;
  scratch.File("f", 1, 795431100);
  scratch.Directory("locked");
  scratch.File("locked/g", 1, 795431100);
  // Done after "locked/g" exists, because without permissions on the folder an ordinary user could
  // no longer create a file in it.
  ASSERT_EQ(chmod(scratch.In("locked").c_str(), 0), 0);
  // Root reads every directory, so the listing runs in a child that the
  // permissions bind; it leaves the list and the messages in the files that
  // Scratch::List writes.
  int status = RunBoundByFilePermissions([&scratch] {
    // These variables live in the child, so the outcome is handed back as the exit status; it must
    // stay below kCapabilitiesKept to be told apart from that case.
    ListOutcome outcome;
    ListerCounts counts;
    scratch.List(&outcome, &counts);
    return static_cast<int>(outcome);
  });
  // Given back before any statement that may leave the test early, since the Scratch destructor
  // needs to enter the folder to remove its contents.
  chmod(scratch.In("locked").c_str(), 0755);
  if (status == kCapabilitiesKept) {
    GTEST_SKIP() << "cannot give up CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, "
                    "so the folder stays readable";
  }
  ASSERT_GE(status, 0) << "the listing child did not exit";
  // The readable file is still listed, and the folder that could not be opened costs the run its
  // kComplete outcome and one message, without ending the walk.
  EXPECT_EQ(Scratch::ReadAll(scratch.base() + "/list.out"),
            "C:\\f            1 09:05  17-03-1995\r\n");
  EXPECT_EQ(static_cast<ListOutcome>(status), ListOutcome::kIncomplete);
  EXPECT_EQ(Scratch::ReadAll(scratch.base() + "/messages.out"),
            "tarvinex-list: cannot read " + scratch.In("locked") +
                ": Permission denied\n");
}

// Like LineCase but with seconds in the time. The name read back gets its own field because the
// reader does not undo the escapes.
struct LongLineCase {
  const char* directory;
  std::string name;
  int64_t size;
  ListTime time;
  const char* expected;
  const char* read_name;  // as the long reading gives it back
};

// The long format keeps the 13-wide column but pads after escaping: "z" with Ctrl-Z becomes
// "z%1A", 4 characters, and gets 9 blanks. A blank inside a name stays while one at its end
// becomes %20, and a backslash or percent sign in a name is escaped too. Year -1 prints as "-001"
// because the sign counts toward the four places, a five-digit year is written whole, and second
// 60 is a leap second.
const LongLineCase kLongLineCases[] = {
    {"C:\\DATA\\", "REPORT.TXT", 2048, MakeTime(1995, 3, 17, 9, 5, 7),
     "C:\\DATA\\REPORT.TXT   2048 09:05:07  17-03-1995\r\n", "REPORT.TXT"},
    {"C:\\usr\\include\\", "basic_string.tcc", 34,
     MakeTime(2023, 5, 2, 10, 0, 59),
     "C:\\usr\\include\\basic_string.tcc 34 10:00:59  02-05-2023\r\n",
     "basic_string.tcc"},
    {"C:\\my documents\\", "two words ", 5, MakeTime(2107, 12, 31, 23, 59, 59),
     "C:\\my documents\\two words%20 5 23:59:59  31-12-2107\r\n",
     "two words%20"},
    {"C:\\", "z\x1a", 1, MakeTime(1970, 1, 1, 0, 0, 0),
     "C:\\z%1A         1 00:00:00  01-01-1970\r\n", "z%1A"},
    {"C:\\", "a\\b%", 0, MakeTime(1979, 12, 31, 23, 59, 60),
     "C:\\a%5Cb%25     0 23:59:60  31-12-1979\r\n", "a%5Cb%25"},
    {"C:\\", "old", 1, MakeTime(-1, 1, 1, 0, 0, 0),
     "C:\\old          1 00:00:00  01-01--001\r\n", "old"},
    {"C:\\", "far", 1, MakeTime(12345, 6, 7, 8, 9, 10),
     "C:\\far          1 08:09:10  07-06-12345\r\n", "far"},
    {"BACKUP-2024-06\\", "max.img", 9223372036854775807,
     MakeTime(2011, 10, 9, 8, 7, 6),
     "BACKUP-2024-06\\max.img      9223372036854775807 08:07:06  "
     "09-10-2011\r\n",
     "max.img"},
};

TEST(TreeListerTest, FormatsLongListLines) {
  for (const LongLineCase& c : kLongLineCases) {
    std::string out = "kept";
    // As in the first format, the text is appended and the returned length does not include the CR
    // LF.
    size_t length = AppendV2ListLine(c.directory, c.name, c.size, c.time, &out);
    EXPECT_EQ(out, std::string("kept") + c.expected) << c.name;
    EXPECT_EQ(length, std::string(c.expected).size() - 2) << c.name;
  }
}

// The long reading gives back each line's directories, its name as
// written, its size and its stamp to the second.
TEST(TreeListerTest, LongReadingGivesBackWhatTheLongLineHolds) {
  for (const LongLineCase& c : kLongLineCases) {
    std::string out;
    AppendV2ListLine(c.directory, c.name, c.size, c.time, &out);
    out.resize(out.size() - 2);
    LongLineReading reading;
    ReadLongLine(LongBytes(reinterpret_cast<const unsigned char*>(out.data()),
                           out.size()),
                 &reading);
    // The directories are compared as one piece, blanks and closing backslash included, so "C:\my
    // documents\" has to survive whole although the line's fields are separated by blanks as well.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(reading.directories.data()),
                    reading.directories.size()),
        c.directory);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reading.name.data()),
                          reading.name.size()),
              c.read_name);
    EXPECT_EQ(reading.size, c.size) << c.name;
    // The year is stored without narrowing, as the table holds -1 and 12345, while the other
    // fields fit in 8 bits, second 60 included.
    LongStampFields fields;
    fields.year = c.time.year;
    fields.month = static_cast<uint8_t>(c.time.month);
    fields.day = static_cast<uint8_t>(c.time.day);
    fields.hour = static_cast<uint8_t>(c.time.hour);
    fields.minute = static_cast<uint8_t>(c.time.minute);
    fields.second = static_cast<uint8_t>(c.time.second);
    EXPECT_EQ(reading.stamp, MakeLongStamp(fields)) << c.name;
  }
}

TEST(TreeListerTest, LongListHeaderNamesTheRootAndTheTime) {
  ScopedTimeZone zone("UTC0");
  struct Case {
    std::string root;
    time_t when;
    const char* expected;
  };
  // The root is escaped so that the header stays one line: CR, LF and the percent sign become %0D,
  // %0A and %25, while the blank inside the name stays. The time is local and followed by its
  // offset from UTC, which is +0000 in the zone set here.
  const Case cases[] = {
      {"/usr/include", 795431107,
       ";tarvinex v2 listing of /usr/include at 1995-03-17 09:05:07 "
       "+0000\r\n"},
      {"/tmp/odd\r\nroot 100%", 0,
       ";tarvinex v2 listing of /tmp/odd%0D%0Aroot 100%25 at 1970-01-01 "
       "00:00:00 +0000\r\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendV2ListHeader(c.root, c.when, &out);
    EXPECT_EQ(out, c.expected);
    // The comparer's own test for a long list must accept the header just written, so this ties
    // the writer and the reader together: a change to the opening words has to be made on both
    // sides.
    EXPECT_TRUE(StartsLongList(LongBytes(
        reinterpret_cast<const unsigned char*>(out.data()), out.size())));
  }
}

TEST(TreeListerTest, TellsTheNamesAFirstFormatLineCannotHold) {
  struct Case {
    std::string name;
    bool holds;
  };
  // Ctrl-Z counts along with CR and LF although it is no line break. A backslash or a tab does not
  // count, and an empty name holds nothing.
  const Case cases[] = {
      {"plain", false},       {"a\rb", true},   {"a\nb", true}, {"z\x1a", true},
      {"back\\slash", false}, {"tab\t", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldsLineEnd(c.name), c.holds) << c.name;
  }
}

TEST(TreeListerTest, LongDrivesNeedNoEscape) {
  struct Case {
    std::string drive;
    bool usable;
  };
  // The long format allows 255 bytes instead of 12 characters, and bytes above 0x7f pass. What
  // would need an escape is refused instead of being escaped, such as the percent sign, a blank or
  // the byte 0x7f, and a leading semicolon is refused as in the first format.
  const Case cases[] = {
      {"C:", true},
      {"THIRTEEN_CHRS", true},
      {std::string(255, 'D'), true},
      {std::string(256, 'D'), false},
      {"caf\xC3\xA9", true},
      {"", false},
      {"C :", false},
      {"C:\\", false},
      {";C:", false},
      {"100%", false},
      {"C\x7f", false},
      {"C\t", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsableDrive(c.drive, ListFormat::kV2), c.usable) << c.drive;
  }
}

TEST(TreeListerTest, ListsATreeInTheLongFormat) {
  ScopedTimeZone zone("UTC0");
  Scratch scratch;
  scratch.File("REPORT.TXT", 2048, 795431107);
  scratch.File("two words ", 3, 795431100);
  scratch.Directory("a directory over 13");
  scratch.File("a directory over 13/basic_string.h", 1, 795431101);
  scratch.Directory("odd\\name");
  scratch.File("odd\\name/cr\rlf\n%", 2, 795431102);

  std::map<std::string, std::string> root_files = {
      {"REPORT.TXT", "C:\\REPORT.TXT   2048 09:05:07  17-03-1995\r\n"},
      {"two words ", "C:\\two words%20 3 09:05:00  17-03-1995\r\n"},
  };
  std::map<std::string, std::string> subtrees = {
      {"a directory over 13",
       "C:\\a directory over 13\\basic_string.h 1 09:05:01  17-03-1995\r\n"},
      {"odd\\name", "C:\\odd%5Cname\\cr%0Dlf%0A%25 2 09:05:02  17-03-1995\r\n"},
  };
  // The header shows the absolute root with links resolved, which can differ from the scratch path
  // when the temporary folder is reached through a link. realpath allocates the result when given
  // a null buffer, hence the free below. The path is put into the expected text unescaped, so it
  // must hold nothing that needs an escape.
  char* absolute = realpath(scratch.tree().c_str(), nullptr);
  ASSERT_NE(absolute, nullptr);
  std::string expected = ";tarvinex v2 listing of " + std::string(absolute) +
                         " at 1995-03-17 09:05:00 +0000\r\n";
  free(absolute);
  expected += InDirectoryOrder(scratch.tree(), root_files) +
              InDirectoryOrder(scratch.tree(), subtrees);

  ListOutcome outcome;
  ListerCounts counts;
  std::string messages;
  EXPECT_EQ(scratch.List(&outcome, &counts, &messages, "C:", ListFormat::kV2),
            expected);
  // The odd names do not lower the outcome here: the long format escapes CR and LF, where the
  // first format would leave those files out and report kIncomplete.
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(counts.files, 4u);
  // Nothing the first format would cut or misread is counted.
  EXPECT_EQ(counts.long_directory_names, 0u);
  EXPECT_EQ(counts.names_with_blank, 0u);
  EXPECT_EQ(counts.names_with_odd_byte, 0u);
  EXPECT_EQ(counts.merged_files.count, 0u);
}

struct V3LineCase {
  const char* directory;
  std::string name;
  int64_t size;
  ListTime time;
  const char* expected;
};

// A v3 line uses slashes, ends in a single LF and has one blank after the name whatever its
// length, so "./a.txt" is followed at once by its size. A backslash is an ordinary character here
// and stays as it is, while the percent sign, LF and a blank at the end are still escaped. The
// prefix "./" keeps a name such as "-rf" from standing at the start of a line.
const V3LineCase kV3LineCases[] = {
    {"./docs/", "letter.txt", 6, MakeTime(2026, 12, 22, 10, 53, 47),
     "./docs/letter.txt 6 10:53:47  22-12-2026\n"},
    {"./", "a.txt", 2, MakeTime(1995, 3, 17, 9, 5, 7),
     "./a.txt 2 09:05:07  17-03-1995\n"},
    {"./odd\\dir/", "back\\slash", 1, MakeTime(2000, 1, 1, 0, 0, 0),
     "./odd\\dir/back\\slash 1 00:00:00  01-01-2000\n"},
    {"./", "100% done", 5, MakeTime(1970, 1, 1, 0, 0, 0),
     "./100%25 done 5 00:00:00  01-01-1970\n"},
    {"./", "lf\nname ", 8, MakeTime(2107, 12, 31, 23, 59, 60),
     "./lf%0Aname%20 8 23:59:60  31-12-2107\n"},
    {"./", "-rf", 0, MakeTime(-1, 1, 1, 0, 0, 0),
     "./-rf 0 00:00:00  01-01--001\n"},
    {"./", "max.img", 9223372036854775807, MakeTime(2011, 10, 9, 8, 7, 6),
     "./max.img 9223372036854775807 08:07:06  09-10-2011\n"},
};

TEST(TreeListerTest, FormatsV3ListLines) {
  for (const V3LineCase& c : kV3LineCases) {
    std::string out = "kept";
    AppendV3ListLine(c.directory, c.name, c.size, c.time, &out);
    EXPECT_EQ(out, std::string("kept") + c.expected) << c.name;
  }
}

// The long reading takes a v3 line's fields from its end as it takes a
// v2 line's, and its path is everything before the blank ahead of the size.
TEST(TreeListerTest, LongReadingGivesBackTheFieldsOfAV3Line) {
  for (const V3LineCase& c : kV3LineCases) {
    std::string out;
    AppendV3ListLine(c.directory, c.name, c.size, c.time, &out);
    // A v3 line ends in one LF, so one character is taken off where the other formats need two.
    out.pop_back();
    LongLineReading reading;
    ReadLongLine(LongBytes(reinterpret_cast<const unsigned char*>(out.data()),
                           out.size()),
                 &reading);
    EXPECT_EQ(reading.size, c.size) << c.name;
    LongStampFields fields;
    fields.year = c.time.year;
    fields.month = static_cast<uint8_t>(c.time.month);
    fields.day = static_cast<uint8_t>(c.time.day);
    fields.hour = static_cast<uint8_t>(c.time.hour);
    fields.minute = static_cast<uint8_t>(c.time.minute);
    fields.second = static_cast<uint8_t>(c.time.second);
    EXPECT_EQ(reading.stamp, MakeLongStamp(fields)) << c.name;
    // The path has to be found from the end of the line because it may hold blanks itself, as
    // "./100%25 done" does. For "./a.txt 2 09:05:07  17-03-1995" the length is 7, which leaves out
    // the blank before the size.
    size_t path_length = 0;
    ASSERT_TRUE(FindFieldTail(out, &path_length)) << out;
    std::string expected_path = c.directory;
    // The directory is added as it stands and the name alone goes through the escaping, with the
    // v3 separator deciding that a backslash is kept.
    AppendEscapedName(c.name, kV3Separator, &expected_path);
    EXPECT_EQ(out.substr(0, path_length), expected_path);
  }
}

TEST(TreeListerTest, V3HeaderNamesTheRootAndTheTimeInUtc) {
  struct Case {
    const char* zone;
    std::string root;
    time_t when;
    const char* expected;
  };
  // The first two rows differ only in their zone and expect the same text; local time in New York
  // would read 04:05:07. The third shows that a blank at the end of the root becomes %20 and that
  // a backslash is kept.
  const Case cases[] = {
      {"UTC0", "/usr/include", 795431107,
       ";tarvinex v3 listing of /usr/include at 1995-03-17 09:05:07 UTC\n"},
      {"America/New_York", "/usr/include", 795431107,
       ";tarvinex v3 listing of /usr/include at 1995-03-17 09:05:07 UTC\n"},
      {"EET-2", "/tmp/odd\r\nroot\\ 100% ", 0,
       ";tarvinex v3 listing of /tmp/odd%0D%0Aroot\\ 100%25%20 at 1970-01-01 "
       "00:00:00 UTC\n"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    std::string out;
    AppendV3ListHeader(c.root, c.when, &out);
    EXPECT_EQ(out, c.expected) << c.zone;
  }
}

TEST(TreeListerTest, UtcTimeIgnoresTheTimeZone) {
  for (const char* zone : {"UTC0", "EET-2", "America/New_York"}) {
    ScopedTimeZone scoped(zone);
    ListTime time;
    // The instant is 59 seconds past midnight on 1 January 2000 in UTC. In New York it is still
    // 1999, so a conversion that used the local zone would get the year, month, day and hour
    // wrong.
    ASSERT_TRUE(UtcListTime(946684859, &time));
    EXPECT_EQ(time.year, 2000) << zone;
    EXPECT_EQ(time.month, 1) << zone;
    EXPECT_EQ(time.day, 1) << zone;
    EXPECT_EQ(time.hour, 0) << zone;
    EXPECT_EQ(time.minute, 0) << zone;
    EXPECT_EQ(time.second, 59) << zone;
  }
}

TEST(TreeListerTest, AV3ListHasNoDrive) {
  // Even "." is refused although the lines begin with "./": that prefix belongs to the format and
  // is not chosen by the caller, which is why the v3 tests pass an empty drive.
  for (const char* drive : {"C:", "D:", "."}) {
    EXPECT_FALSE(IsUsableDrive(drive, ListFormat::kV3)) << drive;
  }
}

// Sets the time of the link at `path` itself, not of what it points to.
void SetLinkTime(const std::string& path, time_t mtime) {
  // AT_SYMLINK_NOFOLLOW makes the call act on the link. Without it the target's time would be
  // changed, and the call would fail for a link that points nowhere.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

TEST(TreeListerTest, ListsATreeInV3WithItsLinks) {
  // A zone other than UTC is set on purpose: the expected lines and header are in UTC, so any use
  // of local time would shift them by five hours.
  ScopedTimeZone zone("America/New_York");
  Scratch scratch;
  scratch.File("REPORT.TXT", 2048, 795431107);
  scratch.File("two words ", 3, 795431100);
  scratch.Directory("odd\\name");
  scratch.File("odd\\name/cr\rlf\n%", 2, 795431102);
  scratch.Directory("docs");
  scratch.File("docs/letter.txt", 6, 795431103);
  // A link is listed as itself: its target's length, its own time; a link
  // to a directory is not followed, a dangling one is listed all the same.
  ASSERT_EQ(symlink("REPORT.TXT", scratch.In("link").c_str()), 0);
  SetLinkTime(scratch.In("link"), 795431104);
  ASSERT_EQ(symlink("docs", scratch.In("docs/back").c_str()), 0);
  SetLinkTime(scratch.In("docs/back"), 795431105);
  ASSERT_EQ(symlink("nowhere/at/all", scratch.In("dangling").c_str()), 0);
  SetLinkTime(scratch.In("dangling"), 795431106);
  ASSERT_EQ(mkfifo(scratch.In("pipe").c_str(), 0644), 0);

  // A link's size is the length of its target text: "REPORT.TXT" gives 10 and "nowhere/at/all"
  // gives 14. The pipe has no entry, as v3 adds links but no other kinds of file.
  std::map<std::string, std::string> root_files = {
      {"REPORT.TXT", "./REPORT.TXT 2048 09:05:07  17-03-1995\n"},
      {"two words ", "./two words%20 3 09:05:00  17-03-1995\n"},
      {"link", "./link 10 09:05:04  17-03-1995\n"},
      {"dangling", "./dangling 14 09:05:06  17-03-1995\n"},
  };
  std::map<std::string, std::string> docs_files = {
      {"letter.txt", "./docs/letter.txt 6 09:05:03  17-03-1995\n"},
      {"back", "./docs/back 4 09:05:05  17-03-1995\n"},
  };
  // The block for "docs" is itself put in directory order, since it holds two entries whose order
  // depends on the file system.
  std::map<std::string, std::string> subtrees = {
      {"odd\\name", "./odd\\name/cr%0Dlf%0A%25 2 09:05:02  17-03-1995\n"},
      {"docs", InDirectoryOrder(scratch.In("docs"), docs_files)},
  };
  char* absolute = realpath(scratch.tree().c_str(), nullptr);
  ASSERT_NE(absolute, nullptr);
  std::string expected = ";tarvinex v3 listing of " + std::string(absolute) +
                         " at 1995-03-17 09:05:00 UTC\n";
  free(absolute);
  expected += InDirectoryOrder(scratch.tree(), root_files) +
              InDirectoryOrder(scratch.tree(), subtrees);

  ListOutcome outcome;
  ListerCounts counts;
  std::string messages;
  EXPECT_EQ(scratch.List(&outcome, &counts, &messages, "", ListFormat::kV3),
            expected);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(messages, "");
  // Four regular files and three links.
  EXPECT_EQ(counts.files, 7u);

  // v2 lists neither links nor, so, as many lines.
  std::string v2 =
      scratch.List(&outcome, &counts, &messages, "C:", ListFormat::kV2);
  // The same counters object held 7 after the v3 run and must now hold 4, so a new listing starts
  // its counts afresh and does not add to the old ones.
  EXPECT_EQ(counts.files, 4u);
  EXPECT_EQ(v2.find("link"), std::string::npos);
}

// The same tree under two zones: the same v3 list, where v2 differs.
TEST(TreeListerTest, V3ListsDoNotDependOnTheTimeZone) {
  Scratch scratch;
  scratch.File("winter", 1, 795431100);
  scratch.File("summer", 2, 1719786600);
  scratch.Directory("sub");
  scratch.File("sub/midnight", 3, 946684800);
  ASSERT_EQ(symlink("winter", scratch.In("sub/link").c_str()), 0);
  std::string v3[2];
  std::string v2[2];
  // Without installed zone data glibc treats "America/New_York" as UTC; the last check of this
  // test would then fail, because it needs the two zones to give different v2 lines.
  const char* const zones[] = {"UTC0", "America/New_York"};
  for (int i = 0; i < 2; ++i) {
    ScopedTimeZone zone(zones[i]);
    ListOutcome outcome;
    ListerCounts counts;
    v3[i] = scratch.List(&outcome, &counts, nullptr, "", ListFormat::kV3);
    EXPECT_EQ(outcome, ListOutcome::kComplete);
    v2[i] = scratch.List(&outcome, &counts, nullptr, "C:", ListFormat::kV2);
  }
  EXPECT_EQ(v3[0], v3[1]);
  EXPECT_NE(v3[0].find("./sub/midnight 3 00:00:00  01-01-2000\n"),
            std::string::npos)
      << v3[0];
  // The header is cut off at the first line feed, because it shows a zone offset and would differ
  // by itself. What is left must differ in the file lines, which proves that the second zone
  // really took effect.
  EXPECT_NE(v2[0].substr(v2[0].find('\n')), v2[1].substr(v2[1].find('\n')));
}

// `ln -sfn` puts a new link in place of the old one: its target's length
// and its time change, so the line does.
TEST(TreeListerTest, ARepointedLinkChangesItsLine) {
  ScopedTimeZone zone("UTC0");
  Scratch scratch;
  scratch.Directory("v1");
  scratch.Directory("v22");
  ASSERT_EQ(symlink("v1", scratch.In("current").c_str()), 0);
  SetLinkTime(scratch.In("current"), 795431100);
  ListOutcome outcome;
  ListerCounts counts;
  std::string before =
      scratch.List(&outcome, &counts, nullptr, "", ListFormat::kV3);
  // symlink refuses a name that already exists, so the new link is made under another name and
  // then renamed over the old one. The time is set after that, one second later than before.
  ASSERT_EQ(symlink("v22", scratch.In("current.new").c_str()), 0);
  ASSERT_EQ(
      rename(scratch.In("current.new").c_str(), scratch.In("current").c_str()),
      0);
  SetLinkTime(scratch.In("current"), 795431101);
  std::string after =
      scratch.List(&outcome, &counts, nullptr, "", ListFormat::kV3);
  // The leading line feed ties the match to the start of a line, and the header ensures there is
  // one before the first entry too. The sizes are the lengths of "v1" and "v22", not anything
  // about the folders they point to.
  EXPECT_NE(before.find("\n./current 2 09:05:00  17-03-1995\n"),
            std::string::npos)
      << before;
  EXPECT_NE(after.find("\n./current 3 09:05:01  17-03-1995\n"),
            std::string::npos)
      << after;
}

// v3 keeps names and lines whole: nothing of them is counted as cut.
TEST(TreeListerTest, V3CountsNoNameAsCut) {
  Scratch scratch;
  // 255 bytes is the usual Linux limit for one name. Each percent sign is written as three
  // characters, so this name takes 257 in the list and the folder below 250 + 6 = 256. The
  // searches further down make sure that neither is cut.
  scratch.File(std::string(254, 'n') + "%", 1, 795431100);
  scratch.Directory(std::string(250, 'd') + "%%");
  scratch.File(std::string(250, 'd') + "%%/f", 1, 795431100);
  ListOutcome outcome;
  ListerCounts counts;
  std::string listed =
      scratch.List(&outcome, &counts, nullptr, "", ListFormat::kV3);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(counts.files, 2u);
  EXPECT_NE(listed.find("./" + std::string(254, 'n') + "%25 1 "),
            std::string::npos);
  EXPECT_NE(listed.find("./" + std::string(250, 'd') + "%25%25/f 1 "),
            std::string::npos);
}

TEST(TreeListerTest, CountsWhatTheLongFormatCannotShow) {
  Scratch scratch;
  // 255 bytes on the disk, 257 as written.
  scratch.File(std::string(254, 'n') + "%", 1, 795431100);
  scratch.File(std::string(255, 'm'), 1, 795431100);
  scratch.Directory(std::string(250, 'd') + "\\\\");
  scratch.File(std::string(250, 'd') + "\\\\/f", 1, 795431100);
  // This is the first second of 2108 in UTC, just past what the first format's stamps can hold.
  scratch.File("too-late", 1, 4354819200);
  ListOutcome outcome;
  ListerCounts counts;
  scratch.List(&outcome, &counts, nullptr, "C:", ListFormat::kV2);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  EXPECT_EQ(counts.files, 4u);
  // Years past 2107 are shown whole.
  EXPECT_EQ(counts.long_times_unreadable, 0u);
  EXPECT_EQ(counts.times_out_of_range, 0u);
}

TEST(TreeListerTest, FirstFormatLeavesOutNamesHoldingALineEnd) {
  ScopedTimeZone zone("UTC0");
  Scratch scratch;
  scratch.File("kept", 1, 795431100);
  scratch.File("z\x1a", 1, 795431100);
  scratch.File("a\rb", 1, 795431100);
  scratch.File("c\nd", 1, 795431100);
  scratch.Directory("dir\rx");
  scratch.File("dir\rx/below", 1, 795431100);
  ListOutcome outcome;
  ListerCounts counts;
  std::string messages;
  // One line is left: three files are dropped for their names, and the folder is dropped together
  // with the file below it, although "below" is a plain name.
  EXPECT_EQ(scratch.List(&outcome, &counts, &messages),
            "C:\\kept         1 09:05  17-03-1995\r\n");
  // Leaving entries out makes the outcome kIncomplete, yet the message file stays empty. The names
  // are handed back in the counters, which WriteWarnings turns into text.
  EXPECT_EQ(outcome, ListOutcome::kIncomplete);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(counts.files, 1u);
  // The folder counts once and "below" is not counted. Names left out are not counted as odd bytes
  // as well, so no entry is reported twice.
  EXPECT_EQ(counts.left_out.count, 4u);
  EXPECT_EQ(counts.names_with_odd_byte, 0u);
  // The paths arrive in the order of the walk, which depends on the file system, so a copy is
  // sorted before comparing. They are full paths with escaped names, and a folder has a closing
  // slash.
  std::vector<std::string> named = counts.left_out.first;
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named,
            (std::vector<std::string>{
                scratch.tree() + "/a%0Db", scratch.tree() + "/c%0Ad",
                scratch.tree() + "/dir%0Dx/", scratch.tree() + "/z%1A"}));
}

TEST(TreeListerTest, FirstFormatNamesTheFilesTheComparerMerges) {
  Scratch scratch;
  scratch.Directory("bits");
  scratch.File("bits/basic_string.h", 1, 795431100);
  scratch.File("bits/basic_string.tcc", 1, 795431100);
  scratch.File("bits/basic_string.xyz", 1, 795431100);
  scratch.File("bits/basic_string_view", 1, 795431100);  // '_', not '.'

  scratch.File("bits/basic_strin", 1, 795431100);  // 12 bytes: apart
  scratch.File("bits/abc", 1, 795431100);
  scratch.File("bits/abc ", 1, 795431100);  // padded alike
  scratch.File("bits/THIRTEEN_CHRS", 1, 795431100);
  scratch.File("THIRTEEN_CHRS", 1, 795431100);  // another directory
  scratch.Directory("verylongdirname1");
  scratch.Directory("verylongdirname2");
  scratch.Directory("verylongdirn");   // keeps its backslash: apart
  scratch.Directory("verylongdirna");  // 13 bytes: cut like the long ones
  ListOutcome outcome;
  ListerCounts counts;
  scratch.List(&outcome, &counts);
  EXPECT_EQ(outcome, ListOutcome::kComplete);
  // Names merge when their 13-character forms are equal within one folder. "basic_string." is
  // shared by three files, and "abc" becomes the same as "abc " once padded, which makes five.
  // THIRTEEN_CHRS occurs twice, but in different folders, so it does not count.
  EXPECT_EQ(counts.merged_files.count, 5u);
  std::vector<std::string> files = counts.merged_files.first;
  std::sort(files.begin(), files.end());
  std::string bits = scratch.tree() + "/bits/";
  EXPECT_EQ(files, (std::vector<std::string>{
                       bits + "abc", bits + "abc%20", bits + "basic_string.h",
                       bits + "basic_string.tcc", bits + "basic_string.xyz"}));
  // Cut to 13 characters, both long names become "verylongdirna", which equals the 13-character
  // folder. "verylongdirn" has 12, so its backslash takes the last place and keeps it apart.
  EXPECT_EQ(counts.merged_directories.count, 3u);
  std::vector<std::string> directories = counts.merged_directories.first;
  std::sort(directories.begin(), directories.end());
  EXPECT_EQ(directories,
            (std::vector<std::string>{scratch.tree() + "/verylongdirna/",
                                      scratch.tree() + "/verylongdirname1/",
                                      scratch.tree() + "/verylongdirname2/"}));

  // The long format merges nothing, so it names nothing.
  scratch.List(&outcome, &counts, nullptr, "C:", ListFormat::kV2);
  EXPECT_EQ(counts.merged_files.count, 0u);
  EXPECT_EQ(counts.merged_directories.count, 0u);
}

TEST(TreeListerTest, NamedWarningsNameTenThenCount) {
  ListerCounts counts;
  for (int i = 0; i < 12; ++i) {
    ++counts.merged_files.count;
    // The count goes on rising while the list of names stops at kNamedPaths, so here the counter
    // reaches 12 with the names f0 to f9 stored.
    if (counts.merged_files.first.size() < kNamedPaths) {
      counts.merged_files.first.push_back("/t/f" + std::to_string(i));
    }
  }
  // With a single name stored for a count of 1, no "and more" line follows. Its warning is
  // expected ahead of the one for merged files although it is filled in second, so the order is
  // fixed by WriteWarnings.
  counts.left_out.count = 1;
  counts.left_out.first = {"/t/z%1A"};
  std::string path =
      (std::filesystem::temp_directory_path() / "tarvinex-warnings-XXXXXX")
          .string();
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  WriteWarnings(counts, fd);
  close(fd);
  std::string text = Scratch::ReadAll(name.data());
  unlink(name.data());
  std::string expected =
      "tarvinex-list: warning: names holding a CR, LF or Ctrl-Z: 1 (left out "
      "with all below them: a first-format line cannot hold them, so the "
      "list is incomplete)\n"
      "tarvinex-list:   /t/z%1A\n"
      "tarvinex-list: warning: files whose names equal another's in their "
      "first 13 characters: 12 (the comparer takes them for one file)\n";
  for (int i = 0; i < 10; ++i) {
    expected += "tarvinex-list:   /t/f" + std::to_string(i) + "\n";
  }
  // 12 counted less 10 named leaves 2 for the closing line.
  expected += "tarvinex-list:   and 2 more\n";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace tarvinex
