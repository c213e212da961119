#include "driver/run_driver.h"

#include <cstring>
#include <memory>
#include <new>

#include "driver/first_list_bound.h"
#include "driver/first_pass.h"
#include "driver/report_walk.h"
#include "driver/second_pass.h"
#include "driver/usage_screen.h"
#include "filetree/bulk_load.h"
#include "filetree/file_tree.h"
#include "listing/long_list_file.h"
#include "platform/arena.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/list_reader.h"
#include "platform/memory_budget.h"
#include "platform/report_writer.h"
#include "platform/run_exit.h"
#include "platform/run_seed.h"
#include "platform/stack_room.h"
#include "platform/worker_threads.h"

namespace tarvinex {

namespace {

constexpr uint16_t kFirstListTag = 5;
constexpr uint16_t kSecondListTag = 6;

void WriteConsoleLine(const char* text, const LongText& rest) {
  ReportWriter* console = Console();
  WriteText(console, text);
  WriteText(console, rest);
  WriteLineEnd(console);
}

void WriteFreeMemoryLine(const char* label, const MemoryBudget& budget) {
  ReportWriter* console = Console();
  WriteText(console, label);
  WriteNumber(console, budget.FreeMemory());
  WriteLineEnd(console);
}

// The out-of-memory stop of the first pass, with the line it could not load.
[[noreturn]] void StopOutOfMemory(const MemoryBudget& budget,
                                  const unsigned char* line, size_t length) {
  WriteText(Console(), "ABORTING IN FILETREE ! ! ! Out of memory");
  WriteLineEnd(Console());
  WriteFreeMemoryLine("Memory        : ", budget);
  WriteText(Console(), line, length);
  WriteLineEnd(Console());
  EndRun(1);
}

// What one line may take from the arena beyond what the node reserve is
// kept for: a directory node for each of its separators and the bytes of
// its names. A first-format line of 255 bytes always fits the reserve, but
// a long line may hold thousands of directories, so a line
// that the reserve might not cover must find the memory free before it is
// loaded: its names fit, or the run stops as it does when memory runs out.
int64_t LineNeed(const ListFormat& format, LongBytes line) {
  constexpr size_t kNodeBound = sizeof(DirNode) + 16;
  // Below this a line cannot hold more than the reserve covers, even with a
  // split at every level of its index.
  constexpr size_t kCoveredLength = kNodeReserve / 2 / (kNodeBound + 1);
  if (format.longest_line <= kCoveredLength || line.size() <= kCoveredLength) {
    return 0;
  }
  size_t separators = 0;
  for (unsigned char c : line) separators += c == format.separator;
  return static_cast<int64_t>(separators * kNodeBound + line.size());
}

// Ends the run when memory is short for the line `line`, read in `format`.
void CheckLineMemory(const ListFormat& format, LongBytes line,
                     const MemoryBudget& budget) {
  if (!budget.CoversLine(LineNeed(format, line))) {
    StopOutOfMemory(budget, line.data(), line.size());
  }
}

// What is known before the first list loads: whether the figure covers
// all that its load can take, so that no out-of-memory stop can come, and
// then whether it loads in bulk and its most lines.
struct LoadPlan {
  bool covered = false;
  bool bulk = false;
  uint64_t most_lines = 0;
  uint64_t likely_lines = 0;
};

// The plan for the first list, open in `list` and read in `format`, under
// `budget`, as a scan of its bytes on `threads` finds it: a regular file
// whose load the budget covers, in bulk when its directories are large.
// The plan depends on the list and the figure alone, never on the thread
// count, so that every run of the same list and figure counts the same
// operations and allocations.
LoadPlan PlanLoad(ListReader* list, const ListFormat& format,
                  const MemoryBudget& budget, int threads) {
  LoadPlan plan;
  uint64_t size = 0;
  if (!list->identity().regular || !list->Size(&size)) return plan;
  const uint64_t begin = list->Position();
  if (size <= begin || !LoadMayBeCovered(size - begin, budget)) return plan;
  ListShape shape;
  if (!ScanList(list->File(), begin, size, format.separator, threads, &shape) ||
      !LoadIsCovered(shape, budget)) {
    return plan;
  }
  plan.covered = true;
  plan.bulk = LargeDirectories(shape);
  plan.most_lines = MostLines(shape);
  plan.likely_lines = LikelyLines(shape);
  return plan;
}

// The run of one command line: the probes of the two lists, the four
// reports, the list reader and each pass's state. RunMain keeps it on its
// stack and takes it through the run's steps in order; most ends leave the
// process from inside a step.
class RunDriver {
 public:
  // Takes the files' memory; ends the run with run-time error 203 when the
  // system refuses it.
  RunDriver();
  RunDriver(const RunDriver&) = delete;
  RunDriver& operator=(const RunDriver&) = delete;

