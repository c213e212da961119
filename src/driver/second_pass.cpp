#include "driver/second_pass.h"

#include <cstring>

#include "driver/piece_runner.h"
#include "fileindex/lookup_table.h"

namespace tarvinex {

namespace {

// An unmatched line in a piece's output: the count of line reads up to and
// including its own, its length, then its bytes.
constexpr size_t kRecordHeader = sizeof(uint64_t) + sizeof(uint32_t);

// Writes a line of the new report: its bytes and the format's line end,
// each write checking its own outcome.
void WriteNewLine(ReportWriter* report, const ListFormat& format,
                  const unsigned char* line, size_t length) {
  WriteText(report, line, length);
  if (format.report_line_end_length == 2 && format.report_line_end[0] == '\r' &&
      format.report_line_end[1] == '\n') {
    WriteLineEnd(report);
    return;
  }
  WriteText(report,
            reinterpret_cast<const unsigned char*>(format.report_line_end),
            format.report_line_end_length);
}

// The lines a helper has found the directories of and not yet looked up,
// oldest first. A lookup in a large directory's table waits on memory
// twice, for the slot and for the entry it holds; the slot of each line is
// asked for as it comes, its entry kAhead lines later, and its lookup made
// kAhead lines after that, so the waits of several lines overlap. Only
// lines of directories with a table are kept back: any other line is
// looked up at once, after those kept back before it, so that lookups and
// marks stay in line order. Each line kept back has the room of its record
// in the piece's output set aside, so that it can always be left there; a
// line too long to keep a copy of is looked up at once too.
class LookAhead {
 public:
  static constexpr int kAhead = 8;
  static constexpr size_t kLongestKept = 512;

  struct Line {
    TableProbe probe;  // in its directory's lookup table
    ListName name;     // viewing `bytes` when not held in place
    int64_t size;
    int64_t stamp;
    uint64_t reads;
    uint32_t length;
    unsigned char bytes[kLongestKept];
  };

  int count() const { return count_; }
  size_t set_aside() const { return set_aside_; }
  Line* Oldest() { return &lines_[head_]; }
  Line* At(int i) { return &lines_[(head_ + i) % kKept]; }
  bool Full() const { return count_ == kKept; }

  // The next line to keep, its room of `record` bytes set aside.
  Line* Add(size_t record) {
    Line* line = &lines_[(head_ + count_) % kKept];
    ++count_;
    set_aside_ += record;
    return line;
  }
  void DropOldest(size_t record) {
    head_ = (head_ + 1) % kKept;
    --count_;
    set_aside_ -= record;
  }

 private:
  static constexpr int kKept = 2 * kAhead;
  Line lines_[kKept];
  int head_ = 0;
  int count_ = 0;
  size_t set_aside_ = 0;
};

// What a thread of the matching keeps: its pass over the tree and, on a
// helper, the lines it has not yet looked up.
struct MatchingThread {
  ListPass pass;
  LookAhead ahead;
};

// The matching of the second list as the piece runner drives it: each
// thread matches lines with a pass state of its own and keeps those it does
// not find; the main thread writes them to the new report in list order.
class Matching {
 public:
  using ThreadState = MatchingThread;
  // A piece that needs more room for the lines it does not find stops
  // there, and the main thread matches the rest of it itself: the room is
  // taken before the pass, so a second list of new lines costs no more
  // memory than one of known ones.
  static constexpr size_t kOutputRoom = size_t{1} << 20;
  static constexpr bool kMainThreadReads = true;

  Matching(FileTree* tree, const ListFormat& format, ReportWriter* report)
      : tree_(tree), format_(format), report_(report) {}

  // At most kMostMarkPieces pieces, of equal length.
  static PieceCut Cut(const ListText& text) {
    PieceCut cut;
    cut.text = text;
    cut.piece_count = (text.end - text.begin) / kSmallestPiece;
    if (cut.piece_count > kMostMarkPieces) cut.piece_count = kMostMarkPieces;
    if (cut.piece_count >= 2) {
      cut.piece_size =
          (text.end - text.begin + cut.piece_count - 1) / cut.piece_count;
    }
    return cut;
  }

  // A piece's marks carry its number, so that they yield to a later
  // piece's as an earlier line's yield to a later one's. The lookup tables
  // that the threads' lookups make are built together.
  void StartPiece(MatchingThread* thread, uint64_t piece) {
    ListPass* pass = &thread->pass;
    pass->format = &format_;
    pass->building = &building_;
    pass->mark_piece = MarkPiece(static_cast<int>(piece) + 1);
  }

