// Runs of the built binary on hostile inputs and failing surroundings: full
// devices, missing directories, pipes that close early, a break in a long
// load, lines of odd shapes and sizes, very wide and very deep trees. Every
// run must end with the reports or with its failure line and exit code.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "binary_run.h"

namespace tarvinex_test {
namespace {

const char kStamp[] = " 09:05  17-03-1995\r\n";

// A stored name: the first 13 characters of `name` padded with blanks.
std::string Stored(const std::string& name) {
  return (name + std::string(13, ' ')).substr(0, 13);
}

// A list line for `name` in `directory` whose stored name is `name` padded.
std::string Line(const std::string& directory, const std::string& name,
                 long long size) {
  return directory + Stored(name) + " " + std::to_string(size) + kStamp;
}

struct Outcome {
  RunResult run;
  std::string reports[4];  // new, missing, same, changed
};

// Lets each test run the binary on its own pair of lists in a fresh folder.
class RobustnessTest : public ::testing::Test {
 protected:
  RobustnessTest() { options_.working_directory = dir_.path(); }

  // Compares `old_list` with `new_list` into the reports n, m, s and c.
  Outcome Compare(const std::string& old_list, const std::string& new_list) {
    dir_.Write("old.lst", old_list);
    dir_.Write("new.lst", new_list);
    Outcome outcome;
    outcome.run = RunTarvinex({"old.lst", "new.lst", "n,m,s,c"}, options_);
    const char* names[4] = {"n", "m", "s", "c"};
    for (int i = 0; i < 4; ++i) {
      outcome.reports[i] = ReadFileBytes(dir_.File(names[i]));
    }
    EXPECT_EQ(outcome.run.signal, 0);
    EXPECT_FALSE(outcome.run.timed_out);
    return outcome;
  }

  // Holds the stack of the run to `bytes`: a walk that recursed along a
  // sibling chain of thousands of directories would overflow it.
  void LimitStack(rlim_t bytes) {
    options_.before_exec = [bytes] {
      struct rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_STACK, &limit);
    };
  }

