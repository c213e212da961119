/*
 * Checks DirectoryReader and AbsolutePath against real entries in a scratch folder that is made
 * anew for each test and removed after it. The expected sizes, times and link targets in the tests
 * come from what SetUp creates, so the two must change together.
 */
#include "platform/directory_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tarvinex {
namespace {

// A scratch folder holding a file, a folder, a link to each and a FIFO.
class DirectoryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvinex-dir-XXXXXX")
            .string();
    // mkdtemp writes the final name over the X's, so it needs a writable copy with its own
    // terminating null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    base_ = buffer.data();
    int fd = open((base_ + "/file").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    close(fd);
    // Access time first, then modification time. They are set after the write, which would
    // otherwise replace them with the current time.
    struct timespec times[2] = {{795431100, 0}, {795431100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (base_ + "/file").c_str(), times, 0), 0);
    ASSERT_EQ(mkdir((base_ + "/folder").c_str(), 0755), 0);
    // The targets are relative, so they resolve inside the scratch folder, and their lengths are
    // the sizes a link reports: 4 for "file", 6 for "folder".
    ASSERT_EQ(symlink("file", (base_ + "/file-link").c_str()), 0);
    ASSERT_EQ(symlink("folder", (base_ + "/folder-link").c_str()), 0);
    ASSERT_EQ(mkfifo((base_ + "/fifo").c_str(), 0644), 0);
  }
  void TearDown() override {
    // With an error code passed in, a failed removal is ignored rather than thrown out of
    // TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  std::string base_;
};

TEST_F(DirectoryReaderTest, GivesEveryEntryButDotAndDotDot) {
  DirectoryReader reader;
  ASSERT_EQ(reader.Open(base_.c_str()), 0);
  EXPECT_TRUE(reader.is_open());
  // A directory gives its entries in no fixed order, so the names are compared as a set.
  std::set<std::string> names;
  const char* name = nullptr;
  // Starts at -1 so that the 0 expected after the loop must have been stored by Next.
  int error = -1;
  while (reader.Next(&name, &error)) names.insert(name);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(names, (std::set<std::string>{"file", "folder", "file-link",
                                          "folder-link", "fifo"}));
  struct stat status;
  ASSERT_EQ(stat(base_.c_str(), &status), 0);
  EXPECT_EQ(reader.device(), static_cast<uint64_t>(status.st_dev));
  EXPECT_EQ(reader.inode(), static_cast<uint64_t>(status.st_ino));
}

TEST_F(DirectoryReaderTest, TellsEachEntryWithoutFollowingLinks) {
  DirectoryReader reader;
  ASSERT_EQ(reader.Open(base_.c_str()), 0);
  struct Case {
    const char* name;
    EntryStatus::Kind kind;
    int64_t size;  // -1: not looked at
  };
  // The link sizes separate the two readings: following "file-link" would give kRegular and 5, not
  // kSymbolicLink and 4. A folder's size depends on the file system, so it is left out.
  const Case cases[] = {
      {"file", EntryStatus::Kind::kRegular, 5},
      {"folder", EntryStatus::Kind::kDirectory, -1},
      {"file-link", EntryStatus::Kind::kSymbolicLink, 4},
      {"folder-link", EntryStatus::Kind::kSymbolicLink, 6},
      {"fifo", EntryStatus::Kind::kOther, -1},
  };
  for (const Case& c : cases) {
    EntryStatus status;
    ASSERT_EQ(reader.Stat(c.name, &status), 0) << c.name;
    EXPECT_EQ(status.kind, c.kind) << c.name;
    if (c.size >= 0) {
      EXPECT_EQ(status.size, c.size) << c.name;
    }
    EXPECT_EQ(status.device, reader.device()) << c.name;
  }
  EntryStatus status;
  ASSERT_EQ(reader.Stat("file", &status), 0);
  EXPECT_EQ(status.modified, 795431100);
  // A name that is not there is an ordinary error result, and the reader stays usable.
  EXPECT_EQ(reader.Stat("absent", &status), ENOENT);
}

TEST_F(DirectoryReaderTest, OpensSubdirectoriesButNeverThroughALink) {
  DirectoryReader parent;
  ASSERT_EQ(parent.Open(base_.c_str()), 0);
  DirectoryReader child;
  EXPECT_EQ(child.OpenChild(parent, "folder"), 0);
  EXPECT_TRUE(child.is_open());
  // Linux tells a link opened as a directory without following it so.
  EXPECT_EQ(child.OpenChild(parent, "folder-link"), ENOTDIR);
  // The child was open on "folder" before the refused call; OpenChild closes first, so a failure
  // leaves it closed rather than on the old directory.
  EXPECT_FALSE(child.is_open());
  EXPECT_EQ(child.OpenChild(parent, "file"), ENOTDIR);
  EXPECT_EQ(child.OpenChild(parent, "absent"), ENOENT);
  // The root itself may be a link.
  DirectoryReader through_link;
  // Open has no O_NOFOLLOW, unlike OpenChild, so the same link that was refused above is accepted
  // here.
  EXPECT_EQ(through_link.Open((base_ + "/folder-link").c_str()), 0);
  EXPECT_EQ(through_link.Open((base_ + "/file").c_str()), ENOTDIR);
}

TEST_F(DirectoryReaderTest, AMovedReaderKeepsTheDirectory) {
  DirectoryReader first;
  ASSERT_EQ(first.Open(base_.c_str()), 0);
  uint64_t inode = first.inode();
  // Covers the move constructor; the assignment to `third` below covers the other move.
  DirectoryReader second = std::move(first);
  EXPECT_FALSE(first.is_open());
  EXPECT_TRUE(second.is_open());
  EXPECT_EQ(second.inode(), inode);
  DirectoryReader third;
  third = std::move(second);
  EXPECT_TRUE(third.is_open());
  EntryStatus status;
  // Stat goes through the stream's descriptor, so its success shows that two moves left the
  // directory open and not just the fields copied.
  EXPECT_EQ(third.Stat("file", &status), 0);
  third.Close();
  EXPECT_FALSE(third.is_open());
}

TEST_F(DirectoryReaderTest, AbsolutePathResolvesLinksOrKeepsThePath) {
  // The temporary folder may itself lie behind a link, so the expected path is built from the
  // resolved base.
  char* resolved = realpath(base_.c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  std::string expected = std::string(resolved) + "/folder";
  free(resolved);
  EXPECT_EQ(AbsolutePath((base_ + "/folder-link").c_str()), expected);
  // realpath fails on a missing entry, so the path comes back exactly as given, with no part of it
  // resolved.
  EXPECT_EQ(AbsolutePath((base_ + "/absent").c_str()), base_ + "/absent");
}

}  // namespace
}  // namespace tarvinex
