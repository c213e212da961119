#include "platform/system_file.h"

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
  EXPECT_EQ(regular.kept.fd(), -1);
  EXPECT_TRUE(regular.identity.regular);
  ProbedFile null_device = ProbeForReading(Long("NUL"));
  EXPECT_GE(null_device.kept.fd(), 0);
  EXPECT_TRUE(null_device.identity.character_device);
}

}  // namespace
}  // namespace tarvinex
