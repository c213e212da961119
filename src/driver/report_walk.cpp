#include "driver/report_walk.h"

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

// A batch closes after this many items (a directory's index or part of
// one, or one entry), or once its items may hold kEntriesPerBatch entries,
// or when its list is full: enough entries that handing it over costs
// little beside writing them, few enough that their text fits the room.
constexpr int kItemsPerBatch = 1024;
constexpr uint64_t kEntriesPerBatch = 8192;
// An index taller than this is cut into its subtrees of this height and
// the entries between them, so that a large directory is written by many
// helpers and fits their room; such a subtree holds at most 3^8 - 1 entries.
constexpr int kItemHeight = 8;
// The room of a batch's list of items (each with its path) and of each
// report's text. A batch whose text does not fit is written entry by entry
// by the thread that writes the batches.
constexpr size_t kListRoom = size_t{160} << 10;
constexpr size_t kTextRoom = size_t{1} << 20;
#ifdef TARVINEX_FAULT_INJECTION
// Each write is made again on the report in the order made, so that the
// counted operations keep one thread's order.
constexpr size_t kLoggedWrites = size_t{1} << 18;
#else
constexpr size_t kLoggedWrites = 0;
#endif

// An item of a batch's list: its kind, the link or entry it writes, the
// length of its path, then the path.
constexpr size_t kListHeader = 1 + sizeof(void*) + sizeof(uint32_t);
enum ItemKind : unsigned char { kSubtreeItem, kEntryItem };

// A batch of items in the order of the walk, and what a helper wrote for
// them.
struct Batch {
  bool done = false;
  bool overflowed = false;
  int items = 0;
  uint64_t entries = 0;  // at most, in its items
  size_t list_size = 0;
  unsigned char* list = nullptr;
  unsigned char* text[3] = {nullptr, nullptr, nullptr};
  size_t text_size[3] = {0, 0, 0};
  WriteLog log;
};

// What a helper writes with: a collecting writer for each report, and the
// path of the directory at hand (over 64 KB in the long format).
struct WalkHelper {
  CollectingWriter collectors[3];
  ReportPath path;
};

// The batches' hand-over.
//
// Thread safety: three roles share the slots, `batches[n % slot_count]`
// holding batch n. The walking thread fills batches and hands them over;
// the helpers write them to memory; the batches' writer (a thread of its
// own, or else the walking thread) writes them to the reports. The counts
// `handed`, `taken` and `written` and each `done` change only under `lock`,
// and the counts only grow. A batch goes through five stages, and in each
// only one thread touches its fields outside the lock:
// - filling (n == handed): the walking thread adds its items. It starts
//   filling a slot only once handed - written < slot_count, so the slot's
//   last batch has been written, and the slots of the batches from
//   `written` to `handed` are all distinct;
// - handed (taken <= n < handed): raising `handed` under the lock publishes
//   the list; nobody writes to the batch;
// - taken: a helper takes the oldest handed batch under the lock (n ==
//   taken, then `taken` grows) and writes its texts, sizes, log and
//   `overflowed`;
// - done: the helper sets `done` under the lock, which publishes all that;
//   the writer, which waits for the oldest unwritten batch (n == written)
//   to be done, then reads the batch and writes it to the reports;
// - written: the writer empties the batch and raises `written` under the
//   lock, which frees the slot for the walking thread, whose next reading
//   of `written` under the lock orders the emptying before its filling.
// Without a writer thread the walking thread alone moves `handed` and
// `written`, so it reads them without the lock. Every wait for another
// thread on the walking thread is a blocking call (run_exit.h), so a Ctrl-C
// ends the run at once; the writer thread and the helpers block signals.
struct BatchRun {
  const EntryReports* reports = nullptr;
  ReportWriter* targets[3] = {nullptr, nullptr, nullptr};
  int slot_count = 0;
  Batch batches[2 * kMostThreads];
  WalkHelper* helpers[kMostThreads] = {};
  // The path of the thread that writes the batches, for a batch it writes
  // entry by entry.
  ReportPath* writer_path = nullptr;

