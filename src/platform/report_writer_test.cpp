#include "platform/report_writer.h"

#include <errno.h>
#include <gtest/gtest.h>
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

class ReportWriterTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::unique_ptr<ReportWriter> file_ = std::make_unique<ReportWriter>();
};

TEST_F(ReportWriterTest, WritesTextNumbersFieldsAndLineEnds) {
  std::string path = dir_.Write("report.txt", "old content that must go");
  file_->Create(Long(path), 1);
  WriteText(file_.get(), "abc", 5);
  WriteText(file_.get(), "toolong", 3);
  WriteLineEnd(file_.get());
  WriteNumber(file_.get(), -2147483647 - 1);
  WriteNumber(file_.get(), 0, 3);
  WriteNumber(file_.get(), 42);
  WriteLineEnd(file_.get());
  file_->Close();
  EXPECT_EQ(ReadFileBytes(path), "  abctoolong\r\n-2147483648  042\r\n");
}

TEST_F(ReportWriterTest, LargeOutputIsWrittenWhole) {
  std::string path = dir_.File("big.txt");
  file_->Create(Long(path), 1);
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    std::string text = "line " + std::to_string(i);
    WriteText(file_.get(), text.c_str());
    WriteLineEnd(file_.get());
    expected += text + "\r\n";
  }
  file_->Close();
  EXPECT_EQ(ReadFileBytes(path), expected);
}

