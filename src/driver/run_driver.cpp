#include "driver/run_driver.h"

#include "driver/usage_screen.h"
#include "filetree/file_tree.h"
#include "platform/arena.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/run_exit.h"
#include "platform/run_seed.h"
#include "platform/text_file.h"

namespace tarvinex {

namespace {

// The files of the run. Their buffers are large, so they live here rather
// than on the stack.
TextFile reports[4];  // new, missing, same, changed
TextFile list_file;
ListLine line_buffer;
// Each pass over a list keeps its own line reading and directory memo.
ListPass passes[2];  // first and second list

constexpr uint16_t kFirstListTag = 5;
constexpr uint16_t kSecondListTag = 6;
constexpr int32_t kMemoryReserve = 200;

void WriteConsoleLine(const char* text, const LongText& rest) {
  TextFile* console = Console();
  WriteText(console, text);
  WriteText(console, rest);
  WriteLineEnd(console);
}

void WriteFreeMemoryLine(const char* label, const Arena& arena) {
  TextFile* console = Console();
  WriteText(console, label);
  WriteNumber(console, arena.FreeMemory());
  WriteLineEnd(console);
}

void ProbeList(const LongText& name) {
  if (FileExists(name)) return;
  TextFile* console = Console();
  WriteText(console, name);
  WriteText(console, " not found. Stop.");
  WriteLineEnd(console);
  EndRun(99);
}

// Creating a report over a list would empty the list before it is read, so
// such a report is refused as access denied.
void CreateReports(const ReportNames& names, const CommandLine& arguments) {
  for (int i = 0; i < 4; ++i) {
    AssignFile(&reports[i], names.names[i], static_cast<uint16_t>(i + 1));
  }
  for (int i = 0; i < 4; ++i) {
    if (NamesSameRegularFile(names.names[i], arguments.words[0]) ||
        NamesSameRegularFile(names.names[i], arguments.words[1])) {
      RunTimeError(kAccessDenied, kCreateOperation,
                   static_cast<uint16_t>(i + 1));
    }
    CreateForWriting(&reports[i]);
  }
}

bool IsSkipped(const ListLine& line) {
  return line.length == 0 || line.chars[0] == ';';
}

void LoadFirstList(const LongText& name, FileTree* tree, ListPass* pass) {
  AssignFile(&list_file, name, kFirstListTag);
  WriteConsoleLine("1st file: ", name);
  OpenForReading(&list_file);
  const Arena& arena = *tree->memory.arena;
  do {
    ReadLine(&list_file, &line_buffer);
    if (IsSkipped(line_buffer)) continue;
    if (arena.FreeMemory() < kMemoryReserve) {
      WriteText(Console(), "ABORTING IN FILETREE ! ! ! Out of memory");
      WriteLineEnd(Console());
      WriteFreeMemoryLine("Memory        : ", arena);
      WriteText(Console(), line_buffer);
      WriteLineEnd(Console());
      EndRun(1);
    }
    AddListLine(line_buffer, tree, pass);
  } while (!AtEndOfFile(&list_file));
  CloseFile(&list_file);
}

void MatchSecondList(const LongText& name, FileTree* tree, ListPass* pass) {
  AssignFile(&list_file, name, kSecondListTag);
  WriteConsoleLine("2nd file: ", name);
  OpenForReading(&list_file);
  do {
    ReadLine(&list_file, &line_buffer);
    if (IsSkipped(line_buffer)) continue;
    if (MatchListLine(line_buffer, tree, pass)) continue;
    WriteText(&reports[0], line_buffer);
    WriteLineEnd(&reports[0]);
  } while (!AtEndOfFile(&list_file));
  CloseFile(&list_file);
}

}  // namespace

bool FileExists(const LongText& name) {
  return name.length > 0 && CanOpenForReading(name);
}

ReportNames ParseReportNames(const LongText& argument) {
  ReportNames names;
  for (LongText& name : names.names) name = MakeText<255>("NUL");
  LongText rest = argument;
  if (rest.length == 0) return names;
  for (int i = 0; i < 3; ++i) {
    int comma = TextPosition(',', rest);
    if (comma == 0) {
      names.names[i] = rest;
      return names;
    }
    names.names[i] = TextExtract(rest, 1, comma - 1);
    TextRemove(&rest, 1, comma);
  }
  names.names[3] = rest;
  return names;
}

int RunMain(int argc, char** argv) {
  ReserveStandardDescriptors();
  // The run's memory: the tree and everything beside it are cut from it.
  Arena arena(StartingMemoryFigure());
  ClearConsole();
  WriteFreeMemoryLine("Free memory: ", arena);
  EnableBreakChecking();
  CommandLine arguments = SplitArguments(argc, argv);
  if (arguments.count < 2) {
    ShowUsage();
    return 0;
  }
  ProbeList(arguments.words[0]);
  ProbeList(arguments.words[1]);
  CreateReports(ParseReportNames(arguments.words[2]), arguments);

  FileTree tree;
  tree.memory = {&arena, RunSeed()};
  LoadFirstList(arguments.words[0], &tree, &passes[0]);
  MatchSecondList(arguments.words[1], &tree, &passes[1]);

  EntryReports entry_reports = {&reports[1], &reports[2], &reports[3]};
  WriteTreeReport(tree.root, PathPrefix(), entry_reports);
  for (TextFile& report : reports) CloseFile(&report);
  return 0;
}

}  // namespace tarvinex
