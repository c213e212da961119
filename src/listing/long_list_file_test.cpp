#include "listing/long_list_file.h"

#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "binary_run.h"
#include "gtest/gtest.h"
#include "platform/stream_io.h"
#include "test_text.h"

namespace tarvinex {
namespace {

using tarvinex_test::TempDir;

std::string Text(LongBytes bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Every line of the list at `path`, read as a pass reads it.
std::vector<std::string> ReadAll(const std::string& path, bool* long_list) {
  auto file = std::make_unique<ListReader>();
  file->Open(Line(path), 5);
  *long_list = BeginsLongList(file.get());
  std::vector<std::string> lines;
  LongLineSplitter splitter;
  LongBytes line;
  while (ReadLongListLine(file.get(), &splitter, &line)) {
    lines.push_back(Text(line));
  }
  file->Close();
  return lines;
}

// The same lines split by a plain model of the rules: CR LF, a lone CR and
// a lone LF end a line, Ctrl-Z ends the text, a line is kept whole.
std::vector<std::string> Model(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool pending = false;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c == '\x1a') break;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      pending = false;
      if (c == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
      continue;
    }
    line += c;
    pending = true;
  }
  if (pending) lines.push_back(line);
  return lines;
}

TEST(LongListFileTest, ReadsLinesAcrossReadBlocksAsTheRulesSplitThem) {
  std::mt19937 random(17);
  const char* const ends[] = {"\r\n", "\n", "\r"};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = ";tarvinex v2 listing\r\n";
    // Lines of every length around the 128 KiB read block, a few longer
    // than a line may be, and line ends of every kind.
    while (bytes.size() < (size_t{3} << 17)) {
      size_t length = random() % 200;
      if (random() % 40 == 0) length = kMaxLongLineLength - 2 + random() % 5;
      if (random() % 200 == 0) length = 70000 + random() % 70000;
      bytes += std::string(length, static_cast<char>('a' + round));
      bytes += ends[random() % 3];
    }
    if (round % 2 == 1) bytes += "last line without an end";
    if (round == 4)
      bytes +=
          "\x1a"
          "after the end\r\n";
    TempDir dir;
    bool long_list = false;
    const std::vector<std::string> lines =
        ReadAll(dir.Write("list", bytes), &long_list);
    EXPECT_TRUE(long_list);
    ASSERT_EQ(lines, Model(bytes));
  }
}

TEST(LongListFileTest, TheHeaderIsToldWithoutConsumingAByte) {
  struct Case {
    std::string bytes;
    bool long_list;
  };
  const Case cases[] = {
      {";tarvinex v2\r\nC:\\x 1 00:00:00  01-01-2000\r\n", true},
      {";tarvinex v2", true},
      {";tarvinex v1\r\n", false},
      {";tarvinex\r\n", false},
      {"", false},
      {"C:\\x 1 00:00  01-01-2000\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    bool long_list = !c.long_list;
    const std::vector<std::string> lines =
        ReadAll(dir.Write("list", c.bytes), &long_list);
    EXPECT_EQ(long_list, c.long_list);
    EXPECT_EQ(lines, Model(c.bytes));
  }
}

TEST(LongListFileTest, EachFormatsDeclarationIsToldWithoutConsumingAByte) {
  struct Case {
    std::string bytes;
    ListDeclaration declaration;
  };
  const Case cases[] = {
      {";tarvinex v3 listing of . at 2026-12-22 10:53:47 UTC\n./a 1 "
       "00:00:00  01-01-2000\n",
       ListDeclaration::kV3},
      {";tarvinex v3", ListDeclaration::kV3},
      {";tarvinex v30\r\n", ListDeclaration::kV3},
      {";tarvinex v2\r\n", ListDeclaration::kV2},
      {";tarvinex v4\r\n", ListDeclaration::kFirst},
      {";tarvinex v", ListDeclaration::kFirst},
      {";tarvinex V3\r\n", ListDeclaration::kFirst},
      {" ;tarvinex v3\r\n", ListDeclaration::kFirst},
      {"./a 1 00:00:00  01-01-2000\n", ListDeclaration::kFirst},
      {"\r\n", ListDeclaration::kFirst},
      {"", ListDeclaration::kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    auto file = std::make_unique<ListReader>();
    file->Open(Line(dir.Write("list", c.bytes)), 5);
    EXPECT_EQ(DeclaredFormat(file.get()), c.declaration);
    EXPECT_EQ(file->Position(), 0u);
    std::vector<std::string> lines;
    LongLineSplitter splitter;
    LongBytes line;
    while (ReadLongListLine(file.get(), &splitter, &line)) {
      lines.push_back(Text(line));
    }
    file->Close();
    EXPECT_EQ(lines, Model(c.bytes));
  }
}

// A pipe that hands the header over a byte at a time: the decision waits
// for the bytes it needs, and the first line is still read whole.
TEST(LongListFileTest, TheHeaderMayArriveInPieces) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string bytes = ";tarvinex v2 x\nC:\\a 1 00:00:00  01-01-2000\n";
  std::thread writer([&] {
    for (char c : bytes) {
      ASSERT_EQ(WriteWhole(fds[1], &c, 1), 0);
      usleep(200);
    }
    close(fds[1]);
  });
  TempDir dir;
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  bool long_list = false;
  const std::vector<std::string> lines = ReadAll(path, &long_list);
  writer.join();
  close(fds[0]);
  EXPECT_TRUE(long_list);
  EXPECT_EQ(lines, Model(bytes));
}

}  // namespace
}  // namespace tarvinex
