#include "filetree/directory_memo.h"

#include <string.h>

#include <cstring>

#include "text/byte_scan.h"

namespace tarvinex {

namespace {

constexpr int kNameLength = ShortName::kCapacity;

// True when the line holds a backslash from offset `from` on.
bool HoldsBackslash(const ListLine& line, int from) {
  const size_t count = static_cast<size_t>(line.length - from);
  return FindByte('\\', line.chars + from, count,
                  static_cast<size_t>(ListLine::kCapacity - from)) < count;
}

}  // namespace

int PathLength(const ListLine& line) {
  // SplitListLine reads the whole line, so two lines with the same path
  // bytes have the same components.
  const void* last = memrchr(line.chars, '\\', line.length);
  if (last == nullptr) return 0;
  return static_cast<int>(static_cast<const unsigned char*>(last) -
                          line.chars) +
         1;
}

void RememberDirectory(const ListLine& line, uint64_t shape_changes,
                       DirNode* directory, DirectoryMemo* memo) {
  const int path_length = PathLength(line);
  memo->valid = path_length > 0;
  if (!memo->valid) return;
  memo->path_length = static_cast<uint8_t>(path_length);
  CopyBytes(memo->path, line.chars, static_cast<size_t>(path_length));
  memo->shape_changes = shape_changes;
  memo->directory = directory;
}

bool RecallDirectory(const DirectoryMemo& memo, const ListLine& line,
                     uint64_t shape_changes, DirNode** directory,
                     ShortName* name) {
  if (!memo.valid) return false;
  if (memo.directory == nullptr && memo.shape_changes != shape_changes) {
    return false;
  }
  const int path_length = memo.path_length;
  if (line.length < path_length ||
      !SameBytes(line.chars, memo.path, static_cast<size_t>(path_length)) ||
      HoldsBackslash(line, path_length)) {
    return false;
  }
  *directory = memo.directory;
  const int rest = line.length - path_length;
  name->Assign(line.chars + path_length,
               static_cast<size_t>(rest < kNameLength ? rest : kNameLength));
  return true;
}

void RememberDirectory(const LongPathReading& reading, uint64_t shape_changes,
                       LongDirNode* directory, LongDirectoryMemo* memo) {
  const LongBytes path = reading.fields.directories;
  memo->valid = !path.empty();
  if (!memo->valid) return;
  memo->path_length = static_cast<uint32_t>(path.size());
  std::memcpy(memo->path, path.data(), path.size());
  memo->shape_changes = shape_changes;
  memo->directory = directory;
}

bool RecallDirectory(const LongDirectoryMemo& memo,
                     const LongPathReading& reading, uint64_t shape_changes,
                     LongDirNode** directory, LongName* name) {
  if (!memo.valid) return false;
  if (memo.directory == nullptr && memo.shape_changes != shape_changes) {
    return false;
  }
  const LongBytes path = reading.fields.directories;
  if (path.size() != memo.path_length ||
      std::memcmp(path.data(), memo.path, path.size()) != 0) {
    return false;
  }
  *directory = memo.directory;
  *name = reading.name;
  return true;
}

}  // namespace tarvinex