  std::mutex lock;
  std::condition_variable batch_done;     // the batches' writer waits on it
  std::condition_variable batch_ready;    // the helpers wait on it
  std::condition_variable batch_written;  // the walking thread waits on it
  int handed = 0;                         // batches handed to the helpers
  int taken = 0;                          // batches a helper has begun
  int written = 0;                        // batches written to the reports
  bool finished = false;
  // A thread of its own writes the batches, so that the walk goes on
  // while the reports take them; else the walking thread writes them.
  bool writer = false;
};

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

void WriteBatchToMemory(BatchRun* run, WalkHelper* helper, Batch* batch) {
  WriteLog* log = kLoggedWrites > 0 ? &batch->log : nullptr;
  batch->log.count = 0;
  batch->log.overflowed = false;
  for (int i = 0; i < 3; ++i) {
    helper->collectors[i].Start(*run->targets[i], batch->text[i], kTextRoom,
                                log, static_cast<uint8_t>(i));
  }
  const EntryReports collectors = {
      &helper->collectors[0], &helper->collectors[1], &helper->collectors[2],
      run->reports->line_end, run->reports->line_end_length};
  WriteItems(*batch, &helper->path, collectors);
  bool whole = !batch->log.overflowed;
  for (int i = 0; i < 3; ++i) {
    whole = helper->collectors[i].Finish() && whole;
    batch->text_size[i] = helper->collectors[i].collected_size();
  }
  batch->overflowed = !whole;
}

void RunWalkHelper(void* context, int worker) {
  auto* run = static_cast<BatchRun*>(context);
  WalkHelper* helper = run->helpers[worker];
  for (;;) {
    Batch* batch;
    {
      std::unique_lock<std::mutex> hold(run->lock);
      run->batch_ready.wait(
          hold, [run] { return run->finished || run->taken < run->handed; });
      if (run->taken == run->handed) return;
      batch = &run->batches[run->taken++ % run->slot_count];
    }
    WriteBatchToMemory(run, helper, batch);
    {
      std::lock_guard<std::mutex> hold(run->lock);
      batch->done = true;
    }
    run->batch_done.notify_one();
  }
}

// Writes the oldest batch not yet written to the reports, once its helper
// is done: what it wrote, write by write in the fault-injection build, or
// its entries afresh when they did not fit.
void WriteOldestBatch(BatchRun* run) {
  Batch& batch = run->batches[run->written % run->slot_count];
  {
    std::unique_lock<std::mutex> hold(run->lock);
    if (!batch.done) {
      // The walking thread waits so that a Ctrl-C ends the run at once;
      // the writer's signals are blocked.
      if (!run->writer) BeginBlockingCall();
      run->batch_done.wait(hold, [&batch] { return batch.done; });
      if (!run->writer) EndBlockingCall();
    }
  }
  if (batch.overflowed) {
    WriteItems(batch, run->writer_path, *run->reports);
  } else if (kLoggedWrites > 0) {
    size_t used[3] = {0, 0, 0};
    for (size_t i = 0; i < batch.log.count; ++i) {
      const CollectedWrite& write = batch.log.writes[i];
      WriteText(run->targets[write.writer],
                batch.text[write.writer] + used[write.writer], write.length);
      used[write.writer] += write.length;
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      WriteText(run->targets[i], batch.text[i], batch.text_size[i]);
    }
  }
  {
    std::lock_guard<std::mutex> hold(run->lock);
    batch.done = false;
    batch.items = 0;
    batch.entries = 0;
    batch.list_size = 0;
    ++run->written;
  }
  run->batch_written.notify_one();
}

