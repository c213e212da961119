/*
 * Holds one answer at a time: remembering replaces or drops the last, and recalling gives it back
 * only for an equal path.
 */
#include "filetree/directory_memo.h"

#include <cstring>

#include "text/byte_scan.h"

namespace tarvinex {

void RememberDirectory(const LineReading& reading, uint64_t shape_changes,
                       DirNode* directory, DirectoryMemo* memo) {
  const LongBytes path = reading.directories;
  // A path longer than the memo holds is walked at every line.
  memo->valid = !path.empty() && path.size() <= sizeof(memo->path);
  // The earlier answer is gone too: its fields stay, but the flag shuts them off.
  if (!memo->valid) return;
  memo->path_length = static_cast<uint32_t>(path.size());
  CopyBytes(memo->path, path.data(), path.size());
  memo->shape_changes = shape_changes;
  memo->directory = directory;
}

bool RecallDirectory(const DirectoryMemo& memo, const LineReading& reading,
                     uint64_t shape_changes, DirNode** directory) {
  if (!memo.valid) return false;
  // Only a nil answer expires: kept at count 7, it is refused at 8.
  if (memo.directory == nullptr && memo.shape_changes != shape_changes) {
    return false;
  }
  const LongBytes path = reading.directories;
  // Lengths are compared first, so that the byte comparison stays within what was kept.
  if (path.size() != memo.path_length ||
      !SameBytes(path.data(), memo.path, path.size())) {
    return false;
  }
  *directory = memo.directory;
  return true;
}

}  // namespace tarvinex
