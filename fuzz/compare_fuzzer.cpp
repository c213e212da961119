// Fuzzes a whole comparison of two list files, driven through the units in
// the order of a run: each list is read line by line from a scratch file,
// the first loaded into the tree, the second matched against it with the
// unmatched lines written to the new report, and the tree walked into the
// missing, same and changed reports. A first list that begins with the long
// header makes a long run: both lists are read by the long rules and the
// engine's long instantiation does the rest. A model made of std
// containers says what every report must hold; besides the exact bytes,
// every line of the second list that is not skipped is found or written to
// the new report, and every stored entry lands in exactly one of the other
// three.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filetree/file_tree.h"
#include "fuzz_support.h"
#include "listing/list_line.h"
#include "listing/long_list_file.h"
#include "platform/arena.h"
#include "platform/list_reader.h"
#include "platform/report_writer.h"

namespace {

using tarvinex::EntryStatus;
using tarvinex::ListLine;
using tarvinex::ListReader;
using tarvinex::ReportWriter;

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfText = '\x1a';

// The lines of a list file by the reading rules: a line ends at CR (and one
// LF right after it), keeps its first 255 bytes, and a Ctrl-Z ends the
// text; the end test after each line means an empty file gives one line.
std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  do {
    std::string line;
    while (at < bytes.size() && line.size() < 255 &&
           bytes[at] != kCarriageReturn && bytes[at] != kEndOfText) {
      line += bytes[at++];
    }
    while (at < bytes.size() && bytes[at] != kEndOfText) {
      char c = bytes[at++];
      if (c != kCarriageReturn) continue;
      if (at < bytes.size() && bytes[at] == kLineFeed) ++at;
      break;
    }
    lines.push_back(line);
  } while (at < bytes.size() && bytes[at] != kEndOfText);
  return lines;
}

bool IsSkipped(const std::string& line) {
  return line.empty() || line[0] == ';';
}

std::string AsString(const unsigned char* bytes, int length) {
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<size_t>(length));
}

// What one line reads as, through the list-line readings (fuzzed alone).
struct LineReading {
  std::vector<std::string> components;
  std::string name;
  int64_t size = 0;
  int64_t stamp = 0;
};

LineReading Read(const ListLine& line) {
  static tarvinex::PathReading reading;
  tarvinex::SplitListLine(line, ListLine::kCapacity, &reading);
  LineReading result;
  for (int i = 0; i < reading.component_count; ++i) {
    result.components.push_back(
        AsString(reading.components[i].chars, reading.components[i].length));
  }
  result.name = AsString(reading.name.chars, reading.name.length);
  uint32_t stamp = 0;
  tarvinex::ParseLineFields(line, &result.size, &stamp);
  result.stamp = stamp;
  return result;
}

// What a long line reads as (the readings are fuzzed alone).
LineReading ReadLong(tarvinex::LongBytes line) {
  tarvinex::LongLineReading reading;
  tarvinex::ReadLongLine(line, &reading);
  LineReading result;
  tarvinex::LongBytes directories = reading.directories;
  tarvinex::LongBytes component;
  while (tarvinex::NextLongComponent(&directories, &component)) {
    result.components.emplace_back(
        reinterpret_cast<const char*>(component.data()), component.size());
  }
  result.name.assign(reinterpret_cast<const char*>(reading.name.data()),
                     reading.name.size());
  result.size = reading.size;
  result.stamp = reading.stamp;
  return result;
}

// The lines of a long list: CR LF, a lone CR and a lone LF end a line, a
// Ctrl-Z ends the text, a line is kept whole.
std::vector<std::string> ReferenceLongLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == kEndOfText) break;
    if (c == kCarriageReturn || c == kLineFeed) {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == kCarriageReturn && at + 1 < bytes.size() &&
          bytes[at + 1] == kLineFeed) {
        ++at;
      }
      continue;
    }
    line += c;
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

