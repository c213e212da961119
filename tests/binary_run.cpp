/*
 * Runs a program as a child process and hands back what it wrote and how it ended, along with the
 * temporary directories and file readers that tests build on. RunProgram forks and wires the
 * child's outputs to two pipes, Collect reads these until both are closed, and only then is the
 * child reaped. The list-comparing helpers go through that same path with fixed arguments, then
 * read the four report files from the directory the child ran in. Bytes are kept exactly as
 * written, so carriage returns survive into the results.
 */
#include "binary_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvinex_test {

namespace {

// Drains both pipes until the child closes them, signalling the child once
// when its standard error shows the trigger, closing its standard output
// early when asked to, and killing it when it outlives its time limit.
void Collect(int out_fd, int err_fd, pid_t pid, const RunOptions& options,
             RunResult* result) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(options.time_limit_seconds);
  // With no signal to send this starts out true, which turns off the trigger search below.
  bool signalled = options.signal_to_send == 0;
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result->stdout_bytes, &result->stderr_bytes};
  int open_count = 2;
  // Poll skips negative descriptors and reports no events for them, so -1 retires a slot while the
  // other pipe is still read. The count drops on each call, so a slot must be closed only once.
  auto close_pipe = [&](int i) {
    if (fds[i].fd >= 0) close(fds[i].fd);
    fds[i].fd = -1;
    --open_count;
  };
  if (options.close_stdout_after == 0) close_pipe(0);
  char buffer[65536];
  while (open_count > 0) {
    int wait_ms = -1;
    if (options.time_limit_seconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      // Less than one whole millisecond left truncates to 0 and counts as expired.
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        result->timed_out = true;
        for (int i = 0; i < 2; ++i) {
          if (fds[i].fd >= 0) close_pipe(i);
        }
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    // A timeout or an interrupted poll goes back to the top, where the deadline is checked again.
    if (poll(fds, 2, wait_ms) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      size_t want = sizeof(buffer);
      // Reads no more than the bytes still allowed, so standard output ends at exactly the limit:
      // with a limit of 100 and 70 stored, at most 30 are asked for.
      if (i == 0 && options.close_stdout_after > 0) {
        want = std::min(want, static_cast<size_t>(options.close_stdout_after) -
                                  sinks[0]->size());
      }
      ssize_t got = read(fds[i].fd, buffer, want);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
        // Searches everything gathered so far, since the trigger text may arrive split over two
        // reads.
        if (!signalled && result->stderr_bytes.find(options.signal_trigger) !=
                              std::string::npos) {
          kill(pid, options.signal_to_send);
          signalled = true;
        }
        if (i == 0 && options.close_stdout_after > 0 &&
            sinks[0]->size() >=
                static_cast<size_t>(options.close_stdout_after)) {
          close_pipe(0);
        }
      } else {
        close_pipe(i);
      }
    }
  }
}

}  // namespace

RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  RunResult result;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  // A standard output closed from the start has no reader before the child
  // runs, so that its first write fails however soon it comes.
  if (options.close_stdout_after == 0) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // The run keeps SIGINT ignored when it starts so, as under a test
    // runner in the background; tests that send it want it noted.
    signal(SIGINT, SIG_DFL);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (options.close_stdout) {
      close(STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (!options.working_directory.empty() &&
        chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    // Runs in the child after the fork, so environment changes made here reach the program without
    // touching the test process.
    if (options.before_exec) options.before_exec();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Returns only on failure, and 127 then reports that. No PATH search is made, and a relative
    // program path is resolved after the chdir above.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its own write ends, or the reads in Collect would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Collect(out_pipe[0], err_pipe[0], pid, options, &result);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult RunTarvinex(const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  return RunProgram(TARVINEX_BINARY, arguments, options);
}

Reports CompareListsIn(const TempDir& dir) {
  RunOptions options;
  options.working_directory = dir.path();
  RunResult result = RunTarvinex({"old.lst", "new.lst", "n,m,s,c"}, options);
  Reports reports;
  reports.exit_code = result.exit_code;
  reports.standard_output = result.stdout_bytes;
  reports.new_report = ReadFileBytes(dir.File("n"));
  reports.missing = ReadFileBytes(dir.File("m"));
  reports.same = ReadFileBytes(dir.File("s"));
  reports.changed = ReadFileBytes(dir.File("c"));
  return reports;
}

ListRun RunOnListsIn(const std::string& binary, const TempDir& dir,
                     RunOptions options) {
  static const char* const kReportNames[4] = {"n", "m", "s", "c"};
  // Clears reports of an earlier run, so one this run doesn't create reads as "<missing>" instead
  // of old content.
  for (const char* name : kReportNames) std::remove(dir.File(name).c_str());
  options.working_directory = dir.path();
  const RunResult result =
      RunProgram(binary, {"old.lst", "new.lst", "n,m,s,c"}, options);
  ListRun run;
  // Exit codes lie in 0 to 255, so -2 can't be mistaken for one.
  run.exit_code = result.timed_out ? -2 : result.exit_code;
  run.console = result.stderr_bytes;
  const size_t first_line_end = run.console.find("\r\n");
  // Drops a leading free-memory line with its line end: "Free memory: 12\r\nabc" has its line end
  // at 15, so 17 characters go and "abc" stays.
  if (run.console.rfind("Free memory: ", 0) == 0 &&
      first_line_end != std::string::npos) {
    run.console.erase(0, first_line_end + 2);
  }
  run.standard_output = result.stdout_bytes;
  for (int i = 0; i < 4; ++i) {
    run.reports[i] = ReadFileBytes(dir.File(kReportNames[i]));
  }
  return run;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarvinex-test-XXXXXX")
          .string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in NUL. On
  // failure path_ stays empty, and the destructor then removes nothing.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const {
  return path_ + "/" + name;
}

std::string TempDir::Write(const std::string& name,
                           const std::string& bytes) const {
  std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A marker text tells a file that can't be opened from an empty one.
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Splits text into lines that keep their line ends. The multiset lets tests compare regardless of
// order while still counting duplicates.
std::multiset<std::string> CrLfLines(const std::string& text) {
  std::multiset<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // Makes end + 2 land on the end of the text, so an unterminated last line is kept as it is: in
    // "a\r\nb" the second pass has start 3 and end 2, and takes the one character "b".
    if (end == std::string::npos) end = text.size() - 2;
    lines.insert(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return lines;
}

bool PathExists(const std::string& path) {
  struct stat status;
  // lstat doesn't follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

}  // namespace tarvinex_test
