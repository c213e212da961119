#include "driver/report_walk.h"

#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/mapped_buffer.h"
#include "platform/report_writer.h"
#include "platform/run_exit.h"
#include "platform/worker_threads.h"

namespace tarvinex {

namespace {

// A batch closes before the text its items may make passes this, as
// guessed from the shape of their indexes: enough that handing it over,
// which may wake a thread, costs little beside writing its entries, few
// enough that the slots' text, touched afresh once, stays small. An entry
// makes its path, a name of at most the longest held in place, and a line
// end.
constexpr uint64_t kBatchText = uint64_t{256} << 10;
constexpr uint64_t kNameBound = 14;
// An index taller than this is cut into its subtrees of this height or
// less and the entries between them, so that a large directory is written
// by many threads; such a subtree holds at most 3^8 - 1 entries.
constexpr int kItemHeight = 8;
// The room of a batch's list of items (each with its path) and of each
// report's text. A guess far short, or longer names than the bound above,
// may overflow the text: such a batch is written entry by entry by the
// thread that writes it.
constexpr size_t kListRoom = size_t{160} << 10;
constexpr size_t kTextRoom = size_t{2} << 20;
#ifdef TARVINEX_FAULT_INJECTION
// Each write is made again on the report in the order made, so that the
// counted operations keep one thread's order.
constexpr size_t kLoggedWrites = size_t{1} << 18;
#else
constexpr size_t kLoggedWrites = 0;
#endif
// The reports are written apart, each by one thread at a time, so that
// their writes overlap; the fault-injection build writes all three as one,
// in the order of the log.
constexpr int kWriteGroups = kLoggedWrites > 0 ? 1 : 3;
// A slot for the batch each thread may have under way, and two more: one
// being filled, one written (more showed no gain, and each one's text is
// touched afresh).
constexpr int kMostSlots = kMostThreads + 2;

// An item of a batch's list: its kind, the link or entry it writes, the
// length of its path, then the path.
constexpr size_t kListHeader = 1 + sizeof(void*) + sizeof(uint32_t);
enum ItemKind : unsigned char { kSubtreeItem, kEntryItem };

// A batch of items in the order of the walk, and what a thread wrote for
// them.
struct Batch {
  uint64_t text_guess = 0;  // the text its items may make, as guessed
  size_t list_size = 0;
  unsigned char* list = nullptr;
  bool formatted = false;
  bool overflowed = false;
  unsigned char* text[3] = {nullptr, nullptr, nullptr};
  size_t text_size[3] = {0, 0, 0};
  WriteLog log;
};

// What a thread writes batches with: a collecting writer for each report,
// an output for the reports it does not write, and the path of the
// directory at hand (over 64 KB in the long format). Too large for a
// helper's stack.
struct Worker {
  CollectingWriter collectors[3];
  DiscardingOutput others;
  ReportPath path;
  int last_group = 0;  // the write group it wrote last
};

// The batches' hand-over.
//
// Thread safety: the slots hold batches in turn, `batches[n % slot_count]`
// holding batch n. The walking (main) thread fills batch `handed` and hands
// it over; any thread, the walking one included while it waits, then takes
// the oldest batch not yet taken and writes its texts to memory, and writes
// a batch to the reports once it is formatted. Each write group (kWriteGroups:
// one report, or all three) writes its batches in order, one thread at a
// time: the one that set `writing[g]`. Every field below `lock` changes only
// under it; counts only grow, except that `failure` only falls. A batch's
// own fields are touched outside the lock by one thread at a time:
// - the walking thread fills batch n == handed only once every group has
//   written the slot's last batch (handed - Oldest() < slot_count), which it
//   reads under the lock, so that its filling follows their reading;
// - raising `handed` under the lock publishes the list to the thread that
//   takes it (n == taken, then `taken` grows), which alone writes the texts,
//   sizes, log and `overflowed`; setting `formatted` under the lock
//   publishes them;
// - a group writes batch n once it is formatted and n == written[g], reading
//   it only; raising written[g] under the lock hands the slot back.
// A write that fails is noted in `failure` (batch * 3 + report, the order of
// the batches' writes) and ends no thread: writes after it are not made, and
// once no write before it is under way the walking thread ends the run with
// the earliest, so that the failure shown does not depend on which thread
// got there first. Only helpers write to the reports, and the helpers block
// signals; the walking thread checks the break at each batch it hands over,
// and its waits are blocking calls (run_exit.h), so a Ctrl-C ends the run at
// once even while a helper's write waits on a pipe. (Where a write group
// writes checked, as one thread does, in the fault-injection build or for a
// batch written afresh, its own check or failure may end the run.)
struct BatchRun {
  const EntryReports* reports = nullptr;
  ReportWriter* targets[3] = {nullptr, nullptr, nullptr};
  int threads = 0;
  int slot_count = 0;
  Batch batches[kMostSlots];

