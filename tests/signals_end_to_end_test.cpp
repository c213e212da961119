// Runs of the built binary against signals, calls that block and limits: a
// Ctrl-C while a call waits on a FIFO, a pipe or a terminal; a terminal that
// hangs up; a standard error that is closed or whose reader has gone; file
// size and stack limits. Every run must end with its reports, its failure
// line or the break, never by a signal, and soon: each has a time limit.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binary_run.h"

namespace tarvinex_test {
namespace {

using Clock = std::chrono::steady_clock;

const char kStamp[] = " 09:05  17-03-1995\r\n";
constexpr int kTimeLimitSeconds = 20;

std::string Stored(const std::string& name) {
  return (name + std::string(13, ' ')).substr(0, 13);
}

std::string Line(const std::string& directory, const std::string& name,
                 long long size) {
  return directory + Stored(name) + " " + std::to_string(size) + kStamp;
}

// `count` lines in C:\N\, none of which a first list below holds.
std::string ManyLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += Line("C:\\N\\", "F" + std::to_string(i), i);
  }
  return lines;
}

// The part of a console text after its "Free memory: " line.
std::string AfterFreeMemory(const std::string& console) {
  size_t start = console.find("Free memory: ");
  if (start == std::string::npos) return "<no free memory line>";
  size_t end = console.find("\r\n", start);
  return end == std::string::npos ? "" : console.substr(end + 2);
}

// How a child started by Start ended.
struct Ending {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;
  bool timed_out = false;
};

// Starts tarvinex with `arguments` in `directory`, in a new session with
// standard input from /dev/null, standard output and error on `stdout_fd`
// and `stderr_fd` (-1: closed) and SIGINT at its default; `in_child` runs in
// the child just before the program, for a terminal, a limit or the like.
// Returns the child's id.
pid_t Start(const std::string& directory,
            const std::vector<std::string>& arguments, int stdout_fd,
            int stderr_fd, const std::function<void()>& in_child = nullptr) {
  std::vector<char*> argv;
  std::string program = TARVINEX_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  dup2(stdout_fd, STDOUT_FILENO);
  if (stderr_fd < 0) {
    close(STDERR_FILENO);
  } else {
    dup2(stderr_fd, STDERR_FILENO);
  }
  if (chdir(directory.c_str()) != 0) _exit(126);
  signal(SIGINT, SIG_DFL);
  if (in_child) in_child();
  execv(argv[0], argv.data());
  _exit(127);
}