  TempDir dir_;
  RunOptions options_;
};

TEST_F(RobustnessTest, EntryReportsOnAFullDeviceFailWithDiskFull) {
  std::string old_list = Line("C:\\A\\", "X", 1) + Line("C:\\A\\", "Y", 2);
  std::string new_list = Line("C:\\A\\", "Y", 3);
  struct Case {
    std::string reports;
    int code;
    std::string message;
  } cases[] = {
      {"n,/dev/full", 101, "Runtime error 101 at 0004:0002.\r\n"},
      {"n,m,s,/dev/full", 101, "Runtime error 101 at 0004:0004.\r\n"},
      // The same report gets no line, so nothing is ever written to it.
      {"n,m,/dev/full,c", 0, ""},
  };
  dir_.Write("old.lst", old_list);
  dir_.Write("new.lst", new_list);
  for (const Case& c : cases) {
    RunResult result = RunTarvinex({"old.lst", "new.lst", c.reports}, options_);
    EXPECT_EQ(result.signal, 0) << c.reports;
    EXPECT_EQ(result.exit_code, c.code) << c.reports;
    EXPECT_EQ(result.stdout_bytes, c.message) << c.reports;
  }
}

TEST_F(RobustnessTest, AListThatIsADirectoryIsNotFound) {
  dir_.Write("old.lst", "");
  std::filesystem::create_directory(dir_.File("sub"));
  for (const char* second : {"sub", "sub/", "/"}) {
    RunResult result = RunTarvinex({"old.lst", second, "n"}, options_);
    EXPECT_EQ(result.exit_code, 99) << second;
    EXPECT_NE(
        result.stderr_bytes.find(std::string(second) + " not found. Stop.\r\n"),
        std::string::npos)
        << result.stderr_bytes;
    EXPECT_FALSE(PathExists(dir_.File("n")));
  }
}

TEST_F(RobustnessTest, AReaderThatGoesAwayIsARunTimeErrorNotSigpipe) {
  // 40,000 unmatched lines: far more than a pipe holds, so the run is still
  // writing when the reader leaves after its first kilobyte.
  std::string new_list;
  for (int i = 0; i < 40000; ++i) {
    new_list += Line("C:\\N\\", "F" + std::to_string(i), i);
  }
  dir_.Write("old.lst", "");
  dir_.Write("new.lst", new_list);
  struct Case {
    std::string reports;
    long close_after;
  } cases[] = {
      {",m", 1024},  // the new report on standard output
      {"n,", 0},     // the missing report, empty, written only at close
      {",", 0},
  };
  for (const Case& c : cases) {
    RunOptions reader_leaves = options_;
    reader_leaves.close_stdout_after = c.close_after;
    RunResult result =
        RunTarvinex({"old.lst", "new.lst", c.reports}, reader_leaves);
    EXPECT_EQ(result.signal, 0) << c.reports;
    if (c.reports == "n,") {
      // Nothing is ever written to an empty report, so nothing fails.
      EXPECT_EQ(result.exit_code, 0);
    } else {
      EXPECT_EQ(result.exit_code, 162) << c.reports;
    }
    EXPECT_EQ(result.stdout_bytes, new_list.substr(0, c.close_after));
    EXPECT_EQ(result.stderr_bytes.find("^C"), std::string::npos);
  }
}

TEST_F(RobustnessTest, CtrlCInTheMiddleOfALargeFirstList) {
  // A million lines in 4,000 directories take the load far longer than the
  // break takes to arrive once the first pass has begun, even on a machine
  // busy with other tests.
  std::string old_list;
  old_list.reserve(1000000 * 40);
  for (int i = 0; i < 1000000; ++i) {
    old_list += Line("C:\\D" + std::to_string(i % 4000) + "\\",
                     "F" + std::to_string(i), i);
  }
  dir_.Write("big.lst", old_list);
  dir_.Write("new.lst", Line("C:\\D1\\", "F1", 1));
  RunOptions interrupted = options_;
  interrupted.signal_to_send = SIGINT;
  interrupted.signal_trigger = "1st file: big.lst\r\n";
  interrupted.time_limit_seconds = 60;
  RunResult result =
      RunTarvinex({"big.lst", "new.lst", "n,m,s,c"}, interrupted);
  EXPECT_EQ(result.signal, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 255);
  std::string console = result.stderr_bytes;
  size_t first = console.find("1st file: big.lst\r\n");
  ASSERT_NE(first, std::string::npos) << console;
  EXPECT_EQ(console.substr(first), "1st file: big.lst\r\n^C\r\n");
  EXPECT_EQ(result.stdout_bytes, "");
  for (const char* name : {"n", "m", "s", "c"}) {
    EXPECT_EQ(ReadFileBytes(dir_.File(name)), "") << name;
  }
}

TEST_F(RobustnessTest, LinesOf100000BytesKeepTheirFirst255) {
  std::string long_name(100000, 'X');
  std::string long_line = "C:\\A\\" + long_name + " 5" + kStamp;
  std::string unmatched = "C:\\NEW\\" + std::string(100000, 'Y') + kStamp;
  std::string old_list = long_line + Line("C:\\A\\", "B", 1);
  std::string new_list = long_line + unmatched + Line("C:\\A\\", "B", 2);
  Outcome outcome = Compare(old_list, new_list);
  EXPECT_EQ(outcome.run.exit_code, 0);
  EXPECT_EQ(outcome.reports[0], unmatched.substr(0, 255) + "\r\n");
  EXPECT_EQ(outcome.reports[1], "");
  EXPECT_EQ(outcome.reports[2], "C:\\A\\" + long_name.substr(0, 13) + "\r\n");
  EXPECT_EQ(outcome.reports[3], "C:\\A\\" + Stored("B") + "\r\n");
}

TEST_F(RobustnessTest, NulBytesAreOrdinaryCharacters) {
  const std::string nul(1, '\0');
  std::string directory = "C:\\" + nul + "D\\";
  std::string name = "F" + nul + "G";
  std::string all_nul(255, '\0');
  std::string old_list = Line(directory, name, 1) + Line(directory, "F", 1) +
                         Line("C:\\", nul, 7) + all_nul + "\r\n";
  std::string new_list = Line(directory, name, 2) + Line(directory, "F", 1) +
                         Line("C:\\N" + nul + "\\", nul, 3);
  Outcome outcome = Compare(old_list, new_list);
  EXPECT_EQ(outcome.run.exit_code, 0);
  EXPECT_EQ(outcome.reports[0], Line("C:\\N" + nul + "\\", nul, 3));
  // A line without a backslash lands in the first directory, C:\; the
  // stored name of a padded NUL sorts before the 13 NULs.
  EXPECT_EQ(outcome.reports[1], "C:\\" + all_nul.substr(0, 13) + "\r\n" +
                                    "C:\\" + Stored(nul) + "\r\n");
  EXPECT_EQ(outcome.reports[2], directory + Stored("F") + "\r\n");
  EXPECT_EQ(outcome.reports[3], directory + Stored(name) + "\r\n");
}

// The lines of a list file by the reading rules: a line ends at CR (and one
// LF right after it) and keeps its first 255 bytes, a Ctrl-Z ends the text,
// and comments and empty lines are passed over.
std::vector<std::string> ListLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size() && bytes[at] != '\x1a') {
    std::string line;
    while (at < bytes.size() && bytes[at] != '\r' && bytes[at] != '\x1a') {
      if (line.size() < 255) line += bytes[at];
      ++at;
    }
    if (at < bytes.size() && bytes[at] == '\r') {
      ++at;
      if (at < bytes.size() && bytes[at] == '\n') ++at;
    }
    if (!line.empty() && line[0] != ';') lines.push_back(line);
  }
  return lines;
}

