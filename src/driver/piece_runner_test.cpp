#include "driver/piece_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "binary_run.h"
#include "test_text.h"

namespace tarvinex {
namespace {

using tarvinex_test::TempDir;

// A pass that keeps every line whole and takes the lines up in the order it
// is given them, noting which threads did what.
template <size_t kRoom>
class KeepingPass {
 public:
  struct ThreadState {
    uint64_t piece = UINT64_MAX;
  };
  static constexpr size_t kOutputRoom = kRoom;
  // The main thread reads pieces too while it waits.
  static constexpr bool kMainThreadReads = true;

  explicit KeepingPass(uint64_t piece_size) : piece_size_(piece_size) {}

  PieceCut Cut(const ListText& text) const {
    PieceCut cut;
    cut.text = text;
    cut.piece_size = piece_size_;
    cut.piece_count = (text.end - text.begin + piece_size_ - 1) / piece_size_;
    return cut;
  }

  void StartPiece(ThreadState* state, uint64_t piece) { state->piece = piece; }

  // A record: the reads, the piece, the line's length, then its bytes.
  bool KeepLine(ThreadState* state, LongBytes line, const LineReading&,
                uint64_t reads, PieceOutput* output) {
    if (std::this_thread::get_id() == main_thread_) ++kept_here_;
    const uint32_t length = static_cast<uint32_t>(line.size());
    unsigned char* record = output->Extend(kHeader + length);
    if (record == nullptr) return false;
    std::memcpy(record, &reads, sizeof(reads));
    std::memcpy(record + 8, &state->piece, sizeof(state->piece));
    std::memcpy(record + 16, &length, sizeof(length));
    std::memcpy(record + kHeader, line.data(), length);
    return true;
  }

  void TakeOutput(const PieceOutput& output, ReadChecks* checks) {
    if (std::this_thread::get_id() != main_thread_) ++misplaced_;
    uint64_t last_reads = 0;
    for (size_t at = 0; at < output.size;) {
      uint64_t reads;
      uint64_t piece;
      uint32_t length;
      std::memcpy(&reads, output.bytes + at, sizeof(reads));
      std::memcpy(&piece, output.bytes + at + 8, sizeof(piece));
      std::memcpy(&length, output.bytes + at + 16, sizeof(length));
      EXPECT_GT(reads, last_reads);
      last_reads = reads;
      checks->UpTo(reads);
      Take(piece, output.bytes + at + kHeader, length);
      at += kHeader + length;
    }
  }

  void TakeLine(ThreadState* state, LongBytes line, const LineReading&) {
    if (std::this_thread::get_id() != main_thread_) ++misplaced_;
    Take(state->piece, line.data(), line.size());
  }

  // The main thread reads a line of any length whole; a helper's reader
  // leaves one longer than its buffer to it.
  static void SetGrowth(ListInput* reader) {
    reader->SetGrowth(ListInput::Growth::kAlways);
  }
  void TakeTooLong(ThreadState*, LongBytes) { ++too_long_; }

  const std::vector<std::string>& taken() const { return taken_; }
  // Lines taken up off the main thread.
  int misplaced() const { return misplaced_; }
  // Lines that the main thread kept, reading a piece as a helper does.
  int kept_here() const { return kept_here_; }
  // Lines taken up in a piece before one that an earlier line had.
  int out_of_order() const { return out_of_order_; }
  // Lines that outgrew the main thread's reader.
  int too_long() const { return too_long_; }

 private:
  static constexpr size_t kHeader = 20;

  void Take(uint64_t piece, const unsigned char* bytes, size_t length) {
    if (piece != UINT64_MAX && last_piece_ != UINT64_MAX &&
        piece < last_piece_) {
      ++out_of_order_;
    }
    last_piece_ = piece;
    taken_.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }

  const uint64_t piece_size_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::vector<std::string> taken_;
  uint64_t last_piece_ = UINT64_MAX;
  std::atomic<int> misplaced_{0};
  std::atomic<int> kept_here_{0};
  int out_of_order_ = 0;
  int too_long_ = 0;
};

// Lines of random length, some of them comments and empty lines, each
// ended by CR LF or, in the long format, sometimes by a lone LF.
std::string RandomLines(std::mt19937* random, size_t size, bool long_format) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i) {
    const uint32_t kind = (*random)() % 16;
    if (kind == 0) {
      bytes += "; a comment";
    } else if (kind != 1) {
      bytes += "C:\\D" + std::to_string((*random)() % 50) + "\\F" +
               std::to_string(i) + ".TXT " +
               std::string((*random)() % (long_format ? 3000 : 200), 'x') +
               " 12 09:05 17-03-1995";
    }
    bytes += long_format && (*random)() % 3 == 0 ? "\n" : "\r\n";
  }
  return bytes;
}

