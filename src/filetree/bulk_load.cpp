#include "filetree/bulk_load.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/page_faults.h"
#include "platform/worker_threads.h"

namespace tarvinex {

// The work of one phase, handed out to the threads an item at a time.
struct BulkLoad::Work {
  BulkLoad* load;
  uint64_t items;
  std::atomic<uint64_t> next{0};
};

uint64_t BulkLoad::RoomFor(uint64_t most_entries) {
  // Entries, the room their merges write to, and at most a run, a group and
  // a merge head for each; and each thread's scratch room for sorting a run.
  return most_entries * (2 * sizeof(FileEntry) + sizeof(Run) + sizeof(Group) +
                         sizeof(SortedRun)) +
         kSortRoom;
}

bool BulkLoad::Reserve(uint64_t most_entries) {
  const uint64_t slots = most_entries + 1;
  if (!room_.Map(RoomFor(slots))) return false;
  unsigned char* at = room_.bytes();
  entries_ = reinterpret_cast<FileEntry*>(at);
  at += slots * sizeof(FileEntry);
  merged_ = reinterpret_cast<FileEntry*>(at);
  at += slots * sizeof(FileEntry);
  sort_room_ = reinterpret_cast<FileEntry*>(at);
  at += kSortRoom;
  runs_ = reinterpret_cast<Run*>(at);
  at += slots * sizeof(Run);
  groups_ = reinterpret_cast<Group*>(at);
  at += slots * sizeof(Group);
  merging_ = reinterpret_cast<SortedRun*>(at);
  capacity_ = most_entries;
  count_ = 0;
  run_count_ = 0;
  faulted_in_ = 0;
  return true;
}

void BulkLoad::FaultIn(uint64_t entries, int threads) {
  if (threads < 2 || count_ > 0) return;
  if (entries > capacity_) entries = capacity_;
  FaultInPages(reinterpret_cast<unsigned char*>(entries_),
               entries * sizeof(FileEntry), threads);
  faulted_in_ = entries;
}

bool BulkLoad::GatherSorted(DirNode* directory, const FileEntry* entries,
                            uint64_t count) {
  if (capacity_ - count_ < count) return false;
  if (count == 0) return true;
  runs_[run_count_++] = {directory, count_, count, true};
  std::memcpy(entries_ + count_, entries, count * sizeof(FileEntry));
  count_ += count;
  return true;
}

// Each run is sorted where it lies, with its thread's own scratch room or,
// for a full run, its own stretch of the room for merges, and keeps the
// first of each name: runs are disjoint, and each thread writes only the
// runs it takes, so the threads never share a byte. The merges come only after
// every sort. A list of many small directories so touches little beyond its
// entries.
void BulkLoad::SortRuns(void* context, int worker) {
  auto* work = static_cast<Work*>(context);
  BulkLoad* load = work->load;
  for (;;) {
    const uint64_t i = work->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= work->items) return;
    Run& run = load->runs_[i];
    if (run.sorted) continue;
    // A full run's directory goes on past it and will be merged: its stretch
    // of the room for merges is touched anyway.
    FileEntry* scratch = run.count == kLongestRun
                             ? load->merged_ + run.begin
                             : load->sort_room_ + worker * kLongestRun;
    FileEntry* entries = load->entries_ + run.begin;
    SortEntriesByName(entries, run.count, scratch, load->holding_);
    // The first of a name in a run is the earliest of the run's lines, and
    // the merge keeps an earlier run's before a later one's: the others go
    // here, on every thread, so that a directory of many equal names does
    // not leave them to the one thread that merges their part.
    run.count = KeepFirstOfEachName(entries, run.count, load->holding_);
  }
}

// A part of a large directory's merge goes to its own stretch of the
// directory's room and fills its own piece; a directory of several runs,
// not cut, has them merged into its own stretch of the room for merges,
// which no other group's reaches (see Build); one of a single run has its
// entries where the run lies already. The parts come first, so that the
// longest work starts first.
void BulkLoad::MergeGroups(void* context, int) {
  auto* work = static_cast<Work*>(context);
  BulkLoad* load = work->load;
  for (;;) {
    const uint64_t i = work->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= work->items) return;
    if (i < load->part_count_) {
      Part& part = load->parts_[i];
      *part.piece = {part.out, MergeKeepingFirst(part.heads, part.head_count,
                                                 part.out, load->holding_)};
      continue;
    }
    Group& group = load->groups_[i - load->part_count_];
    if (group.piece_count > 1 || group.count == 1) continue;
    const Run* runs = load->runs_ + group.first;
    SortedRun* heads = load->merging_ + group.first;
    for (uint64_t r = 0; r < group.count; ++r) {
      heads[r] = {load->entries_ + runs[r].begin, runs[r].count};
    }
    FileEntry* out = load->merged_ + group.place;
    // The heads are consumed: the first of them then holds the piece.
    const size_t kept =
        MergeKeepingFirst(heads, group.count, out, load->holding_);
    *group.pieces = {out, kept};
  }
}

