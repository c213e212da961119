// Micro-benchmarks of the hot paths: line reading, the two list-line
// readings, index insertion and lookup, the sibling search, and loading and
// matching whole lines; and the inputs crafted against the accelerators (many
// indexed chains, names that flood one stretch of a table), which must cost
// at most a few times what ordinary names cost. Every tree and index is cut
// from an arena of its own, freed with it.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fileindex/bulk_index.h"
#include "fileindex/file_index.h"
#include "fileindex/lookup_table.h"
#include "filetree/file_tree.h"
#include "listing/list_line.h"
#include "platform/arena.h"
#include "platform/list_reader.h"
#include "platform/report_writer.h"
#include "platform/run_seed.h"
#include "text/name_order.h"

namespace tarvinex {
namespace {

ListLine MakeLine(const std::string& text) {
  ListLine line;
  line.Assign(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return line;
}

// A name of at most 13 characters, held in place as the first format's.
ListName MakeName(const std::string& text) {
  ListName name;
  ViewName(reinterpret_cast<const unsigned char*>(text.data()),
           text.size() < 13 ? text.size() : 13, &name);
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
std::vector<ListName> ShuffledNames(int count, bool ascending) {
  std::vector<ListName> names;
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

ListReader list_file;
ReportWriter report_file;
ListLine line_buffer;

constexpr int64_t kBenchFigure = int64_t{1} << 40;

// A tree with an arena of its own and the pass states of both passes.
struct BenchTree {
  explicit BenchTree(uint64_t seed = RunSeed()) {
    tree.memory = {&arena, seed};
  }
  void Add(const ListLine& line) { AddListLine(Read(line), &tree, &loading); }
  bool Match(const ListLine& line) {
    return MatchListLine(Read(line), &tree, &matching);
  }
  static LineReading Read(const ListLine& line) {
    LineReading reading;
    kFirstFormat.read_fields(LongBytes(line.chars, line.length),
                             ListLine::kCapacity, &reading);
    return reading;
  }
  MemoryBudget budget{kBenchFigure};
  Arena arena{&budget};
  FileTree tree;
  ListPass loading;
  ListPass matching;
};

void BM_ReadLine(benchmark::State& state) {
  TemporaryList list(static_cast<int>(state.range(0)));
  LongText name;
  name.Assign(reinterpret_cast<const unsigned char*>(list.path.data()),
              list.path.size());
  int64_t lines = 0;
  for (auto _ : state) {
    list_file.Open(name, 5);
    do {
      ReadLine(&list_file, &line_buffer);
      benchmark::DoNotOptimize(line_buffer.length);
      ++lines;
    } while (!AtEndOfFile(&list_file));
    list_file.Close();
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
  std::vector<ListName> names = ShuffledNames(4096, true);
  report_file.Create(name, 1);
  size_t at = 0;
  for (auto _ : state) {
    WriteText(&report_file, prefix);
    WriteText(&report_file, names[at].place, names[at].length);
    WriteLineEnd(&report_file);
    at = (at + 1) % names.size();
  }
  report_file.Close();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteReportLine);

// Builds a whole index of range(0) entries per iteration; range(1) is 1 for
// names in ascending order, as listings mostly give them, 0 for shuffled.
void BM_IndexInsert(benchmark::State& state) {
  std::vector<ListName> names =
      ShuffledNames(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    MemoryBudget budget(kBenchFigure);
    Arena arena(&budget);
    FileIndex index;
    FileEntry entry;
    for (const ListName& name : names) {
      entry.name = name;
      IndexInsert(&index, entry, &arena);
    }
    benchmark::DoNotOptimize(index.root);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IndexInsert)->Args({16, 1})->Args({65536, 1})->Args({65536, 0});

void BM_IndexLookup(benchmark::State& state) {
  std::vector<ListName> names =
      ShuffledNames(static_cast<int>(state.range(0)), false);
  MemoryBudget budget(kBenchFigure);
  Arena arena(&budget);
  FileIndex index;
  FileEntry entry;
  for (const ListName& name : names) {
    entry.name = name;
    IndexInsert(&index, entry, &arena);
  }
  size_t at = 0;
  for (auto _ : state) {
    entry.name = names[at];
    bool found = false;
    IndexLookup(index.root, entry, &found);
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
  auto bench = std::make_unique<BenchTree>();
  FileTree& tree = bench->tree;
  std::vector<ListName> names;
  for (int i = 0; i < count; ++i) {
    char text[64];
    std::snprintf(text, sizeof(text), "D%06d\\F.TXT        1 00:00  01-01-2000",
                  i);
    bench->Add(MakeLine(text));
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
    auto bench = std::make_unique<BenchTree>();
    for (const ListLine& line : lines) bench->Add(line);
    benchmark::DoNotOptimize(bench->tree.root);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddListLine)->Arg(65536);

void BM_MatchListLine(benchmark::State& state) {
  std::vector<ListLine> lines = RealLines(static_cast<int>(state.range(0)));
  auto bench = std::make_unique<BenchTree>();
  for (const ListLine& line : lines) bench->Add(line);
  for (auto _ : state) {
    for (const ListLine& line : lines) {
      benchmark::DoNotOptimize(bench->Match(line));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MatchListLine)->Arg(65536);

// Loads a chain of 200,000 directories below C:\WIDE\; with range(0) 1 it
// comes after 32,768 other indexed chains of 128, which once made it walked
// for every line (some two minutes), with 0 on a tree of its own.
void BM_LongChainAfterManyIndexedChains(benchmark::State& state) {
  constexpr int kChains = 32768;
  constexpr int kWide = 200000;
  char text[48];
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<BenchTree>();
    for (int chain = 0; state.range(0) != 0 && chain < kChains; ++chain) {
      for (int i = 0; i < 128; ++i) {
        std::snprintf(text, sizeof(text), "C:\\P%05d\\D%03d\\", chain, i);
        bench->Add(MakeLine(text));
      }
    }
    state.ResumeTiming();
    for (int i = 0; i < kWide; ++i) {
      std::snprintf(text, sizeof(text), "C:\\WIDE\\W%06d\\", i);
      bench->Add(MakeLine(text));
    }
    benchmark::DoNotOptimize(bench->tree.root);
  }
  state.SetItemsProcessed(state.iterations() * kWide);
}
BENCHMARK(BM_LongChainAfterManyIndexedChains)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Names that fall into one sixteenth of a table of 2^17 slots under
// `seed`, as a list made against a known hash holds them; with `crafted`
// false, the first `count` names of the same kind.
std::vector<std::string> FloodNames(uint64_t seed, size_t count, bool crafted,
                                    const char* suffix) {
  constexpr uint32_t kSlots = uint32_t{1} << 17;
  std::vector<std::string> names;
  for (int i = 0; names.size() < count; ++i) {
    std::string name = "F" + std::to_string(i);
    if (!crafted || (HashName(MakeName(name + suffix), seed) & (kSlots - 1)) <
                        kSlots / 16) {
      names.push_back(name);
    }
  }
  return names;
}

constexpr uint64_t kCraftedSeed = 77;

// Loads and matches 60,001 sibling directories: range(0) 1 for names made
// against kCraftedSeed, 0 for ordinary names; the run's seed is another.
void BM_SiblingChainFlood(benchmark::State& state) {
  const std::vector<std::string> names =
      FloodNames(kCraftedSeed, 60001, state.range(0) != 0, "\\");
  std::vector<ListLine> lines;
  for (const std::string& name : names) {
    lines.push_back(MakeLine("C:\\" + name + "\\F.TXT 1 00:00  01-01-2000"));
  }
  for (auto _ : state) {
    auto bench = std::make_unique<BenchTree>();
    for (const ListLine& line : lines) bench->Add(line);
    for (const ListLine& line : lines)
      benchmark::DoNotOptimize(bench->Match(line));
  }
  state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(BM_SiblingChainFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Looks up a million names in one directory of 60,001 files through its
// lookup table: range(0) 1 for names made against kCraftedSeed, 0 for
// ordinary names.
void BM_LookupTableFlood(benchmark::State& state) {
  const std::vector<std::string> names =
      FloodNames(kCraftedSeed, 60001, state.range(0) != 0, "");
  MemoryBudget budget(kBenchFigure);
  Arena arena(&budget);
  const IndexMemory memory = {&arena, RunSeed()};
  FileIndex index;
  FileEntry entry;
  for (const std::string& name : names) {
    entry.name = MakeName(name);
    IndexInsert(&index, entry, &arena);
  }
  size_t at = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000000; ++i) {
      entry.name = MakeName(names[at]);
      bool found = false;
      TabledIndexLookup(&index, entry, &found, memory, nullptr);
      benchmark::DoNotOptimize(found);
      at = (at + 7919) % names.size();
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_LookupTableFlood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bulk load's sorting primitives on entries of a flat directory: 8.3
// names of eight random hex digits, as a piece's stretch holds them (sort)
// and as the runs of a directory's pieces meet (merge).
std::vector<FileEntry> FlatEntries(size_t count, uint32_t seed) {
  static const char* const kExtensions[] = {"LOG", "DAT", "TXT", "BIN"};
  std::mt19937 random(seed);
  std::vector<FileEntry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X.%s",
                  static_cast<unsigned>(random()), kExtensions[random() % 4]);
    ViewName(reinterpret_cast<const unsigned char*>(text), std::strlen(text),
             &entries[i].name);
    entries[i].size = static_cast<int64_t>(i);
  }
  return entries;
}

void BM_SortEntriesByName(benchmark::State& state) {
  const std::vector<FileEntry> source = FlatEntries(state.range(0), 11);
  std::vector<FileEntry> entries = source;
  std::vector<FileEntry> scratch(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(source.begin(), source.end(), entries.begin());
    state.ResumeTiming();
    SortEntriesByName(entries.data(), entries.size(), scratch.data(),
                      NameHolding::kInPlace);
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortEntriesByName)->Arg(21000)->Unit(benchmark::kMicrosecond);

// Arguments: the entries in all and the runs they fall in.
void BM_MergeKeepingFirst(benchmark::State& state) {
  const size_t count = state.range(0);
  const size_t run_count = state.range(1);
  std::vector<FileEntry> entries = FlatEntries(count, 12);
  std::vector<SortedRun> whole(run_count);
  std::vector<FileEntry> scratch(count);
  for (size_t r = 0; r < run_count; ++r) {
    const size_t begin = count * r / run_count;
    const size_t end = count * (r + 1) / run_count;
    SortEntriesByName(entries.data() + begin, end - begin, scratch.data(),
                      NameHolding::kInPlace);
    whole[r] = {entries.data() + begin, end - begin};
  }
  std::vector<FileEntry> out(count);
  std::vector<SortedRun> runs(run_count);
  for (auto _ : state) {
    runs = whole;
    benchmark::DoNotOptimize(MergeKeepingFirst(
        runs.data(), run_count, out.data(), NameHolding::kInPlace));
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MergeKeepingFirst)
    ->Args({1000000, 47})
    ->Args({62500, 47})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvinex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