// The writer's loop: every batch handed over, in order, until the walk is
// finished.
void RunWalkWriter(void* context, int) {
  auto* run = static_cast<BatchRun*>(context);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(run->lock);
      run->batch_done.wait(hold, [run] {
        return (run->finished && run->written == run->handed) ||
               (run->written < run->handed &&
                run->batches[run->written % run->slot_count].done);
      });
      if (run->written == run->handed) return;
    }
    WriteOldestBatch(run);
  }
}

// Makes room for the next batch once every slot is in use: the writer's
// progress is waited for, or the oldest batch written here.
void WaitForRoom(BatchRun* run) {
  if (!run->writer) {
    if (run->handed - run->written == run->slot_count) WriteOldestBatch(run);
    return;
  }
  std::unique_lock<std::mutex> hold(run->lock);
  if (run->handed - run->written < run->slot_count) return;
  BeginBlockingCall();
  run->batch_written.wait(
      hold, [run] { return run->handed - run->written < run->slot_count; });
  EndBlockingCall();
}

// Waits until every batch handed over is written to the reports, or
// writes them here.
void WaitForAllWritten(BatchRun* run) {
  if (!run->writer) {
    while (run->written < run->handed) WriteOldestBatch(run);
    return;
  }
  std::unique_lock<std::mutex> hold(run->lock);
  if (run->written == run->handed) return;
  BeginBlockingCall();
  run->batch_written.wait(hold, [run] { return run->written == run->handed; });
  EndBlockingCall();
}

// Hands the batch being filled to the helpers.
void HandOver(BatchRun* run) {
  {
    std::lock_guard<std::mutex> hold(run->lock);
    ++run->handed;
  }
  run->batch_ready.notify_one();
}

// Adds an item to the batch being filled, handing that over first when it
// is full, and making room for the next batch by writing the oldest when
// every slot is in use.
void AddItem(BatchRun* run, ItemKind kind, const void* item, uint64_t entries,
             const ReportPath& path) {
  Batch* batch = &run->batches[run->handed % run->slot_count];
  const size_t need = kListHeader + path.length;
  if (need > kListRoom) {
    // A path longer than a batch's list: every batch before it is written,
    // then its entries are, here.
    if (batch->items > 0) HandOver(run);
    WaitForAllWritten(run);
    if (kind == kSubtreeItem) {
      WriteIndexReport(static_cast<IndexLink>(const_cast<void*>(item)), path,
                       *run->reports);
    } else {
      WriteEntryReport(*static_cast<const FileEntry*>(item), path,
                       *run->reports);
    }
    return;
  }
  if (batch->items == kItemsPerBatch ||
      batch->entries + entries > kEntriesPerBatch ||
      kListRoom - batch->list_size < need) {
    if (batch->items > 0) {
      HandOver(run);
      WaitForRoom(run);
      batch = &run->batches[run->handed % run->slot_count];
    }
  }
  const uint32_t length = static_cast<uint32_t>(path.length);
  unsigned char* at = batch->list + batch->list_size;
  at[0] = kind;
  std::memcpy(at + 1, &item, sizeof(item));
  std::memcpy(at + 1 + sizeof(item), &length, sizeof(length));
  std::memcpy(at + kListHeader, path.chars, length);
  batch->list_size += need;
  batch->entries += entries;
  ++batch->items;
}

// Adds the index under `root` as one item, or as its subtrees and the
// entries between them when it is taller than an item may be.
void AddIndex(BatchRun* run, IndexLink root, const ReportPath& path) {
  VisitIndexParts(
      root, kItemHeight,
      [run, &path](IndexLink subtree, uint64_t entries) {
        AddItem(run, kSubtreeItem, subtree, entries, path);
      },
      [run, &path](const FileEntry* entry) {
        AddItem(run, kEntryItem, entry, 1, path);
      });
}

// The walk's visit of a directory with entries.
void AddToBatch(void* context, IndexLink root, const ReportPath& path) {
  AddIndex(static_cast<BatchRun*>(context), root, path);
}

