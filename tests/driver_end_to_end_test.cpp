// Runs of the built binary for what the driver decides on its own: the usage
// screen, the probes, report names and creation, console lines, failures of
// the platform and the user's break.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "binary_run.h"
#include "sanitizer_build.h"

namespace tarvinex_test {
namespace {

// The screen is compared byte for byte, so spelling, blanks and CR LF must stay exactly as the
// binary prints them. Neighbouring literals join without a break: "still be " and "present" are
// one printed line.
const char kUsage[] =
    "                  Welcome to Tarvinex Release 1.1 by Venkrast.\r\n"
    "\r\n"
    "Tarvinex is to be used together with Olmquard from Venkrast\r\n"
    "Tarvinex takes as input two files of filenames, and compares then.\r\n"
    "Result is a list of:\r\n"
    "Identical files in file1 and file2.\r\n"
    "Files that has changed in size or timestamp\r\n"
    "Files found in file1 but not in file2\r\n"
    "Files found in file2 but not in file1\r\n"
    "\r\n"
    "Syntax: Tarvinex file1 file2 [new],[missing],[samefiles],[chngdfiles]\r\n"
    "If some of the optional arguments are ##, Tarvinex uses the first part\r\n"
    "of file1's name with a postfix of .SAM, .CHG, .NEW or .MIS\r\n"
    "Use CON for console output.\r\n"
    "If a name in the commaseparated list is left, the comma must still be "
    "present\r\n"
    "if there are any names after the leftout one.\r\n"
    "E.g. Tarvinex Oldlist Newlist New,Lost,##,Changed\r\n"
    "will make four files: New, Lost, Oldlist.SAM,Changed\r\n"
    "\r\n";

// The figure changes from run to run, so only its form is checked: plain decimal digits without
// leading zeros.
const std::regex kFreeMemoryLine("Free memory: (0|[1-9][0-9]*)\r\n");

// Lines no first list below holds, so the second pass writes them to the
// new report.
const char kSecondList[] =
    "C:\\NEW\\A.TXT         12 09:05  17-03-1995\r\n"
    "C:\\NEW\\B.TXT         34 10:15  18-03-1995\r\n";

// Looks at the top level only, and in no fixed order, so sort the result before comparing it with
// a list of names.
std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Splits off the "Free memory" line and returns the rest of the console.
std::string AfterFreeMemory(const std::string& console) {
  std::smatch match;
  // EXPECT is used because ASSERT can't be used in a function that returns a value; a failure is
  // recorded and the test goes on.
  EXPECT_TRUE(std::regex_search(console, match, kFreeMemoryLine)) << console;
  // The search would find the line anywhere, so the position makes sure that nothing is printed
  // before it.
  EXPECT_EQ(match.position(0), 0) << console;
  return match.suffix();
}

class DriverRunTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the directory and both lists are fresh every
  // time. The first list holds only a comment, which makes both lines of the second list new.
  // Relative names in the arguments resolve inside this directory.
  void SetUp() override {
    options_.working_directory = dir_.path();
    old_list_ = dir_.Write("old.lst", "; nothing old\r\n");
    new_list_ = dir_.Write("new.lst", kSecondList);
  }
  RunResult Run(const std::vector<std::string>& arguments) {
    return RunTarvinex(arguments, options_);
  }

  TempDir dir_;
  RunOptions options_;
  std::string old_list_;
  std::string new_list_;
};

TEST_F(DriverRunTest, FewerThanTwoArgumentsShowTheUsageAndTouchNothing) {
  // The fixture's directory already holds two lists, so a separate empty one is needed to show
  // that no file is created.
  TempDir empty;
  RunOptions in_empty;
  in_empty.working_directory = empty.path();
  // An argument that is blank or empty doesn't count: "  " alone and "a" with "" both lead to the
  // usage screen, and the exit code is still 0.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"old.lst"}, {"  "}, {"a", ""}}) {
    RunResult result = RunTarvinex(arguments, in_empty);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(AfterFreeMemory(result.stderr_bytes), kUsage);
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_TRUE(EntriesOf(empty.path()).empty());
  }
}

