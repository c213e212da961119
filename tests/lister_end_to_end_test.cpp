// Runs of the built tarvinex-list on small trees, alone and with the
// comparer reading what it wrote.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "file_size_limit.h"
#include "gtest/gtest.h"
#include "listing/long_fields.h"
#include "listing/long_line.h"

namespace tarvinex_test {
namespace {

constexpr time_t kBaseTime = 795431100;  // a whole minute
// The largest file of the sample trees: big.img past 3 GiB, grown by a byte.
constexpr off_t kSampleTreeFileBytes = 3221225473;

RunResult RunLister(const std::vector<std::string>& arguments,
                    RunOptions options = RunOptions()) {
  return RunProgram(TARVINEX_LISTER_BINARY, arguments, options);
}

// Times are shown in local time; a fixed zone makes the text predictable.
RunOptions InUtc() {
  RunOptions options;
  options.before_exec = [] { setenv("TZ", "UTC0", 1); };
  return options;
}

void MakeDirectory(const std::string& path) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
}

// A file of `size` bytes (sparse past its first byte) changed at `mtime`.
void MakeFile(const std::string& path, off_t size, time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  if (size > 0) {
    ASSERT_EQ(write(fd, "x", 1), 1);
    ASSERT_EQ(ftruncate(fd, size), 0);
  }
  close(fd);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void SetTime(const std::string& path, time_t mtime) {
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The files of the sample tree, by their path below it.
const char* const kSampleFiles[] = {
    "REPORT.TXT",   "notes",          "DATA/A.TXT",
    "DATA/B.TXT",   "DATA/OLD/A.TXT", "DATA/OLD/x.bin",
    "SRC/main.cpp", "SRC/lib/u.h",    "big.img",
};

// Builds the sample tree under `root`: every file a few bytes, big.img past
// 3 GiB, all changed at kBaseTime plus a minute per file.
void BuildSampleTree(const std::string& root) {
  MakeDirectory(root);
  for (const char* directory :
       {"DATA", "DATA/OLD", "SRC", "SRC/lib", "EMPTY"}) {
    MakeDirectory(root + "/" + directory);
  }
  time_t mtime = kBaseTime;
  for (const char* file : kSampleFiles) {
    off_t size = std::string(file) == "big.img" ? 3221225472 : 10;
    MakeFile(root + "/" + file, size, mtime);
    mtime += 60;
  }
}

// The line the comparer writes for `path` (below the tree) in the missing,
// same or changed report of a long-format run: the whole path.
std::string ReportLine(const std::string& path) {
  std::string line = "C:\\" + path;
  std::replace(line.begin(), line.end(), '/', '\\');
  return line + "\r\n";
}

// The same for a first-format run: the directory, then the name padded to
// 13.
std::string DosReportLine(const std::string& path) {
  std::string line = "C:\\" + path;
  std::replace(line.begin(), line.end(), '/', '\\');
  size_t slash = line.rfind('\\');
  std::string name = line.substr(slash + 1);
  name.resize(13, ' ');
  return line.substr(0, slash + 1) + name + "\r\n";
}

// Lists `tree` in v2 into `name` inside `dir`; returns the list.
std::string ListInto(const TempDir& dir, const std::string& tree,
                     const std::string& name) {
  RunResult result = RunLister({"--format", "v2", tree}, InUtc());
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  dir.Write(name, result.stdout_bytes);
  return result.stdout_bytes;
}

TEST(ListerEndToEndTest, ListingTheSameTreeTwicePutsEveryFileInSame) {
  if (std::string why = NoRoomForFilesOf(kSampleTreeFileBytes); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  std::string tree = dir.File("tree");
  BuildSampleTree(tree);
  std::string first = ListInto(dir, tree, "old.lst");
  std::string second = ListInto(dir, tree, "new.lst");
  // The first line tells the time of the listing; the rest is the tree.
  EXPECT_EQ(first.substr(first.find("\r\n")),
            second.substr(second.find("\r\n")));

  Reports reports = CompareListsIn(dir);
  EXPECT_EQ(reports.exit_code, 0);
  std::multiset<std::string> expected;
  for (const char* file : kSampleFiles) expected.insert(ReportLine(file));
  EXPECT_EQ(CrLfLines(reports.same), expected);
  EXPECT_EQ(reports.new_report, "");
  EXPECT_EQ(reports.missing, "");
  EXPECT_EQ(reports.changed, "");
}

TEST(ListerEndToEndTest, ChangesBetweenTwoListingsLandInTheirReports) {
  if (std::string why = NoRoomForFilesOf(kSampleTreeFileBytes); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct Case {
    const char* what;
    std::function<void(const std::string& tree)> change;
    std::vector<std::string> changed;
    std::vector<std::string> missing;
    std::vector<std::string> added;  // below the tree, for the new report
  };
  const Case cases[] = {
      {"a file grows",
       [](const std::string& tree) {
         MakeFile(tree + "/DATA/B.TXT", 11, kBaseTime + 3 * 60);
       },
       {"DATA/B.TXT"},
       {},
       {}},
      {"a file's time moves by a minute",
       [](const std::string& tree) {
         SetTime(tree + "/SRC/lib/u.h", kBaseTime + 8 * 60);
       },
       {"SRC/lib/u.h"},
       {},
       {}},
      {"a change within the same minute is seen to the second",
       [](const std::string& tree) {
         SetTime(tree + "/notes", kBaseTime + 60 + 30);
       },
       {"notes"},
       {},
       {}},
      {"a file past 3 GiB grows by one byte",
       [](const std::string& tree) {
         MakeFile(tree + "/big.img", 3221225473, kBaseTime + 8 * 60);
       },
       {"big.img"},
       {},
       {}},
      {"a file is removed",
       [](const std::string& tree) {
         ASSERT_EQ(unlink((tree + "/DATA/OLD/x.bin").c_str()), 0);
       },
       {},
       {"DATA/OLD/x.bin"},
       {}},
      {"a file is added",
       [](const std::string& tree) {
         MakeFile(tree + "/EMPTY/fresh", 5, kBaseTime);
       },
       {},
       {},
       {"EMPTY/fresh"}},
      {"a file is renamed",
       [](const std::string& tree) {
         ASSERT_EQ(rename((tree + "/SRC/main.cpp").c_str(),
                          (tree + "/SRC/MAIN.CPP").c_str()),
                   0);
       },
       {},
       {"SRC/main.cpp"},
       {"SRC/MAIN.CPP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string tree = dir.File("tree");
    BuildSampleTree(tree);
    ListInto(dir, tree, "old.lst");
    c.change(tree);
    std::string second = ListInto(dir, tree, "new.lst");

    Reports reports = CompareListsIn(dir);
    EXPECT_EQ(reports.exit_code, 0);
    std::multiset<std::string> changed, missing, same, added;
    for (const std::string& path : c.changed) changed.insert(ReportLine(path));
    for (const std::string& path : c.missing) missing.insert(ReportLine(path));
    for (const char* file : kSampleFiles) {
      std::string line = ReportLine(file);
      if (changed.count(line) == 0 && missing.count(line) == 0) {
        same.insert(line);
      }
    }
    // The new report holds the second list's line whole.
    for (const std::string& path : c.added) {
      std::string start = ReportLine(path);
      start.resize(start.size() - 2);
      size_t at = second.find(start);
      ASSERT_NE(at, std::string::npos) << path;
      added.insert(second.substr(at, second.find("\r\n", at) + 2 - at));
    }
    EXPECT_EQ(CrLfLines(reports.changed), changed);
    EXPECT_EQ(CrLfLines(reports.missing), missing);
    EXPECT_EQ(CrLfLines(reports.same), same);
    EXPECT_EQ(CrLfLines(reports.new_report), added);
  }
}

TEST(ListerEndToEndTest, WritesTheExactLinesOfAKnownTree) {
  if (std::string why = NoRoomForFilesOf(5368709120); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  std::string tree = dir.File("tree");
  MakeDirectory(tree);
  MakeDirectory(tree + "/DATA");
  MakeFile(tree + "/DATA/REPORT.TXT", 2048, kBaseTime);
  MakeDirectory(tree + "/DATA/LETTERS");
  MakeFile(tree + "/DATA/LETTERS/a-long-file-name.txt", 5368709120, 946684859);
  RunResult result = RunLister({"--dos", tree, "D:"}, InUtc());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes,
            "D:\\DATA\\REPORT.TXT   2048 09:05  17-03-1995\r\n"
            "D:\\DATA\\LETTERS\\a-long-file-name.txt 5368709120 00:00  "
            "01-01-2000\r\n");
  EXPECT_EQ(result.stderr_bytes,
            "tarvinex-list: warning: file names longer than 13 characters: 1 "
            "(the comparer keeps their first 13)\n");
}

TEST(ListerEndToEndTest, ATreeThatCannotBeReadExitsWith2) {
  TempDir dir;
  dir.Write("plain", "x");
  struct Case {
    std::string root;
    std::string message;
  };
  const Case cases[] = {
      {dir.File("absent"), "tarvinex-list: cannot read " + dir.File("absent") +
                               ": No such file or directory\n"},
      {dir.File("plain"), "tarvinex-list: cannot read " + dir.File("plain") +
                              ": Not a directory\n"},
  };
  for (const Case& c : cases) {
    for (const char* format : {"--dos", "--"}) {
      RunResult result = RunLister({format, c.root});
      EXPECT_EQ(result.exit_code, 2) << c.root;
      EXPECT_EQ(result.stdout_bytes, "") << c.root;
      EXPECT_EQ(result.stderr_bytes, c.message) << c.root;
    }
  }
}

TEST(ListerEndToEndTest, BadArgumentsShowTheUsageAndExitWith2) {
  TempDir dir;
  const std::vector<std::string> cases[] = {
      {},
      {""},
      {dir.path(), "C:", "extra"},
      {dir.path(), ""},
      {"--format", "v2", dir.path(), "C :"},
      {"--format", "v2", dir.path(), "C:\\"},
      {"--dos", dir.path(), "THIRTEEN_CHRS"},
      {"--format=v2", dir.path(), "100%"},
      {"--format", "v2", dir.path(), std::string(256, 'D')},
      {dir.path(), "C:"},
      {"--format", "v3", dir.path(), "C:"},
      {"--format", "v4", dir.path()},
      {"--format"},
      {"--bogus", dir.path()},
      {dir.path(), "-x"},
      {"--dos", "--", dir.path(), "C:", "extra"},
      {"-0", dir.path()},
      {"--decode", dir.path()},
      {"--decode", "--format", "v2"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    RunResult result = RunLister(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments.size();
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_NE(result.stderr_bytes.find(
                  "usage: tarvinex-list [--format v3|v2|dos] DIR [DRIVE]\n"
                  "       tarvinex-list --decode [-0] < REPORT\n"
                  "Try 'tarvinex-list --help' for more information.\n"),
              std::string::npos)
        << result.stderr_bytes;
  }
}

TEST(ListerEndToEndTest, AnUnknownOptionIsNamed) {
  TempDir dir;
  RunResult result = RunLister({"--bogus", dir.path()});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(result.stderr_bytes,
            "tarvinex-list: unknown option '--bogus'\n"
            "usage: tarvinex-list [--format v3|v2|dos] DIR [DRIVE]\n"
            "       tarvinex-list --decode [-0] < REPORT\n"
            "Try 'tarvinex-list --help' for more information.\n");
}

TEST(ListerEndToEndTest, HelpGoesToStandardOutput) {
  TempDir dir;
  const std::vector<std::string> cases[] = {
      {"--help"}, {"-h"}, {dir.path(), "-h"}, {"--dos", "--help", "extra"}};
  for (const std::vector<std::string>& arguments : cases) {
    RunResult result = RunLister(arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.stdout_bytes.rfind(
                  "usage: tarvinex-list [--format v3|v2|dos] DIR [DRIVE]\n", 0),
              0u);
    for (const char* option :
         {"  --format v3 ", "  --format v2 ", "  --format dos ", "  --decode ",
          "  -0 ", "  --version "}) {
      EXPECT_NE(result.stdout_bytes.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(result.stderr_bytes, "");
  }
}

TEST(ListerEndToEndTest, VersionGoesToStandardOutput) {
  RunResult result = RunLister({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes.rfind("tarvinex-list ", 0), 0u);
  ASSERT_GE(result.stdout_bytes.size(), 16u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(
      result.stdout_bytes[std::string("tarvinex-list ").size()])));
  EXPECT_EQ(result.stdout_bytes.back(), '\n');
  EXPECT_EQ(result.stdout_bytes.find('\n'), result.stdout_bytes.size() - 1);
  EXPECT_EQ(result.stderr_bytes, "");
}

// After "--", and as "-" alone, an argument that starts with "-" is a
// directory: "-- -h" names the directory -h.
TEST(ListerEndToEndTest, DirectoriesNamedLikeOptionsCanBeListed) {
  TempDir dir;
  MakeDirectory(dir.File("-h"));
  MakeFile(dir.File("-h/f"), 1, kBaseTime);
  MakeDirectory(dir.File("-"));
  MakeFile(dir.File("-/g"), 2, kBaseTime);
  struct Case {
    std::vector<std::string> arguments;
    const char* list;
  };
  const Case cases[] = {
      {{"--dos", "--", "-h"}, "C:\\f            1 09:05  17-03-1995\r\n"},
      {{"--dos", "-"}, "C:\\g            2 09:05  17-03-1995\r\n"},
  };
  for (const Case& c : cases) {
    RunOptions options = InUtc();
    options.working_directory = dir.path();
    RunResult result = RunLister(c.arguments, options);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
    EXPECT_EQ(result.stdout_bytes, c.list);
  }
}

// Turns the %XX escapes of a name back into their bytes.
std::string Decode(const std::string& encoded) {
  std::string name;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() + 0 &&
        i + 2 <= encoded.size() - 1) {
      name +=
          static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += encoded[i];
    }
  }
  return name;
}

std::string AsText(tarvinex::LongBytes bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A file as a list names it: its size and its stamp.
struct ListedFile {
  int64_t size = 0;
  tarvinex::LongStamp stamp = 0;
  bool operator==(const ListedFile&) const = default;
};

// The stamp of `mtime` in UTC, as a long list shows it there.
tarvinex::LongStamp UtcStamp(time_t mtime) {
  struct tm utc;
  gmtime_r(&mtime, &utc);
  tarvinex::LongStampFields fields;
  fields.year = utc.tm_year + 1900;
  fields.month = static_cast<uint8_t>(utc.tm_mon + 1);
  fields.day = static_cast<uint8_t>(utc.tm_mday);
  fields.hour = static_cast<uint8_t>(utc.tm_hour);
  fields.minute = static_cast<uint8_t>(utc.tm_min);
  fields.second = static_cast<uint8_t>(utc.tm_sec);
  return tarvinex::MakeLongStamp(fields);
}

// Every regular file below `root`, by its path below it, read from the disk.
std::map<std::string, ListedFile> FilesOnDisk(const std::string& root) {
  std::map<std::string, ListedFile> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    struct stat status;
    if (lstat(entry.path().c_str(), &status) != 0) continue;
    std::string relative = entry.path().lexically_relative(root).string();
    files[relative] = {static_cast<int64_t>(status.st_size),
                       UtcStamp(status.st_mtime)};
  }
  return files;
}

// Reads a long list as the comparer will: its header, then each line by
// the long rules; gives every file by its decoded path below the tree
// (without the drive). `lines` counts the file lines.
std::map<std::string, ListedFile> FilesInLongList(const std::string& list,
                                                  std::string* header,
                                                  size_t* lines) {
  std::map<std::string, ListedFile> files;
  tarvinex::LongLineSplitter splitter;
  tarvinex::LongBytes rest(reinterpret_cast<const unsigned char*>(list.data()),
                           list.size());
  *lines = 0;
  bool first = true;
  for (;;) {
    tarvinex::LongBytes line;
    size_t consumed = 0;
    tarvinex::LongSplit split =
        tarvinex::SplitLongLine(&splitter, rest, true, &line, &consumed);
    rest = rest.subspan(consumed);
    if (split != tarvinex::LongSplit::kLine) break;
    if (first) {
      *header = AsText(line);
      first = false;
      continue;
    }
    ++*lines;
    tarvinex::LongLineReading reading;
    tarvinex::ReadLongLine(line, &reading);
    tarvinex::LongBytes directories = reading.directories;
    tarvinex::LongBytes component;
    std::string path;
    bool drive = true;
    while (tarvinex::NextLongComponent(&directories, &component)) {
      if (!drive) path += Decode(AsText(component)) + "/";
      drive = false;
    }
    path += Decode(AsText(reading.name));
    files[path] = {reading.size, reading.stamp};
  }
  return files;
}

// Builds a tree of the names a Linux tree has and a first-format list
// cannot hold or tell apart; returns the path of its deepest file, over
// 300 bytes below the tree.
std::string BuildLinuxTree(const std::string& tree) {
  MakeDirectory(tree);
  std::string bits = tree + "/usr/include/c++/12/bits";
  std::filesystem::create_directories(bits);
  MakeFile(bits + "/basic_string.h", 10, kBaseTime);
  MakeFile(bits + "/basic_string.tcc", 20, kBaseTime + 1);
  MakeDirectory(tree + "/a directory name over 13 bytes");
  MakeFile(tree + "/a directory name over 13 bytes/x", 1, kBaseTime + 2);
  MakeDirectory(tree + "/a directory name over 13 bytes, too");
  MakeFile(tree + "/a directory name over 13 bytes, too/x", 2, kBaseTime + 3);
  MakeFile(tree + "/two  words.txt", 3, kBaseTime + 4);
  MakeFile(tree + "/trailing blank ", 4, kBaseTime + 5);
  MakeFile(tree + "/ leading blank", 4, kBaseTime + 5);
  MakeFile(tree + "/100% done", 5, kBaseTime + 6);
  MakeFile(tree + "/back\\slash", 6, kBaseTime + 7);
  MakeFile(tree + "/back", 6, kBaseTime + 7);
  MakeFile(tree + "/na\xC3\xAFve \xE2\x82\xAC.txt", 7, kBaseTime + 8);
  MakeFile(tree + "/cr\rname", 8, kBaseTime + 9);
  MakeFile(tree + "/lf\nname", 8, kBaseTime + 9);
  MakeFile(tree + "/z\x1a", 9, kBaseTime + 10);
  MakeDirectory(tree + "/dir\rwith\ncontrol");
  MakeFile(tree + "/dir\rwith\ncontrol/inside", 9, kBaseTime + 11);
  MakeFile(tree + "/big.img", 3221225472, kBaseTime + 59);
  std::string deep = tree;
  for (int level = 0; level < 6; ++level) {
    deep += "/" + std::string(60, static_cast<char>('a' + level));
    MakeDirectory(deep);
  }
  MakeFile(deep + "/end.txt", 11, kBaseTime + 12);
  return deep + "/end.txt";
}

TEST(ListerEndToEndTest, ALongListHoldsEveryFileWhole) {
  if (std::string why = NoRoomForFilesOf(kSampleTreeFileBytes); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  std::string tree = dir.File("tree");
  std::string deepest = BuildLinuxTree(tree);
  ASSERT_GT(deepest.size() - tree.size(), 300u);

  RunResult result = RunLister({"--format", "v2", tree}, InUtc());
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");

  std::string header;
  size_t lines = 0;
  std::map<std::string, ListedFile> listed =
      FilesInLongList(result.stdout_bytes, &header, &lines);
  std::map<std::string, ListedFile> on_disk = FilesOnDisk(tree);
  EXPECT_EQ(listed, on_disk);
  EXPECT_EQ(lines, on_disk.size());
  EXPECT_EQ(on_disk.size(), 17u);
  char* absolute = realpath(tree.c_str(), nullptr);
  ASSERT_NE(absolute, nullptr);
  EXPECT_EQ(header.rfind(
                ";tarvinex v2 listing of " + std::string(absolute) + " at ", 0),
            0u)
      << header;
  free(absolute);

  // Every line is one line, and these are written as they must be.
  const char* const expected_lines[] = {
      "C:\\usr\\include\\c++\\12\\bits\\basic_string.h 10 09:05:00  "
      "17-03-1995\r\n",
      "C:\\usr\\include\\c++\\12\\bits\\basic_string.tcc 20 09:05:01  "
      "17-03-1995\r\n",
      "C:\\trailing blank%20 4 09:05:05  17-03-1995\r\n",
      "C:\\100%25 done  5 09:05:06  17-03-1995\r\n",
      "C:\\back%5Cslash 6 09:05:07  17-03-1995\r\n",
      "C:\\cr%0Dname    8 09:05:09  17-03-1995\r\n",
      "C:\\lf%0Aname    8 09:05:09  17-03-1995\r\n",
      "C:\\z%1A         9 09:05:10  17-03-1995\r\n",
      "C:\\dir%0Dwith%0Acontrol\\inside       9 09:05:11  17-03-1995\r\n",
      "C:\\big.img      3221225472 09:05:59  17-03-1995\r\n",
  };
  for (const char* line : expected_lines) {
    EXPECT_NE(result.stdout_bytes.find(std::string("\n") + line),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(result.stdout_bytes.find('\x1a'), std::string::npos);
  size_t line_ends = 0;
  for (size_t at = 0;
       (at = result.stdout_bytes.find('\n', at)) != std::string::npos; ++at) {
    EXPECT_EQ(result.stdout_bytes[at - 1], '\r') << at;
    ++line_ends;
  }
  EXPECT_EQ(line_ends, lines + 1);
  EXPECT_EQ(
      std::count(result.stdout_bytes.begin(), result.stdout_bytes.end(), '\r'),
      static_cast<long>(line_ends));
}

TEST(ListerEndToEndTest, TwoLongListsOfOneTreeDifferOnlyInTheirFirstLine) {
  if (std::string why = NoRoomForFilesOf(kSampleTreeFileBytes); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  std::string tree = dir.File("tree");
  BuildLinuxTree(tree);
  RunResult first = RunLister({"--format", "v2", tree, "BACKUP-2024"}, InUtc());
  RunResult second =
      RunLister({"--format", "v2", tree, "BACKUP-2024"}, InUtc());
  ASSERT_EQ(first.exit_code, 0);
  ASSERT_EQ(second.exit_code, 0);
  size_t first_end = first.stdout_bytes.find("\r\n");
  size_t second_end = second.stdout_bytes.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(first.stdout_bytes.substr(first_end),
            second.stdout_bytes.substr(second_end));
  EXPECT_NE(first.stdout_bytes.find("\r\nBACKUP-2024\\usr\\include\\"),
            std::string::npos);

  // A second's change shows in the long list.
  SetTime(tree + "/two  words.txt", kBaseTime + 4 + 1);
  RunResult third = RunLister({"--format", "v2", tree, "BACKUP-2024"}, InUtc());
  EXPECT_NE(third.stdout_bytes.find("two  words.txt 3 09:05:05  17-03-1995"),
            std::string::npos);
  EXPECT_NE(first.stdout_bytes.find("two  words.txt 3 09:05:04  17-03-1995"),
            std::string::npos);
}

// The first format cannot hold a name with a line end: such a file is left
// out, named, and the list is incomplete. Files it merges are named too.
TEST(ListerEndToEndTest, TheFirstFormatLeavesOutAndNamesWhatItCannotHold) {
  if (std::string why = NoRoomForFilesOf(kSampleTreeFileBytes); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  std::string tree = dir.File("tree");
  BuildLinuxTree(tree);
  RunResult result = RunLister({"--dos", tree}, InUtc());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.stdout_bytes.find('\x1a'), std::string::npos);
  for (size_t at = 0;
       (at = result.stdout_bytes.find('\n', at)) != std::string::npos; ++at) {
    EXPECT_EQ(result.stdout_bytes[at - 1], '\r') << at;
  }
  EXPECT_EQ(
      std::count(result.stdout_bytes.begin(), result.stdout_bytes.end(), '\r'),
      std::count(result.stdout_bytes.begin(), result.stdout_bytes.end(), '\n'));
  EXPECT_EQ(result.stdout_bytes.find("inside"), std::string::npos);
  EXPECT_EQ(
      std::count(result.stdout_bytes.begin(), result.stdout_bytes.end(), '\n'),
      13);
  EXPECT_NE(result.stdout_bytes.find(
                "C:\\usr\\include\\c++\\12\\bits\\basic_string.h "
                "10 09:05  17-03-1995\r\n"),
            std::string::npos);

  const std::string& messages = result.stderr_bytes;
  EXPECT_NE(messages.find("tarvinex-list: warning: names holding a CR, LF or "
                          "Ctrl-Z: 4 (left out with all below them: a "
                          "first-format line cannot hold them, so the list "
                          "is incomplete)\n"),
            std::string::npos)
      << messages;
  for (const char* name :
       {"cr%0Dname", "lf%0Aname", "z%1A", "dir%0Dwith%0Acontrol/"}) {
    EXPECT_NE(messages.find("tarvinex-list:   " + tree + "/" + name + "\n"),
              std::string::npos)
        << name;
  }
  EXPECT_NE(messages.find("tarvinex-list: warning: files whose names equal "
                          "another's in their first 13 characters: 2 (the "
                          "comparer takes them for one file)\n"),
            std::string::npos)
      << messages;
  for (const char* name : {"basic_string.h", "basic_string.tcc"}) {
    EXPECT_NE(messages.find("tarvinex-list:   " + tree +
                            "/usr/include/c++/12/bits/" + name + "\n"),
              std::string::npos)
        << name;
  }
  EXPECT_NE(messages.find("tarvinex-list: warning: directories whose names "
                          "equal another's in their first 13 characters: 2 "
                          "(the comparer takes them for one directory)\n"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("tarvinex-list:   " + tree +
                          "/a directory name over 13 bytes, too/\n"),
            std::string::npos);
}

// A name ending in Ctrl-Z once hid every later line of a first-format
// list from the comparer; left out, it hides nothing, and the lister's
// exit code says the list is incomplete.
TEST(ListerEndToEndTest, AFileNamedWithCtrlZHidesNoChange) {
  if (std::string why = NoRoomForFilesOf(kSampleTreeFileBytes); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  std::string tree = dir.File("tree");
  BuildSampleTree(tree);
  MakeFile(tree + "/z\x1a", 1, kBaseTime);
  RunResult before = RunLister({"--dos", tree}, InUtc());
  EXPECT_EQ(before.exit_code, 2);
  dir.Write("old.lst", before.stdout_bytes);
  MakeFile(tree + "/DATA/B.TXT", 11, kBaseTime + 3 * 60);
  ASSERT_EQ(unlink((tree + "/DATA/OLD/x.bin").c_str()), 0);
  MakeFile(tree + "/EMPTY/fresh", 5, kBaseTime);
  RunResult after = RunLister({"--dos", tree}, InUtc());
  EXPECT_EQ(after.exit_code, 2);
  dir.Write("new.lst", after.stdout_bytes);

  Reports reports = CompareListsIn(dir);
  EXPECT_EQ(reports.exit_code, 0);
  EXPECT_EQ(reports.changed, DosReportLine("DATA/B.TXT"));
  EXPECT_EQ(reports.missing, DosReportLine("DATA/OLD/x.bin"));
  EXPECT_EQ(reports.new_report,
            "C:\\EMPTY\\fresh        5 09:05  17-03-1995\r\n");
  EXPECT_EQ(CrLfLines(reports.same).size(), std::size(kSampleFiles) - 2);
}

// Removes a chain of directories named "d" below `top`, each holding files
// only besides the next; one level at a time from the top, so that no path
// grows long.
void RemoveChain(const std::string& top, const std::string& spare) {
  while (PathExists(top)) {
    for (const char* name : {"f", "g"}) unlink((top + "/" + name).c_str());
    if (PathExists(top + "/d")) {
      ASSERT_EQ(rename((top + "/d").c_str(), spare.c_str()), 0);
      ASSERT_EQ(rmdir(top.c_str()), 0);
      ASSERT_EQ(rename(spare.c_str(), top.c_str()), 0);
    } else {
      ASSERT_EQ(rmdir(top.c_str()), 0);
    }
  }
}

// Paths past the system's limit and few descriptors: the walk opens each
// directory from its parent and gives back descriptors it cannot keep.
TEST(ListerEndToEndTest, ADeepTreeIsListedWholeWithFewDescriptors) {
  TempDir dir;
  const int kDepth = 2100;  // paths of over 4200 bytes
  std::string chain = dir.File("tree");
  MakeDirectory(chain);
  int fd = open(chain.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string expected;
  std::string prefix = "C:\\";
  for (int level = 1; level <= kDepth; ++level) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    int child = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(child, 0);
    fd = child;
    prefix += "d\\";
    if (level % 700 == 0) {
      int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      struct timespec times[2] = {{kBaseTime, 0}, {kBaseTime, 0}};
      ASSERT_EQ(futimens(file, times), 0);
      close(file);
      expected += prefix + "f            0 09:05  17-03-1995\r\n";
    }
  }
  close(fd);

  RunOptions options;
  options.before_exec = [] {
    setenv("TZ", "UTC0", 1);
    struct rlimit limit = {16, 16};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  RunResult result = RunLister({"--dos", chain}, options);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, expected);
  EXPECT_EQ(result.stderr_bytes,
            "tarvinex-list: warning: lines longer than 255 bytes: 3 (the "
            "comparer keeps their first 255)\n");

  // v2 keeps such lines whole: no warning, and each line as the first
  // format's but for its seconds.
  result = RunLister({"--format", "v2", chain}, options);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  std::string long_expected = expected;
  for (size_t at = 0;
       (at = long_expected.find(" 09:05  ", at)) != std::string::npos;) {
    long_expected.replace(at, 8, " 09:05:00  ");
    at += 11;
  }
  size_t header_end = result.stdout_bytes.find("\r\n");
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_EQ(result.stdout_bytes.rfind(";tarvinex v2 listing of ", 0), 0u);
  EXPECT_EQ(result.stdout_bytes.substr(header_end + 2), long_expected);
  RemoveChain(chain, dir.File("spare"));
}

// v3: lists of Linux trees, for Linux tools.

// Sets the time of `path` itself (a link is not followed), to the second
// and `nanoseconds` into it.
void SetOwnTime(const std::string& path, time_t mtime, long nanoseconds = 0) {
  struct timespec times[2] = {{mtime, nanoseconds}, {mtime, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
      << path;
}

void MakeLink(const std::string& target, const std::string& path,
              time_t mtime) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  SetOwnTime(path, mtime);
}

// Writes `bytes` to the file at `path` and sets its time.
void WriteFile(const std::string& path, const std::string& bytes,
               time_t mtime) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
  SetOwnTime(path, mtime);
}

// A file or link as a v3 line shows it: size and stamp.
struct V3Entry {
  int64_t size = 0;
  tarvinex::LongStamp stamp = 0;
  std::string written_path;  // as the line writes it
  std::string line;          // the whole line, without its LF
  bool operator==(const V3Entry& other) const {
    return size == other.size && stamp == other.stamp;
  }
};

// Every regular file and symbolic link below `root` (links not followed),
// by its raw path from `./`, read from the disk.
std::map<std::string, V3Entry> V3EntriesOnDisk(const std::string& root) {
  std::map<std::string, V3Entry> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::none)) {
    struct stat status;
    if (lstat(entry.path().c_str(), &status) != 0) continue;
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) continue;
    std::string path = "./" + entry.path().lexically_relative(root).string();
    entries[path].size = static_cast<int64_t>(status.st_size);
    entries[path].stamp = UtcStamp(status.st_mtime);
  }
  return entries;
}

// Reads a v3 list: its header and then every line by the long reader's
// rules, each by its raw path (what --decode gives for it).
std::map<std::string, V3Entry> V3EntriesInList(const std::string& list,
                                               std::string* header) {
  std::map<std::string, V3Entry> entries;
  size_t start = list.find('\n');
  if (start == std::string::npos) return entries;
  *header = list.substr(0, start + 1);
  for (++start; start < list.size();) {
    size_t end = list.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a last line without its LF";
    if (end == std::string::npos) break;
    std::string line = list.substr(start, end - start);
    start = end + 1;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    tarvinex::LongLineReading reading;
    tarvinex::ReadLongLine(
        tarvinex::LongBytes(reinterpret_cast<const unsigned char*>(line.data()),
                            line.size()),
        &reading);
    size_t path_length = 0;
    EXPECT_TRUE(tarvinex::FindFieldTail(line, &path_length)) << line;
    V3Entry entry;
    entry.size = reading.size;
    entry.stamp = reading.stamp;
    entry.written_path = line.substr(0, path_length);
    entry.line = line;
    std::string raw;
    tarvinex::AppendUnescapedPath(entry.written_path, tarvinex::kV3Separator,
                                  &raw);
    EXPECT_EQ(raw.rfind("./", 0), 0u) << line;
    EXPECT_EQ(entries.count(raw), 0u) << "listed twice: " << line;
    entries[raw] = entry;
  }
  return entries;
}

// Lists `tree` in v3 (the default) in the zone `zone`.
RunResult ListV3(const std::string& tree, const char* zone) {
  RunOptions options;
  std::string zone_value = zone;
  options.before_exec = [zone_value] { setenv("TZ", zone_value.c_str(), 1); };
  return RunLister({tree}, options);
}

// The names a Linux tree may hold that a DOS list could not: each is a
// file below `directory`, of a few bytes, changed at `mtime`.
const char* const kLinuxNames[] = {
    "two  words.txt",  " leading blank",
    "trailing blank ", "na\xC3\xAFve \xE2\x82\xAC.txt",
    "100% done",       "%41",
    "back\\slash",     "line\nfeed",
    "cr\rname",        "-rf",
    "--help",          "tab\tname"};

void MakeLinuxNames(const std::string& directory, time_t mtime) {
  for (const char* name : kLinuxNames) {
    WriteFile(directory + "/" + name, std::string("x") + name, mtime);
  }
}

TEST(ListerEndToEndTest, AV3ListIsTheSameUnderAnyTimeZone) {
  TempDir dir;
  std::string tree = dir.File("tree");
  MakeDirectory(tree);
  MakeDirectory(tree + "/sub dir");
  MakeLinuxNames(tree + "/sub dir", kBaseTime);
  WriteFile(tree + "/winter", "w", kBaseTime);
  WriteFile(tree + "/summer", "s", 1719786600);
  WriteFile(tree + "/new year", "n", 946684800);
  MakeLink("winter", tree + "/link", kBaseTime + 1);

  RunResult utc = ListV3(tree, "UTC");
  RunResult new_york = ListV3(tree, "America/New_York");
  RunResult tokyo = ListV3(tree, "Asia/Tokyo");
  ASSERT_EQ(utc.exit_code, 0) << utc.stderr_bytes;
  ASSERT_EQ(new_york.exit_code, 0) << new_york.stderr_bytes;
  EXPECT_EQ(utc.stderr_bytes, "");
  auto body = [](const std::string& list) {
    return list.substr(list.find('\n') + 1);
  };
  EXPECT_EQ(body(utc.stdout_bytes), body(new_york.stdout_bytes));
  EXPECT_EQ(body(utc.stdout_bytes), body(tokyo.stdout_bytes));
  EXPECT_NE(body(utc.stdout_bytes).find("./new year 1 00:00:00  01-01-2000\n"),
            std::string::npos);
  EXPECT_NE(body(utc.stdout_bytes).find("./summer 1 22:30:00  30-06-2024\n"),
            std::string::npos);

  // The header: the root and a time in UTC.
  char* absolute = realpath(tree.c_str(), nullptr);
  ASSERT_NE(absolute, nullptr);
  std::string start =
      ";tarvinex v3 listing of " + std::string(absolute) + " at ";
  free(absolute);
  for (const RunResult* result : {&utc, &new_york, &tokyo}) {
    std::string header =
        result->stdout_bytes.substr(0, result->stdout_bytes.find('\n') + 1);
    ASSERT_EQ(header.rfind(start, 0), 0u) << header;
    std::string when = header.substr(start.size());
    ASSERT_EQ(when.size(), std::string("YYYY-MM-DD HH:MM:SS UTC\n").size())
        << header;
    EXPECT_EQ(when.substr(19), " UTC\n");
    struct tm parsed = {};
    EXPECT_NE(strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr);
    // Within a minute of now, read as UTC.
    time_t listed = timegm(&parsed);
    EXPECT_LT(std::abs(static_cast<long>(listed - time(nullptr))), 60L)
        << header;
  }

  // Every file and link is one line, ended by LF alone.
  std::string header;
  std::map<std::string, V3Entry> listed =
      V3EntriesInList(utc.stdout_bytes, &header);
  std::map<std::string, V3Entry> on_disk = V3EntriesOnDisk(tree);
  EXPECT_EQ(listed, on_disk);
  EXPECT_EQ(listed.size(), std::size(kLinuxNames) + 4);
  EXPECT_EQ(std::count(utc.stdout_bytes.begin(), utc.stdout_bytes.end(), '\n'),
            static_cast<long>(listed.size() + 1));
}

TEST(ListerEndToEndTest, FormatOptionsNameTodaysFormats) {
  TempDir dir;
  std::string tree = dir.File("tree");
  MakeDirectory(tree);
  MakeDirectory(tree + "/DATA");
  MakeFile(tree + "/DATA/REPORT.TXT", 2048, kBaseTime);
  MakeLinuxNames(tree + "/DATA", kBaseTime + 7);
  MakeLink("DATA/REPORT.TXT", tree + "/link", kBaseTime);
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> same_as;
  };
  const Case cases[] = {
      {{"--dos", tree}, {"--format", "dos", tree}},
      {{"--dos", tree}, {"--format=dos", tree}},
      {{"--format", "v2", tree, "D:"}, {"--format=v2", tree, "D:"}},
      {{tree}, {"--format", "v3", tree}},
      {{tree}, {"--format=v3", "--", tree}},
  };
  for (const Case& c : cases) {
    RunResult first = RunLister(c.arguments, InUtc());
    RunResult second = RunLister(c.same_as, InUtc());
    // The first format leaves out the names holding a line end: 2.
    EXPECT_EQ(first.exit_code, c.arguments[0] == "--dos" ? 2 : 0)
        << first.stderr_bytes;
    EXPECT_EQ(second.exit_code, first.exit_code) << second.stderr_bytes;
    // The header's time may fall in the next second.
    EXPECT_EQ(first.stdout_bytes.substr(first.stdout_bytes.find('\n')),
              second.stdout_bytes.substr(second.stdout_bytes.find('\n')))
        << c.same_as[0];
    EXPECT_EQ(first.stderr_bytes, second.stderr_bytes);
  }
  // v2 and the first format leave links out; v3 lists them.
  RunResult v2 = RunLister({"--format", "v2", tree}, InUtc());
  EXPECT_EQ(v2.stdout_bytes.find("link"), std::string::npos);
  EXPECT_NE(v2.stdout_bytes.find("\r\nC:\\DATA\\REPORT.TXT   2048 09:05:00  "
                                 "17-03-1995\r\n"),
            std::string::npos);
  RunResult v3 = RunLister({tree}, InUtc());
  EXPECT_NE(v3.stdout_bytes.find("\n./link 15 09:05:00  17-03-1995\n"),
            std::string::npos);
}

// Runs `script` with /bin/sh in `directory`; $LISTER names the lister.
RunResult RunShell(const std::string& script, const std::string& directory) {
  RunOptions options;
  options.working_directory = directory;
  options.before_exec = [] {
    setenv("LISTER", TARVINEX_LISTER_BINARY, 1);
    setenv("TZ", "UTC0", 1);
    signal(SIGPIPE, SIG_DFL);
  };
  return RunProgram("/bin/sh", {"-c", script}, options);
}

// A closed pipe ends the lister as it ends other tools: by SIGPIPE (status
// 141 in a shell), with no message. With SIGPIPE ignored the failed write
// is a failure to write the list, exit status 2.
TEST(ListerEndToEndTest, AClosedPipeEndsTheListerAsItEndsOtherTools) {
  TempDir dir;
  std::string tree = dir.File("tree");
  MakeDirectory(tree);
  MakeFile(tree + "/a", 1, kBaseTime);
  std::string report = dir.Write("report.txt", "./a\n./b\n");
  struct Case {
    std::vector<std::string> arguments;
    const char* failure;  // with SIGPIPE ignored
  };
  const Case cases[] = {
      {{tree}, "tarvinex-list: cannot write the list: Broken pipe\n"},
      {{"--format", "v2", tree},
       "tarvinex-list: cannot write the list: Broken pipe\n"},
      {{"--dos", tree}, "tarvinex-list: cannot write the list: Broken pipe\n"},
      {{"--decode"}, "tarvinex-list: cannot write the paths: Broken pipe\n"},
      {{"--decode", "-0"},
       "tarvinex-list: cannot write the paths: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    for (bool ignored : {false, true}) {
      RunOptions options;
      options.close_stdout_after = 0;
      options.before_exec = [ignored, report] {
        signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
        int fd = open(report.c_str(), O_RDONLY);
        dup2(fd, STDIN_FILENO);
        close(fd);
      };
      RunResult result = RunLister(c.arguments, options);
      if (ignored) {
        EXPECT_EQ(result.exit_code, 2) << c.arguments[0];
        EXPECT_EQ(result.stderr_bytes, c.failure) << c.arguments[0];
      } else {
        EXPECT_EQ(result.signal, SIGPIPE) << c.arguments[0];
        EXPECT_EQ(result.stderr_bytes, "") << c.arguments[0];
      }
    }
  }
  // As a shell sees it at the head of a pipeline, with more than a pipe
  // holds.
  for (int i = 0; i < 5000; ++i) {
    MakeFile(tree + "/a file of a name long enough to fill pipes " +
                 std::to_string(i),
             1, kBaseTime);
  }
  RunResult shell = RunShell(
      "{ \"$LISTER\" .; echo \"lister $?\" >&2; } | head -1 >/dev/null", tree);
  EXPECT_EQ(shell.exit_code, 0);
  EXPECT_EQ(shell.stderr_bytes, "lister 141\n");
}

// Decodes the lines of `input` with `tarvinex-list --decode` and its
// `options` ("-0" or none); gives the paths it wrote.
RunResult Decode(const TempDir& dir, const std::string& input,
                 const std::vector<std::string>& options = {}) {
  std::string path = dir.Write("decode-input.txt", input);
  RunOptions run;
  run.before_exec = [path] {
    int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
  };
  std::vector<std::string> arguments = {"--decode"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return RunLister(arguments, run);
}

// The reports of every format's run, fed to the decoder, give the raw
// paths of their files.
TEST(ListerEndToEndTest, DecodeGivesTheRawPathsOfEveryFormatsReports) {
  TempDir dir;
  std::string tree = dir.File("tree");
  MakeDirectory(tree);
  MakeDirectory(tree + "/DATA");
  MakeFile(tree + "/DATA/REPORT.TXT", 2048, kBaseTime);
  MakeFile(tree + "/DATA/OLD.TXT", 1, kBaseTime);
  MakeFile(tree + "/A.TXT", 1, kBaseTime);
  struct Case {
    const char* format;
    // Names only v2 holds: each with its raw path from `./`.
    std::vector<std::string> long_names;
  };
  const Case cases[] = {
      {"v2", {"odd dir/100% done ", "odd dir/back\\slash", "odd dir/-rf"}},
      {"dos", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir run;
    if (!c.long_names.empty()) MakeDirectory(tree + "/odd dir");
    for (const std::string& name : c.long_names) {
      MakeFile(tree + "/" + name, 3, kBaseTime);
    }
    RunResult before = RunLister({"--format", c.format, tree}, InUtc());
    run.Write("old.lst", before.stdout_bytes);
    MakeFile(tree + "/DATA/REPORT.TXT", 2049, kBaseTime + 60);
    MakeFile(tree + "/DATA/NEW.TXT", 5, kBaseTime);
    RunResult after = RunLister({"--format", c.format, tree}, InUtc());
    run.Write("new.lst", after.stdout_bytes);
    Reports reports = CompareListsIn(run);
    ASSERT_EQ(reports.exit_code, 0);
    EXPECT_EQ(Decode(dir, reports.changed).stdout_bytes, "./DATA/REPORT.TXT\n");
    EXPECT_EQ(Decode(dir, reports.new_report).stdout_bytes, "./DATA/NEW.TXT\n");
    RunResult same = Decode(dir, reports.same, {"-0"});
    EXPECT_EQ(same.exit_code, 0);
    std::multiset<std::string> paths;
    for (size_t at = 0, end;
         (end = same.stdout_bytes.find('\0', at)) != std::string::npos;
         at = end + 1) {
      paths.insert(same.stdout_bytes.substr(at, end - at));
    }
    // A first-format report's names are padded to 13: the padding goes.
    std::multiset<std::string> expected = {"./DATA/OLD.TXT", "./A.TXT"};
    for (const std::string& name : c.long_names) expected.insert("./" + name);
    EXPECT_EQ(paths, expected);
    ASSERT_EQ(unlink((tree + "/DATA/NEW.TXT").c_str()), 0);
    MakeFile(tree + "/DATA/REPORT.TXT", 2048, kBaseTime);
    for (const std::string& name : c.long_names) {
      ASSERT_EQ(unlink((tree + "/" + name).c_str()), 0);
    }
    if (!c.long_names.empty()) rmdir((tree + "/odd dir").c_str());
  }
  // A v3 list itself: its header is skipped, every line gives its path.
  RunResult v3 = RunLister({tree}, InUtc());
  RunResult decoded = Decode(dir, v3.stdout_bytes);
  EXPECT_EQ(decoded.exit_code, 0) << decoded.stderr_bytes;
  std::multiset<std::string> lines;
  for (size_t at = 0, end;
       (end = decoded.stdout_bytes.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.insert(decoded.stdout_bytes.substr(at, end - at));
  }
  EXPECT_EQ(lines, (std::multiset<std::string>{"./A.TXT", "./DATA/REPORT.TXT",
                                               "./DATA/OLD.TXT"}));
}

TEST(ListerEndToEndTest, DecodeRefusesAPathItCannotWriteAsOneLine) {
  TempDir dir;
  const std::string input =
      "./one\n"
      "./two%0Alines 5 10:00:00  01-01-2020\n"
      "C:\\three\r\n";
  RunResult lf = Decode(dir, input);
  EXPECT_EQ(lf.exit_code, 2);
  EXPECT_EQ(lf.stdout_bytes, "./one\n./three\n");
  EXPECT_EQ(lf.stderr_bytes,
            "tarvinex-list: line 2: the path holds a line feed: it can be "
            "written only with -0\n");
  RunResult nul = Decode(dir, input, {"-0"});
  EXPECT_EQ(nul.exit_code, 0) << nul.stderr_bytes;
  EXPECT_EQ(nul.stdout_bytes,
            std::string("./one\0./two\nlines\0./three\0", 26));
  EXPECT_EQ(nul.stderr_bytes, "");
}

// A copy of a tree with known changes, listed before and after them. The
// lists hold every file and link of the disk, and differ in the changed
// lines only; their paths, decoded, are what Linux tools take.
class ChangedTreeTest : public ::testing::Test {
 protected:
  // Paths from `./`, raw, in each of the sets the comparer sorts them into.
  struct Expected {
    std::set<std::string> changed;
    std::set<std::string> missing;
    std::set<std::string> added;
    std::set<std::string> same_though_touched;
  };

  void SetUp() override {
    tree_ = dir_.File("tree");
    MakeDirectory(tree_);
    CopySomeOfTheSystemsDocumentation();
    MakeDirectory(tree_ + "/special");
    MakeLinuxNames(tree_ + "/special", kBaseTime);
    MakeDirectory(tree_ + "/v1");
    MakeDirectory(tree_ + "/v22");
    MakeLink("v1", tree_ + "/current", kBaseTime);
    MakeDirectory(tree_ + "/gone");
    WriteFile(tree_ + "/gone/a", "a", kBaseTime);
    WriteFile(tree_ + "/gone/b", "b", kBaseTime);
    WriteFile(tree_ + "/content", "first", kBaseTime);
    WriteFile(tree_ + "/grows", "1", kBaseTime);
    WriteFile(tree_ + "/same minute", "m", kBaseTime);
    WriteFile(tree_ + "/same second", "s", kBaseTime);
    WriteFile(tree_ + "/deleted", "d", kBaseTime);

    before_ = ListV3(tree_, "UTC");
    ASSERT_EQ(before_.exit_code, 0) << before_.stderr_bytes;
    // v2 lists of both states too, for the comparer, which reads v2.
    compared_.Write("old.lst",
                    RunLister({"--format", "v2", tree_}, InUtc()).stdout_bytes);
    on_disk_before_ = V3EntriesOnDisk(tree_);
    MakeChanges();
    // The later listing runs in another zone: it changes no line.
    after_ = ListV3(tree_, "America/New_York");
    ASSERT_EQ(after_.exit_code, 0) << after_.stderr_bytes;
    compared_.Write("new.lst",
                    RunLister({"--format", "v2", tree_}, InUtc()).stdout_bytes);
    on_disk_after_ = V3EntriesOnDisk(tree_);
  }

  // Copies up to some hundreds of files and links of /usr/share/doc, with
  // their times; the tree has the names of the special directory anyway.
  void CopySomeOfTheSystemsDocumentation() {
    const std::filesystem::path source = "/usr/share/doc";
    std::error_code error;
    if (!std::filesystem::is_directory(source, error)) return;
    std::vector<std::filesystem::path> packages;
    for (const auto& entry :
         std::filesystem::directory_iterator(source, error)) {
      packages.push_back(entry.path());
    }
    std::sort(packages.begin(), packages.end());
    const std::filesystem::path copy = tree_ + "/doc";
    MakeDirectory(copy);
    size_t copied = 0;
    for (const std::filesystem::path& package : packages) {
      if (copied > 400) break;
      std::filesystem::copy(package, copy / package.filename(),
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::copy_symlinks,
                            error);
      if (error) continue;
      // Many packages' folders are links to another's: copied as links.
      std::vector<std::filesystem::path> copies = {package};
      if (!std::filesystem::is_symlink(package)) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(package, error)) {
          copies.push_back(entry.path());
        }
      }
      for (const std::filesystem::path& path : copies) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) continue;
        SetOwnTime((copy / path.lexically_relative(source)).string(),
                   status.st_mtime);
        ++copied;
      }
    }
    copied_ = copied;
  }

  void MakeChanges() {
    // Content: another text of the same size, an hour later.
    WriteFile(tree_ + "/content", "other", kBaseTime + 3600);
    expected_.changed.insert("./content");
    WriteFile(tree_ + "/grows", "12", kBaseTime);
    expected_.changed.insert("./grows");
    // Seconds show: a touch within the same minute is seen.
    SetOwnTime(tree_ + "/same minute", kBaseTime + 17);
    expected_.changed.insert("./same minute");
    // Within the same second, with the same size, nothing shows.
    SetOwnTime(tree_ + "/same second", kBaseTime, 400000000);
    expected_.same_though_touched.insert("./same second");
    WriteFile(tree_ + "/special/100% done", "changed!!!", kBaseTime + 3);
    expected_.changed.insert("./special/100% done");
    SetOwnTime(tree_ + "/special/line\nfeed", kBaseTime + 1);
    expected_.changed.insert("./special/line\nfeed");
    SetOwnTime(tree_ + "/special/-rf", kBaseTime + 2);
    expected_.changed.insert("./special/-rf");
    // Deletions: a file, a directory with its files.
    ASSERT_EQ(unlink((tree_ + "/deleted").c_str()), 0);
    expected_.missing.insert("./deleted");
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(unlink((tree_ + "/gone/" + name).c_str()), 0);
      expected_.missing.insert(std::string("./gone/") + name);
    }
    ASSERT_EQ(rmdir((tree_ + "/gone").c_str()), 0);
    // Additions, with the names a DOS list cannot hold.
    MakeDirectory(tree_ + "/added dir ");
    MakeLinuxNames(tree_ + "/added dir ", kBaseTime + 5);
    for (const char* name : kLinuxNames) {
      expected_.added.insert(std::string("./added dir /") + name);
    }
    // A link re-pointed as `ln -sfn` does it, and a link added.
    MakeLink("v22", tree_ + "/current.new", kBaseTime + 9);
    ASSERT_EQ(
        rename((tree_ + "/current.new").c_str(), (tree_ + "/current").c_str()),
        0);
    expected_.changed.insert("./current");
    MakeLink("special", tree_ + "/latest", kBaseTime + 9);
    expected_.added.insert("./latest");
  }

  // The lines of the after-list that the changed and the new report of a
  // comparison hold: the written path of each changed file, the whole line
  // of each added one.
  std::string ReportLines() {
    std::string header;
    std::map<std::string, V3Entry> after =
        V3EntriesInList(after_.stdout_bytes, &header);
    std::string lines;
    for (const std::string& path : expected_.changed) {
      lines += after[path].written_path + "\n";
    }
    for (const std::string& path : expected_.added) {
      lines += after[path].line + "\n";
    }
    return lines;
  }

  TempDir dir_;
  TempDir compared_;  // the v2 lists and the comparer's reports
  std::string tree_;
  size_t copied_ = 0;
  RunResult before_;
  RunResult after_;
  std::map<std::string, V3Entry> on_disk_before_;
  std::map<std::string, V3Entry> on_disk_after_;
  Expected expected_;
};

TEST_F(ChangedTreeTest, EveryChangeAndNothingElseMovesBetweenTheLists) {
  std::string header;
  std::map<std::string, V3Entry> before =
      V3EntriesInList(before_.stdout_bytes, &header);
  std::map<std::string, V3Entry> after =
      V3EntriesInList(after_.stdout_bytes, &header);
  // No file lost: each list is the disk as it was.
  EXPECT_EQ(before, on_disk_before_);
  EXPECT_EQ(after, on_disk_after_);
  if (copied_ == 0) {
    std::printf("no /usr/share/doc here: the tree holds its own files only\n");
  }

  Expected found;
  for (const auto& [path, entry] : before) {
    auto later = after.find(path);
    if (later == after.end()) {
      found.missing.insert(path);
    } else if (!(later->second == entry) || later->second.line != entry.line) {
      found.changed.insert(path);
    }
  }
  for (const auto& [path, entry] : after) {
    if (before.count(path) == 0) found.added.insert(path);
  }
  EXPECT_EQ(found.changed, expected_.changed);
  EXPECT_EQ(found.missing, expected_.missing);
  EXPECT_EQ(found.added, expected_.added);
  for (const std::string& path : expected_.same_though_touched) {
    EXPECT_EQ(before[path].line, after[path].line) << path;
  }
}

TEST_F(ChangedTreeTest, DecodedPathsFeedXargsStatAndTar) {
  std::string report = dir_.Write("report.txt", ReportLines());
  RunResult result =
      RunShell("\"$LISTER\" --decode -0 < " + report +
                   " | xargs -0 stat --format=%n > ../stat.out && "
                   "\"$LISTER\" --decode -0 < " +
                   report +
                   " | tar --null --no-recursion -T - -cf ../changes.tar && "
                   "tar -tf ../changes.tar | wc -l",
               tree_);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  size_t paths = expected_.changed.size() + expected_.added.size();
  EXPECT_EQ(result.stdout_bytes, std::to_string(paths) + "\n");
  // stat named every path, the one with a line feed on two lines.
  std::string named = ReadFileBytes(dir_.File("stat.out"));
  for (const std::string& path : expected_.changed) {
    EXPECT_NE(named.find(path + "\n"), std::string::npos) << path;
  }
  // Without -0 the path holding a line feed is refused, named by its line.
  RunResult lines = RunShell("\"$LISTER\" --decode < " + report, tree_);
  EXPECT_EQ(lines.exit_code, 2);
  EXPECT_NE(lines.stderr_bytes.find(": the path holds a line feed: it can be "
                                    "written only with -0\n"),
            std::string::npos)
      << lines.stderr_bytes;
}

TEST_F(ChangedTreeTest, DecodedPathsFeedRsync) {
  RunResult probe = RunShell("command -v rsync", tree_);
  if (probe.exit_code != 0) {
    GTEST_SKIP() << "rsync is not installed (scripts/install-deps.sh rsync)";
  }
  std::string report = dir_.Write("report.txt", ReportLines());
  RunResult result = RunShell(
      "\"$LISTER\" --decode -0 < " + report +
          " | rsync -n -a --files-from=- --from0 --out-format=%n . ../copy/",
      tree_);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  // rsync names each file it would send; it writes control bytes in its
  // own escapes, so only the others are looked for.
  for (const std::string& path : expected_.added) {
    if (std::any_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32; }))
      continue;
    EXPECT_NE(result.stdout_bytes.find(path.substr(2) + "\n"),
              std::string::npos)
        << path << " in " << result.stdout_bytes;
  }
}

// Decodes `report` with -0 into the set of paths it names.
std::set<std::string> DecodedPaths(const TempDir& dir,
                                   const std::string& report) {
  RunResult result = Decode(dir, report, {"-0"});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  std::set<std::string> paths;
  for (size_t at = 0, end;
       (end = result.stdout_bytes.find('\0', at)) != std::string::npos;
       at = end + 1) {
    paths.insert(result.stdout_bytes.substr(at, end - at));
  }
  return paths;
}

// The comparer reads v2: the reports of the tree's two v2 lists, decoded,
// name every change but the links, which v2 does not list.
TEST_F(ChangedTreeTest, TheComparersV2ReportsDecodeToTheChangedFiles) {
  Reports reports = CompareListsIn(compared_);
  ASSERT_EQ(reports.exit_code, 0) << reports.standard_output;
  auto without_links = [](std::set<std::string> paths) {
    paths.erase("./current");
    paths.erase("./latest");
    return paths;
  };
  EXPECT_EQ(DecodedPaths(dir_, reports.changed),
            without_links(expected_.changed));
  EXPECT_EQ(DecodedPaths(dir_, reports.missing), expected_.missing);
  EXPECT_EQ(DecodedPaths(dir_, reports.new_report),
            without_links(expected_.added));
  std::set<std::string> same = DecodedPaths(dir_, reports.same);
  for (const std::string& path : expected_.same_though_touched) {
    EXPECT_EQ(same.count(path), 1u) << path;
  }
  // Every regular file of both states is in same or changed.
  size_t kept_files = 0;
  for (const auto& [path, entry] : on_disk_before_) {
    struct stat status;
    if (on_disk_after_.count(path) != 0 &&
        lstat((tree_ + path.substr(1)).c_str(), &status) == 0 &&
        S_ISREG(status.st_mode)) {
      ++kept_files;
    }
  }
  EXPECT_GT(kept_files, 20u);
  EXPECT_EQ(same.size() + DecodedPaths(dir_, reports.changed).size(),
            kept_files);
  // What the reports name is there: stat takes every path.
  RunResult stat = RunShell("\"$LISTER\" --decode -0 < " + compared_.File("s") +
                                " | xargs -0 stat " + "--format=%n > /dev/null",
                            tree_);
  EXPECT_EQ(stat.exit_code, 0) << stat.stderr_bytes;
}

// The lines of a report, each without its LF; a CR anywhere fails.
std::set<std::string> LfLines(const std::string& report) {
  EXPECT_EQ(report.find('\r'), std::string::npos);
  std::set<std::string> lines;
  for (size_t at = 0, end; (end = report.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.insert(report.substr(at, end - at));
  }
  return lines;
}

// The comparer reads the two v3 lists themselves: every change is in its
// report (links too), every file that did not change is in same, nothing
// else moves, and the reports, decoded, feed stat and rsync.
TEST_F(ChangedTreeTest, TheComparersV3ReportsNameEveryChangeAndNothingElse) {
  TempDir lists;
  lists.Write("old.lst", before_.stdout_bytes);
  lists.Write("new.lst", after_.stdout_bytes);
  Reports reports = CompareListsIn(lists);
  ASSERT_EQ(reports.exit_code, 0) << reports.standard_output;
  // The reports give the paths and lines as the lists write them, LF ended.
  std::string header;
  std::map<std::string, V3Entry> after =
      V3EntriesInList(after_.stdout_bytes, &header);
  std::set<std::string> changed_lines;
  for (const std::string& path : expected_.changed) {
    changed_lines.insert(after[path].written_path);
  }
  std::set<std::string> added_lines;
  for (const std::string& path : expected_.added) {
    added_lines.insert(after[path].line);
  }
  EXPECT_EQ(LfLines(reports.changed), changed_lines);
  EXPECT_EQ(LfLines(reports.new_report), added_lines);
  EXPECT_EQ(DecodedPaths(dir_, reports.changed), expected_.changed);
  EXPECT_EQ(DecodedPaths(dir_, reports.missing), expected_.missing);
  EXPECT_EQ(DecodedPaths(dir_, reports.new_report), expected_.added);
  // No file lost: every file and link of both states is same or changed.
  std::set<std::string> kept;
  for (const auto& [path, entry] : on_disk_before_) {
    if (on_disk_after_.count(path) != 0) kept.insert(path);
  }
  std::set<std::string> same = DecodedPaths(dir_, reports.same);
  EXPECT_EQ(LfLines(reports.same).size(), same.size());
  for (const std::string& path : expected_.same_though_touched) {
    EXPECT_EQ(same.count(path), 1u) << path;
  }
  std::set<std::string> sorted = same;
  for (const std::string& path : expected_.changed) {
    EXPECT_EQ(same.count(path), 0u) << path;
    sorted.insert(path);
  }
  EXPECT_EQ(sorted, kept);
  // What the reports name is there.
  for (const char* report : {"s", "c"}) {
    RunResult stat =
        RunShell("\"$LISTER\" --decode -0 < " + lists.File(report) +
                     " | xargs -0 stat --format=%n > /dev/null",
                 tree_);
    EXPECT_EQ(stat.exit_code, 0) << report << ": " << stat.stderr_bytes;
  }
  RunResult probe = RunShell("command -v rsync", tree_);
  if (probe.exit_code != 0) return;
  for (const char* report : {"n", "c"}) {
    RunResult rsync =
        RunShell("\"$LISTER\" --decode -0 < " + lists.File(report) +
                     " | rsync -n -a --files-from=- --from0 . "
                     "../copy/",
                 tree_);
    EXPECT_EQ(rsync.exit_code, 0) << report << ": " << rsync.stderr_bytes;
    EXPECT_EQ(rsync.stderr_bytes, "") << report;
  }
}

// The system's headers listed twice as v3 and compared: every file same,
// none new, missing or changed, and each same line a path stat finds.
TEST(ListerEndToEndTest, TheSystemsHeadersListedTwiceAreAllSame) {
  const std::string tree = "/usr/include";
  struct stat status;
  if (stat(tree.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    GTEST_SKIP() << "no " << tree << " here";
  }
  TempDir lists;
  const RunResult first = RunLister({tree}, InUtc());
  const RunResult second = RunLister({tree}, InUtc());
  ASSERT_EQ(first.exit_code, 0) << first.stderr_bytes;
  ASSERT_EQ(second.exit_code, 0) << second.stderr_bytes;
  lists.Write("old.lst", first.stdout_bytes);
  lists.Write("new.lst", second.stdout_bytes);
  Reports reports = CompareListsIn(lists);
  ASSERT_EQ(reports.exit_code, 0) << reports.standard_output;
  EXPECT_EQ(reports.new_report, "");
  EXPECT_EQ(reports.missing, "");
  EXPECT_EQ(reports.changed, "");
  std::string header;
  const std::map<std::string, V3Entry> listed =
      V3EntriesInList(first.stdout_bytes, &header);
  EXPECT_GT(listed.size(), 100u);
  EXPECT_EQ(LfLines(reports.same).size(), listed.size());
  std::set<std::string> paths;
  for (const auto& [path, entry] : listed) paths.insert(path);
  EXPECT_EQ(DecodedPaths(lists, reports.same), paths);
  RunResult stat = RunShell("\"$LISTER\" --decode -0 < " + lists.File("s") +
                                " | xargs -0 stat --format=%n > /dev/null",
                            tree);
  EXPECT_EQ(stat.exit_code, 0) << stat.stderr_bytes;
}

}  // namespace
}  // namespace tarvinex_test
