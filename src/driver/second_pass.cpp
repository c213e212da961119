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

// The matching of the second list as the piece runner drives it: each
// thread matches lines with a pass state of its own and keeps those it does
// not find; the main thread writes them to the new report in list order.
class Matching {
 public:
  using ThreadState = ListPass;
  // A piece that needs more room for the lines it does not find stops
  // there, and the main thread matches the rest of it itself: the room is
  // taken before the pass, so a second list of new lines costs no more
  // memory than one of known ones.
  static constexpr size_t kOutputRoom = size_t{1} << 20;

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
  void StartPiece(ListPass* pass, uint64_t piece) {
    pass->format = &format_;
    pass->building = &building_;
    pass->mark_piece = MarkPiece(static_cast<int>(piece) + 1);
  }

  bool KeepLine(ListPass* pass, LongBytes line, const LineReading& reading,
                uint64_t reads, PieceOutput* output) {
    if (MatchListLine(reading, tree_, pass)) return true;
    unsigned char* record = output->Extend(kRecordHeader + line.size());
    if (record == nullptr) return false;
    const uint32_t length = static_cast<uint32_t>(line.size());
    std::memcpy(record, &reads, sizeof(reads));
    std::memcpy(record + sizeof(reads), &length, sizeof(length));
    std::memcpy(record + kRecordHeader, line.data(), line.size());
    return true;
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
  void TakeTooLong(ListPass*, LongBytes) {}

 private:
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