  std::mutex lock;
  std::condition_variable work;  // the helpers wait on it
  std::condition_variable room;  // the walking thread waits on it
  int handed = 0;                // batches handed over
  int taken = 0;                 // batches a thread has begun to format
  int written[3] = {0, 0, 0};    // per write group, batches written
  bool writing[3] = {false, false, false};
  int idle = 0;  // helpers waiting for work
  bool finished = false;
  int failure = INT_MAX;  // the earliest failed write, or none
  int failure_error = 0;
  // What each thread formats with: the helpers' first, the walking
  // thread's last.
  Worker* workers = nullptr;
};

// The batches that every group has written.
int Oldest(const BatchRun& run) {
  int oldest = run.written[0];
  for (int g = 1; g < kWriteGroups; ++g) {
    if (run.written[g] < oldest) oldest = run.written[g];
  }
  return oldest;
}

// True when group `g` has nothing more to write of what was handed over,
// and no write of it is under way.
bool GroupSettled(const BatchRun& run, int g) {
  return !run.writing[g] &&
         (run.written[g] == run.handed || run.written[g] * 3 + g > run.failure);
}

bool AllSettled(const BatchRun& run) {
  for (int g = 0; g < kWriteGroups; ++g) {
    if (!GroupSettled(run, g)) return false;
  }
  return true;
}

// Sets `*path` to the path bytes of a directory in a batch's list.
void SetPath(ReportPath* path, const unsigned char* bytes, uint32_t length) {
  path->Reserve(length);
  std::memcpy(path->chars, bytes, length);
  path->length = length;
}

// Writes each item of `batch` in order to `reports`, its path set in
// `*path`.
void WriteItems(const Batch& batch, ReportPath* path,
                const EntryReports& reports) {
  for (size_t at = 0; at < batch.list_size;) {
    const unsigned char kind = batch.list[at];
    const void* item;
    uint32_t length;
    std::memcpy(&item, batch.list + at + 1, sizeof(item));
    std::memcpy(&length, batch.list + at + 1 + sizeof(item), sizeof(length));
    SetPath(path, batch.list + at + kListHeader, length);
    if (kind == kSubtreeItem) {
      WriteIndexReport(static_cast<IndexLink>(const_cast<void*>(item)), *path,
                       reports);
    } else {
      WriteEntryReport(*static_cast<const FileEntry*>(item), *path, reports);
    }
    at += kListHeader + length;
  }
}

void FormatBatch(const BatchRun& run, Worker* worker, Batch* batch) {
  WriteLog* log = kLoggedWrites > 0 ? &batch->log : nullptr;
  batch->log.count = 0;
  batch->log.overflowed = false;
  for (int i = 0; i < 3; ++i) {
    worker->collectors[i].Start(*run.targets[i], batch->text[i], kTextRoom, log,
                                static_cast<uint8_t>(i));
  }
  const EntryReports collectors = {
      &worker->collectors[0], &worker->collectors[1], &worker->collectors[2],
      run.reports->line_end, run.reports->line_end_length};
  WriteItems(*batch, &worker->path, collectors);
  bool whole = !batch->log.overflowed;
  for (int i = 0; i < 3; ++i) {
    whole = worker->collectors[i].Finish() && whole;
    batch->text_size[i] = worker->collectors[i].collected_size();
  }
  batch->overflowed = !whole;
}

// Writes `batch` to the reports of group `g`: what was collected, write by
// write in the fault-injection build, or its entries afresh when they did
// not fit. Returns 0, or the system error of a write that failed (a report
// written afresh ends the run there itself).
int WriteBatch(const BatchRun& run, Worker* worker, const Batch& batch, int g) {
  if (batch.overflowed) {
    if (kWriteGroups == 1) {
      WriteItems(batch, &worker->path, *run.reports);
      return 0;
    }
    TextOutput* others = &worker->others;
    TextOutput* targets[3] = {others, others, others};
    targets[g] = run.targets[g];
    WriteItems(batch, &worker->path,
               {targets[0], targets[1], targets[2], run.reports->line_end,
                run.reports->line_end_length});
    return 0;
  }
  if (kLoggedWrites > 0) {
    size_t used[3] = {0, 0, 0};
    for (size_t i = 0; i < batch.log.count; ++i) {
      const CollectedWrite& write = batch.log.writes[i];
      WriteText(run.targets[write.writer],
                batch.text[write.writer] + used[write.writer], write.length);
      used[write.writer] += write.length;
    }
    return 0;
  }
  return run.targets[g]->WriteThrough(batch.text[g], batch.text_size[g]);
}

// A write group whose next batch is formatted and whose writes no thread
// makes, `first` if it is one, or -1. A thread that goes on with the group
// it wrote keeps a report's writes on one thread, which the same report,
// most of the text, needs to be written without waits.
int ReadyGroup(const BatchRun& run, int first = 0) {
  for (int i = 0; i < kWriteGroups; ++i) {
    const int g = (first + i) % kWriteGroups;
    const int n = run.written[g];
    if (!run.writing[g] && n < run.handed && n * 3 + g < run.failure &&
        run.batches[n % run.slot_count].formatted) {
      return g;
    }
  }
  return -1;
}

// Does one piece of work that is ready, with `*hold` held on entry and on
// return and released while it works: when `writes`, a write of the oldest
// batch that a group has not written, or else the formatting of the oldest
// batch not taken. Returns false when nothing was ready. Only helpers
// write: their writes need no break check (see BatchRun).
bool Step(BatchRun* run, Worker* worker, std::unique_lock<std::mutex>* hold,
          bool writes) {
  const int g = writes ? ReadyGroup(*run, worker->last_group) : -1;
  if (g >= 0) {
    worker->last_group = g;
    const int n = run->written[g];
    const Batch& batch = run->batches[n % run->slot_count];
    run->writing[g] = true;
    // Another report's write waits: an idle helper makes it meanwhile.
    if (run->idle > 0 && ReadyGroup(*run) >= 0) run->work.notify_one();
    hold->unlock();
    const int error = WriteBatch(*run, worker, batch, g);
    hold->lock();
    const int oldest = Oldest(*run);
    run->writing[g] = false;
    ++run->written[g];
    if (error != 0 && n * 3 + g < run->failure) {
      run->failure = n * 3 + g;
      run->failure_error = error;
    }
    // The walking thread waits for a slot, at the end for every write, and
    // after a failure for the writes before it.
    if (Oldest(*run) != oldest || run->finished || run->failure != INT_MAX) {
      run->room.notify_one();
    }
    return true;
  }
  if (run->taken == run->handed) return false;
  Batch& batch = run->batches[run->taken++ % run->slot_count];
  hold->unlock();
  FormatBatch(*run, worker, &batch);
  hold->lock();
  batch.formatted = true;
  // A helper writes what it formatted itself; the walking thread does not.
  if (!writes && run->idle > 0 && ReadyGroup(*run) >= 0) {
    run->work.notify_one();
  }
  return true;
}

// A helper's loop: work while there is some, until the walk is finished and
// every batch is written.
void RunHelper(void* context, int worker) {
  auto* run = static_cast<BatchRun*>(context);
  Worker* own = &run->workers[worker];
  std::unique_lock<std::mutex> hold(run->lock);
  for (;;) {
    if (Step(run, own, &hold, true)) continue;
    if (run->finished && AllSettled(*run)) return;
    ++run->idle;
    run->work.wait(hold);
    --run->idle;
  }
}

// Works on the walking thread until `done()` holds, under the lock:
// formats what is ready meanwhile, else waits for a write to end. Once a
// write has failed and no write before it is under way, ends the run with
// the earliest failure.
template <class Done>
void WorkUntil(BatchRun* run, const Done& done) {
  Worker* own = &run->workers[run->threads - 1];
  std::unique_lock<std::mutex> hold(run->lock);
  for (;;) {
    if (run->failure != INT_MAX && AllSettled(*run)) {
      ReportWriter* report = run->targets[run->failure % 3];
      const int error = run->failure_error;
      hold.unlock();
      report->FailWrite(error);
    }
    if (done()) return;
    if (Step(run, own, &hold, false)) continue;
    BeginBlockingCall();
    run->room.wait(hold);
    EndBlockingCall();
  }
}

// Hands the batch being filled over.
void HandOver(BatchRun* run) {
  CheckBreak();
  std::lock_guard<std::mutex> hold(run->lock);
  ++run->handed;
  if (run->idle > 0) run->work.notify_one();
}

// Adds an item of about `entries` report lines to the batch being filled,
// handing that over first when the item would take it past its bounds, and
// waiting for a free slot then.
void AddItem(BatchRun* run, ItemKind kind, const void* item, uint64_t entries,
             const ReportPath& path) {
  Batch* batch = &run->batches[run->handed % run->slot_count];
  const size_t need = kListHeader + path.length;
  if (need > kListRoom) {
    // A path longer than a batch's list: every batch before it is written,
    // then its entries are, here.
    if (batch->list_size > 0) HandOver(run);
    WorkUntil(run, [run] { return AllSettled(*run); });
    if (kind == kSubtreeItem) {
      WriteIndexReport(static_cast<IndexLink>(const_cast<void*>(item)), path,
                       *run->reports);
    } else {
      WriteEntryReport(*static_cast<const FileEntry*>(item), path,
                       *run->reports);
    }
    batch = &run->batches[run->handed % run->slot_count];
    batch->list_size = 0;
    batch->text_guess = 0;
    batch->formatted = false;
    return;
  }
  const uint64_t guess =
      entries * (path.length + kNameBound + run->reports->line_end_length);
  if (batch->list_size > 0 && (batch->text_guess + guess > kBatchText ||
                               kListRoom - batch->list_size < need)) {
    HandOver(run);
    WorkUntil(run,
              [run] { return run->handed - Oldest(*run) < run->slot_count; });
    batch = &run->batches[run->handed % run->slot_count];
    batch->list_size = 0;
    batch->text_guess = 0;
    batch->formatted = false;
  }
  const uint32_t length = static_cast<uint32_t>(path.length);
  unsigned char* at = batch->list + batch->list_size;
  at[0] = kind;
  std::memcpy(at + 1, &item, sizeof(item));
  std::memcpy(at + 1 + sizeof(item), &length, sizeof(length));
  std::memcpy(at + kListHeader, path.chars, length);
  batch->list_size += need;
  batch->text_guess += guess;
}

// The entries held in `node`'s two slots.
uint64_t SlotsUsed(const IndexLeaf& node) {
  return (node.slot1.name.length > 0 ? 1 : 0) +
         (node.slot2.name.length > 0 ? 1 : 0);
}

// A guess at the entries under `root` (not nil) from its leftmost path,
// taking each node of a level to be as full as the one on that path: a
// tree built in bulk is nearly full, one built in name order nearly half,
// and the leftmost path shows which.
uint64_t GuessEntries(IndexLink root) {
  if (IsLeafLink(root)) return SlotsUsed(*LinkedLeaf(root));
  const IndexInner* inner = LinkedInner(root);
  const uint64_t slots = SlotsUsed(inner->entries);
  return slots + (slots + 1) * GuessEntries(inner->link1);
}

// The most entries a 2-3 tree of `height` levels holds.
uint64_t MostEntries(int height) {
  uint64_t most = 2;
  for (int i = 1; i < height; ++i) most = most * 3 + 2;
  return most;
}

// The walk's visit of a directory with entries: its index as one item, or
// as its subtrees and the entries between them when it is taller than an
// item may be, or than a batch's text could take whole with its path.
void AddToBatch(void* context, IndexLink root, const ReportPath& path) {
  auto* run = static_cast<BatchRun*>(context);
  const uint64_t line =
      path.length + kNameBound + run->reports->line_end_length;
  int height = kItemHeight;
  while (height > 1 && MostEntries(height) * line > kBatchText) --height;
  VisitIndexParts(
      root, height,
      [run, &path](IndexLink subtree, uint64_t) {
        AddItem(run, kSubtreeItem, subtree, GuessEntries(subtree), path);
      },
      [run, &path](const FileEntry* entry) {
        AddItem(run, kEntryItem, entry, 1, path);
      });
}

// True when each report writes its own output to a file or a pipe, so that
// writing a batch report by report gives the bytes one thread writes.
bool WritesApart(EntryReportWriters& reports) {
  for (const ReportWriter* report : reports) {
    if (!report->WritesAlone()) return false;
  }
  return true;
}

// The memory of a batched walk: a worker for each thread, and per slot its
// list, three texts and its log. Mapped without reserve, so only what the
// batches fill is ever touched. The workers go with it.
constexpr size_t kPage = 4096;
constexpr size_t Pages(size_t bytes) {
  return (bytes + kPage - 1) / kPage * kPage;
}

class WalkMemory {
 public:
  static constexpr size_t kSlotBytes =
      Pages(kListRoom) + 3 * kTextRoom +
      Pages(kLoggedWrites * sizeof(CollectedWrite));