  // Probes both lists in argument order; a missing one ends the run.
  void ProbeLists(const CommandLine& arguments);
  // Keeps the run-time failure message off a standard output that is one
  // of the lists as probed.
  void GuardStandardOutput();
  // Creates the reports in the order new, missing, same, changed.
  void CreateReports(const ReportNames& names);
  // The two passes and the report walk, on a tree cut from `arena`.
  void Compare(const CommandLine& arguments, Arena* arena);
  void CloseReports();

 private:
  // Some 800 KB of buffers, so they live on the heap rather than on a
  // stack that the limit may keep small.
  struct Files {
    ReportWriter reports[4];  // new, missing, same, changed
    ListReader list;
    ListPass passes[2];  // each pass keeps its line reading and memo
  };

  void ProbeList(const CommandLine& arguments, int i);
  void OpenFirstList(const LongText& name);
  // Opens the second list; the console warns when it declares another
  // format than the first list did (`first_list`).
  void OpenSecondList(const LongText& name, ListDeclaration first_list);

  ProbedFile probes_[2];  // the first and the second list
  std::unique_ptr<Files> files_;
};

// Default-initialised, so that the buffers' pages are touched only as they
// are used.
RunDriver::RunDriver() : files_(new (std::nothrow) Files) {
  if (files_ == nullptr) {
    RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
  }
}

// A word longer than the 255 bytes kept of it cannot name the file meant,
// so it is not looked for.
void RunDriver::ProbeList(const CommandLine& arguments, int i) {
  const LongText& name = arguments.words[i];
  if (!WordWasCut(arguments, i) && FileExists(name, &probes_[i])) return;
  ReportWriter* console = Console();
  WriteText(console, name);
  WriteText(console, " not found. Stop.");
  WriteLineEnd(console);
  EndRun(99);
}

void RunDriver::ProbeLists(const CommandLine& arguments) {
  ProbeList(arguments, 0);
  ProbeList(arguments, 1);
}

// Standard output on a list would take the run-time failure message into
// the list; the message goes to the console then.
void RunDriver::GuardStandardOutput() {
  FileIdentity standard_output = IdentityOfStandardOutput();
  if (SameRegularFile(standard_output, probes_[0].identity) ||
      SameRegularFile(standard_output, probes_[1].identity)) {
    KeepMessagesOffStandardOutput();
  }
}

// Creating a report over a list would empty the list before it is read, so
// a report that is one of the lists as probed is refused as access denied.
// Reports that are one file share its output.
void RunDriver::CreateReports(const ReportNames& names) {
  const FileIdentity lists[2] = {probes_[0].identity, probes_[1].identity};
  for (int i = 0; i < 4; ++i) {
    CreationCheck check;
    check.refused = lists;
    check.refused_count = 2;
    check.earlier = files_->reports;
    check.earlier_count = i;
    files_->reports[i].Create(names.names[i], static_cast<uint16_t>(i + 1),
                              names.cut[i], check);
  }
}

void RunDriver::OpenFirstList(const LongText& name) {
  WriteConsoleLine("1st file: ", name);
  files_->list.Open(name, kFirstListTag, &probes_[0]);
}

// The run reads the second list in the first list's format all the same. An
// empty second list warns of nothing; an empty first list is in the first
// format.
void RunDriver::OpenSecondList(const LongText& name,
                               ListDeclaration first_list) {
  WriteConsoleLine("2nd file: ", name);
  files_->list.Open(name, kSecondListTag, &probes_[1]);
  const ListDeclaration second_list = DeclaredFormat(&files_->list);
  if (first_list == ListDeclaration::kEmpty) {
    first_list = ListDeclaration::kFirst;
  }
  if (second_list != ListDeclaration::kEmpty && second_list != first_list) {
    WriteText(Console(), "Warning: the two lists are in different formats.");
    WriteLineEnd(Console());
  }
}

// What the first list declares decides the format of the run.
void RunDriver::Compare(const CommandLine& arguments, Arena* arena) {
  ListReader* list = &files_->list;
  OpenFirstList(arguments.words[0]);
  const ListDeclaration first_list = DeclaredFormat(list);
  const ListFormat& format = FormatOfRun(first_list);
  // The helpers' arenas hold nodes of the tree, so they go after it.
  RunArenas run_arenas;
  FileTree tree;
  tree.memory = {arena, RunSeed()};
  ListPass* passes = files_->passes;
  for (int i = 0; i < 2; ++i) passes[i].format = &format;
  const int threads = UsableThreads();
  const LoadPlan plan = PlanLoad(list, format, arena->Budget(), threads);
  // When the figure covers all that the list can take, no out-of-memory
  // stop can come: a list of large directories has its indexes built at the
  // end of the pass, and the gathered entries' room is given back then; any
  // other is loaded by directory runs on every thread.
  {
    BulkLoad bulk;
    if (plan.covered && plan.bulk && bulk.Reserve(plan.most_lines)) {
      // The main thread copies the entries in; their pages are faulted in
      // on every thread first (flat 1M at 8 threads: the main thread's
      // copying 20 → 5 ms).
      bulk.FaultIn(plan.likely_lines, threads);
      passes[0].bulk = &bulk;
      LoadFirstListInBulk(list, &tree, &passes[0], CheckLineMemory, threads,
                          &run_arenas);
    } else if (plan.covered) {
      LoadFirstListByRuns(list, &tree, &passes[0], CheckLineMemory, threads,
                          &run_arenas);
    } else {
      LoadFirstList(list, &tree, &passes[0], CheckLineMemory, threads);
    }
    passes[0].bulk = nullptr;
    bulk.Build(arena, threads, format.name_holding);
  }
  list->Close();
  OpenSecondList(arguments.words[1], first_list);
  ReportWriter* reports = files_->reports;
  MatchSecondList(list, &tree, &passes[1], &reports[0], threads);
  list->Close();
  ReportWriter* const entry_reports[3] = {&reports[1], &reports[2],
                                          &reports[3]};
  WriteReports(tree.root, format, entry_reports, threads);
  // Nothing reads the tree now: its pages go back on every thread, where
  // unmapping them on one took 14 ms for the 80 MB of a list of a million
  // lines.
  Arena* arenas[kMostThreads + 1] = {arena};
  for (int i = 0; i < kMostThreads; ++i) arenas[i + 1] = run_arenas.At(i);
  Arena::FreeBlocks(arenas, kMostThreads + 1, threads);
}

void RunDriver::CloseReports() {
  for (ReportWriter& report : files_->reports) report.Close();
}

// One report name within the text it was taken from.
struct NameSpan {
  const unsigned char* chars;
  size_t length;
};

// Splits the third argument's text into the four report names: "NUL" for
// every name not reached, the rest after the third comma for the last one.
void SplitReportNames(const unsigned char* text, size_t length,
                      NameSpan (&names)[4]) {
  static const unsigned char kNul[3] = {'N', 'U', 'L'};
  for (NameSpan& name : names) name = {kNul, sizeof(kNul)};
  if (length == 0) return;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const void* comma = std::memchr(text + start, ',', length - start);
    if (comma == nullptr) {
      names[i] = {text + start, length - start};
      return;
    }
    size_t at =
        static_cast<size_t>(static_cast<const unsigned char*>(comma) - text);
    names[i] = {text + start, at - start};
    start = at + 1;
  }
  names[3] = {text + start, length - start};
}

bool SameSpan(const NameSpan& a, const NameSpan& b) {
  return a.length == b.length && std::memcmp(a.chars, b.chars, a.length) == 0;
}

}  // namespace