  bool KeepLine(MatchingThread* thread, LongBytes line,
                const LineReading& reading, uint64_t reads,
                PieceOutput* output) {
    LookAhead* ahead = &thread->ahead;
    const size_t record = kRecordHeader + line.size();
    if (line.size() > LookAhead::kLongestKept ||
        output->room - output->size - ahead->set_aside() < record) {
      EndPiece(thread, output);
      if (MatchListLine(reading, tree_, &thread->pass)) return true;
      return PutRecord(line.data(), line.size(), reads, output);
    }
    DirNode* directory = MatchDirectory(reading, tree_, &thread->pass);
    TableProbe probe;
    if (directory == nullptr ||
        !BeginTableProbe(directory->file_index, reading.name, &probe)) {
      // The lines kept back take only the room set aside for them.
      EndPiece(thread, output);
      if (directory != nullptr &&
          MatchInDirectory(directory, reading.name, reading.size, reading.stamp,
                           tree_, &thread->pass)) {
        return true;
      }
      return PutRecord(line.data(), line.size(), reads, output);
    }
    if (ahead->Full()) LookUpOldest(thread, output);
    LookAhead::Line* kept = ahead->Add(record);
    kept->probe = probe;
    kept->size = reading.size;
    kept->stamp = reading.stamp;
    kept->reads = reads;
    kept->length = static_cast<uint32_t>(line.size());
    std::memcpy(kept->bytes, line.data(), line.size());
    // The name follows the directories in every format's reading.
    ViewName(kept->bytes + reading.directories.size(), NameLength(reading.name),
             &kept->name);
    if (ahead->count() > LookAhead::kAhead) {
      const LookAhead::Line* earlier =
          ahead->At(ahead->count() - 1 - LookAhead::kAhead);
      PrefetchProbedEntry(earlier->probe);
    }
    return true;
  }

  // Looks up every line kept back, in order.
  void EndPiece(MatchingThread* thread, PieceOutput* output) {
    while (thread->ahead.count() > 0) LookUpOldest(thread, output);
  }

  // Writes a piece's unmatched lines to the report, each after the checks
  // of the line reads up to it.
  void TakeOutput(const PieceOutput& output, ReadChecks* checks) {
    for (size_t at = 0; at < output.size;) {
      const unsigned char* record = output.bytes + at;
      uint64_t reads;
      uint32_t length;
      std::memcpy(&reads, record, sizeof(reads));
      std::memcpy(&length, record + sizeof(reads), sizeof(length));
      checks->UpTo(reads);
      WriteNewLine(report_, format_, record + kRecordHeader, length);
      at += kRecordHeader + length;
    }
  }

  void TakeLine(MatchingThread* thread, LongBytes line,
                const LineReading& reading) {
    TakeLine(&thread->pass, line, reading);
  }
  void TakeLine(ListPass* pass, LongBytes line, const LineReading& reading) {
    if (!MatchListLine(reading, tree_, pass)) {
      WriteNewLine(report_, format_, line.data(), line.size());
    }
  }

  // The second list's lines cost the budget nothing: a long one is read
  // whole, as far as the system gives memory.
  static void SetGrowth(ListInput* reader) {
    reader->SetGrowth(ListInput::Growth::kAlways);
  }
  template <class ThreadState>
  void TakeTooLong(ThreadState*, LongBytes) {}

 private:
  // Appends a record of the line at `bytes` to `output`; false when it has
  // no room.
  static bool PutRecord(const unsigned char* bytes, size_t size, uint64_t reads,
                        PieceOutput* output) {
    unsigned char* record = output->Extend(kRecordHeader + size);
    if (record == nullptr) return false;
    const uint32_t length = static_cast<uint32_t>(size);
    std::memcpy(record, &reads, sizeof(reads));
    std::memcpy(record + sizeof(reads), &length, sizeof(length));
    std::memcpy(record + kRecordHeader, bytes, size);
    return true;
  }

  // Looks the oldest line kept back up and leaves its record when it is not
  // found, in the room set aside for it.
  void LookUpOldest(MatchingThread* thread, PieceOutput* output) {
    LookAhead* ahead = &thread->ahead;
    LookAhead::Line* line = ahead->Oldest();
    const bool found = MatchInTable(line->probe, line->name, line->size,
                                    line->stamp, thread->pass);
    ahead->DropOldest(kRecordHeader + line->length);
    if (!found) PutRecord(line->bytes, line->length, line->reads, output);
  }

  FileTree* const tree_;
  const ListFormat& format_;
  ReportWriter* const report_;
  TableBuilding building_;
};

}  // namespace

void MatchSecondList(ListReader* list, FileTree* tree, ListPass* pass,
                     ReportWriter* new_report, int threads) {
  Matching matching(tree, *pass->format, new_report);
  matching.SetGrowth(list);
  const int helpers = threads - 1 < kMostThreads ? threads - 1 : kMostThreads;
  uint64_t size = 0;
  if (helpers >= 1 && list->identity().regular && list->Size(&size) &&
      size >= 2 * kSmallestPiece &&
      RunInPieces(&matching, *pass->format, list, helpers, list->Position(),
                  size)) {
    return;
  }
  ReadAllLines(&matching, *pass->format, list, pass);
}

}  // namespace tarvinex
