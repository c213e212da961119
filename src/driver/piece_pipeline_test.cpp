#include "driver/piece_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binary_run.h"
#include "listing/long_list_file.h"
#include "platform/worker_threads.h"
#include "test_text.h"

namespace tarvinex {
namespace {

using tarvinex_test::TempDir;

// A file of the test's bytes, open for positioned reads.
class OpenBytes {
 public:
  OpenBytes(const TempDir& dir, const std::string& bytes) {
    list_->Open(Long(dir.Write("list.txt", bytes)), 5);
  }
  ~OpenBytes() { list_->Close(); }
  PositionedFile fd() const { return list_->File(); }

 private:
  std::unique_ptr<ListReader> list_ = std::make_unique<ListReader>();
};

TEST(FirstLineStartTest, StartsFollowLineEndsOfEachFormat) {
  TempDir dir;
  auto reader = std::make_unique<StretchReader>();
  struct Case {
    const char* bytes;
    uint64_t at;
    uint64_t first_format;  // the start found in the first format
    uint64_t long_format;   // and in the long one
  } cases[] = {
      {"AB\r\nCD\r\n", 1, 4, 4},
      {"AB\r\nCD\r\n", 3, 4, 4},  // the LF of a CR LF starts nothing
      {"AB\r\nCD\r\n", 4, 4, 4},
      {"AB\r\nCD\r\n", 5, 8, 8},  // the end starts no line
      {"AB\rCD\r", 1, 3, 3},
      {"AB\nCD\r\nE", 1, 7, 3},  // a lone LF ends a long line only
      {"A\r\r\nB", 1, 2, 2},     // an empty line between the CRs
      {"A\r\r\nB", 3, 4, 4},
      {"A\n\nB", 2, 4, 2},
      {"AAAAAAAAAAAA", 1, 12, 12},
      {"AB\rCD", 3, 3, 3},  // a start right at `from`
  };
  for (const Case& c : cases) {
    OpenBytes file(dir, c.bytes);
    const std::string bytes = c.bytes;
    EXPECT_EQ(
        FirstLineStart(reader.get(), file.fd(), c.at, bytes.size(), false),
        c.first_format)
        << testing::PrintToString(bytes) << " at " << c.at;
    EXPECT_EQ(FirstLineStart(reader.get(), file.fd(), c.at, bytes.size(), true),
              c.long_format)
        << testing::PrintToString(bytes) << " at " << c.at;
    EXPECT_EQ(reader->deferred_error(), 0);
    // Nothing at or past the bound is a start.
    EXPECT_EQ(
        FirstLineStart(reader.get(), file.fd(), c.at, c.first_format, false),
        c.first_format);
  }
}

// A start is found wherever its line end falls among the reads, which
// grow from a page: in the first, at the edge between two, in a later one.
TEST(FirstLineStartTest, StartsAcrossReadEdges) {
  TempDir dir;
  auto reader = std::make_unique<StretchReader>();
  for (size_t end : {size_t{100}, size_t{4094}, size_t{4095}, size_t{4096},
                     size_t{12286}, size_t{12287}, size_t{300000}}) {
    for (const char* line_end : {"\r\n", "\r", "\n"}) {
      std::string bytes(end, 'a');
      bytes += line_end;
      const uint64_t start = bytes.size();
      bytes += "next\r\n";
      OpenBytes file(dir, bytes);
      const bool lone_line_feed = line_end[0] == '\n';
      EXPECT_EQ(FirstLineStart(reader.get(), file.fd(), 1, bytes.size(), true),
                start)
          << end << " " << testing::PrintToString(std::string(line_end));
      EXPECT_EQ(FirstLineStart(reader.get(), file.fd(), 1, bytes.size(), false),
                lone_line_feed ? bytes.size() : start)
          << end << " " << testing::PrintToString(std::string(line_end));
    }
  }
}

// Random list bytes: lines of every length (some longer than either
// format's longest), CR LF, lone CR and lone LF ends, now and then a Ctrl-Z.
std::string RandomList(std::mt19937* random, size_t size, bool with_end) {
  std::string bytes;
  while (bytes.size() < size) {
    const size_t length =
        (*random)() % 50 == 0 ? (*random)() % 70000 : (*random)() % 300;
    for (size_t i = 0; i < length; ++i) {
      bytes += static_cast<char>('a' + (*random)() % 26);
    }
    const unsigned end = (*random)() % 10;
    bytes += end < 6 ? "\r\n" : end < 8 ? "\r" : "\n";
  }
  if (with_end) bytes[bytes.size() / 2 + (*random)() % 1000] = '\x1a';
  return bytes;
}

// The lines read from the bytes from `begin` to `end` of `fd` as a helper
// reads a piece, each as read, and the count of the reads it deferred.
struct Stretch {
  std::vector<std::string> lines;
  uint64_t reads = 0;
};

Stretch ReadStretch(PositionedFile fd, uint64_t begin, uint64_t end,
                    bool long_format) {
  auto file = std::make_unique<StretchReader>();
  file->Start(fd, begin, end);
  Stretch stretch;
  if (long_format) {
    LongLineSplitter splitter;
    LongBytes line;
    while (ReadLongListLine(file.get(), &splitter, &line)) {
      stretch.lines.emplace_back(reinterpret_cast<const char*>(line.data()),
                                 line.size());
    }
  } else {
    ListLine line;
    do {
      ReadLine(file.get(), &line);
      stretch.lines.emplace_back(reinterpret_cast<const char*>(line.chars),
                                 line.length);
    } while (!AtEndOfFile(file.get()));
  }
  stretch.reads = file->deferred_reads();
  return stretch;
}

// The helpers' readers of FindListText, each with its buffer.
struct Readers {
  std::unique_ptr<StretchReader> files[kMostThreads];
  StretchReader* pointers[kMostThreads];
  Readers() {
    for (int i = 0; i < kMostThreads; ++i) {
      files[i] = std::make_unique<StretchReader>();
      pointers[i] = files[i].get();
    }
  }
};

// A list cut at the line starts found in random stretches reads, stretch
// after stretch, as the whole list does: the same lines and as many reads.
TEST(FirstLineStartTest, StretchesCutAtStartsReadAsTheWholeList) {
  TempDir dir;
  Readers readers;
  std::mt19937 random(20261222);
  for (int round = 0; round < 16; ++round) {
    const bool long_format = round % 2 == 1;
    const std::string bytes = RandomList(&random, 300000, round % 4 >= 2);
    OpenBytes file(dir, bytes);
    const ListText text = FindListText(file.fd(), 0, bytes.size(),
                                       readers.pointers, 1 + round % 3);
    const uint64_t limit =
        text.read_end < bytes.size() ? text.read_end : bytes.size();
    const Stretch whole = ReadStretch(file.fd(), 0, limit, long_format);

    std::vector<uint64_t> cuts = {0};
    for (int i = 0; i < 12; ++i) {
      const uint64_t from = 1 + random() % text.end;
      const uint64_t bound = from + random() % (text.end - from + 1);
      const uint64_t start = FirstLineStart(readers.pointers[0], file.fd(),
                                            from, bound, long_format);
      ASSERT_EQ(readers.pointers[0]->deferred_error(), 0);
      if (start < bound) cuts.push_back(start);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(limit);
    Stretch pieced;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      if (i > 0 && cuts[i] == cuts[i + 1]) continue;  // no line starts there
      Stretch part = ReadStretch(file.fd(), cuts[i], cuts[i + 1], long_format);
      pieced.lines.insert(pieced.lines.end(), part.lines.begin(),
                          part.lines.end());
      // A long piece's last read finds its end, which for the whole list is
      // the next line's read.
      const bool last = cuts[i + 1] == limit;
      pieced.reads += part.reads - (long_format && !last ? 1 : 0);
    }
    ASSERT_EQ(pieced.lines, whole.lines) << "round " << round;
    EXPECT_EQ(pieced.reads, whole.reads) << "round " << round;
    EXPECT_GT(whole.lines.size(), 20u);
  }
}

// Reads piece `piece` of `cut` as a helper does: from the first line start
// of its stretch, the lines that start before its limit, the last one
// whole; appends them and the reads made to `*into`.
void ReadPiece(PositionedFile fd, const PieceCut& cut, uint64_t piece,
               bool long_format, StretchReader* reader, Stretch* into) {
  const uint64_t stretch_end = cut.StretchEnd(piece);
  const uint64_t begin =
      piece == 0 ? cut.text.begin
                 : FirstLineStart(reader, fd, cut.StretchBegin(piece),
                                  stretch_end, long_format);
  if (piece > 0 && begin >= stretch_end) return;
  reader->Start(fd, begin, cut.text.read_end);
  const PieceLimit limit = cut.LimitOf(piece);
  LongLineSplitter splitter;
  if (long_format) {
    LongBytes line;
    while (!limit.Reached(NextLineStart(reader, &splitter)) &&
           ReadLongListLine(reader, &splitter, &line)) {
      into->lines.emplace_back(reinterpret_cast<const char*>(line.data()),
                               line.size());
    }
  } else {
    ListLine line;
    do {
      ReadLine(reader, &line);
      into->lines.emplace_back(reinterpret_cast<const char*>(line.chars),
                               line.length);
    } while (!AtEndOfFile(reader) &&
             !limit.Reached(NextLineStart(reader, &splitter)));
  }
  into->reads += reader->deferred_reads();
}

// A list cut into pieces of any size reads, piece after piece, as one
// thread reads it whole: the same lines and the same reads, also when the
// list grew after its text's end was found (the pieces are cut from the
// length it had then) and wherever its first Ctrl-Z falls.
TEST(PieceCutTest, PiecesReadAsOneThreadReadsTheList) {
  TempDir dir;
  Readers readers;
  std::mt19937 random(20261225);
  for (int round = 0; round < 24; ++round) {
    const bool long_format = round % 2 == 1;
    const std::string bytes = RandomList(&random, 400000, round % 4 >= 2);
    OpenBytes file(dir, bytes);
    // The length when the pass began: the whole, or less when it grew.
    const uint64_t length =
        round % 3 == 0 ? bytes.size() : bytes.size() / 2 + random() % 1000;
    PieceCut cut;
    cut.text = FindListText(file.fd(), 0, length, readers.pointers, 2);
    cut.piece_size = 1 + random() % 50000;
    cut.piece_count = (cut.text.end + cut.piece_size - 1) / cut.piece_size;
    Stretch pieced;
    for (uint64_t piece = 0; piece < cut.piece_count; ++piece) {
      ReadPiece(file.fd(), cut, piece, long_format, readers.pointers[0],
                &pieced);
    }
    const Stretch whole = ReadStretch(file.fd(), 0, bytes.size(), long_format);
    ASSERT_EQ(pieced.lines, whole.lines) << "round " << round;
    EXPECT_EQ(pieced.reads, whole.reads) << "round " << round;
    EXPECT_GT(cut.piece_count, 3u);
  }
}

TEST(FindListTextTest, FindsTheFirstCtrlZOnAnyNumberOfThreads) {
  TempDir dir;
  Readers readers;
  const size_t kSize = 5 << 20;
  for (size_t at :
       {size_t{0}, size_t{1} << 20, (size_t{3} << 20) - 1, kSize - 1, kSize}) {
    std::string bytes(kSize, 'a');
    if (at < kSize) bytes[at] = '\x1a';
    // A later one is not the end.
    bytes[kSize - 2] = '\x1a';
    OpenBytes file(dir, bytes);
    const size_t expected = at < kSize - 2 ? at : kSize - 2;
    for (int threads : {1, 2, 7}) {
      const ListText text =
          FindListText(file.fd(), 0, kSize, readers.pointers, threads);
      EXPECT_EQ(text.end, expected)
          << "at " << at << ", " << threads << " threads";
      EXPECT_EQ(text.read_end, expected + 1);
    }
  }
}

TEST(DeferredReadTest, AFailedReadEndsTheStretchWithItsError) {
  TempDir dir;
  auto directory = std::make_unique<ListReader>();
  directory->Open(Long(dir.path()), 5);
  auto file = std::make_unique<StretchReader>();
  file->Start(directory->File(), 0, 1000);
  ListLine line;
  ReadLine(file.get(), &line);
  EXPECT_EQ(file->deferred_error(), EISDIR);
  EXPECT_EQ(file->deferred_reads(), 1u);
  EXPECT_TRUE(AtEndOfFile(file.get()));
  EXPECT_EQ(file->deferred_reads(), 2u);
  directory->Close();
}

}  // namespace
}  // namespace tarvinex