TEST_F(DriverRunTest, MissingListStopsWith99BeforeAnyReportIsCreated) {
  struct Case {
    std::vector<std::string> arguments;
    std::string console;
  } cases[] = {
      {{"absent1", "absent2", "n,m,s,c"}, "absent1 not found. Stop.\r\n"},
      {{"old.lst", "absent2", "n,m,s,c"}, "absent2 not found. Stop.\r\n"},
      {{".", "new.lst", "n,m,s,c"}, ". not found. Stop.\r\n"},
  };
  for (const Case& c : cases) {
    RunResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_code, 99);
    EXPECT_EQ(AfterFreeMemory(result.stderr_bytes), c.console);
    // Both lists are checked before the first report is created, so a mistyped list name can't
    // wipe an earlier report.
    EXPECT_FALSE(PathExists(dir_.File("n")));
  }
}

TEST_F(DriverRunTest, ConsoleLinesGoToStandardErrorWithoutATerminal) {
  RunResult result = Run({"old.lst", "new.lst", "n,m,s,c"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(AfterFreeMemory(result.stderr_bytes),
            "1st file: old.lst\r\n2nd file: new.lst\r\n");
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_EQ(ReadFileBytes(dir_.File("n")), kSecondList);
  // Reports with nothing in them are still created: an absent file would read as "<missing>" and
  // not as "".
  for (const char* name : {"m", "s", "c"}) {
    EXPECT_EQ(ReadFileBytes(dir_.File(name)), "") << name;
  }
}

TEST_F(DriverRunTest, ArgumentsAreEchoedAsGivenUpTo255Bytes) {
  // The name is longer than the limit, so the message shows its first 255 characters and drops the
  // other 45.
  std::string long_name(300, 'q');
  RunResult result = Run({long_name, "new.lst"});
  EXPECT_EQ(result.exit_code, 99);
  EXPECT_EQ(AfterFreeMemory(result.stderr_bytes),
            std::string(255, 'q') + " not found. Stop.\r\n");
}

TEST_F(DriverRunTest, ReportNamesDecideWhereEachReportGoes) {
  // An empty name is standard output; NUL and CON are devices in any case.
  RunResult to_stdout = Run({"old.lst", "new.lst", ",m"});
  EXPECT_EQ(to_stdout.exit_code, 0);
  EXPECT_EQ(to_stdout.stdout_bytes, kSecondList);
  EXPECT_EQ(ReadFileBytes(dir_.File("m")), "");

  // CON in lower case is the console, which is standard error in these runs. The report lines
  // therefore follow the two file lines in the same stream, and standard output stays empty.
  RunResult to_console = Run({"old.lst", "new.lst", "con"});
  EXPECT_EQ(to_console.exit_code, 0);
  EXPECT_EQ(to_console.stdout_bytes, "");
  EXPECT_EQ(
      AfterFreeMemory(to_console.stderr_bytes),
      std::string("1st file: old.lst\r\n2nd file: new.lst\r\n") + kSecondList);

  // Mixed case still means the null device, so no file "nUl" appears. The name "##" is used as it
  // stands for the missing report.
  RunResult to_null = Run({"old.lst", "new.lst", "nUl,##"});
  EXPECT_EQ(to_null.exit_code, 0);
  EXPECT_FALSE(PathExists(dir_.File("nUl")));
  EXPECT_EQ(ReadFileBytes(dir_.File("##")), "");

  // The blank ends the argument: "c" is an empty name (standard output) and
  // the words after it are ignored.
  RunResult blank = Run({"old.lst", "new.lst", "a,b, x,y"});
  EXPECT_EQ(blank.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("a")), kSecondList);
  EXPECT_EQ(ReadFileBytes(dir_.File("b")), "");
  EXPECT_FALSE(PathExists(dir_.File("x")));
  EXPECT_FALSE(PathExists(dir_.File("y")));
}

TEST_F(DriverRunTest, CreatingAReportReplacesAnExistingFile) {
  dir_.Write("n", "stale content\r\n");
  // This report comes out empty, so the old text can only disappear if creating the file also
  // truncates it.
  dir_.Write("m", "stale content\r\n");
  RunResult result = Run({"old.lst", "new.lst", "n,m"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("n")), kSecondList);
  EXPECT_EQ(ReadFileBytes(dir_.File("m")), "");
}

TEST_F(DriverRunTest, FailedOperationsEndWithTheRunTimeError) {
  std::filesystem::create_directory(dir_.File("sub"));
  struct Case {
    std::string reports;
    int code;
    std::string message;
  } cases[] = {
      {"n,nodir/m", 3, "Runtime error 003 at 0002:0002.\r\n"},
      {"n,m,s,nodir/c", 3, "Runtime error 003 at 0002:0004.\r\n"},
      // A file where a directory of the path should be.
      {"old.lst/n", 3, "Runtime error 003 at 0002:0001.\r\n"},
      {"n,m,sub", 5, "Runtime error 005 at 0002:0003.\r\n"},
      {"n,m,sub/", 5, "Runtime error 005 at 0002:0003.\r\n"},
      {"/dev/full", 101, "Runtime error 101 at 0004:0001.\r\n"},
  };
  for (const Case& c : cases) {
    RunResult result = Run({"old.lst", "new.lst", c.reports});
    EXPECT_EQ(result.signal, 0) << c.reports;
    EXPECT_EQ(result.exit_code, c.code) << c.reports;
    // Run-time error messages go to standard output, unlike the console lines, which go to
    // standard error.
    EXPECT_EQ(result.stdout_bytes, c.message) << c.reports;
  }
  // Reports created before the failure stay.
  EXPECT_TRUE(PathExists(dir_.File("n")));
  EXPECT_TRUE(PathExists(dir_.File("m")));
}

TEST_F(DriverRunTest, AReportNamingAListIsRefusedAndTheListKept) {
  // A hard link shares no part of its name with the list, so only a comparison of the files
  // themselves can detect it. The cases below also reach the lists by "./" and by an absolute
  // path.
  std::filesystem::create_hard_link(old_list_, dir_.File("link.lst"));
  struct Case {
    std::string reports;
    std::string message;
  } cases[] = {
      {"old.lst", "Runtime error 005 at 0002:0001.\r\n"},
      {"n,./new.lst", "Runtime error 005 at 0002:0002.\r\n"},
      {"n,m,s," + dir_.path() + "/old.lst",
       "Runtime error 005 at 0002:0004.\r\n"},
      {"n,m,link.lst", "Runtime error 005 at 0002:0003.\r\n"},
  };
  for (const Case& c : cases) {
    RunResult result = Run({"old.lst", "new.lst", c.reports});
    EXPECT_EQ(result.exit_code, 5) << c.reports;
    EXPECT_EQ(result.stdout_bytes, c.message) << c.reports;
    // Creating a report truncates the file, so the refusal has to come before the list is opened
    // for writing. Both lists are read back after each case.
    EXPECT_EQ(ReadFileBytes(old_list_), "; nothing old\r\n");
    EXPECT_EQ(ReadFileBytes(new_list_), kSecondList);
  }
  // The last case created this report before it was refused at the third. It is empty because the
  // run stopped before the second list was compared; otherwise it would hold kSecondList.
  EXPECT_EQ(ReadFileBytes(dir_.File("n")), "");
}

TEST_F(DriverRunTest, DevicesAsListsAndReportsRunAsBefore) {
  RunResult result = Run({"NUL", "NUL"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(AfterFreeMemory(result.stderr_bytes),
            "1st file: NUL\r\n2nd file: NUL\r\n");
  // Here the lists and two reports are the same device, which must not be refused the way a
  // regular file is in the test above.
  RunResult dev_null = Run({"/dev/null", "/dev/null", "/dev/null,/dev/null"});
  EXPECT_EQ(dev_null.exit_code, 0);
}

TEST_F(DriverRunTest, ClosedStandardOutputFailsAsARunTimeError) {
  RunOptions closed = options_;
  closed.close_stdout = true;
  // The lone comma gives empty names, which mean standard output, so the two new lines meet a
  // closed descriptor. The run must end with an exit code of its own and not by a signal; its
  // message can't be checked, as standard output is closed.
  RunResult result = RunTarvinex({"old.lst", "new.lst", ","}, closed);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 162);
}

TEST_F(DriverRunTest, CtrlCEndsTheRunWith255) {
  // /dev/zero never ends, so the first pass runs until the break.
  RunOptions interrupted = options_;
  interrupted.signal_to_send = SIGINT;
  // Waiting for this line makes sure that the run is in its first pass when SIGINT arrives, and
  // not still starting up.
  interrupted.signal_trigger = "1st file: /dev/zero\r\n";
  RunResult result = RunTarvinex({"/dev/zero", "new.lst"}, interrupted);
  // The signal is handled: the process prints "^C" and exits with 255 instead of being ended by
  // SIGINT.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(AfterFreeMemory(result.stderr_bytes),
            "1st file: /dev/zero\r\n^C\r\n");
  EXPECT_EQ(result.stdout_bytes, "");
}

#ifndef TARVINEX_UNDER_ASAN
// AddressSanitizer reserves far more address space than the limit set here, so a build with it
// couldn't start under that limit.
TEST_F(DriverRunTest, AFirstListTooLargeForTheAddressSpaceEndsWithExit1) {
  // Every line opens a fresh chain of 100 directories.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "d\\";
  std::string list;
  // 20,000 lines with 101 new directories each make 2,020,000 directories. In 64 MiB that would
  // leave about 33 bytes for each, so memory runs out during the load.
  for (int i = 0; i < 20000; ++i) {
    list +=
        "C:\\" + std::to_string(i) + "\\" + deep + "F 1 00:00  01-01-2000\r\n";
  }
  dir_.Write("huge.lst", list);
  RunOptions limited = options_;
  limited.before_exec = [] {
    // The limit is set in the child before the binary starts, so the test process keeps its own
    // address space.
    struct rlimit limit = {64 << 20, 64 << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
  RunResult result = RunTarvinex({"huge.lst", "new.lst", "n,m,s,c"}, limited);
  EXPECT_EQ(result.signal, 0);
  ASSERT_EQ(result.exit_code, 1) << result.stdout_bytes;
  // The match refers to the characters of this string, so it needs a name and must outlive the
  // uses of match below.
  std::string console = AfterFreeMemory(result.stderr_bytes);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(console, match,
                       std::regex("1st file: huge\\.lst\r\n"
                                  "ABORTING IN FILETREE ! ! ! Out of memory\r\n"
                                  "Memory        : ([0-9]+)\r\n"
                                  "(C:\\\\[0-9]+\\\\[^\r]*)\r\n")))
      << console;
  EXPECT_LT(std::stoi(match[1]), 200);
  // The last console line must be a complete line of the list, the one at which loading stopped.
  // The number after "C:\" differs from line to line, so it can't be confused with another.
  EXPECT_NE(list.find(match[2].str() + "\r\n"), std::string::npos);
  for (const char* name : {"n", "m", "s", "c"}) {
    // All four reports were created before the first list was loaded, and nothing was written to
    // them.
    EXPECT_EQ(ReadFileBytes(dir_.File(name)), "") << name;
  }
}
#endif

}  // namespace
}  // namespace tarvinex_test