bool FileExists(const LongText& name, ProbedFile* probe) {
  *probe = ProbeForReading(name);
  return probe->found;
}

ReportNames ParseReportNames(const LongText& argument) {
  return ParseReportNames(argument, argument.chars, argument.length);
}

ReportNames ParseReportNames(const LongText& argument,
                             const unsigned char* written,
                             size_t written_length) {
  NameSpan kept[4];
  NameSpan whole[4];
  SplitReportNames(argument.chars, argument.length, kept);
  SplitReportNames(written, written_length, whole);
  ReportNames names;
  for (int i = 0; i < 4; ++i) {
    names.names[i].Assign(kept[i].chars, kept[i].length);
    names.cut[i] = !SameSpan(kept[i], whole[i]);
  }
  return names;
}

int RunMain(int argc, char** argv) {
  // Signals first: the first console write may already meet a closed pipe
  // or a Ctrl-C.
  EnableBreakChecking();
  ReserveStandardDescriptors();
  CheckStackRoom();
  // Its buffers are taken before the free-memory figure is measured, which
  // counts them as in use.
  RunDriver driver;
  // The run's memory: the tree and everything beside it are cut from it.
  MemoryBudget budget(StartingMemoryFigure());
  Arena arena(&budget);
  ClearConsole();
  WriteFreeMemoryLine("Free memory: ", budget);
  const CommandLine arguments = SplitArguments(argc, argv);
  if (arguments.count < 2) {
    ShowUsage();
    return 0;
  }
  driver.ProbeLists(arguments);
  driver.GuardStandardOutput();
  driver.CreateReports(ParseReportNames(
      arguments.words[2], arguments.written[2], arguments.written_length[2]));
  driver.Compare(arguments, &arena);
  driver.CloseReports();
  return 0;
}

}  // namespace tarvinex