// Texts of every length from 0 to 100, some of them widened with blanks,
// mixed with line ends: whichever way a write goes into the buffer, and
// wherever the buffer fills up, the file holds what was written.
TEST_F(ReportWriterTest, WritesOfEveryLengthAcrossTheBufferEdge) {
  std::string path = dir_.File("mixed.txt");
  file_->Create(Long(path), 1);
  std::mt19937 random(20250116);
  std::string expected;
  while (expected.size() < 3 * TextOutput::kBufferSize) {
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
  file_->Close();
  EXPECT_EQ(ReadFileBytes(path), expected);
}

// Reports created in order, each checked against those before it.
class SharedOutputTest : public ::testing::Test {
 protected:
  void Create(int i, const std::string& name) {
    CreationCheck check;
    check.earlier = files_.get();
    check.earlier_count = i;
    files_[i].Create(Long(name), static_cast<uint16_t>(i + 1), false, check);
  }
  void WriteLine(int i, const std::string& text) {
    WriteText(&files_[i], text.c_str());
    WriteLineEnd(&files_[i]);
  }

  TempDir dir_;
  std::unique_ptr<ReportWriter[]> files_{new ReportWriter[3]};
};

TEST_F(SharedOutputTest, NamesOfOneFileWriteThroughOneBuffer) {
  std::string path = dir_.Write("r", "stale");
  ASSERT_EQ(symlink("r", dir_.File("link").c_str()), 0);
  Create(0, path);
  Create(1, dir_.File("other"));
  Create(2, dir_.path() + "/./link");
  EXPECT_EQ(files_[1].shared_output(), nullptr);
  EXPECT_EQ(files_[2].shared_output(), &files_[0]);
  // Lines past several buffers, alternating between the two names.
  std::string expected;
  for (int i = 0; expected.size() < 3 * TextOutput::kBufferSize; ++i) {
    std::string text = "line " + std::to_string(i) + std::string(i % 40, '.');
    WriteLine(i % 2 == 0 ? 0 : 2, text);
    WriteLine(1, text);
    expected += text + "\r\n";
  }
  // The first to share is closed first; the second still writes.
  files_[0].Close();
  WriteLine(2, "last");
  expected += "last\r\n";
  files_[1].Close();
  files_[2].Close();
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(ReadFileBytes(dir_.File("other")).size(),
            expected.size() - std::string("last\r\n").size());
}

TEST_F(SharedOutputTest, CharacterDevicesAreNotShared) {
  Create(0, "NUL");
  Create(1, "/dev/null");
  EXPECT_EQ(files_[1].shared_output(), nullptr);
  WriteLine(1, "nothing");
  files_[0].Close();
  files_[1].Close();
}

TEST(CreationCheckTest, ARefusedFileIsLeftAsItIs) {
  TempDir dir;
  std::string list = dir.Write("list.txt", "precious\r\n");
  ASSERT_EQ(symlink("list.txt", dir.File("link").c_str()), 0);
  FileIdentity refused = ProbeForReading(Long(list)).identity;
  for (const std::string& name : {list, dir.File("link")}) {
    EXPECT_EXIT(
        {
          ReportWriter file;
          CreationCheck check;
          check.refused = &refused;
          check.refused_count = 1;
          file.Create(Long(name), 3, false, check);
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
        ReportWriter file;
        file.Create(Long(kept), 2, true);
        _exit(0);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(ReadFileBytes(kept), "precious\r\n");
}

// A collecting writer takes what the report would get, byte for byte, into
// the caller's room, and tells when the room was too small.
TEST_F(ReportWriterTest, CollectingTakesTheReportsBytesIntoTheRoom) {
  file_->Create(Long(dir_.File("report.txt")), 1);
  std::vector<unsigned char> room(3 * TextOutput::kBufferSize);
  auto collector = std::make_unique<CollectingWriter>();
  collector->Start(*file_, room.data(), room.size(), nullptr, 0);
  std::string expected;
  for (int i = 0; expected.size() < 2 * TextOutput::kBufferSize; ++i) {
    const std::string text = std::to_string(i);
    WriteText(collector.get(), text.c_str(), 7);
    WriteLineEnd(collector.get());
    expected += std::string(7 - text.size(), ' ') + text + "\r\n";
  }
  EXPECT_TRUE(collector->Finish());
  ASSERT_EQ(collector->collected_size(), expected.size());
  EXPECT_EQ(std::string(room.begin(), room.begin() + expected.size()),
            expected);
  // Nothing reached the report itself.
  file_->Close();
  EXPECT_EQ(ReadFileBytes(dir_.File("report.txt")), "");

  collector->Start(*file_, room.data(), 10, nullptr, 0);
  WriteText(collector.get(), "more than ten bytes");
  EXPECT_FALSE(collector->Finish());
}

TEST_F(ReportWriterTest, CollectingForTheNullDeviceDropsTheWrites) {
  file_->Create(Long("NUL"), 1);
  EXPECT_TRUE(file_->discards());
  unsigned char room[16] = {};
  auto collector = std::make_unique<CollectingWriter>();
  collector->Start(*file_, room, sizeof(room), nullptr, 0);
  WriteText(collector.get(), "dropped");
  WriteLineEnd(collector.get());
  EXPECT_TRUE(collector->Finish());
  EXPECT_EQ(collector->collected_size(), 0u);
  file_->Close();
}

// A helper's write of a whole text goes out after what the report holds
// buffered, in that order; a write that fails gives back the system's
// error and leaves the run to end.
TEST_F(ReportWriterTest, AWriteThroughFollowsTheBufferAndGivesBackItsError) {
  const std::string path = dir_.File("report.txt");
  file_->Create(Long(path), 1);
  WriteText(file_.get(), "buffered ");
  const std::string text(3 * TextOutput::kBufferSize, 'w');
  EXPECT_EQ(
      file_->WriteThrough(reinterpret_cast<const unsigned char*>(text.data()),
                          text.size()),
      0);
  WriteText(file_.get(), " after");
  file_->Close();
  EXPECT_EQ(ReadFileBytes(path), "buffered " + text + " after");

  file_->Create(Long("/dev/full"), 2);
  const unsigned char byte = 'x';
  EXPECT_EQ(file_->WriteThrough(&byte, 1), ENOSPC);
}

TEST_F(ReportWriterTest, OnlyAReportOfItsOwnWritesAlone) {
  auto other = std::make_unique<ReportWriter>();
  EXPECT_FALSE(file_->WritesAlone());  // not open
  file_->Create(Long(dir_.File("report.txt")), 1);
  EXPECT_TRUE(file_->WritesAlone());
  other->Create(Long("NUL"), 2);
  EXPECT_FALSE(other->WritesAlone());  // a device gets every write at once
  other->Close();
  file_->Close();
  EXPECT_FALSE(file_->WritesAlone());
}

}  // namespace
}  // namespace tarvinex
