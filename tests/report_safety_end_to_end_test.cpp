// Runs of the built binary against what could make a report destroy a list
// or lose lines: names raced between the check and the creation, standard
// output on a list, reports that name one file, FIFO lists and their
// writers, and names longer than the texts that hold them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binary_run.h"

namespace tarvinex_test {
namespace {

// A list line in the usual layout: the name padded to 13, the size, the
// time and the date.
std::string Line(const std::string& path, long long size) {
  size_t slash = path.rfind('\\');
  std::string name = path.substr(slash + 1);
  name.resize(13, ' ');
  return path.substr(0, slash + 1) + name + " " + std::to_string(size) +
         " 09:05  17-03-1995\r\n";
}

// A pair of lists whose four reports are each larger than a 128 KiB read
// block, with every report line distinct from every other.
struct ListPair {
  std::string old_list;
  std::string new_list;
};

ListPair LargePair() {
  ListPair pair;
  for (int d = 0; d < 40; ++d) {
    std::string directory = "C:\\DATA\\ARCHIVE\\DIR" + std::to_string(d) + "\\";
    std::string fresh = "C:\\DATA\\FRESH\\DIR" + std::to_string(d) + "\\";
    for (int f = 0; f < 300; ++f) {
      std::string name = "F" + std::to_string(10000 + f) + ".TXT";
      pair.old_list += Line(directory + name, f);
      switch (f % 3) {
        case 0:                                    // missing
          pair.new_list += Line(fresh + name, f);  // new
          break;
        case 1:  // same
          pair.new_list += Line(directory + name, f);
          break;
        default:  // changed
          pair.new_list += Line(directory + name, f + 1);
          break;
      }
    }
  }
  return pair;
}

std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));  // a broken last line
      break;
    }
    lines.push_back(bytes.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

// Checks that `bytes` holds every line of each of `reports`, once and whole,
// each report's lines in their order, and nothing else.
void ExpectInterleaving(const std::string& bytes,
                        const std::vector<std::string>& reports,
                        const std::string& what) {
  std::vector<std::vector<std::string>> expected;
  for (const std::string& report : reports) {
    expected.push_back(SplitLines(report));
  }
  std::vector<size_t> next(reports.size(), 0);
  std::vector<std::string> lines = SplitLines(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    bool placed = false;
    for (size_t r = 0; r < expected.size() && !placed; ++r) {
      if (next[r] < expected[r].size() && expected[r][next[r]] == lines[i]) {
        ++next[r];
        placed = true;
      }
    }
    ASSERT_TRUE(placed) << what << ": line " << i
                        << " is out of place: " << lines[i];
  }
  for (size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(next[r], expected[r].size()) << what << ": report " << r;
  }
}

// Checks that `actual` is `expected`, telling sizes and the first byte that
// differs rather than whole lists.
void ExpectBytes(const std::string& actual, const std::string& expected,
                 const std::string& what) {
  if (actual == expected) return;
  size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  ADD_FAILURE() << what << ": " << actual.size() << " bytes instead of "
                << expected.size() << ", first difference at byte " << at;
}

// Caps the size of any file the child writes, so that a run feeding a list
// its own output stops soon.
void CapFileSize() {
  struct rlimit limit = {4 << 20, 4 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
}

class ReportSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.working_directory = dir_.path();
    options_.before_exec = CapFileSize;
    options_.time_limit_seconds = 60;
    pair_ = LargePair();
    old_path_ = dir_.Write("a.lst", pair_.old_list);
    new_path_ = dir_.Write("b.lst", pair_.new_list);
  }

  RunResult Run(const std::vector<std::string>& arguments) {
    return RunTarvinex(arguments, options_);
  }

  // The four reports of the pair, each written to a file of its own.
  std::vector<std::string> SeparateReports() {
    RunResult result = Run({"a.lst", "b.lst", "sep.n,sep.m,sep.s,sep.c"});
    EXPECT_EQ(result.exit_code, 0) << result.stdout_bytes;
    std::vector<std::string> reports;
    for (const char* name : {"sep.n", "sep.m", "sep.s", "sep.c"}) {
      reports.push_back(ReadFileBytes(dir_.File(name)));
      EXPECT_GT(reports.back().size(), size_t{128 << 10}) << name;
    }
    return reports;
  }

  void ExpectListsKept() {
    ExpectBytes(ReadFileBytes(old_path_), pair_.old_list, "first list");
    ExpectBytes(ReadFileBytes(new_path_), pair_.new_list, "second list");
  }

  TempDir dir_;
  RunOptions options_;
  ListPair pair_;
  std::string old_path_;
  std::string new_path_;
};