struct ModelEntry {
  int64_t size;
  int64_t stamp;
  EntryStatus status;
};

struct ModelDirectory {
  std::string name;
  bool named = false;  // a long list's directory name may be empty
  std::vector<ModelDirectory*> children;  // in the order first named
  std::map<std::string, ModelEntry> files;
};

// The tree as plain containers: chains are vectors searched by name, and a
// directory's files an ordered map where the first insertion stays. In a
// long run, report paths are whole and each name ends in a backslash.
class ModelTree {
 public:
  explicit ModelTree(bool long_run) : long_run_(long_run) {}

  void Add(const LineReading& line) {
    ModelDirectory* current = nullptr;
    std::vector<ModelDirectory*>* chain = &top_;
    for (const std::string& component : line.components) {
      if (chain == &top_ && top_.size() == 1 && !top_[0]->named) {
        // Lines without a path went into an unnamed root; the first path
        // names it.
        top_[0]->name = component;
        top_[0]->named = true;
      }
      current = Find(*chain, component);
      if (current == nullptr) {
        directories_.emplace_back();
        current = &directories_.back();
        current->name = component;
        current->named = true;
        chain->push_back(current);
      }
      chain = &current->children;
    }
    if (current == nullptr) {
      if (top_.empty()) {
        directories_.emplace_back();
        top_.push_back(&directories_.back());
      }
      current = top_[0];
    }
    if (!line.name.empty() && current->files.count(line.name) == 0) {
      current->files[line.name] = {line.size, line.stamp,
                                   EntryStatus::kUnmatched};
    }
  }

  // Returns true and marks the entry when the line's file is in the tree.
  bool Match(const LineReading& line) {
    if (top_.empty()) return false;
    ModelDirectory* current = top_[0];
    const std::vector<ModelDirectory*>* chain = &top_;
    for (const std::string& component : line.components) {
      current = Find(*chain, component);
      if (current == nullptr) return false;
      chain = &current->children;
    }
    auto stored = current->files.find(line.name);
    if (line.name.empty() || stored == current->files.end()) return false;
    bool same =
        stored->second.size == line.size && stored->second.stamp == line.stamp;
    stored->second.status = same ? EntryStatus::kSame : EntryStatus::kChanged;
    return true;
  }

  // The three entry reports: directories in pre-order, each line the first
  // 80 characters of the directory's path, then the stored name.
  void Report(std::string reports[3], size_t* entries) const {
    *entries = 0;
    Report(top_, "", reports, entries);
  }

 private:
  static ModelDirectory* Find(const std::vector<ModelDirectory*>& chain,
                              const std::string& name) {
    for (ModelDirectory* directory : chain) {
      if (directory->named && directory->name == name) return directory;
    }
    return nullptr;
  }

  void Report(const std::vector<ModelDirectory*>& chain,
              const std::string& prefix, std::string reports[3],
              size_t* entries) const {
    for (const ModelDirectory* directory : chain) {
      std::string path =
          long_run_ ? prefix + directory->name + (directory->named ? "\\" : "")
                    : (prefix + directory->name).substr(0, 80);
      for (const auto& [name, entry] : directory->files) {
        reports[static_cast<int>(entry.status)] += path + name + "\r\n";
        ++*entries;
      }
      Report(directory->children, path, reports, entries);
    }
  }

  bool long_run_;
  std::deque<ModelDirectory> directories_;
  std::vector<ModelDirectory*> top_;
};

