#ifndef TARVINEX_FILETREE_FILE_TREE_H_
#define TARVINEX_FILETREE_FILE_TREE_H_

#include <cstdint>

#include "fileindex/file_index.h"
#include "fileindex/lookup_table.h"
#include "filetree/dir_node.h"
#include "filetree/directory_memo.h"
#include "listing/line_reading.h"
#include "listing/list_format.h"
#include "text/name_order.h"

namespace tarvinex {

class BulkLoad;

// The tree of the first list: the first node of the top-level chain (nil
// while the tree is empty), and what its nodes, chain indexes and lookup
// tables are made from. Everything it holds lives in `memory.arena` and goes
// with it.
struct FileTree {
  DirNode* root = nullptr;
  IndexMemory memory;
  uint64_t shape_changes = 0;  // directories made or named so far
};

// The working state of one pass of AddListLine or MatchListLine over a list:
// the format its lines are read in, the memo of the latest line's directory,
// and for a pass matched on several threads the piece this thread matches
// and the lookup-table building the threads share. Each thread of a pass
// over a tree has one of its own; nothing else reads it. Some 64 KB (the
// memo keeps a whole path): it belongs in static storage or on the heap.
struct ListPass {
  const ListFormat* format = &kFirstFormat;
  DirectoryMemo memo;
  uint8_t mark_piece = 0;  // MarkPiece of the piece matched, 0 for one thread
  TableBuilding* building = nullptr;  // nil for one thread
  // Where a first pass whose indexes are built at its end gathers the
  // entries (bulk_load.h); nil: each is inserted as its line loads.
  BulkLoad* bulk = nullptr;
};

// Makes an unnamed node with nil links in `tree`'s arena and stores it in
// `*link`.
void NewDirNode(FileTree* tree, DirNode** link);

// Searches the chain from `start` (not nil) for the first node named `name`.
// Returns true with that node in `*node`, or false with the chain's last node.
// `holding` says how the chain's names and `name` are held.
bool FindSibling(const ListName& name, DirNode* start, DirNode** node,
                 NameHolding holding = NameHolding::kAny);

// Loads one first-list line, read into `reading` in the pass's format:
// finds or creates the directories of its path and inserts its entry into
// the last one's index, or gathers it for that index in `pass->bulk`. Names
// are kept in the tree's arena.
void AddListLine(const LineReading& reading, FileTree* tree, ListPass* pass);

// Finds or creates the directories of the path that `reading` read, as
// AddListLine does for its line, and returns the last one.
DirNode* LoadListDirectory(const LineReading& reading, FileTree* tree,
                           ListPass* pass);

// Adds the entries of `entries`, an index made apart from the tree from
// lines after all those loaded so far, to `directory`: its index becomes
// `entries` when it has none; otherwise each entry is inserted in ascending
// order, and a name it holds already keeps the entry it has. The names of
// `entries` must be kept where they outlive the tree (KeepName).
void AddDirectoryEntries(DirNode* directory, const FileIndex& entries,
                         FileTree* tree, ListPass* pass);

// Adds the `count` entries at `entries`, from lines of `directory` after
// all those loaded so far, sorted by name with each name once and none
// empty, as AddListLine adds their lines one by one: gathered as one run in
// `pass->bulk`, or inserted in order once its room is full. Their names
// must be kept where they outlive the tree (KeepName).
void AddSortedEntries(DirNode* directory, const FileEntry* entries,
                      size_t count, FileTree* tree, ListPass* pass);

// Follows one second-list line that `reading` read through the tree without
// changing its shape; returns true when its file was found (and marked Same
// or Changed) there. A deep index may get its lookup table from the tree's
// arena on the way.
bool MatchListLine(const LineReading& reading, FileTree* tree, ListPass* pass);

// The two halves of MatchListLine, for a thread that finds the directories
// of some lines before it looks their files up. MatchDirectory follows the
// line's path as MatchListLine does and returns its directory, or nil when
// the tree holds no such directory or it has no entries; MatchInDirectory
// looks the file of size `size` and stamp `stamp` up in `directory` (not
// nil) and returns MatchListLine's outcome.
DirNode* MatchDirectory(const LineReading& reading, FileTree* tree,
                        ListPass* pass);
bool MatchInDirectory(DirNode* directory, const ListName& name, int64_t size,
                      int64_t stamp, FileTree* tree, ListPass* pass);

// MatchInDirectory for a file whose lookup in its directory's table
// BeginTableProbe has begun as `probe`.
bool MatchInTable(const TableProbe& probe, const ListName& name, int64_t size,
                  int64_t stamp, const ListPass& pass);

// What the report walk hands each directory with entries: the root of its
// index and its path as the reports give it, with the `context` of the walk.
using IndexVisit = void (*)(void* context, IndexLink root,
                            const ReportPath& path);

// Hands every directory with entries of `node`, its subdirectories and its
// later siblings to `visit`, in pre-order, each with its path made as
// `format` makes report paths after the prefix that `*path` holds; `*path`
// is the walk's working room and ends as it began.
void VisitTreeIndexes(const DirNode* node, const ListFormat& format,
                      ReportPath* path, IndexVisit visit, void* context);

// Writes the entries of `node`, its subdirectories and its later siblings
// to the reports in that order, each after its directory's path and ended
// as `format` ends report lines. Writes nothing for a nil `node`.
void WriteTreeReport(const DirNode* node, const ListFormat& format,
                     const EntryReports& reports);

}  // namespace tarvinex

#endif  // TARVINEX_FILETREE_FILE_TREE_H_
