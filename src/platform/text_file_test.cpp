#include "platform/text_file.h"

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

using tarvinex_test::ReadFileBytes;
using tarvinex_test::TempDir;

class TextFileTest : public ::testing::Test {
 protected:
  // Reads `bytes` back the way the driver does: a line, then the end test.
  std::vector<std::string> ReadLines(const std::string& bytes) {
    std::string path = dir_.Write("list.txt", bytes);
    AssignFile(file_.get(), Long(path), 5);
    OpenForReading(file_.get());
    std::vector<std::string> lines;
    ListLine line;
    do {
      ReadLine(file_.get(), &line);
      lines.emplace_back(reinterpret_cast<const char*>(line.chars),
                         line.length);
    } while (!AtEndOfFile(file_.get()));
    CloseFile(file_.get());
    return lines;
  }

  TempDir dir_;
  std::unique_ptr<TextFile> file_ = std::make_unique<TextFile>();
};

TEST_F(TextFileTest, LineEndsAndCtrlZ) {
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

TEST_F(TextFileTest, LinesAcrossBufferBoundaries) {
  // Line ends that fall on every offset around the buffer's edge.
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; bytes.size() < 3 * TextFile::kBufferSize; ++i) {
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
TEST_F(TextFileTest, RandomListsReadAsTheRulesSay) {
  std::mt19937 random(20250115);
  const char kBytes[] = {'a', 'b', ' ', '\\', '\n', '\r', '\x1a', '\0'};
  for (int round = 0; round < 12; ++round) {
    std::string bytes;
    const size_t size =
        TextFile::kBufferSize + random() % (2 * TextFile::kBufferSize);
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

TEST_F(TextFileTest, ReadingNulIsOneEmptyLine) {
  AssignFile(file_.get(), Long("nul"), 5);
  OpenForReading(file_.get());
  ListLine line;
  ReadLine(file_.get(), &line);
  EXPECT_EQ(line.length, 0);
  EXPECT_TRUE(AtEndOfFile(file_.get()));
  CloseFile(file_.get());
}

TEST_F(TextFileTest, WritesTextNumbersFieldsAndLineEnds) {
  std::string path = dir_.Write("report.txt", "old content that must go");
  AssignFile(file_.get(), Long(path), 1);
  CreateForWriting(file_.get());
  WriteText(file_.get(), "abc", 5);
  WriteText(file_.get(), "toolong", 3);
  WriteLineEnd(file_.get());
  WriteNumber(file_.get(), -2147483647 - 1);
  WriteNumber(file_.get(), 0, 3);
  WriteNumber(file_.get(), 42);
  WriteLineEnd(file_.get());
  CloseFile(file_.get());
  EXPECT_EQ(ReadFileBytes(path), "  abctoolong\r\n-2147483648  042\r\n");
}

TEST_F(TextFileTest, LargeOutputIsWrittenWhole) {
  std::string path = dir_.File("big.txt");
  AssignFile(file_.get(), Long(path), 1);
  CreateForWriting(file_.get());
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    std::string text = "line " + std::to_string(i);
    WriteText(file_.get(), text.c_str());
    WriteLineEnd(file_.get());
    expected += text + "\r\n";
  }
  CloseFile(file_.get());
  EXPECT_EQ(ReadFileBytes(path), expected);
}

// Texts of every length from 0 to 100, some of them widened with blanks,
// mixed with line ends: whichever way a write goes into the buffer, and
// wherever the buffer fills up, the file holds what was written.
TEST_F(TextFileTest, WritesOfEveryLengthAcrossTheBufferEdge) {
  std::string path = dir_.File("mixed.txt");
  AssignFile(file_.get(), Long(path), 1);
  CreateForWriting(file_.get());
  std::mt19937 random(20250116);
  std::string expected;
  while (expected.size() < 3 * TextFile::kBufferSize) {
    const size_t length = random() % 101;
    std::string text(length, static_cast<char>('a' + random() % 26));
    if (length > 0) {
      // Distinct middle and last bytes show a short copy that misses one.
      text[length / 2] = 'M';
      text.back() = 'Z';
    }
    const int width = random() % 4 == 0 ? static_cast<int>(random() % 120) : 0;
    WriteText(file_.get(), reinterpret_cast<const unsigned char*>(text.data()),
              text.size(), width);
    if (width > static_cast<int>(length)) {
      expected += std::string(static_cast<size_t>(width) - length, ' ');
    }
    expected += text;
    if (random() % 3 == 0) {
      WriteLineEnd(file_.get());
      expected += "\r\n";
    }
  }
  CloseFile(file_.get());
  EXPECT_EQ(ReadFileBytes(path), expected);
}

TEST(SystemPathTest, MapsDevicesAndKeepsTheWholeName) {
  char path[kPathCapacity];
  EXPECT_FALSE(SystemPath(Long(""), path));
  EXPECT_FALSE(SystemPath(Long("con"), path));
  EXPECT_FALSE(SystemPath(Long("CON"), path));
  ASSERT_TRUE(SystemPath(Long("Nul"), path));
  EXPECT_STREQ(path, "/dev/null");
  ASSERT_TRUE(SystemPath(Long("NUL.TXT"), path));
  EXPECT_STREQ(path, "NUL.TXT");
  ASSERT_TRUE(SystemPath(Long(std::string(100, 'n')), path));
  EXPECT_EQ(std::string(path), std::string(100, 'n'));
  ASSERT_TRUE(SystemPath(Long(std::string(255, 'n')), path));
  EXPECT_EQ(std::string(path), std::string(255, 'n'));
}

TEST(SameRegularFileTest, LinksAndSpellingsCountDevicesNever) {
  TempDir dir;
  std::string list = dir.Write("list.txt", "x");
  std::string other = dir.Write("other.txt", "x");
  ASSERT_EQ(link(list.c_str(), dir.File("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink(list.c_str(), dir.File("soft.txt").c_str()), 0);
  auto same = [](const std::string& a, const std::string& b) {
    return SameRegularFile(ProbeForReading(Long(a)).identity,
                           ProbeForReading(Long(b)).identity);
  };
  EXPECT_TRUE(same(list, list));
  EXPECT_TRUE(same(dir.path() + "/./list.txt", list));
  EXPECT_TRUE(same(dir.File("hard.txt"), list));
  EXPECT_TRUE(same(dir.File("soft.txt"), list));
  EXPECT_FALSE(same(other, list));
  EXPECT_FALSE(same(dir.File("absent"), list));
  EXPECT_FALSE(same("NUL", "NUL"));
  EXPECT_FALSE(same("/dev/null", "/dev/null"));
  EXPECT_FALSE(same("", ""));
}

TEST(ProbeForReadingTest, OnlyReadableNonDirectories) {
  TempDir dir;
  std::string list = dir.Write("list.txt", "x");
  EXPECT_TRUE(ProbeForReading(Long(list)).found);
  EXPECT_TRUE(ProbeForReading(Long("NUL")).found);
  EXPECT_FALSE(ProbeForReading(Long("")).found);
  EXPECT_FALSE(ProbeForReading(Long(dir.path())).found);
  EXPECT_FALSE(ProbeForReading(Long(dir.File("absent"))).found);
  // A regular file is opened again by the pass; a device keeps the probe's
  // descriptor.
  ProbedFile regular = ProbeForReading(Long(list));
  EXPECT_EQ(regular.kept_fd, -1);
  EXPECT_TRUE(regular.identity.regular);
  ProbedFile null_device = ProbeForReading(Long("NUL"));
  EXPECT_GE(null_device.kept_fd, 0);
  EXPECT_TRUE(null_device.identity.character_device);
  close(null_device.kept_fd);
}

TEST_F(TextFileTest, AFifoIsReadThroughTheProbesDescriptor) {
  std::string fifo = dir_.File("list.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for reading and writing, the FIFO lets the probe's open return
  // at once; what is written before the probe closes must reach the pass.
  int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  ProbedFile probe = ProbeForReading(Long(fifo));
  ASSERT_TRUE(probe.found);
  ASSERT_GE(probe.kept_fd, 0);
  ASSERT_EQ(write(writer, "A\r\nB", 4), 4);
  close(writer);
  AssignFile(file_.get(), Long(fifo), 5);
  OpenForReading(file_.get(), &probe);
  EXPECT_EQ(probe.kept_fd, -1);
  ListLine line;
  ReadLine(file_.get(), &line);
  EXPECT_EQ(Str(line), "A");
  ReadLine(file_.get(), &line);
  EXPECT_EQ(Str(line), "B");
  EXPECT_TRUE(AtEndOfFile(file_.get()));
  CloseFile(file_.get());
}

// Reports created in order, each checked against those before it.
class SharedOutputTest : public ::testing::Test {
 protected:
  void Create(int i, const std::string& name) {
    AssignFile(&files_[i], Long(name), static_cast<uint16_t>(i + 1));
    CreationCheck check;
    check.earlier = files_.get();
    check.earlier_count = i;
    CreateForWriting(&files_[i], check);
  }
  void WriteLine(int i, const std::string& text) {
    WriteText(&files_[i], text.c_str());
    WriteLineEnd(&files_[i]);
  }

  TempDir dir_;
  std::unique_ptr<TextFile[]> files_{new TextFile[3]};
};

TEST_F(SharedOutputTest, NamesOfOneFileWriteThroughOneBuffer) {
  std::string path = dir_.Write("r", "stale");
  ASSERT_EQ(symlink("r", dir_.File("link").c_str()), 0);
  Create(0, path);
  Create(1, dir_.File("other"));
  Create(2, dir_.path() + "/./link");
  EXPECT_EQ(files_[1].shares, nullptr);
  EXPECT_EQ(files_[2].shares, &files_[0]);
  // Lines past several buffers, alternating between the two names.
  std::string expected;
  for (int i = 0; expected.size() < 3 * TextFile::kBufferSize; ++i) {
    std::string text = "line " + std::to_string(i) + std::string(i % 40, '.');
    WriteLine(i % 2 == 0 ? 0 : 2, text);
    WriteLine(1, text);
    expected += text + "\r\n";
  }
  // The first to share is closed first; the second still writes.
  CloseFile(&files_[0]);
  WriteLine(2, "last");
  expected += "last\r\n";
  CloseFile(&files_[1]);
  CloseFile(&files_[2]);
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(ReadFileBytes(dir_.File("other")).size(),
            expected.size() - std::string("last\r\n").size());
}

TEST_F(SharedOutputTest, CharacterDevicesAreNotShared) {
  Create(0, "NUL");
  Create(1, "/dev/null");
  EXPECT_EQ(files_[1].shares, nullptr);
  WriteLine(1, "nothing");
  CloseFile(&files_[0]);
  CloseFile(&files_[1]);
}

TEST(CreationCheckTest, ARefusedFileIsLeftAsItIs) {
  TempDir dir;
  std::string list = dir.Write("list.txt", "precious\r\n");
  ASSERT_EQ(symlink("list.txt", dir.File("link").c_str()), 0);
  FileIdentity refused = ProbeForReading(Long(list)).identity;
  for (const std::string& name : {list, dir.File("link")}) {
    EXPECT_EXIT(
        {
          TextFile file;
          AssignFile(&file, Long(name), 3);
          CreationCheck check;
          check.refused = &refused;
          check.refused_count = 1;
          CreateForWriting(&file, check);
          _exit(0);
        },
        testing::ExitedWithCode(5), "");
    EXPECT_EQ(ReadFileBytes(list), "precious\r\n") << name;
  }
}

TEST(CreationCheckTest, ACutNameIsPathNotFound) {
  TempDir dir;
  std::string kept = dir.Write("kept", "precious\r\n");
  EXPECT_EXIT(
      {
        TextFile file;
        AssignFile(&file, Long(kept), 2, true);
        CreateForWriting(&file);
        _exit(0);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(ReadFileBytes(kept), "precious\r\n");
}

}  // namespace
}  // namespace tarvinex