  WalkMemory() = default;
  WalkMemory(const WalkMemory&) = delete;
  WalkMemory& operator=(const WalkMemory&) = delete;
  ~WalkMemory() {
    for (int i = 0; i < workers_; ++i) WorkerAt(i)->~Worker();
  }

  // Hands `run` a worker for each of `threads` and its slots' room; false
  // when the memory cannot be had.
  bool Take(BatchRun* run, int threads) {
    const size_t workers_bytes = Pages(threads * sizeof(Worker));
    if (!mapping_.Map(workers_bytes +
                      static_cast<size_t>(run->slot_count) * kSlotBytes)) {
      return false;
    }
    for (; workers_ < threads; ++workers_) ::new (WorkerAt(workers_)) Worker;
    run->workers = WorkerAt(0);
    unsigned char* at = mapping_.bytes() + workers_bytes;
    for (int i = 0; i < run->slot_count; ++i, at += kSlotBytes) {
      Batch& batch = run->batches[i];
      batch.list = at;
      for (int r = 0; r < 3; ++r) {
        batch.text[r] = at + Pages(kListRoom) + r * kTextRoom;
      }
      batch.log.writes = reinterpret_cast<CollectedWrite*>(
          at + Pages(kListRoom) + 3 * kTextRoom);
      batch.log.room = kLoggedWrites;
    }
    return true;
  }