size_t LineCount(const std::string& report) {
  size_t count = 0;
  for (size_t at = report.find("\r\n"); at != std::string::npos;
       at = report.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

ListReader list_file;
ReportWriter reports[4];
ListLine line_buffer;
const char* const kReportNames[4] = {"new", "missing", "same", "changed"};

// Reads the next line with the program's reader and checks it against the
// reference reading of the same bytes.
std::string NextLine(const std::vector<std::string>& expected, size_t index) {
  tarvinex::ReadLine(&list_file, &line_buffer);
  std::string line = AsString(line_buffer.chars, line_buffer.length);
  FUZZ_CHECK(index < expected.size());
  FUZZ_CHECK(line == expected[index]);
  return line;
}

// What the passes over the two lists leave for the checks.
struct Outcome {
  std::string expected_new;
  size_t matched = 0;
  size_t handed_on = 0;
};

// The reading of `line` in `format` that the tree is handed.
tarvinex::LineReading EngineReading(const tarvinex::ListFormat& format,
                                    tarvinex::LongBytes line, size_t readable) {
  tarvinex::LineReading reading;
  format.read_fields(line, readable, &reading);
  return reading;
}

tarvinex::LongBytes BufferBytes(const ListLine& line) {
  return tarvinex::LongBytes(line.chars, line.length);
}

void FirstFormatPasses(const std::string (&lists)[2],
                       const tarvinex::IndexMemory& memory, ModelTree* model,
                       Outcome* outcome) {
  std::vector<std::string> expected_lines[2] = {ReferenceLines(lists[0]),
                                                ReferenceLines(lists[1])};
  tarvinex::FileTree tree;
  tree.memory = memory;
  auto passes = std::make_unique<tarvinex::ListPass[]>(2);
  list_file.Open(tarvinex_fuzz::ScratchName("first"), 5);
  size_t index = 0;
  do {
    std::string line = NextLine(expected_lines[0], index++);
    if (IsSkipped(line)) continue;
    tarvinex::AddListLine(
        EngineReading(tarvinex::kFirstFormat, BufferBytes(line_buffer),
                      ListLine::kCapacity),
        &tree, &passes[0]);
    model->Add(Read(line_buffer));
  } while (!tarvinex::AtEndOfFile(&list_file));
  FUZZ_CHECK(index == expected_lines[0].size());
  list_file.Close();

  list_file.Open(tarvinex_fuzz::ScratchName("second"), 6);
  index = 0;
  do {
    std::string line = NextLine(expected_lines[1], index++);
    if (IsSkipped(line)) continue;
    ++outcome->handed_on;
    bool found = tarvinex::MatchListLine(
        EngineReading(tarvinex::kFirstFormat, BufferBytes(line_buffer),
                      ListLine::kCapacity),
        &tree, &passes[1]);
    FUZZ_CHECK(found == model->Match(Read(line_buffer)));
    if (found) {
      ++outcome->matched;
      continue;
    }
    outcome->expected_new += line + "\r\n";
    tarvinex::WriteText(&reports[0], line_buffer);
    tarvinex::WriteLineEnd(&reports[0]);
  } while (!tarvinex::AtEndOfFile(&list_file));
  FUZZ_CHECK(index == expected_lines[1].size());
  list_file.Close();

  tarvinex::WriteTreeReport(tree.root, tarvinex::kFirstFormat,
                            {&reports[1], &reports[2], &reports[3]});
}

// Reads every line of the list open in `list_file` by the long rules and
// checks each against the reference splitting, handing on those not
// skipped.
template <class Handle>
void ReadLongList(const std::string& bytes, Handle handle) {
  const std::vector<std::string> expected = ReferenceLongLines(bytes);
  tarvinex::LongLineSplitter splitter;
  tarvinex::LongBytes line;
  size_t index = 0;
  while (tarvinex::ReadLongListLine(&list_file, &splitter, &line)) {
    const std::string text(reinterpret_cast<const char*>(line.data()),
                           line.size());
    FUZZ_CHECK(index < expected.size());
    FUZZ_CHECK(text == expected[index]);
    ++index;
    if (IsSkipped(text)) continue;
    handle(line, text);
  }
  FUZZ_CHECK(index == expected.size());
  list_file.Close();
}

void LongPasses(const std::string (&lists)[2],
                const tarvinex::IndexMemory& memory, ModelTree* model,
                Outcome* outcome) {
  tarvinex::FileTree tree;
  tree.memory = memory;
  auto passes = std::make_unique<tarvinex::ListPass[]>(2);
  passes[0].format = &tarvinex::kLongFormat;
  passes[1].format = &tarvinex::kLongFormat;
  list_file.Open(tarvinex_fuzz::ScratchName("first"), 5);
  FUZZ_CHECK(tarvinex::BeginsLongList(&list_file));
  ReadLongList(lists[0], [&](tarvinex::LongBytes line, const std::string&) {
    tarvinex::AddListLine(
        EngineReading(tarvinex::kLongFormat, line, line.size()), &tree,
        &passes[0]);
    model->Add(ReadLong(line));
  });

  list_file.Open(tarvinex_fuzz::ScratchName("second"), 6);
  ReadLongList(lists[1],
               [&](tarvinex::LongBytes line, const std::string& text) {
                 ++outcome->handed_on;
                 bool found = tarvinex::MatchListLine(
                     EngineReading(tarvinex::kLongFormat, line, line.size()),
                     &tree, &passes[1]);
                 FUZZ_CHECK(found == model->Match(ReadLong(line)));
                 if (found) {
                   ++outcome->matched;
                   return;
                 }
                 outcome->expected_new += text + "\r\n";
                 tarvinex::WriteText(&reports[0], line.data(), line.size());
                 tarvinex::WriteLineEnd(&reports[0]);
               });

  tarvinex::WriteTreeReport(tree.root, tarvinex::kLongFormat,
                            {&reports[1], &reports[2], &reports[3]});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes tell how many of the rest make the first list.
  if (size < 2) return 0;
  size_t first_length = (data[0] | data[1] << 8) % (size - 1);
  std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string lists[2] = {input.substr(0, first_length),
                          input.substr(first_length)};
  tarvinex_fuzz::WriteScratch(tarvinex_fuzz::ScratchPath("first"), lists[0]);
  tarvinex_fuzz::WriteScratch(tarvinex_fuzz::ScratchPath("second"), lists[1]);
  for (int i = 0; i < 4; ++i) {
    reports[i].Create(tarvinex_fuzz::ScratchName(kReportNames[i]),
                      static_cast<uint16_t>(i + 1));
  }
  const bool long_run = lists[0].compare(0, tarvinex::kLongListHeaderLength,
                                         tarvinex::kLongListHeader) == 0;
  ModelTree model(long_run);

  // A fresh arena per input, freed with the whole tree at the end; the seed
  // varies with the input, which the reports must not show.
  tarvinex::MemoryBudget budget(int64_t{1} << 32);
  tarvinex::Arena arena(&budget);
  const tarvinex::IndexMemory memory = {&arena, size * 0x9E3779B97F4A7C15u};
  Outcome outcome;
  if (long_run) {
    LongPasses(lists, memory, &model, &outcome);
  } else {
    FirstFormatPasses(lists, memory, &model, &outcome);
  }
  const std::string& expected_new = outcome.expected_new;
  const size_t matched = outcome.matched;
  const size_t handed_on = outcome.handed_on;

  std::string written[4];
  for (int i = 0; i < 4; ++i) {
    reports[i].Close();
    written[i] =
        tarvinex_fuzz::ReadScratch(tarvinex_fuzz::ScratchPath(kReportNames[i]));
  }

  // Every line handed on is found or new.
  FUZZ_CHECK(written[0] == expected_new);
  FUZZ_CHECK(matched + LineCount(written[0]) == handed_on);
  // Every stored entry is in exactly one of the entry reports, as the model
  // places it.
  std::string expected_entries[3];
  size_t stored = 0;
  model.Report(expected_entries, &stored);
  FUZZ_CHECK(LineCount(written[1]) + LineCount(written[2]) +
                 LineCount(written[3]) ==
             stored);
  for (int i = 0; i < 3; ++i) FUZZ_CHECK(written[i + 1] == expected_entries[i]);
  return 0;
}
