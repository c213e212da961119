#ifndef TARVINEX_FILETREE_DIRECTORY_MEMO_H_
#define TARVINEX_FILETREE_DIRECTORY_MEMO_H_

#include <cstdint>

#include "filetree/dir_node.h"
#include "listing/line_reading.h"
#include "listing/long_line.h"

namespace tarvinex {

// The directory that the latest line of a pass led to. Lines of one
// directory come in runs, and a line whose path (everything up to and
// including its last separator, the reading's `directories`) is that of the
// latest line leads to the same place, so the walk is done once per run.
//
// The invariant: while `valid`, a line whose path is the `path_length`
// bytes of `path` leads, in the tree the memo serves, to `directory`, and
// nil means the tree does not hold that path. A directory once reached stays
// the answer, as directories are never removed, moved or renamed once named,
// and a chain's first node of a name stays its first; "not held" stays the
// answer only while the tree makes or names no directory, so it is kept
// with the tree's count of such changes and holds while that count does.
//
// One memo serves one tree; it is part of the pass state (ListPass) that
// the loader and the matcher are handed.
struct DirectoryMemo {
  bool valid = false;
  uint32_t path_length = 0;
  unsigned char path[kMaxLongLineLength];
  uint64_t shape_changes = 0;    // the tree's count when kept
  DirNode* directory = nullptr;  // nil: the path is not in the tree
  // The loader's walk of `path`, while `valid`: for each of its first
  // `trail_depth` directories, where its name ends in `path`, past the
  // separator, and its node. A line of a directory beside or below the
  // latest one's shares the start of its path, and finds the directories
  // of that start where the walk found them; they stay the answer, as the
  // invariant above says.
  static constexpr int kTrail = 32;
  int trail_depth = 0;
  uint32_t trail_ends[kTrail];
  DirNode* trail_nodes[kTrail];
};

// Keeps `directory` (nil: not held) as where the path of the line that
// `reading` read leads in a tree whose count of shape changes is
// `shape_changes`. A line without a path is not kept: it needs no walk; nor
// is one whose path is longer than the memo holds.
void RememberDirectory(const LineReading& reading, uint64_t shape_changes,
                       DirNode* directory, DirectoryMemo* memo);

// Returns true when the memo answers for the line that `reading` read, in a
// tree whose count of shape changes is `shape_changes`: `*directory` is
// where its path leads (nil: not held).
bool RecallDirectory(const DirectoryMemo& memo, const LineReading& reading,
                     uint64_t shape_changes, DirNode** directory);

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_DIRECTORY_MEMO_H_