std::string AsReport(const std::vector<std::string>& lines) {
  std::string report;
  for (const std::string& line : lines) report += line + "\r\n";
  return report;
}

TEST_F(RobustnessTest, CtrlZEndsTheTextAtEveryPosition) {
  // With a first list of comments only, every line of the second list
  // before the Ctrl-Z is new, in its order, and nothing after it is read.
  const std::string text = Line("C:\\A\\", "F1", 1) + "; comment\r\n" +
                           Line("C:\\A\\", "F2", 22) + "\r\n" +
                           Line("D:\\", "F3", 333);
  for (size_t at = 0; at <= text.size(); ++at) {
    std::string cut = text.substr(0, at) + '\x1a' + text.substr(at);
    std::vector<std::string> lines = ListLines(text.substr(0, at));
    Outcome outcome = Compare("; nothing\r\n", cut);
    ASSERT_EQ(outcome.run.exit_code, 0) << at;
    EXPECT_EQ(outcome.reports[0], AsReport(lines)) << "Ctrl-Z at " << at;
  }
}

TEST_F(RobustnessTest, LoneCarriageReturnsAndLineFeedsMixed) {
  // Lines that hold line feeds anywhere, ended by CR LF or a lone CR, with
  // empty lines between: a line feed is a byte of its line. A line that
  // starts with a line feed follows an end that closes with one, or the LF
  // would complete a CR LF.
  struct Piece {
    const char* body;
    const char* end;
  } pieces[] = {
      {"\nC:\\A\\F1 1 09:05  17-03-1995", "\r"},
      {"C:\\A\\F\n2 2 09:05  17-03-1995\n", "\r\r\n"},
      {"\n", "\r\n"},
      {"\n\n\nC:\\B\\F3", "\r\n\r"},
      {"C:\\C\\F4 4 09:05  17-03-1995", "\r\n"},
  };
  std::string text;
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    for (const Piece& piece : pieces) {
      text += piece.body;
      text += piece.end;
      expected.push_back(piece.body);
    }
  }
  ASSERT_EQ(ListLines(text), expected);
  Outcome outcome = Compare("; nothing\r\n", text);
  EXPECT_EQ(outcome.run.exit_code, 0);
  EXPECT_EQ(outcome.reports[0], AsReport(expected));
  // Read as the first list, the same text gives the same lines: compared
  // with itself, every distinct line is found and the same.
  Outcome itself = Compare(text, text);
  EXPECT_EQ(itself.run.exit_code, 0);
  EXPECT_EQ(itself.reports[0], "");
  EXPECT_EQ(itself.reports[1], "");
  EXPECT_EQ(itself.reports[3], "");
  EXPECT_NE(itself.reports[2], "");
}

TEST_F(RobustnessTest, LineEndsOnEitherSideOfAReadBlock) {
  // Lists are read in blocks of 128 KiB: a comment line fills the first
  // block up to a few bytes before its end, so that every byte of the
  // lines after it falls in turn on the last place of the block.
  constexpr size_t kBlock = 128 * 1024;
  const std::string kTails[] = {
      "A1\r\nB2\rC3\n\r\n\r\rD4\r\n" + std::string(300, 'L') + "\r\nE5",
      "A1\r\x1a" + std::string("B2\r\n"),
      "A1\r\n\x1a\r\nB2",
  };
  for (const std::string& tail : kTails) {
    for (size_t shift = 0; shift <= 24; ++shift) {
      std::string text = ";" + std::string(kBlock - shift - 3, 'x') + "\r\n";
      text += tail;
      std::vector<std::string> lines = ListLines(text);
      ASSERT_FALSE(lines.empty());
      Outcome outcome = Compare("; nothing\r\n", text);
      ASSERT_EQ(outcome.run.exit_code, 0);
      EXPECT_EQ(outcome.reports[0], AsReport(lines)) << "shift " << shift;
    }
  }
}