 private:
  Worker* WorkerAt(int i) {
    return reinterpret_cast<Worker*>(mapping_.bytes()) + i;
  }

  MappedBuffer mapping_;
  int workers_ = 0;
};

// Runs the batched walk of the tree under `root`; false, with nothing
// written, when threads or memory cannot be had.
bool WriteInBatches(const DirNode* root, const ListFormat& format,
                    EntryReportWriters& reports, int threads) {
  if (threads < 2 || !WritesApart(reports)) return false;
  BatchRun run;
  const EntryReports entry_reports = {reports[0], reports[1], reports[2],
                                      format.report_line_end,
                                      format.report_line_end_length};
  run.reports = &entry_reports;
  for (int i = 0; i < 3; ++i) run.targets[i] = reports[i];
  run.threads = threads;
  run.slot_count = threads + 2;
  WalkMemory memory;
  if (!memory.Take(&run, threads)) return false;
  WorkerThreads helpers;
  if (helpers.Start(threads - 1, RunHelper, &run) == 0) return false;
  auto path = std::make_unique<ReportPath>();
  VisitTreeIndexes(root, format, path.get(), AddToBatch, &run);
  if (run.batches[run.handed % run.slot_count].list_size > 0) HandOver(&run);
  {
    std::lock_guard<std::mutex> hold(run.lock);
    run.finished = true;
  }
  run.work.notify_all();
  WorkUntil(&run, [&run] { return AllSettled(run); });
  run.work.notify_all();
  helpers.Join();
  return true;
}

}  // namespace

void WriteReports(const DirNode* root, const ListFormat& format,
                  EntryReportWriters& reports, int threads) {
  if (WriteInBatches(root, format, reports, threads)) return;
  WriteTreeReport(root, format,
                  {reports[0], reports[1], reports[2], format.report_line_end,
                   format.report_line_end_length});
}

}  // namespace tarvinex