// The sorting room is free once the runs are sorted: it holds the parts
// from its start, and each cut directory's cuts and pieces from its end;
// the samples of a cut lie between them while it is made. A directory whose
// cut the room cannot hold is merged whole, as it is on one thread; the
// parts change which thread merges what, never what the merge holds.
uint64_t BulkLoad::CutMerges(uint64_t groups, int threads) {
  unsigned char* low = reinterpret_cast<unsigned char*>(sort_room_);
  unsigned char* high = low + kSortRoom;
  parts_ = reinterpret_cast<Part*>(low);
  uint64_t parts = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    Group& group = groups_[g];
    group.pieces = merging_ + group.first;
    group.piece_count = 1;
    const uint64_t entries =
        (g + 1 < groups ? groups_[g + 1].place : count_) - group.place;
    uint64_t cut = kPartsPerThread * static_cast<uint64_t>(threads);
    if (cut > entries / kShortestPart) cut = entries / kShortestPart;
    if (threads < 2 || group.count < 2 || cut < 2) continue;
    const uint64_t run_count = group.count;
    const uint64_t edges = cut * (run_count + 1) * sizeof(SortedRun);
    const uint64_t middle =
        cut * sizeof(Part) + CutSampleRoom(cut) * sizeof(FileEntry*);
    if (static_cast<uint64_t>(high - low) < edges + middle) continue;
    SortedRun* heads = merging_ + group.first;
    for (uint64_t r = 0; r < run_count; ++r) {
      const Run& run = runs_[group.first + r];
      heads[r] = {entries_ + run.begin, run.count};
    }
    high -= cut * sizeof(SortedRun);
    SortedRun* pieces = reinterpret_cast<SortedRun*>(high);
    high -= cut * run_count * sizeof(SortedRun);
    SortedRun* cuts = reinterpret_cast<SortedRun*>(high);
    Part* part = reinterpret_cast<Part*>(low);
    low += cut * sizeof(Part);
    CutMergeByName(heads, run_count, cut, cuts,
                   reinterpret_cast<const FileEntry**>(low), holding_);
    FileEntry* out = merged_ + group.place;
    for (uint64_t p = 0; p < cut; ++p) {
      SortedRun* stretches = cuts + p * run_count;
      part[p] = {stretches, run_count, out, pieces + p};
      for (uint64_t r = 0; r < run_count; ++r) out += stretches[r].count;
    }
    group.pieces = pieces;
    group.piece_count = cut;
    parts += cut;
  }
  return parts;
}

namespace {

// Runs `job` over `work` on this thread and up to `threads` - 1 helpers.
template <class Work>
void RunOnThreads(void (*job)(void*, int), Work* work, int threads) {
  WorkerThreads helpers;
  if (threads > kMostThreads) threads = kMostThreads;
  const int started = threads > 1 ? helpers.Start(threads - 1, job, work) : 0;
  job(work, started);
  helpers.Join();
}

}  // namespace

void BulkLoad::Build(Arena* arena, int threads, NameHolding holding) {
  if (count_ == 0) return;
  if (threads > kMostThreads) threads = kMostThreads;
  holding_ = holding;
  Work sorting{this, run_count_};
  RunOnThreads(SortRuns, &sorting, threads);
  // The runs of each directory side by side, in the order they came.
  std::sort(runs_, runs_ + run_count_, [](const Run& a, const Run& b) {
    return a.directory != b.directory
               ? std::less<const DirNode*>()(a.directory, b.directory)
               : a.begin < b.begin;
  });
  // Each group's merge goes to its own stretch of the room for merges: the
  // groups' counts laid one after another from its start.
  uint64_t groups = 0;
  uint64_t offset = 0;
  for (uint64_t r = 0; r < run_count_; ++r) {
    if (groups == 0 || groups_[groups - 1].directory != runs_[r].directory) {
      groups_[groups++] = {runs_[r].directory, r, 0, offset, nullptr, 0};
    }
    ++groups_[groups - 1].count;
    offset += runs_[r].count;
  }
  part_count_ = CutMerges(groups, threads);
  Work merging{this, part_count_ + groups};
  RunOnThreads(MergeGroups, &merging, threads);
  // A directory of one run is built from where it lies, so that a list of
  // small directories touches no room for merges.
  for (uint64_t g = 0; g < groups; ++g) {
    Group& group = groups_[g];
    if (group.count == 1) {
      const Run& run = runs_[group.first];
      *group.pieces = {entries_ + run.begin, run.count};
      group.piece_count = 1;
    }
  }
  // The nodes' memory is faulted in on every thread before they are laid:
  // a large index's as a block of its own, the others' as the arena's next
  // chunk.
  uint64_t index_bytes = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    const Group& group = groups_[g];
    uint64_t kept = 0;
    for (uint64_t p = 0; p < group.piece_count; ++p) {
      kept += group.pieces[p].count;
    }
    if (threads < 2 || kept < kSpreadIndexEntries) {
      index_bytes += BuiltIndexBytes(kept);
    }
  }
  arena->Prefault(index_bytes, threads);
  for (uint64_t g = 0; g < groups; ++g) {
    const Group& group = groups_[g];
    BuildIndexFromPieces(&group.directory->file_index, group.pieces,
                         group.piece_count, arena, threads);
  }
  // The pages of the entries and of their merges go back on every thread,
  // with any faulted in beyond the entries.
  const uint64_t touched = count_ > faulted_in_ ? count_ : faulted_in_;
  FreePages(reinterpret_cast<unsigned char*>(entries_),
            touched * sizeof(FileEntry), threads);
  FreePages(reinterpret_cast<unsigned char*>(merged_),
            count_ * sizeof(FileEntry), threads);
  count_ = 0;
  run_count_ = 0;
  faulted_in_ = 0;
}

}  // namespace tarvinex