// Reads what comes through `sinks` (descriptor, text) until `pid` has ended
// and the descriptors are drained, killing it after `seconds`.
Ending Finish(pid_t pid, std::vector<std::pair<int, std::string*>> sinks,
              int seconds = kTimeLimitSeconds) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(seconds);
  Ending ending;
  bool ended = false;
  int status = 0;
  for (auto& sink : sinks) {
    fcntl(sink.first, F_SETFL, fcntl(sink.first, F_GETFL) | O_NONBLOCK);
  }
  for (;;) {
    std::vector<pollfd> fds;
    for (auto& sink : sinks) fds.push_back({sink.first, POLLIN, 0});
    poll(fds.data(), fds.size(), 20);
    for (auto& sink : sinks) {
      char buffer[65536];
      ssize_t got;
      while ((got = read(sink.first, buffer, sizeof(buffer))) > 0) {
        sink.second->append(buffer, static_cast<size_t>(got));
      }
    }
    if (ended) break;  // one more round of reading after the end
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      continue;
    }
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ending.timed_out = true;
      break;
    }
  }
  if (!ending.timed_out && WIFEXITED(status)) {
    ending.exit_code = WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

// Waits until `pid` sleeps in the system call `number` (as /proc tells), so
// that a signal sent next meets the call and not the code before it.
// Returns false when the child ended or did not get there in time.
bool WaitUntilBlockedIn(pid_t pid, long number) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  int sleeping_rounds = 0;
  while (Clock::now() < deadline) {
    std::string stat = ReadFileBytes(proc + "/stat");
    size_t paren = stat.rfind(')');
    char state = paren != std::string::npos && paren + 2 < stat.size()
                     ? stat[paren + 2]
                     : '?';
    if (state == 'Z' || state == '?') return false;
    std::string call = ReadFileBytes(proc + "/syscall");
    if (call == "<missing>" || call.empty()) {
      // Without the system call shown, a child asleep for a while is taken
      // to be there.
      sleeping_rounds = state == 'S' ? sleeping_rounds + 1 : 0;
      if (sleeping_rounds >= 100) return true;
    } else if (state == 'S' &&
               std::strtol(call.c_str(), nullptr, 10) == number &&
               call.compare(0, 7, "running") != 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A pipe whose ends do not leak into the program.
struct Pipe {
  Pipe() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    read_fd = fds[0];
    write_fd = fds[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read_fd >= 0) close(read_fd);
    read_fd = -1;
  }
  void CloseWrite() {
    if (write_fd >= 0) close(write_fd);
    write_fd = -1;
  }
  // Fills the pipe to the brim, so that the next write to it blocks.
  void Fill() {
    int flags = fcntl(write_fd, F_GETFL);
    fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
    std::string block(4096, 'x');
    while (write(write_fd, block.data(), block.size()) > 0) {
    }
    ssize_t single;
    do {
      single = write(write_fd, "x", 1);
    } while (single > 0);
    fcntl(write_fd, F_SETFL, flags);
  }
  int read_fd;
  int write_fd;
};

// The master side of a pseudo-terminal that a child takes as its
// controlling terminal, with output passed on unchanged and no echo, so
// that what the master reads is what the program wrote.
struct Terminal {
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    slave_name = ptsname(master);
    // Held here too: a master whose slave no process holds reads as EIO.
    slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Terminal() {
    Hangup();
    if (slave >= 0) close(slave);
  }
  // Runs in the child: takes the terminal as the controlling one.
  void TakeInChild() const {
    int fd = open(slave_name.c_str(), O_RDWR);
    if (fd < 0) _exit(125);
    ioctl(fd, TIOCSCTTY, 0);
    struct termios modes;
    tcgetattr(fd, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(fd, TCSANOW, &modes);
    close(fd);
  }
  // Reads the master until its text holds `wanted`, for at most 10 s.
  bool ReadUntil(const std::string& wanted) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (text.find(wanted) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      pollfd fd = {master, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof(buffer));
      if (got <= 0) return false;
      text.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  // Closing the master hangs the terminal up.
  void Hangup() {
    if (master >= 0) close(master);
    master = -1;
  }
  int master = -1;
  int slave = -1;
  std::string slave_name;
  std::string text;  // what the master has read
};

class SignalsTest : public ::testing::Test {
 protected:
  SignalsTest() {
    dir_.Write("old.lst", Line("C:\\A\\", "X", 1) + Line("C:\\A\\", "Y", 2));
    dir_.Write("new.lst", Line("C:\\A\\", "Y", 3) + Line("C:\\B\\", "Z", 4));
  }

  // Checks the reports n, m, s and c of old.lst against new.lst.
  void ExpectReports() {
    EXPECT_EQ(ReadFileBytes(dir_.File("n")), Line("C:\\B\\", "Z", 4));
    EXPECT_EQ(ReadFileBytes(dir_.File("m")), "C:\\A\\" + Stored("X") + "\r\n");
    EXPECT_EQ(ReadFileBytes(dir_.File("s")), "");
    EXPECT_EQ(ReadFileBytes(dir_.File("c")), "C:\\A\\" + Stored("Y") + "\r\n");
  }

  std::string Fifo(const std::string& name) {
    std::string path = dir_.File(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  TempDir dir_;
};

TEST_F(SignalsTest, StandardErrorADeadPipeWithoutATerminalIsError162) {
  // The first console line meets the closed pipe: a run-time error on the
  // console, not a death by SIGPIPE.
  const std::vector<std::string> runs[] = {
      {},  // the usage screen
      {"old.lst", "new.lst", "n,m,s,c"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    RunOptions options;
    options.working_directory = dir_.path();
    options.time_limit_seconds = kTimeLimitSeconds;
    options.before_exec = [] {
      int fds[2];
      if (pipe(fds) != 0) _exit(125);
      close(fds[0]);
      dup2(fds[1], STDERR_FILENO);
      close(fds[1]);
    };
    RunResult result = RunTarvinex(arguments, options);
    EXPECT_EQ(result.signal, 0) << arguments.size();
    EXPECT_EQ(result.exit_code, 162) << arguments.size();
    EXPECT_EQ(result.stdout_bytes, "Runtime error 162 at 0006:00C0.\r\n");
    EXPECT_FALSE(PathExists(dir_.File("n")));
  }
}

TEST_F(SignalsTest, StandardErrorClosedWithoutATerminalDropsConsoleLines) {
  // A cron line with 2>&-: the run does its work, its console lines are lost.
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
  } cases[] = {
      {{}, 0},
      {{"old.lst", "new.lst", "n,m,s,c"}, 0},
      {{"absent.lst", "new.lst"}, 99},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.working_directory = dir_.path();
    options.time_limit_seconds = kTimeLimitSeconds;
    options.before_exec = [] { close(STDERR_FILENO); };
    RunResult result = RunTarvinex(c.arguments, options);
    EXPECT_EQ(result.signal, 0) << c.arguments.size();
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments.size();
    EXPECT_EQ(result.stdout_bytes, "");
  }
  ExpectReports();
}

TEST_F(SignalsTest, CtrlCWhileTheFirstConsoleLineWaitsIsABreak) {
  // Standard error is a full pipe, so the "Free memory: " line waits; a
  // break then must end the run with 255, not kill it.
  Pipe out;
  Pipe err;
  err.Fill();
  pid_t pid = Start(dir_.path(), {"old.lst", "new.lst", "n,m,s,c"},
                    out.write_fd, err.write_fd);
  out.CloseWrite();
  err.CloseWrite();
  ASSERT_TRUE(WaitUntilBlockedIn(pid, SYS_write));
  kill(pid, SIGINT);
  std::string stdout_bytes;
  std::string stderr_bytes;
  Ending ending =
      Finish(pid, {{out.read_fd, &stdout_bytes}, {err.read_fd, &stderr_bytes}});
  EXPECT_EQ(ending.signal, 0);
  EXPECT_FALSE(ending.timed_out);
  EXPECT_EQ(ending.exit_code, 255);
  EXPECT_EQ(stdout_bytes, "");
  // The reading that frees the pipe may let the waiting line through just
  // before the break is taken.
  size_t filler = stderr_bytes.find_first_not_of('x');
  ASSERT_NE(filler, std::string::npos);
  const std::string console = stderr_bytes.substr(filler);
  EXPECT_TRUE(console == "^C\r\n" || console == "Free memory: ^C\r\n")
      << console;
  EXPECT_FALSE(PathExists(dir_.File("n")));
}

TEST_F(SignalsTest, CtrlCWhileAFifoWaitsForItsOtherEnd) {
  // Opening a FIFO waits for a process at its other end: the probe of a
  // list without a writer, the creation of a report without a reader.
  Fifo("list.fifo");
  Fifo("report.fifo");
  struct Case {
    std::vector<std::string> arguments;
    std::string console;  // after the "Free memory" line
  } cases[] = {
      {{"list.fifo", "new.lst", "n"}, "^C\r\n"},
      {{"old.lst", "list.fifo", "n"}, "^C\r\n"},
      {{"old.lst", "new.lst", "n,report.fifo"}, "^C\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[2]);
    Pipe out;
    Pipe err;
    pid_t pid = Start(dir_.path(), c.arguments, out.write_fd, err.write_fd);
    out.CloseWrite();
    err.CloseWrite();
    EXPECT_TRUE(WaitUntilBlockedIn(pid, SYS_openat));
    kill(pid, SIGINT);
    std::string stdout_bytes;
    std::string stderr_bytes;
    Ending ending = Finish(
        pid, {{out.read_fd, &stdout_bytes}, {err.read_fd, &stderr_bytes}});
    EXPECT_EQ(ending.signal, 0);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ(ending.exit_code, 255);
    EXPECT_EQ(stdout_bytes, "");
    EXPECT_EQ(AfterFreeMemory(stderr_bytes), c.console);
  }
}

TEST_F(SignalsTest, CtrlCWhileAReportWaitsOnAPausedPipe) {
  // The new report goes to standard output, a pipe nobody reads: its first
  // block fills the pipe and waits. The break must not wait for a reader.
  dir_.Write("new.lst", ManyLines(40000));
  Pipe out;
  Pipe err;
  pid_t pid = Start(dir_.path(), {"old.lst", "new.lst", ",m"}, out.write_fd,
                    err.write_fd);
  out.CloseWrite();
  err.CloseWrite();
  ASSERT_TRUE(WaitUntilBlockedIn(pid, SYS_write));
  kill(pid, SIGINT);
  std::string stderr_bytes;
  Ending ending = Finish(pid, {{err.read_fd, &stderr_bytes}});
  EXPECT_EQ(ending.signal, 0);
  EXPECT_FALSE(ending.timed_out);
  EXPECT_EQ(ending.exit_code, 255);
  EXPECT_EQ(AfterFreeMemory(stderr_bytes),
            "1st file: old.lst\r\n2nd file: new.lst\r\n^C\r\n");
}

TEST_F(SignalsTest, AReaderKilledByTheSameCtrlCLeavesABreakNotAFailure) {
  // The reader of standard output sits in the run's process group, as in
  // a shell pipeline, and a Ctrl-C reaches both: the write that fails with
  // EPIPE because the reader died of it ends the run as a break.
  dir_.Write("new.lst", ManyLines(40000));
  Pipe err;
  pid_t pid = Start(dir_.path(), {"old.lst", "new.lst", ",m"}, err.write_fd,
                    err.write_fd, [] {
                      int fds[2];
                      if (pipe(fds) != 0) _exit(125);
                      if (fork() == 0) {
                        // The reader: holds the pipe, reads nothing, and
                        // dies of the break.
                        close(fds[1]);
                        pause();
                        _exit(0);
                      }
                      close(fds[0]);
                      dup2(fds[1], STDOUT_FILENO);
                      close(fds[1]);
                    });
  err.CloseWrite();
  ASSERT_TRUE(WaitUntilBlockedIn(pid, SYS_write));
  kill(-pid, SIGINT);  // the whole process group, as a terminal sends it
  std::string stderr_bytes;
  Ending ending = Finish(pid, {{err.read_fd, &stderr_bytes}});
  EXPECT_EQ(ending.signal, 0);
  EXPECT_FALSE(ending.timed_out);
  EXPECT_EQ(ending.exit_code, 255);
  EXPECT_EQ(AfterFreeMemory(stderr_bytes),
            "1st file: old.lst\r\n2nd file: new.lst\r\n^C\r\n");
}

TEST_F(SignalsTest, CtrlCOnTheTerminalWhileAListIsReadFromIt) {
  // tarvinex CON n.lst waits for the first line typed; Ctrl-C ends it.
  Terminal terminal;
  ASSERT_GE(terminal.master, 0);
  Pipe out;
  Pipe err;
  pid_t pid = Start(dir_.path(), {"CON", "new.lst", "n"}, out.write_fd,
                    err.write_fd, [&terminal] { terminal.TakeInChild(); });
  out.CloseWrite();
  err.CloseWrite();
  ASSERT_TRUE(terminal.ReadUntil("1st file: CON\r\n")) << terminal.text;
  ASSERT_TRUE(WaitUntilBlockedIn(pid, SYS_read));
  ASSERT_EQ(write(terminal.master, "\x03", 1), 1);
  std::string stdout_bytes;
  std::string stderr_bytes;
  Ending ending = Finish(pid, {{terminal.master, &terminal.text},
                               {out.read_fd, &stdout_bytes},
                               {err.read_fd, &stderr_bytes}});
  EXPECT_EQ(ending.signal, 0);
  EXPECT_FALSE(ending.timed_out);
  EXPECT_EQ(ending.exit_code, 255);
  EXPECT_EQ(AfterFreeMemory(terminal.text), "1st file: CON\r\n^C\r\n");
  EXPECT_EQ(stdout_bytes, "");
  EXPECT_EQ(stderr_bytes, "");
  EXPECT_EQ(ReadFileBytes(dir_.File("n")), "");
}

TEST_F(SignalsTest, AfterAHangupConsoleLinesGoToStandardError) {
  // Under nohup (SIGHUP ignored) the terminal hangs up while the first list
  // is read from a FIFO; the run goes on, its next console lines on
  // standard error, or nowhere when that is closed. A report on the console
  // follows it to standard error but is never dropped.
  const std::string missing_line = "C:\\A\\" + Stored("X") + "\r\n";
  struct Case {
    std::string reports;
    bool error_open;
    int exit_code;
    std::string error_text;
    std::string standard_output;
  } cases[] = {
      {"n,m,s,c", true, 0, "2nd file: new.lst\r\n", ""},
      {"n,m,s,c", false, 0, "", ""},
      {"n,CON,s,c", true, 0, "2nd file: new.lst\r\n" + missing_line, ""},
      {"n,CON,s,c", false, 162, "", "Runtime error 162 at 0004:0002.\r\n"},
  };
  std::string fifo = Fifo("old.fifo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reports + (c.error_open ? " 2>pipe" : " 2>&-"));
    // Held open for reading and writing, so that neither the probe nor the
    // opening waits; the list ends when it is closed.
    int list_fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(list_fd, 0);
    Terminal terminal;
    ASSERT_GE(terminal.master, 0);
    Pipe out;
    Pipe err;
    pid_t pid =
        Start(dir_.path(), {"old.fifo", "new.lst", c.reports}, out.write_fd,
              c.error_open ? err.write_fd : -1, [&terminal] {
                terminal.TakeInChild();
                signal(SIGHUP, SIG_IGN);
              });
    out.CloseWrite();
    err.CloseWrite();
    ASSERT_TRUE(terminal.ReadUntil("1st file: old.fifo\r\n")) << terminal.text;
    ASSERT_TRUE(WaitUntilBlockedIn(pid, SYS_read));
    terminal.Hangup();
    std::string list = Line("C:\\A\\", "X", 1) + Line("C:\\A\\", "Y", 2);
    ASSERT_EQ(write(list_fd, list.data(), list.size()),
              static_cast<ssize_t>(list.size()));
    close(list_fd);
    std::string stdout_bytes;
    std::string stderr_bytes;
    Ending ending = Finish(
        pid, {{out.read_fd, &stdout_bytes}, {err.read_fd, &stderr_bytes}});
    EXPECT_EQ(ending.signal, 0);
    EXPECT_FALSE(ending.timed_out);
    EXPECT_EQ(ending.exit_code, c.exit_code);
    EXPECT_EQ(stdout_bytes, c.standard_output);
    EXPECT_EQ(stderr_bytes, c.error_text);
    if (c.exit_code == 0) {
      EXPECT_EQ(ReadFileBytes(dir_.File("n")), Line("C:\\B\\", "Z", 4));
      EXPECT_EQ(ReadFileBytes(dir_.File("c")),
                "C:\\A\\" + Stored("Y") + "\r\n");
    }
    if (c.reports == "n,m,s,c") {
      EXPECT_EQ(ReadFileBytes(dir_.File("m")), missing_line);
    }
  }
}

TEST_F(SignalsTest, ABreakIgnoredByTheStarterStaysIgnored) {
  // A shell starts a background job with SIGINT ignored; the run keeps it
  // so, and a SIGINT while it waits on a FIFO changes nothing.
  std::string fifo = Fifo("old.fifo");
  Pipe out;
  Pipe err;
  pid_t pid =
      Start(dir_.path(), {"old.fifo", "new.lst", "n,m,s,c"}, out.write_fd,
            err.write_fd, [] { signal(SIGINT, SIG_IGN); });
  out.CloseWrite();
  err.CloseWrite();
  ASSERT_TRUE(WaitUntilBlockedIn(pid, SYS_openat));
  kill(pid, SIGINT);
  // A writer lets the probe and the first pass open the FIFO; once the
  // first pass waits for its bytes, the list is written and ended.
  int list_fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(list_fd, 0);
  ASSERT_TRUE(WaitUntilBlockedIn(pid, SYS_read));
  std::string list = Line("C:\\A\\", "X", 1) + Line("C:\\A\\", "Y", 2);
  ASSERT_EQ(write(list_fd, list.data(), list.size()),
            static_cast<ssize_t>(list.size()));
  close(list_fd);
  std::string stdout_bytes;
  std::string stderr_bytes;
  Ending ending =
      Finish(pid, {{out.read_fd, &stdout_bytes}, {err.read_fd, &stderr_bytes}});
  EXPECT_EQ(ending.signal, 0);
  EXPECT_FALSE(ending.timed_out);
  EXPECT_EQ(ending.exit_code, 0);
  EXPECT_EQ(AfterFreeMemory(stderr_bytes),
            "1st file: old.fifo\r\n2nd file: new.lst\r\n");
  ExpectReports();
}

TEST_F(SignalsTest, AReportPastTheFileSizeLimitIsDiskFull) {
  // Under ulimit -f the write that crosses the limit is cut short and the
  // next one refused (SIGXFSZ ignored): the report holds exactly the limit.
  constexpr rlim_t kLimit = 64 << 10;
  const std::string many = ManyLines(40000);
  std::vector<std::string> stored;
  for (int i = 0; i < 40000; ++i)
    stored.push_back(Stored("F" + std::to_string(i)));
  std::sort(stored.begin(), stored.end());
  // The report walk's lines of those files, whichever report takes them.
  std::string entries;
  for (const std::string& name : stored) entries += "C:\\N\\" + name + "\r\n";
  std::string resized;
  for (int i = 0; i < 40000; ++i) {
    resized += Line("C:\\N\\", "F" + std::to_string(i), i + 1);
  }
  struct Case {
    std::string old_list;
    std::string new_list;
    std::string report;   // the one past the limit
    std::string content;  // what it would hold without the limit
    std::string message;
  } cases[] = {
      {"; nothing\r\n", many, "n", many, "Runtime error 101 at 0004:0001.\r\n"},
      {many, "; nothing\r\n", "m", entries,
       "Runtime error 101 at 0004:0002.\r\n"},
      {many, many, "s", entries, "Runtime error 101 at 0004:0003.\r\n"},
      {many, resized, "c", entries, "Runtime error 101 at 0004:0004.\r\n"},
  };
  for (const Case& c : cases) {
    dir_.Write("old.lst", c.old_list);
    dir_.Write("new.lst", c.new_list);
    // The report walk's reports are written by helpers from two threads on.
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(c.report + ", " + std::to_string(threads) + " threads");
      RunOptions options;
      options.working_directory = dir_.path();
      options.time_limit_seconds = kTimeLimitSeconds;
      options.before_exec = [threads] {
        setenv("TARVINEX_THREADS", std::to_string(threads).c_str(), 1);
        struct rlimit limit = {kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      };
      RunResult result =
          RunTarvinex({"old.lst", "new.lst", "n,m,s,c"}, options);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.exit_code, 101);
      EXPECT_EQ(result.stdout_bytes, c.message);
      const std::string written = ReadFileBytes(dir_.File(c.report));
      EXPECT_EQ(written.size(), kLimit);
      // Too long to print.
      EXPECT_TRUE(written == c.content.substr(0, kLimit));
    }
  }
}

TEST_F(SignalsTest, ADeepTreeUnderASmallStack) {
  // A line of 250 directories named by a backslash each; with ulimit -s 112
  // a walk that recursed per level would overflow the stack.
  const std::string deep = std::string(250, '\\') + "F";
  dir_.Write("old.lst", deep + "\r\n" + Line("C:\\A\\", "X", 1));
  dir_.Write("new.lst", deep + "\r\n");
  RunOptions options;
  options.working_directory = dir_.path();
  options.time_limit_seconds = kTimeLimitSeconds;
  options.before_exec = [] {
    struct rlimit limit = {112 << 10, 112 << 10};
    setrlimit(RLIMIT_STACK, &limit);
  };
  RunResult result = RunTarvinex({"old.lst", "new.lst", "n,m,s,c"}, options);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir_.File("n")), "");
  EXPECT_EQ(ReadFileBytes(dir_.File("m")), "C:\\A\\" + Stored("X") + "\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.File("s")), std::string(80, '\\') + "F\r\n");
  EXPECT_EQ(ReadFileBytes(dir_.File("c")), "");
}

}  // namespace
}  // namespace tarvinex_test
