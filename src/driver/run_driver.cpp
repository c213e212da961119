#include "driver/run_driver.h"

#include <cstring>
#include <new>

#include "driver/first_pass.h"
#include "driver/report_walk.h"
#include "driver/second_pass.h"
#include "driver/usage_screen.h"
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

// The files of the run. Their buffers are large, so they live here rather
// than on the stack.
ReportWriter reports[4];  // new, missing, same, changed
ListReader list_file;
// Each pass over a list keeps its own line reading and directory memo.
ListPass passes[2];    // first and second list
ProbedFile probes[2];  // the first and the second list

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

// A word longer than the 255 bytes kept of it cannot name the file meant,
// so it is not looked for.
void ProbeList(const CommandLine& arguments, int i) {
  const LongText& name = arguments.words[i];
  if (!WordWasCut(arguments, i) && FileExists(name, &probes[i])) return;
  ReportWriter* console = Console();
  WriteText(console, name);
  WriteText(console, " not found. Stop.");
  WriteLineEnd(console);
  EndRun(99);
}

// Creating a report over a list would empty the list before it is read, so
// a report that is one of the lists as probed is refused as access denied.
// Reports that are one file share its output.
void CreateReports(const ReportNames& names) {
  const FileIdentity lists[2] = {probes[0].identity, probes[1].identity};
  for (int i = 0; i < 4; ++i) {
    CreationCheck check;
    check.refused = lists;
    check.refused_count = 2;
    check.earlier = reports;
    check.earlier_count = i;
    reports[i].Create(names.names[i], static_cast<uint16_t>(i + 1),
                      names.cut[i], check);
  }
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

void OpenFirstList(const LongText& name) {
  WriteConsoleLine("1st file: ", name);
  list_file.Open(name, kFirstListTag, &probes[0]);
}

// What one line may take from the arena beyond what the node reserve is
// kept for: a directory node for each of its separators and the bytes of
// its names. A first-format line of 255 bytes always fits the reserve, but
// a long line of 65,535 bytes may hold thousands of directories, so a line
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

// Opens the second list. When it declares another format than the first
// list did (`first_list`), the console says so; the run reads it in the
// first list's format all the same. An empty second list warns of nothing;
// an empty first list is in the first format.
void OpenSecondList(const LongText& name, ListDeclaration first_list) {
  WriteConsoleLine("2nd file: ", name);
  list_file.Open(name, kSecondListTag, &probes[1]);
  const ListDeclaration second_list = DeclaredFormat(&list_file);
  if (first_list == ListDeclaration::kEmpty) {
    first_list = ListDeclaration::kFirst;
  }
  if (second_list != ListDeclaration::kEmpty && second_list != first_list) {
    WriteText(Console(), "Warning: the two lists are in different formats.");
    WriteLineEnd(Console());
  }
}

// The run after the first list is open, which declared `first_list`.
void Compare(const CommandLine& arguments, Arena* arena,
             ListDeclaration first_list) {
  const ListFormat& format = FormatOfRun(first_list);
  FileTree tree;
  tree.memory = {arena, RunSeed()};
  for (ListPass& pass : passes) pass.format = &format;
  const int threads = UsableThreads();
  LoadFirstList(&list_file, &tree, &passes[0], CheckLineMemory, threads);
  list_file.Close();
  OpenSecondList(arguments.words[1], first_list);
  MatchSecondList(&list_file, &tree, &passes[1], &reports[0], threads);
  list_file.Close();
  ReportWriter* const entry_reports[3] = {&reports[1], &reports[2],
                                          &reports[3]};
  WriteReports(tree.root, format, entry_reports, threads);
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

// Standard output on a list would take the run-time failure message into
// the list; the message goes to the console then.
void GuardStandardOutput() {
  FileIdentity standard_output = IdentityOfStandardOutput();
  if (SameRegularFile(standard_output, probes[0].identity) ||
      SameRegularFile(standard_output, probes[1].identity)) {
    KeepMessagesOffStandardOutput();
  }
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
  // The run's memory: the tree and everything beside it are cut from it.
  MemoryBudget budget(StartingMemoryFigure());
  Arena arena(&budget);
  ClearConsole();
  WriteFreeMemoryLine("Free memory: ", budget);
  CommandLine arguments = SplitArguments(argc, argv);
  if (arguments.count < 2) {
    ShowUsage();
    return 0;
  }
  ProbeList(arguments, 0);
  ProbeList(arguments, 1);
  GuardStandardOutput();
  CreateReports(ParseReportNames(arguments.words[2], arguments.written[2],
                                 arguments.written_length[2]));

  // The first list's first line decides the format of the run.
  OpenFirstList(arguments.words[0]);
  Compare(arguments, &arena, DeclaredFormat(&list_file));
  for (ReportWriter& report : reports) report.Close();
  return 0;
}

}  // namespace tarvinex
