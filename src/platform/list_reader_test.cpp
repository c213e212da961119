#include "platform/list_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binary_run.h"
#include "test_text.h"

namespace tarvinex {
namespace {

using tarvinex_test::TempDir;

class ListReaderTest : public ::testing::Test {
 protected:
  // Reads `bytes` back the way the driver does: a line, then the end test.
  std::vector<std::string> ReadLines(const std::string& bytes) {
    std::string path = dir_.Write("list.txt", bytes);
    file_->Open(Long(path), 5);
    std::vector<std::string> lines;
    ListLine line;
    do {
      ReadLine(file_.get(), &line);
      lines.emplace_back(reinterpret_cast<const char*>(line.chars),
                         line.length);
    } while (!AtEndOfFile(file_.get()));
    file_->Close();
    return lines;
  }

  TempDir dir_;
  std::unique_ptr<ListReader> file_ = std::make_unique<ListReader>();
};

TEST_F(ListReaderTest, LineEndsAndCtrlZ) {
  const std::string x255(255, 'x');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\nB", {"A", "B"}},
      {"A\nB\r\n", {"A\nB"}},  // a lone LF is an ordinary byte
      {"", {""}},
      {"\r\n", {""}},
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\r\n\r\n", {"A", ""}},
      {"A\n\r", {"A\n"}},
      {"AB\x1a"
       "CD\r\nE",
       {"AB"}},
      {"\x1a", {""}},
      {"A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"A\r\x1a\n", {"A"}},
      {std::string(300, 'x') + "\r\nB", {x255, "B"}},
      {x255 + "\r\nB", {x255, "B"}},
      {x255 + "y\x1a"
              "B",
       {x255}},  // skipping stops in front of Ctrl-Z
      {std::string(300, '\n'), {std::string(255, '\n')}},
      {std::string("A\0B\r\n", 5), {std::string("A\0B", 3)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST_F(ListReaderTest, LinesAcrossBufferBoundaries) {
  // Line ends that fall on every offset around the buffer's edge.
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; bytes.size() < 3 * ListInput::kBufferSize; ++i) {
    std::string line(static_cast<size_t>(i % 300),
                     static_cast<char>('a' + i % 26));
    bytes += line + (i % 3 == 0 ? "\r" : "\r\n");
    expected.push_back(line.substr(0, 255));
  }
  EXPECT_EQ(ReadLines(bytes), expected);
}

// The line rules read plainly from a string: up to 255 bytes before a CR or
// Ctrl-Z, then the rest of the line through its CR and one LF right after
// it; a Ctrl-Z or the end of the bytes ends the text.
std::vector<std::string> LinesByTheRules(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  do {
    std::string line;
    while (line.size() < 255 && at < bytes.size() && bytes[at] != '\r' &&
           bytes[at] != '\x1a') {
      line += bytes[at++];
    }
    while (at < bytes.size() && bytes[at] != '\x1a') {
      if (bytes[at++] != '\r') continue;
      if (at < bytes.size() && bytes[at] == '\n') ++at;
      break;
    }
    lines.push_back(line);
  } while (at < bytes.size() && bytes[at] != '\x1a');
  return lines;
}

// Random lists larger than the buffer, with lines of every length and every
// kind of end, and a Ctrl-Z in some: lines taken whole from the buffer and
// lines pieced together across a refill read the same.
TEST_F(ListReaderTest, RandomListsReadAsTheRulesSay) {
  std::mt19937 random(20250115);
  const char kBytes[] = {'a', 'b', ' ', '\\', '\n', '\r', '\x1a', '\0'};
  for (int round = 0; round < 12; ++round) {
    std::string bytes;
    const size_t size =
        ListInput::kBufferSize + random() % (2 * ListInput::kBufferSize);
    while (bytes.size() < size) {
      size_t length = random() % 8 == 0 ? random() % 600 : random() % 90;
      for (size_t i = 0; i < length; ++i) {
        // A line end, a lone LF or a stray byte now and then; one Ctrl-Z in
        // about one list in three.
        unsigned pick = random() % 4096;
        bytes += pick < 8 ? kBytes[pick] : static_cast<char>('A' + pick % 26);
        if (bytes.back() == '\x1a' && round % 3 != 0) bytes.back() = 'z';
      }
      bytes += random() % 5 == 0 ? "\r" : "\r\n";
    }
    ASSERT_EQ(ReadLines(bytes), LinesByTheRules(bytes)) << "round " << round;
  }
}

TEST_F(ListReaderTest, ReadingNulIsOneEmptyLine) {
  file_->Open(Long("nul"), 5);
  ListLine line;
  ReadLine(file_.get(), &line);
  EXPECT_EQ(line.length, 0);
  EXPECT_TRUE(AtEndOfFile(file_.get()));
  file_->Close();
}

TEST_F(ListReaderTest, AFifoIsReadThroughTheProbesDescriptor) {
  std::string fifo = dir_.File("list.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for reading and writing, the FIFO lets the probe's open return
  // at once; what is written before the probe closes must reach the pass.
  int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ProbedFile probe = ProbeForReading(Long(fifo));
  ASSERT_TRUE(probe.found);
  ASSERT_GE(probe.kept.fd(), 0);
  ASSERT_EQ(write(writer, "A\r\nB", 4), 4);
  close(writer);
  file_->Open(Long(fifo), 5, &probe);
  EXPECT_EQ(probe.kept.fd(), -1);
  ListLine line;
  ReadLine(file_.get(), &line);
  EXPECT_EQ(Str(line), "A");
  ReadLine(file_.get(), &line);
  EXPECT_EQ(Str(line), "B");
  EXPECT_TRUE(AtEndOfFile(file_.get()));
  file_->Close();
}

// A stretch reads the bytes of its stretch and no others, as a list reader
// reads the same bytes: the same lines, its position following them, and
// every line read and end test counted instead of checked.
TEST_F(ListReaderTest, AStretchReadsItsBytesAsTheListDoes) {
  const std::string before = "SKIPPED\r\n";
  const std::string lines = "A\r\nBB\rCCC\r\n";
  const std::string path = dir_.Write("list.txt", before + lines + "AFTER");
  file_->Open(Long(path), 5);
  auto stretch = std::make_unique<StretchReader>();
  stretch->Start(file_->File(), before.size(), before.size() + lines.size());
  EXPECT_EQ(stretch->Position(), before.size());
  std::vector<std::string> read;
  ListLine line;
  do {
    ReadLine(stretch.get(), &line);
    read.push_back(Str(line));
  } while (!AtEndOfFile(stretch.get()));
  EXPECT_EQ(read, (std::vector<std::string>{"A", "BB", "CCC"}));
  EXPECT_EQ(stretch->Position(), before.size() + lines.size());
  EXPECT_EQ(stretch->deferred_reads(), 6u);
  EXPECT_EQ(stretch->deferred_error(), 0);
  // The list itself has read nothing and counts nothing.
  EXPECT_EQ(file_->Position(), 0u);
  EXPECT_EQ(file_->deferred_reads(), 0u);
  // Started again, the stretch drops what it held and its counts.
  stretch->Start(file_->File(), 0, before.size());
  ReadLine(stretch.get(), &line);
  EXPECT_EQ(Str(line), "SKIPPED");
  EXPECT_TRUE(AtEndOfFile(stretch.get()));
  EXPECT_EQ(stretch->deferred_reads(), 2u);
  file_->Close();
}

// The list's position is where the next unread byte lies in the file, what
// the passes start their pieces from.
TEST_F(ListReaderTest, ThePositionFollowsTheLinesTaken) {
  std::string bytes;
  for (int i = 0; bytes.size() < 2 * ListInput::kBufferSize; ++i) {
    bytes += "line " + std::to_string(i) + "\r\n";
  }
  file_->Open(Long(dir_.Write("list.txt", bytes)), 5);
  uint64_t size = 0;
  ASSERT_TRUE(file_->Size(&size));
  EXPECT_EQ(size, bytes.size());
  EXPECT_TRUE(file_->identity().regular);
  ListLine line;
  size_t expected = 0;
  do {
    ReadLine(file_.get(), &line);
    expected = bytes.find("\r\n", expected) + 2;
    ASSERT_EQ(file_->Position(), expected);
  } while (!AtEndOfFile(file_.get()));
  EXPECT_TRUE(file_->at_end());
  file_->Close();
}

}  // namespace
}  // namespace tarvinex