// True when each report writes its own output to a file or a pipe, so that
// writing a batch report by report gives the bytes one thread writes.
bool WritesApart(EntryReportWriters& reports) {
  for (const ReportWriter* report : reports) {
    if (!report->WritesAlone()) return false;
  }
  return true;
}

// The memory of a batched walk: the helpers, the writing thread's path, and
// per slot its list, three texts and its log. Mapped without reserve, so
// only what the batches fill is ever touched. The helpers and the path go
// with it.
constexpr size_t kPage = 4096;
constexpr size_t Pages(size_t bytes) {
  return (bytes + kPage - 1) / kPage * kPage;
}

class WalkMemory {
 public:
  static constexpr size_t kHelperBytes = Pages(sizeof(WalkHelper));
  static constexpr size_t kPathBytes = Pages(sizeof(ReportPath));
  static constexpr size_t kSlotBytes =
      Pages(kListRoom) + 3 * kTextRoom +
      Pages(kLoggedWrites * sizeof(CollectedWrite));

  WalkMemory() = default;
  WalkMemory(const WalkMemory&) = delete;
  WalkMemory& operator=(const WalkMemory&) = delete;
  ~WalkMemory() {
    for (int i = 0; i < helpers_; ++i) HelperAt(i)->~WalkHelper();
    if (writer_path_ != nullptr) writer_path_->~ReportPath();
  }

  // Hands `run` its helpers, the writing thread's path and the slots'
  // room; false when the memory cannot be had.
  bool Take(BatchRun* run, int helpers) {
    if (!mapping_.Map(static_cast<size_t>(helpers) * kHelperBytes + kPathBytes +
                      static_cast<size_t>(run->slot_count) * kSlotBytes)) {
      return false;
    }
    for (; helpers_ < helpers; ++helpers_) {
      run->helpers[helpers_] = ::new (HelperAt(helpers_)) WalkHelper;
    }
    unsigned char* at = mapping_.bytes() + helpers * kHelperBytes;
    run->writer_path = writer_path_ = ::new (at) ReportPath;
    at += kPathBytes;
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
  WalkHelper* HelperAt(int i) {
    return reinterpret_cast<WalkHelper*>(mapping_.bytes() + i * kHelperBytes);
  }

  MappedBuffer mapping_;
  int helpers_ = 0;
  ReportPath* writer_path_ = nullptr;
};

// Runs the batched walk of the tree under `root` with `AddToBatch`; false,
// with nothing written, when threads or memory cannot be had.
bool WriteInBatches(const DirNode* root, const ListFormat& format,
                    EntryReportWriters& reports, int threads) {
  if (threads < 2 || !WritesApart(reports)) return false;
  BatchRun run;
  const EntryReports entry_reports = {reports[0], reports[1], reports[2],
                                      format.report_line_end,
                                      format.report_line_end_length};
  run.reports = &entry_reports;
  for (int i = 0; i < 3; ++i) run.targets[i] = reports[i];
  // With three threads or more one of them writes.
  run.writer = threads >= 3;
  const int helpers = run.writer ? threads - 2 : threads - 1;
  run.slot_count = 2 * helpers;
  WalkMemory memory;
  if (!memory.Take(&run, helpers)) return false;
  WorkerThreads workers;
  if (workers.Start(helpers, RunWalkHelper, &run) == 0) return false;
  WorkerThreads writer;
  if (run.writer && writer.Start(1, RunWalkWriter, &run) == 0) {
    run.writer = false;
  }
  auto path = std::make_unique<ReportPath>();
  VisitTreeIndexes(root, format, path.get(), AddToBatch, &run);
  if (run.batches[run.handed % run.slot_count].items > 0) {
    HandOver(&run);
  }
  if (!run.writer) {
    while (run.written < run.handed) WriteOldestBatch(&run);
  }
  {
    std::lock_guard<std::mutex> hold(run.lock);
    run.finished = true;
  }
  run.batch_ready.notify_all();
  run.batch_done.notify_all();
  writer.Join();
  workers.Join();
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
