// Fuzzes the file index with a sequence of insertions and lookups into two
// indexes at once, against an ordered map: the first insertion of a name
// wins, a lookup finds exactly the names inserted and marks by its own size
// and stamp, the in-order sequence is strictly ascending with every leaf at
// one depth, and the report writes each entry once, in order, by its mark.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fileindex/file_index.h"
#include "fuzz_support.h"
#include "platform/arena.h"
#include "platform/report_writer.h"

namespace {

using tarvinex::EntryStatus;
using tarvinex::FileEntry;
using tarvinex::IndexLink;

struct ModelEntry {
  int64_t size;
  uint32_t stamp;
  EntryStatus status;
};

using Model = std::map<std::string, ModelEntry>;

// Reads the operations off the input one at a time.
class OperationReader {
 public:
  OperationReader(const uint8_t* data, size_t size)
      : data_(data), size_(size) {}
  bool AtEnd() const { return at_ >= size_; }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A name of 0 to 13 characters. Most come from a four-letter alphabet, so
// that names repeat and share prefixes; a byte with its top bit set is taken
// as it stands.
std::string NextName(OperationReader* reader) {
  int length = reader->Next() % 14;
  std::string name;
  for (int i = 0; i < length; ++i) {
    uint8_t byte = reader->Next();
    name += (byte & 0x80) ? static_cast<char>(byte) : "AB a"[byte & 3];
  }
  return name;
}

FileEntry MakeEntry(const std::string& name, int64_t size, uint32_t stamp) {
  FileEntry entry;
  // The names are at most 13 bytes, as the first format's, held in place.
  tarvinex::ViewName(reinterpret_cast<const unsigned char*>(name.data()),
                     name.size() < 13 ? name.size() : 13, &entry.name);
  entry.size = size;
  entry.stamp = stamp;
  return entry;
}

std::string NameOf(const FileEntry& entry) {
  return std::string(reinterpret_cast<const char*>(entry.name.place),
                     entry.name.length);
}

// Appends the in-order sequence under `node` to `sequence`, checking the
// shape of each node; `leaf_depth` takes the depth of the first leaf.
void Walk(IndexLink node, int depth, int* leaf_depth,
          std::vector<const FileEntry*>* sequence) {
  const tarvinex::IndexLeaf* slots = tarvinex::LinkedEntries(node);
  FUZZ_CHECK(slots->slot1.name.length > 0);
  bool full = slots->slot2.name.length > 0;
  if (tarvinex::IsLeafLink(node)) {
    if (*leaf_depth < 0) *leaf_depth = depth;
    FUZZ_CHECK(*leaf_depth == depth);
    sequence->push_back(&slots->slot1);
    if (full) sequence->push_back(&slots->slot2);
    return;
  }
  const tarvinex::IndexInner* inner = tarvinex::LinkedInner(node);
  FUZZ_CHECK(inner->link1 != nullptr && inner->link2 != nullptr);
  FUZZ_CHECK((inner->link3 != nullptr) == full);
  Walk(inner->link1, depth + 1, leaf_depth, sequence);
  sequence->push_back(&slots->slot1);
  Walk(inner->link2, depth + 1, leaf_depth, sequence);
  if (full) {
    sequence->push_back(&slots->slot2);
    Walk(inner->link3, depth + 1, leaf_depth, sequence);
  }
}

void CheckIndex(IndexLink index, const Model& model) {
  FUZZ_CHECK((index == nullptr) == model.empty());
  if (index == nullptr) return;
  std::vector<const FileEntry*> sequence;
  int leaf_depth = -1;
  Walk(index, 0, &leaf_depth, &sequence);
  FUZZ_CHECK(sequence.size() == model.size());
  auto expected = model.begin();
  for (size_t i = 0; i < sequence.size(); ++i, ++expected) {
    if (i > 0) {
      FUZZ_CHECK(tarvinex::TextCompare(
                     sequence[i - 1]->name.place, sequence[i - 1]->name.length,
                     sequence[i]->name.place, sequence[i]->name.length) < 0);
    }
    FUZZ_CHECK(NameOf(*sequence[i]) == expected->first);
    FUZZ_CHECK(sequence[i]->size == expected->second.size);
    FUZZ_CHECK(sequence[i]->stamp == expected->second.stamp);
    FUZZ_CHECK(sequence[i]->status == expected->second.status);
  }
}

// Writes `index` with `prefix` to the three scratch reports and compares
// them with what the model says each report holds.
void CheckReport(IndexLink index, const Model& model,
                 const std::string& prefix) {
  static tarvinex::ReportWriter files[3];
  const char* names[3] = {"missing", "same", "changed"};
  for (int i = 0; i < 3; ++i) {
    files[i].Create(tarvinex_fuzz::ScratchName(names[i]),
                    static_cast<uint16_t>(i + 2));
  }
  static tarvinex::ReportPath path;
  path.length = static_cast<uint32_t>(prefix.size());
  std::memcpy(path.chars, prefix.data(), prefix.size());
  tarvinex::WriteIndexReport(index, path, {&files[0], &files[1], &files[2]});
  std::string expected[3];
  for (const auto& [name, entry] : model) {
    expected[static_cast<int>(entry.status)] += prefix + name + "\r\n";
  }
  for (int i = 0; i < 3; ++i) {
    files[i].Close();
    FUZZ_CHECK(tarvinex_fuzz::ReadScratch(
                   tarvinex_fuzz::ScratchPath(names[i])) == expected[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OperationReader reader(data, size);
  // A fresh arena per input, freed with everything in it at the end.
  tarvinex::MemoryBudget budget(int64_t{1} << 32);
  tarvinex::Arena arena(&budget);
  tarvinex::FileIndex indexes[2];
  Model models[2];
  while (!reader.AtEnd()) {
    uint8_t operation = reader.Next();
    int which = operation & 1;
    bool lookup = (operation & 2) != 0;
    std::string name = NextName(&reader);
    int64_t entry_size = reader.Next() % 4;
    uint32_t stamp = reader.Next() % 4;
    FileEntry entry = MakeEntry(name, entry_size, stamp);
    Model& model = models[which];
    if (!lookup) {
      tarvinex::IndexInsert(&indexes[which], entry, &arena);
      if (!name.empty() && model.count(name) == 0) {
        model[name] = {entry_size, stamp, EntryStatus::kUnmatched};
      }
      continue;
    }
    auto stored = name.empty() ? model.end() : model.find(name);
    bool found = false;
    if (indexes[which].root != nullptr) {
      tarvinex::IndexLookup(indexes[which].root, entry, &found);
    }
    FUZZ_CHECK(found == (stored != model.end()));
    if (stored != model.end()) {
      bool same =
          stored->second.size == entry_size && stored->second.stamp == stamp;
      stored->second.status = same ? EntryStatus::kSame : EntryStatus::kChanged;
    }
  }
  for (int i = 0; i < 2; ++i) {
    CheckIndex(indexes[i].root, models[i]);
    if (indexes[i].root != nullptr) {
      CheckReport(indexes[i].root, models[i], "C:\\D\\");
    }
  }
  return 0;
}
