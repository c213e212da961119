// Micro-benchmarks of the hot paths: line reading, the two list-line
// readings, index insertion and lookup, the sibling search, and loading and
// matching whole lines. Nodes are never freed, so every benchmark that builds
// an index or a tree keeps its sizes moderate.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fileindex/file_index.h"
#include "filetree/file_tree.h"
#include "listing/list_line.h"
#include "platform/node_memory.h"
#include "platform/text_file.h"

namespace tarvinex {
namespace {

ListLine MakeLine(const std::string& text) {
  ListLine line;
  line.Assign(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return line;
}

ShortName MakeName(const std::string& text) {
  ShortName name;
  name.Assign(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return name;
}

std::string Padded(std::string name) {
  if (name.size() < 13) name.resize(13, ' ');
  return name;
}

// A line in the layout of a real listing: a path four directories deep, the
// name padded to 13, the size and the stamp.
std::string RealLine(int index) {
  char text[160];
  std::snprintf(text, sizeof(text),
                "G:\\USR%03d\\PRJ%02d\\src\\module%02d\\%s %d %02d:%02d  "
                "%02d-%02d-%04d",
                index / 4096 % 1000, index / 512 % 8, index / 32 % 16,
                Padded("file" + std::to_string(index % 32) + ".c").c_str(),
                index * 37 % 100000, index % 24, index % 60, index % 28 + 1,
                index % 12 + 1, 1995 + index % 30);
  return text;
}

std::vector<ListLine> RealLines(int count) {
  std::vector<ListLine> lines;
  lines.reserve(count);
  for (int i = 0; i < count; ++i) lines.push_back(MakeLine(RealLine(i)));
  return lines;
}

// Names as a flat directory holds them: distinct, in no order.
std::vector<ShortName> ShuffledNames(int count, bool ascending) {
  std::vector<ShortName> names;
  names.reserve(count);
  for (int i = 0; i < count; ++i) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X.DAT", i);
    names.push_back(MakeName(Padded(text)));
  }
  if (!ascending) {
    std::mt19937 random(7);
    std::shuffle(names.begin(), names.end(), random);
  }
  return names;
}

// A temporary list file of `count` real lines; removed by the destructor.
struct TemporaryList {
  explicit TemporaryList(int count) {
    const char* folder = getenv("TMPDIR");
    path = std::string(folder != nullptr ? folder : P_tmpdir) +
           "/tarvinex-bench-XXXXXX";
    int fd = mkstemp(path.data());
    std::string text;
    for (int i = 0; i < count; ++i) text += RealLine(i) + "\r\n";
    bytes = text.size();
    if (fd < 0 || write(fd, text.data(), text.size()) !=
                      static_cast<ssize_t>(text.size())) {
      std::perror("temporary list");
      std::exit(1);
    }
    close(fd);
  }
  ~TemporaryList() { unlink(path.c_str()); }
  std::string path;
  size_t bytes = 0;
};

TextFile list_file;
ListLine line_buffer;

void BM_ReadLine(benchmark::State& state) {
  TemporaryList list(static_cast<int>(state.range(0)));
  LongText name;
  name.Assign(reinterpret_cast<const unsigned char*>(list.path.data()),
              list.path.size());
  int64_t lines = 0;
  for (auto _ : state) {
    AssignFile(&list_file, name, 5);
    OpenForReading(&list_file);
    do {
      ReadLine(&list_file, &line_buffer);
      benchmark::DoNotOptimize(line_buffer.length);
      ++lines;
    } while (!AtEndOfFile(&list_file));
    CloseFile(&list_file);
  }
  state.SetItemsProcessed(lines);
  state.SetBytesProcessed(static_cast<int64_t>(list.bytes) *
                          state.iterations());
}
BENCHMARK(BM_ReadLine)->Arg(100000);

void BM_SplitListLine(benchmark::State& state) {
  std::vector<ListLine> lines = RealLines(4096);
  PathReading reading;
  size_t at = 0;
  for (auto _ : state) {
    SplitListLine(lines[at], ListLine::kCapacity, &reading);
    benchmark::DoNotOptimize(reading.component_count);
    at = (at + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitListLine);

void BM_ParseLineFields(benchmark::State& state) {
  std::vector<ListLine> lines = RealLines(4096);
  size_t at = 0;
  for (auto _ : state) {
    int64_t size;
    PackedStamp stamp;
    ParseLineFields(lines[at], &size, &stamp);
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(stamp);
    at = (at + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLineFields);

// One report line as the report walk writes it: the directory prefix, the
// entry name and the line end, three writes into a temporary file.
void BM_WriteReportLine(benchmark::State& state) {
  TemporaryList report(0);
  LongText name;
  name.Assign(reinterpret_cast<const unsigned char*>(report.path.data()),
              report.path.size());
  const PathPrefix prefix = MakeText<80>("G:\\USR001\\PRJ03\\src\\module07\\");
  std::vector<ShortName> names = ShuffledNames(4096, true);
  AssignFile(&list_file, name, 1);
  CreateForWriting(&list_file);
  size_t at = 0;
  for (auto _ : state) {
    WriteText(&list_file, prefix);
    WriteText(&list_file, names[at]);
    WriteLineEnd(&list_file);
    at = (at + 1) % names.size();
  }
  CloseFile(&list_file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteReportLine);

// Builds a whole index of range(0) entries per iteration; range(1) is 1 for
// names in ascending order, as listings mostly give them, 0 for shuffled.
void BM_IndexInsert(benchmark::State& state) {
  std::vector<ShortName> names =
      ShuffledNames(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    FileIndex index = nullptr;
    FileEntry entry;
    for (const ShortName& name : names) {
      entry.name = name;
      IndexInsert(&index, entry);
    }
    benchmark::DoNotOptimize(index);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexInsert)->Args({16, 1})->Args({65536, 1})->Args({65536, 0});

void BM_IndexLookup(benchmark::State& state) {
  std::vector<ShortName> names =
      ShuffledNames(static_cast<int>(state.range(0)), false);
  FileIndex index = nullptr;
  FileEntry entry;
  for (const ShortName& name : names) {
    entry.name = name;
    IndexInsert(&index, entry);
  }
  size_t at = 0;
  for (auto _ : state) {
    entry.name = names[at];
    bool found = false;
    IndexLookup(index, entry, &found);
    benchmark::DoNotOptimize(found);
    at = (at + 7919) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexLookup)->Arg(16)->Arg(65536);

// A top-level chain of range(0) directories loaded from lines, searched for
// names spread over the whole chain.
void BM_FindSibling(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  FileTree tree;
  std::vector<ShortName> names;
  for (int i = 0; i < count; ++i) {
    char text[64];
    std::snprintf(text, sizeof(text), "D%06d\\F.TXT        1 00:00  01-01-2000",
                  i);
    AddListLine(MakeLine(text), &tree);
    std::snprintf(text, sizeof(text), "D%06d\\", i);
    names.push_back(MakeName(text));
  }
  size_t at = 0;
  for (auto _ : state) {
    DirNode* node = nullptr;
    bool found = FindSibling(names[at], tree.root, &node);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(node);
    at = (at + 7919) % names.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindSibling)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);

// Loads range(0) real lines into a fresh tree per iteration.
void BM_AddListLine(benchmark::State& state) {
  std::vector<ListLine> lines = RealLines(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FileTree tree;
    for (const ListLine& line : lines) AddListLine(line, &tree);
    benchmark::DoNotOptimize(tree.root);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddListLine)->Arg(65536);

void BM_MatchListLine(benchmark::State& state) {
  std::vector<ListLine> lines = RealLines(static_cast<int>(state.range(0)));
  FileTree tree;
  for (const ListLine& line : lines) AddListLine(line, &tree);
  for (auto _ : state) {
    for (const ListLine& line : lines) {
      benchmark::DoNotOptimize(MatchListLine(line, tree));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MatchListLine)->Arg(65536);

}  // namespace
}  // namespace tarvinex

int main(int argc, char** argv) {
  tarvinex::StartNodeMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
