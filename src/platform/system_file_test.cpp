/*
 * Checks name mapping, file identity, probing, descriptor ownership and positioned reads against
 * the system's own files and null device. Identities are taken through ProbeForReading, so the
 * same-file test leans on probing as well as on the comparison. Tests that need files write them
 * into a TempDir of their own, and ASSERT guards the setup that later lines build on.
 */
#include "platform/system_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "binary_run.h"
#include "test_text.h"

namespace tarvinex {
namespace {

using tarvinex_test::TempDir;

TEST(SystemPathTest, MapsDevicesAndKeepsTheWholeName) {
  char path[kPathCapacity];
  EXPECT_FALSE(SystemPath(Long(""), path));
  EXPECT_FALSE(SystemPath(Long("con"), path));
  EXPECT_FALSE(SystemPath(Long("CON"), path));
  // Letter case is ignored, but a device name must be the whole name: with its extension,
  // "NUL.TXT" is an ordinary file name.
  ASSERT_TRUE(SystemPath(Long("Nul"), path));
  EXPECT_STREQ(path, "/dev/null");
  ASSERT_TRUE(SystemPath(Long("NUL.TXT"), path));
  EXPECT_STREQ(path, "NUL.TXT");
  ASSERT_TRUE(SystemPath(Long(std::string(100, 'n')), path));
  EXPECT_EQ(std::string(path), std::string(100, 'n'));
  // The longest name that fits: 255 bytes and the NUL fill the 256 bytes of path.
  ASSERT_TRUE(SystemPath(Long(std::string(255, 'n')), path));
  EXPECT_EQ(std::string(path), std::string(255, 'n'));
}

TEST(SameRegularFileTest, LinksAndSpellingsCountDevicesNever) {
  TempDir dir;
  std::string list = dir.Write("list.txt", "x");
  std::string other = dir.Write("other.txt", "x");
  // A hard link has the inode of list.txt itself; a symbolic link has its own, but opening it
  // leads to list.txt, so both must compare equal.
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
  // Equal content and length do not count, only device and inode.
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
  // A directory can be opened read-only, so a successful open alone must not count as found.
  EXPECT_FALSE(ProbeForReading(Long(dir.path())).found);
  EXPECT_FALSE(ProbeForReading(Long(dir.File("absent"))).found);
  // A regular file is opened again by the pass; a device keeps the probe's
  // descriptor.
  ProbedFile regular = ProbeForReading(Long(list));
  EXPECT_EQ(regular.kept.fd(), -1);
  EXPECT_TRUE(regular.identity.regular);
  ProbedFile null_device = ProbeForReading(Long("NUL"));
  EXPECT_GE(null_device.kept.fd(), 0);
  EXPECT_TRUE(null_device.identity.character_device);
}

// True when `fd` is an open descriptor.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptorTest, AnOwnedDescriptorIsGivenBackABorrowedOneNever) {
  TempDir dir;
  const std::string path = dir.Write("file", "x");
  int owned_fd = open(path.c_str(), O_RDONLY);
  int borrowed_fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(owned_fd, 0);
  ASSERT_GE(borrowed_fd, 0);
  {
    FileDescriptor owned(owned_fd, true);
    FileDescriptor borrowed(borrowed_fd, false);
    // Moved, the descriptor is given back once, by its new holder.
    FileDescriptor moved = std::move(owned);
    // The old holder must forget the number, or both destructors would close it.
    EXPECT_EQ(owned.fd(), -1);
    EXPECT_EQ(moved.fd(), owned_fd);
    EXPECT_TRUE(IsOpen(owned_fd));
  }
  // Nothing may open a file between the end of the block and this check, since the system hands
  // out the lowest free number again.
  EXPECT_FALSE(IsOpen(owned_fd));
  EXPECT_TRUE(IsOpen(borrowed_fd));
  FileDescriptor closing(borrowed_fd, true);
  EXPECT_EQ(closing.Close(), 0);
  EXPECT_EQ(closing.fd(), -1);
  EXPECT_FALSE(IsOpen(borrowed_fd));
  EXPECT_EQ(closing.Close(), 0);  // nothing left to give back
}

TEST(PositionedFileTest, ReadsAtAnyOffsetAndTellsAFailure) {
  TempDir dir;
  const int fd = open(dir.Write("file", "0123456789").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const PositionedFile file{fd};
  char bytes[8];
  int error = 0;
  EXPECT_EQ(file.ReadAt(3, bytes, 4, &error), 4);
  EXPECT_EQ(std::string(bytes, 4), "3456");
  // Only bytes 8 and 9 are left of the ten, so a request for eight returns 2.
  EXPECT_EQ(file.ReadAt(8, bytes, 8, &error), 2);
  EXPECT_EQ(std::string(bytes, 2), "89");
  EXPECT_EQ(file.ReadAt(10, bytes, 8, &error), 0);
  EXPECT_EQ(error, 0);
  close(fd);
  // PositionedFile keeps just the number, so the read reaches the system and fails there.
  EXPECT_EQ(file.ReadAt(0, bytes, 8, &error), -1);
  EXPECT_EQ(error, EBADF);
}

}  // namespace
}  // namespace tarvinex
