#ifndef TARVINEX_TESTS_BINARY_RUN_H_
#define TARVINEX_TESTS_BINARY_RUN_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tarvinex_test {

// What a finished child process left behind.
struct RunResult {
  int exit_code = -1;      // -1 when it did not exit normally
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed for outliving `time_limit_seconds`
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Options for one run. `before_exec` runs in the child after setsid() and
// the redirections, for limits and the like.
struct RunOptions {
  std::string working_directory;
  bool close_stdout = false;
  std::function<void()> before_exec;
  // When set, `signal_to_send` goes to the child once its standard error
  // holds `signal_trigger`.
  int signal_to_send = 0;
  std::string signal_trigger;
  // When 0 or more, the reading end of the child's standard output is closed
  // once that many bytes have come through it (0: before the child starts),
  // as a reader that goes away early does; the bytes kept are those read.
  long close_stdout_after = -1;
  // When above 0, the child is killed with SIGKILL once it has run that
  // long, and the result says so: a guard against hangs, not a measurement.
  int time_limit_seconds = 0;
};

// Runs `program` with `arguments` in a new session, standard input from
// /dev/null, and collects its output and exit status.
RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& arguments,
                     const RunOptions& options = RunOptions());

// Runs the built tarvinex binary the same way.
RunResult RunTarvinex(const std::vector<std::string>& arguments,
                      const RunOptions& options = RunOptions());

// The outcome of a comparison and the bytes of its four reports.
struct Reports {
  int exit_code = -1;  // -1 when the run did not exit normally
  std::string standard_output;
  std::string new_report;
  std::string missing;
  std::string same;
  std::string changed;
};

class TempDir;

// Runs tarvinex on old.lst and new.lst inside `dir` with the reports n, m, s
// and c there, and reads the reports back.
Reports CompareListsIn(const TempDir& dir);

// What a run on old.lst and new.lst with the reports n, m, s and c leaves:
// its exit code (-2 when it outlived its time limit), its console after the
// free-memory line (whose figure moves with the machine), its standard
// output and its four reports, in the order n, m, s, c.
struct ListRun {
  int exit_code = -1;
  std::string console;
  std::string standard_output;
  std::string reports[4];

  bool operator==(const ListRun&) const = default;
};

// Runs `binary` on old.lst and new.lst inside `dir` with `options`, whose
// working directory it sets, after removing any earlier reports there.
ListRun RunOnListsIn(const std::string& binary, const TempDir& dir,
                     RunOptions options);

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string File(const std::string& name) const;
  // Writes `bytes` to `name` inside the directory; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// Returns the whole content of the file at `path`, or "<missing>".
std::string ReadFileBytes(const std::string& path);

// True when something exists at `path`.
bool PathExists(const std::string& path);

// The CR LF lines of `text`, each with its line end, counted in a multiset;
// a last line without one counts as if it had it.
std::multiset<std::string> CrLfLines(const std::string& text);

}  // namespace tarvinex_test

#endif  // TARVINEX_TESTS_BINARY_RUN_H_