TEST_F(RobustnessTest, ADirectoryWith200000Subdirectories) {
  // Every new name is sought in the whole chain before it is appended, and
  // the report walks the chain: the small stack catches a walk that
  // recurses along it.
  constexpr int kSubdirectories = 200000;
  std::string old_list;
  std::string missing;
  for (int i = 0; i < kSubdirectories; ++i) {
    std::string directory = "C:\\D" + std::to_string(i) + "\\";
    old_list += Line(directory, "F", i);
    if (i != kSubdirectories - 1) missing += directory + Stored("F") + "\r\n";
  }
  std::string last = "C:\\D" + std::to_string(kSubdirectories - 1) + "\\";
  std::string new_list =
      Line(last, "F", kSubdirectories - 1) +
      Line("C:\\D" + std::to_string(kSubdirectories) + "\\", "F", 0);
  LimitStack(512 << 10);
  Outcome outcome = Compare(old_list, new_list);
  EXPECT_EQ(outcome.run.exit_code, 0);
  EXPECT_EQ(outcome.reports[0],
            Line("C:\\D" + std::to_string(kSubdirectories) + "\\", "F", 0));
  EXPECT_EQ(outcome.reports[1].size(), missing.size());
  EXPECT_TRUE(outcome.reports[1] == missing);  // too long to print
  EXPECT_EQ(outcome.reports[2], last + Stored("F") + "\r\n");
  EXPECT_EQ(outcome.reports[3], "");
}

TEST_F(RobustnessTest, ADirectoryWithAMillionFiles) {
  // The files come in a scrambled order (7919 is prime to a million); the
  // report lists them ascending, which for these names is numeric order.
  constexpr int kFiles = 1000000;
  auto name_of = [](int i) {
    std::string digits = std::to_string(i);
    return "F" + std::string(7 - digits.size(), '0') + digits;
  };
  std::string old_list;
  old_list.reserve(static_cast<size_t>(kFiles) * 40);
  for (int k = 0; k < kFiles; ++k) {
    int i = static_cast<int>((static_cast<long long>(k) * 7919) % kFiles);
    old_list += Line("C:\\D\\", name_of(i), i);
  }
  std::string new_list;
  std::string missing;
  std::string same;
  std::string changed;
  for (int i = 0; i < kFiles; ++i) {
    std::string entry = "C:\\D\\" + Stored(name_of(i)) + "\r\n";
    if (i % 1000 == 0) {
      new_list += Line("C:\\D\\", name_of(i), i);
      same += entry;
    } else if (i % 1000 == 1) {
      new_list += Line("C:\\D\\", name_of(i), i + 1);
      changed += entry;
    } else {
      missing += entry;
    }
  }
  Outcome outcome = Compare(old_list, new_list);
  EXPECT_EQ(outcome.run.exit_code, 0);
  EXPECT_EQ(outcome.reports[0], "");
  EXPECT_EQ(outcome.reports[1].size(), missing.size());
  EXPECT_TRUE(outcome.reports[1] == missing);  // too long to print
  EXPECT_EQ(outcome.reports[2], same);
  EXPECT_EQ(outcome.reports[3], changed);
}

TEST_F(RobustnessTest, TheDeepestNestingALineAllows) {
  // 254 directories named by a backslash alone, then a one-letter file: the
  // line is 255 bytes. With 255 backslashes no name is left, and a longer
  // line keeps only those 255. A file with its size and stamp leaves room
  // for 111 directories of two bytes.
  std::string deepest = std::string(254, '\\') + "F";
  std::string two_byte_levels;
  for (int i = 0; i < 111; ++i) two_byte_levels += "D\\";
  std::string no_name = std::string(300, '\\');
  std::string old_list =
      deepest + "\r\n" + Line(two_byte_levels, "G", 1) + no_name + "\r\n";
  std::string new_list =
      deepest + "\r\n" + Line(two_byte_levels, "G", 2) + no_name + "\r\n";
  ASSERT_EQ(Line(two_byte_levels, "G", 1).size(), 255u + 2);
  LimitStack(512 << 10);
  Outcome outcome = Compare(old_list, new_list);
  EXPECT_EQ(outcome.run.exit_code, 0);
  EXPECT_EQ(outcome.reports[0], std::string(255, '\\') + "\r\n");
  EXPECT_EQ(outcome.reports[1], "");
  EXPECT_EQ(outcome.reports[2], std::string(80, '\\') + "F\r\n");
  EXPECT_EQ(outcome.reports[3],
            two_byte_levels.substr(0, 80) + Stored("G") + "\r\n");
}

}  // namespace
}  // namespace tarvinex_test
