// Runs of the built tarvinex-list on small trees, alone and with the
// comparer reading what it wrote.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "binary_run.h"
#include "gtest/gtest.h"

namespace tarvinex_test {
namespace {

constexpr time_t kBaseTime = 795431100;  // a whole minute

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
// same or changed report: the directory, then the name padded to 13.
std::string ReportLine(const std::string& path) {
  std::string line = "C:\\" + path;
  std::replace(line.begin(), line.end(), '/', '\\');
  size_t slash = line.rfind('\\');
  std::string name = line.substr(slash + 1);
  name.resize(13, ' ');
  return line.substr(0, slash + 1) + name + "\r\n";
}

// The CR LF lines of `text`, sorted.
std::multiset<std::string> Lines(const std::string& text) {
  std::multiset<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size() - 2;
    lines.insert(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

// Lists `tree` into `name` inside `dir`; returns the list.
std::string ListInto(const TempDir& dir, const std::string& tree,
                     const std::string& name) {
  RunResult result = RunLister({tree}, InUtc());
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  dir.Write(name, result.stdout_bytes);
  return result.stdout_bytes;
}

TEST(ListerEndToEndTest, ListingTheSameTreeTwicePutsEveryFileInSame) {
  TempDir dir;
  std::string tree = dir.File("tree");
  BuildSampleTree(tree);
  std::string first = ListInto(dir, tree, "old.lst");
  std::string second = ListInto(dir, tree, "new.lst");
  EXPECT_EQ(first, second);

  Reports reports = CompareListsIn(dir);
  EXPECT_EQ(reports.exit_code, 0);
  std::multiset<std::string> expected;
  for (const char* file : kSampleFiles) expected.insert(ReportLine(file));
  EXPECT_EQ(Lines(reports.same), expected);
  EXPECT_EQ(reports.new_report, "");
  EXPECT_EQ(reports.missing, "");
  EXPECT_EQ(reports.changed, "");
}

TEST(ListerEndToEndTest, ChangesBetweenTwoListingsLandInTheirReports) {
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
      {"a change within the same minute is not seen",
       [](const std::string& tree) {
         SetTime(tree + "/notes", kBaseTime + 60 + 30);
       },
       {},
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
    EXPECT_EQ(Lines(reports.changed), changed);
    EXPECT_EQ(Lines(reports.missing), missing);
    EXPECT_EQ(Lines(reports.same), same);
    EXPECT_EQ(Lines(reports.new_report), added);
  }
}

TEST(ListerEndToEndTest, WritesTheExactLinesOfAKnownTree) {
  TempDir dir;
  std::string tree = dir.File("tree");
  MakeDirectory(tree);
  MakeDirectory(tree + "/DATA");
  MakeFile(tree + "/DATA/REPORT.TXT", 2048, kBaseTime);
  MakeDirectory(tree + "/DATA/LETTERS");
  MakeFile(tree + "/DATA/LETTERS/a-long-file-name.txt", 5368709120, 946684859);
  RunResult result = RunLister({tree, "D:"}, InUtc());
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
    RunResult result = RunLister({c.root});
    EXPECT_EQ(result.exit_code, 2) << c.root;
    EXPECT_EQ(result.stdout_bytes, "") << c.root;
    EXPECT_EQ(result.stderr_bytes, c.message) << c.root;
  }
}

TEST(ListerEndToEndTest, BadArgumentsShowTheUsageAndExitWith2) {
  TempDir dir;
  const std::vector<std::string> cases[] = {
      {},
      {""},
      {dir.path(), "C:", "extra"},
      {dir.path(), ""},
      {dir.path(), "C :"},
      {dir.path(), "C:\\"},
      {dir.path(), "THIRTEEN_CHRS"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    RunResult result = RunLister(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments.size();
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_NE(result.stderr_bytes.find("usage: tarvinex-list DIR [DRIVE]\n"),
              std::string::npos)
        << result.stderr_bytes;
  }
}

TEST(ListerEndToEndTest, HelpGoesToStandardOutput) {
  RunResult result = RunLister({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes.rfind("usage: tarvinex-list DIR [DRIVE]\n", 0),
            0u);
  EXPECT_EQ(result.stderr_bytes, "");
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
  RunResult result = RunLister({chain}, options);
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, expected);
  EXPECT_EQ(result.stderr_bytes,
            "tarvinex-list: warning: lines longer than 255 bytes: 3 (the "
            "comparer keeps their first 255)\n");
  RemoveChain(chain, dir.File("spare"));
}

}  // namespace
}  // namespace tarvinex_test