// The lines one thread takes up, read through the same pass.
template <size_t kRoom>
std::vector<std::string> OneThreadLines(const std::string& path,
                                        const ListFormat& format) {
  auto list = std::make_unique<ListReader>();
  list->Open(Long(path), 5);
  KeepingPass<kRoom> pass(1);
  KeepingPass<kRoom>::SetGrowth(list.get());
  typename KeepingPass<kRoom>::ThreadState state;
  ReadAllLines(&pass, format, list.get(), &state);
  list->Close();
  return pass.taken();
}

template <size_t kRoom>
void ExpectPiecesTakenAsOneThreadTakesThem(const std::string& path,
                                           const ListFormat& format,
                                           uint64_t size, uint64_t piece_size,
                                           int helpers) {
  SCOPED_TRACE(testing::Message() << "room " << kRoom << ", piece size "
                                  << piece_size << ", helpers " << helpers);
  const std::vector<std::string> expected = OneThreadLines<kRoom>(path, format);
  auto list = std::make_unique<ListReader>();
  list->Open(Long(path), 5);
  KeepingPass<kRoom> pass(piece_size);
  KeepingPass<kRoom>::SetGrowth(list.get());
  ASSERT_TRUE(RunInPieces(&pass, format, list.get(), helpers, 0, size));
  list->Close();
  EXPECT_EQ(pass.taken(), expected);
  // Only this thread takes lines up; it keeps lines too, of the pieces it
  // reads while it waits, and with no helper all of them.
  EXPECT_EQ(pass.misplaced(), 0);
  if (helpers == 0) {
    EXPECT_GT(pass.kept_here(), 0);
  }
  EXPECT_EQ(pass.out_of_order(), 0);
  EXPECT_EQ(pass.too_long(), 0);
  EXPECT_GT(expected.size(), 100u);
}

// Helpers read pieces in any order; the main thread takes up each piece's
// lines in list order, and reads the rest of a piece whose output was full,
// or whose line outgrew a helper's buffer, itself: the lines taken up are
// one thread's, in its order, whatever the room, the pieces and the number
// of helpers, none (this thread reads each piece, then takes it up) included.
TEST(PieceRunnerTest, TakesUpThePiecesInListOrder) {
  TempDir dir;
  std::mt19937 random(20261225);
  for (const ListFormat* format : {&kFirstFormat, &kLongFormat}) {
    const bool long_format = format == &kLongFormat;
    SCOPED_TRACE(long_format ? "long format" : "first format");
    std::string bytes = RandomLines(&random, 600000, long_format);
    // A line longer than a helper's buffer, which the main thread reads.
    if (long_format) {
      bytes.insert(bytes.find("\r\n", 200000) + 2,
                   "C:\\LONG\\" + std::string(300000, 'y') + " 1\r\n");
    }
    const std::string path = dir.Write("list.txt", bytes);
    for (int helpers : {0, 1, 3, 7}) {
      ExpectPiecesTakenAsOneThreadTakesThem<size_t{1} << 20>(
          path, *format, bytes.size(), 16 << 10, helpers);
      // Room for a few lines: most pieces stop and are read on.
      ExpectPiecesTakenAsOneThreadTakesThem<4096>(path, *format, bytes.size(),
                                                  16 << 10, helpers);
      // Room for none: the main thread reads every piece.
      ExpectPiecesTakenAsOneThreadTakesThem<16>(path, *format, bytes.size(),
                                                64 << 10, helpers);
    }
  }
}

// Lines after the first Ctrl-Z are read by no piece, as by one thread.
TEST(PieceRunnerTest, NoPieceReadsPastTheFirstCtrlZ) {
  TempDir dir;
  std::mt19937 random(7);
  std::string bytes = RandomLines(&random, 400000, false);
  bytes[bytes.find("\r\n", 150000) + 2] = '\x1a';
  const std::string path = dir.Write("list.txt", bytes);
  for (int helpers : {0, 1, 4}) {
    ExpectPiecesTakenAsOneThreadTakesThem<size_t{1} << 20>(
        path, kFirstFormat, bytes.size(), 8 << 10, helpers);
  }
}

// A text that the pass cuts into one piece is left to one thread, unread.
TEST(PieceRunnerTest, OnePieceIsLeftToOneThread) {
  TempDir dir;
  std::mt19937 random(3);
  const std::string bytes = RandomLines(&random, 50000, false);
  auto list = std::make_unique<ListReader>();
  list->Open(Long(dir.Write("list.txt", bytes)), 5);
  KeepingPass<4096> pass(bytes.size());
  EXPECT_FALSE(
      RunInPieces(&pass, kFirstFormat, list.get(), 3, 0, bytes.size()));
  EXPECT_TRUE(pass.taken().empty());
  list->Close();
}

}  // namespace
}  // namespace tarvinex