TEST_F(ReportSafetyTest, ARenameRacingTheCreationNeverDestroysAList) {
  // The report's name flips between a regular file and a link to one of the
  // lists while runs create it; the list must survive every run. Small
  // lists make many runs.
  pair_.old_list = Line("C:\\A\\X.TXT", 1) + Line("C:\\A\\Y.TXT", 2);
  pair_.new_list = Line("C:\\A\\X.TXT", 1) + Line("C:\\B\\Z.TXT", 3);
  dir_.Write("a.lst", pair_.old_list);
  dir_.Write("b.lst", pair_.new_list);
  std::string report = dir_.File("r");
  std::string staged_file = dir_.File("r.file");
  std::string staged_link = dir_.File("r.link");
  std::atomic<bool> stop{false};
  std::thread racer([&] {
    for (unsigned round = 0; !stop.load(); ++round) {
      int fd = open(staged_file.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) close(fd);
      rename(staged_file.c_str(), report.c_str());
      symlink(round % 2 == 0 ? "a.lst" : "b.lst", staged_link.c_str());
      rename(staged_link.c_str(), report.c_str());
    }
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int runs = 0;
  int refused = 0;
  bool kept = true;
  while (kept && runs < 3000 && std::chrono::steady_clock::now() < deadline) {
    RunResult result = Run({"a.lst", "b.lst", "r"});
    ++runs;
    kept = ReadFileBytes(old_path_) == pair_.old_list &&
           ReadFileBytes(new_path_) == pair_.new_list;
    EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 5)
        << "exit " << result.exit_code << ", signal " << result.signal;
    if (result.exit_code == 5) {
      ++refused;
      EXPECT_EQ(result.stdout_bytes, "Runtime error 005 at 0002:0001.\r\n");
    }
  }
  stop = true;
  racer.join();
  EXPECT_TRUE(kept) << "a list was destroyed in run " << runs;
  EXPECT_GT(runs, 20);
  RecordProperty("runs", runs);
  RecordProperty("refused", refused);
}

TEST_F(ReportSafetyTest, StandardOutputOnAListIsRefusedAndTheListKept) {
  struct Case {
    const char* list;
    int flags;  // how standard output is opened on it
    const char* reports;
    const char* message;
  } cases[] = {
      {"b.lst", O_WRONLY | O_APPEND, ",",
       "Runtime error 005 at 0002:0001.\r\n"},
      {"a.lst", O_RDWR, ",", "Runtime error 005 at 0002:0001.\r\n"},
      {"a.lst", O_WRONLY | O_APPEND, "n,m,",
       "Runtime error 005 at 0002:0003.\r\n"},
      {"b.lst", O_RDWR, "n,,s,c", "Runtime error 005 at 0002:0002.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.reports);
    dir_.Write("a.lst", pair_.old_list);
    dir_.Write("b.lst", pair_.new_list);
    for (const char* name : {"n", "m", "s", "c"}) {
      std::remove(dir_.File(name).c_str());
    }
    RunOptions options = options_;
    std::string list = dir_.File(c.list);
    int flags = c.flags;
    options.before_exec = [list, flags] {
      CapFileSize();
      int fd = open(list.c_str(), flags);
      if (fd >= 0) dup2(fd, STDOUT_FILENO);
    };
    RunResult result = RunTarvinex({"a.lst", "b.lst", c.reports}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 5);
    ExpectListsKept();
    // The failure message keeps off a standard output that is a list.
    std::string console = result.stderr_bytes;
    std::string message = c.message;
    ASSERT_GE(console.size(), message.size());
    EXPECT_EQ(console.substr(console.size() - message.size()), message);
    // The reports before the refused one were created; none after it.
    EXPECT_EQ(PathExists(dir_.File("n")), c.reports[0] == 'n');
    EXPECT_FALSE(PathExists(dir_.File("c")));
  }
}

TEST_F(ReportSafetyTest, ReportsThatNameOneFileShareIt) {
  std::vector<std::string> separate = SeparateReports();
  const std::string& n = separate[0];
  const std::string& m = separate[1];
  const std::string& s = separate[2];
  const std::string& c = separate[3];
  ASSERT_EQ(symlink("r", dir_.File("to-r").c_str()), 0);
  struct Case {
    std::string reports;
    std::map<std::string, std::vector<std::string>> files;
  } cases[] = {
      {"r,r,r,r", {{"r", {n, m, s, c}}}},
      {"x,y,./x,y", {{"x", {n, s}}, {"y", {m, c}}}},
      {"r,m,to-r,NUL", {{"r", {n, s}}, {"m", {m}}}},
      {dir_.File("h") + ",h2,s,./h", {{"h", {n, m, c}}, {"s", {s}}}},
  };
  for (const Case& test : cases) {
    for (const auto& [name, reports] : test.files) {
      std::remove(dir_.File(name).c_str());
    }
    std::remove(dir_.File("h2").c_str());
    dir_.Write("h", "stale\r\n");
    ASSERT_EQ(link(dir_.File("h").c_str(), dir_.File("h2").c_str()), 0);
    RunResult result = Run({"a.lst", "b.lst", test.reports});
    EXPECT_EQ(result.exit_code, 0) << test.reports << result.stdout_bytes;
    for (const auto& [name, reports] : test.files) {
      ExpectInterleaving(ReadFileBytes(dir_.File(name)), reports,
                         test.reports + ": " + name);
    }
    ExpectListsKept();
  }
  // All four on one file hold what all four on standard output hold.
  RunResult all = Run({"a.lst", "b.lst", "r,r,r,r"});
  RunResult out = Run({"a.lst", "b.lst", ",,,"});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_EQ(out.exit_code, 0);
  ExpectBytes(ReadFileBytes(dir_.File("r")), out.stdout_bytes, "r,r,r,r");
}

TEST_F(ReportSafetyTest, FourReportsOnAPipeKeepTheirLinesWhole) {
  std::vector<std::string> separate = SeparateReports();
  RunResult result = Run({"a.lst", "b.lst", ",,,"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectInterleaving(result.stdout_bytes, separate, ",,,");
  // The new report is written in the second pass, before the tree's.
  EXPECT_EQ(result.stdout_bytes.compare(0, separate[0].size(), separate[0]), 0);
}

// A FIFO fed once by a thread: whole or not at all. The writer opens it
// either at once, so that it waits for the program's probe, or a moment
// after the program started, when the probe waits for it.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const std::string& bytes, bool late)
      : path_(path) {
    thread_ = std::thread([this, bytes, late] {
      Feed(bytes, late);
      done_ = true;
    });
  }

  // Releases a writer still waiting for a reader (a reader that comes and
  // goes lets its open succeed and its write fail), and waits for it.
  bool Finish() {
    while (!done_) {
      int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    return whole_;
  }

 private:
  void Feed(const std::string& bytes, bool late) {
    if (late) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int fd = open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    whole_ = done == bytes.size();
  }

  std::string path_;
  std::thread thread_;
  std::atomic<bool> whole_{false};
  std::atomic<bool> done_{false};
};

TEST_F(ReportSafetyTest, AFifoListIsOpenedOnceAndReadWhole) {
  std::vector<std::string> separate = SeparateReports();
  // A writer that finds no reader must fail, not kill the test.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  ASSERT_EQ(mkfifo(dir_.File("a.fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(dir_.File("b.fifo").c_str(), 0644), 0);
  RunOptions options = options_;
  options.time_limit_seconds = 10;
  struct Case {
    const char* first;
    const char* second;
    bool late;
  } cases[] = {
      {"a.fifo", "b.lst", false},  {"a.fifo", "b.lst", true},
      {"a.lst", "b.fifo", false},  {"a.lst", "b.fifo", true},
      {"a.fifo", "b.fifo", false}, {"a.fifo", "b.fifo", true},
  };
  for (int round = 0; round < 5; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.first) + " " + c.second +
                   (c.late ? " late" : " early") + ", round " +
                   std::to_string(round));
      bool first_fifo = std::string(c.first) == "a.fifo";
      bool second_fifo = std::string(c.second) == "b.fifo";
      std::unique_ptr<FifoWriter> writers[2];
      if (first_fifo) {
        writers[0] = std::make_unique<FifoWriter>(dir_.File("a.fifo"),
                                                  pair_.old_list, c.late);
      }
      if (second_fifo) {
        writers[1] = std::make_unique<FifoWriter>(dir_.File("b.fifo"),
                                                  pair_.new_list, c.late);
      }
      RunResult result = RunTarvinex({c.first, c.second, "n,m,s,c"}, options);
      for (auto& writer : writers) {
        if (writer == nullptr) continue;
        EXPECT_TRUE(writer->Finish()) << "a writer lost its list";
      }
      ASSERT_FALSE(result.timed_out);
      ASSERT_EQ(result.exit_code, 0) << result.stdout_bytes;
      const char* const names[4] = {"n", "m", "s", "c"};
      for (int i = 0; i < 4; ++i) {
        ExpectBytes(ReadFileBytes(dir_.File(names[i])), separate[i], names[i]);
      }
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ReportSafetyTest, NamesOf200BytesAreHandedToTheSystemWhole) {
  std::vector<std::string> separate = SeparateReports();
  // Names whose first 79 bytes name other files.
  std::string long_dir = std::string(79, 'd') + std::string(70, 'e');
  std::filesystem::create_directory(dir_.File(long_dir));
  std::string first = long_dir + "/" + std::string(40, 'a') + ".lst";
  std::string second = long_dir + "/" + std::string(40, 'b') + ".lst";
  std::string report = std::string(79, 'r') + std::string(121, 's');
  ASSERT_EQ(first.size(), 194u);
  ASSERT_EQ(report.size(), 200u);
  dir_.Write(first, pair_.old_list);
  dir_.Write(second, pair_.new_list);
  dir_.Write(std::string(79, 'd'), "precious\r\n");
  dir_.Write(std::string(79, 'r'), "precious\r\n");
  RunResult result = Run({first, second, report + ",m,m"});
  EXPECT_EQ(result.exit_code, 0) << result.stdout_bytes;
  EXPECT_EQ(result.stderr_bytes.substr(result.stderr_bytes.find("1st")),
            "1st file: " + first + "\r\n2nd file: " + second + "\r\n");
  ExpectBytes(ReadFileBytes(dir_.File(report)), separate[0], "new report");
  ExpectInterleaving(ReadFileBytes(dir_.File("m")), {separate[1], separate[2]},
                     "m");
  EXPECT_EQ(ReadFileBytes(dir_.File(std::string(79, 'd'))), "precious\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.File(std::string(79, 'r'))), "precious\r\n");
}

TEST_F(ReportSafetyTest, AListWordLongerThan255BytesIsNotFound) {
  // The word names a list; so do its first 255 and its first 79 bytes.
  std::string directory = std::string(150, 'd');
  std::filesystem::create_directory(dir_.File(directory));
  std::string word = directory + "/" + std::string(149, 'f');
  ASSERT_EQ(word.size(), 300u);
  dir_.Write(word, pair_.old_list);
  dir_.Write(word.substr(0, 255), pair_.old_list);
  dir_.Write(word.substr(0, 79), pair_.old_list);
  const std::vector<std::string> argument_lists[] = {
      {word, "b.lst", "n"},
      {"a.lst", word, "n"},
  };
  for (const std::vector<std::string>& arguments : argument_lists) {
    RunResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, 99);
    std::string console = result.stderr_bytes;
    std::string line = word.substr(0, 255) + " not found. Stop.\r\n";
    ASSERT_GE(console.size(), line.size());
    EXPECT_EQ(console.substr(console.size() - line.size()), line);
    EXPECT_FALSE(PathExists(dir_.File("n")));
  }
}

TEST_F(ReportSafetyTest, AReportNameCutByThe255ByteArgumentIsNotCreated) {
  auto text = [](char c, size_t length) { return std::string(length, c); };
  struct Case {
    std::string argument;
    std::string message;
    int created;  // reports created before the failing one
  } cases[] = {
      // Cut inside the same report's name.
      {"n,m," + text('s', 260) + ",c", "Runtime error 003 at 0002:0003.\r\n",
       2},
      // Cut right after the comma that starts the changed report's name.
      {"n,m," + text('s', 250) + ",c", "Runtime error 003 at 0002:0004.\r\n",
       3},
      // Cut right before that comma.
      {"n,m," + text('s', 251) + ",c", "Runtime error 003 at 0002:0004.\r\n",
       3},
      // Cut inside the changed report's name, past its third comma.
      {"n,m,s," + text('c', 250), "Runtime error 003 at 0002:0004.\r\n", 3},
      // Cut inside the first name.
      {text('n', 300), "Runtime error 003 at 0002:0001.\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ASSERT_GT(c.argument.size(), 255u);
    std::vector<std::string> names;
    for (size_t start = 0, i = 0; i < 4; ++i) {
      size_t comma = i < 3 ? c.argument.find(',', start) : std::string::npos;
      names.push_back(c.argument.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (const std::string& name : names) {
      if (name.size() <= 255) std::remove(dir_.File(name).c_str());
    }
    // Files at the names the cut text would give.
    std::string cut = c.argument.substr(0, 255);
    std::string cut_name = cut.substr(cut.rfind(',') + 1);
    if (!cut_name.empty()) dir_.Write(cut_name, "precious\r\n");
    RunResult result = Run({"a.lst", "b.lst", c.argument});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.stdout_bytes, c.message);
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      if (names[i].size() > 255) continue;
      EXPECT_EQ(PathExists(dir_.File(names[i])), i < c.created) << i;
    }
    bool created_there = false;
    for (int i = 0; i < c.created; ++i) {
      created_there = created_there || names[i] == cut_name;
    }
    if (!cut_name.empty() && !created_there) {
      EXPECT_EQ(ReadFileBytes(dir_.File(cut_name)), "precious\r\n");
    }
    ExpectListsKept();
  }
}

TEST_F(ReportSafetyTest, AFailingSharedOutputShowsTheReportUnderWay) {
  std::vector<std::string> separate = SeparateReports();
  size_t total = 0;
  for (const std::string& report : separate) total += report.size();
  // Every full block fits below the limit; what the first close writes out,
  // the lines of all four reports, does not.
  const size_t block = size_t{128} << 10;  // the program's output buffer
  ASSERT_GT(total % block, 1u);
  rlim_t limit = total / block * block + 1;
  RunOptions options = options_;
  options.before_exec = [limit] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit size = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
  };
  RunResult result = RunTarvinex({"a.lst", "b.lst", "r,r,r,r"}, options);
  EXPECT_EQ(result.signal, 0);
  // A write past the file size limit fails as a full disk does.
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_EQ(result.stdout_bytes, "Runtime error 101 at 0004:0001.\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.File("r")).size(), limit);
  ExpectListsKept();
}

// The fault-injection build on reports that share outputs: every operation
// made to fail ends the run there, with the tag of the report it was made
// on, and the shared files hold no more than a run that fails later.
TEST(SharedOutputAnomalyTest, EveryFailingOperationShowsItsReport) {
  TempDir dir;
  for (const char* name : {"old.lst", "new.lst"}) {
    dir.Write(name, ReadFileBytes(std::string(TARVINEX_SOURCE_DIR) +
                                  "/examples/" + name));
  }
  std::string trace = dir.File("trace");
  auto run = [&](const std::string& fail,
                 std::vector<std::pair<int, int>>* ops) {
    std::remove(dir.File("r").c_str());
    std::remove(dir.File("m").c_str());
    std::remove(trace.c_str());
    RunOptions options;
    options.working_directory = dir.path();
    options.time_limit_seconds = 30;
    options.before_exec = [fail, trace] {
      if (!fail.empty()) setenv("TARVINEX_FAIL_OPERATION", fail.c_str(), 1);
      setenv("TARVINEX_FAULT_TRACE", trace.c_str(), 1);
    };
    RunResult result = RunProgram(TARVINEX_FAULTY_BINARY,
                                  {"old.lst", "new.lst", "r,m,./r,m"}, options);
    ops->clear();
    FILE* in = std::fopen(trace.c_str(), "r");
    int operation = 0;
    int tag = 0;
    while (in != nullptr && std::fscanf(in, "%d %d", &operation, &tag) == 2) {
      if (operation != 7) ops->push_back({operation, tag});  // not allocations
    }
    if (in != nullptr) std::fclose(in);
    return result;
  };
  std::vector<std::pair<int, int>> full_ops;
  RunResult full = run("", &full_ops);
  ASSERT_EQ(full.exit_code, 0) << full.stdout_bytes;
  std::string full_r = ReadFileBytes(dir.File("r"));
  std::string full_m = ReadFileBytes(dir.File("m"));
  ASSERT_FALSE(full_r.empty());
  ASSERT_FALSE(full_m.empty());
  for (size_t n = 1; n <= full_ops.size(); ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    std::vector<std::pair<int, int>> ops;
    RunResult result = run(std::to_string(n), &ops);
    auto [operation, tag] = full_ops[n - 1];
    int number = operation == 1                     ? 5
                 : operation == 2                   ? 150
                 : operation == 4 || operation == 6 ? 101
                                                    : 162;
    char message[64];
    std::snprintf(message, sizeof(message),
                  "Runtime error %03d at %04X:%04X.\r\n", number, operation,
                  tag);
    EXPECT_EQ(result.exit_code, number);
    EXPECT_EQ(result.stdout_bytes, message);
    EXPECT_EQ(ops.size(), n);
    for (const auto& [name, whole] :
         {std::pair<std::string, std::string>{"r", full_r}, {"m", full_m}}) {
      std::string bytes = ReadFileBytes(dir.File(name));
      if (bytes == "<missing>") continue;
      EXPECT_EQ(whole.compare(0, bytes.size(), bytes), 0) << name;
    }
  }
}

}  // namespace
}  // namespace tarvinex_test
