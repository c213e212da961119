#include "driver/first_list_bound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "binary_run.h"

namespace tarvinex {
namespace {

using tarvinex_test::TempDir;

// `files` first-format lines, `per_directory` files to each directory.
std::string ListOf(int files, int per_directory) {
  std::string list;
  for (int i = 0; i < files; ++i) {
    char line[80];
    std::snprintf(line, sizeof(line),
                  "C:\\TREE\\D%07d\\F%-11d 1 00:00  01-01-2000\r\n",
                  i / per_directory, i);
    list += line;
  }
  return list;
}

ListShape ScanAt(const std::string& path, uint64_t size, int threads) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ListShape shape;
  EXPECT_TRUE(ScanList(PositionedFile{fd}, 0, size, '\\', threads, &shape));
  close(fd);
  return shape;
}

// The directory runs are sampled at the head of each fixed block, whichever
// thread reads it: the same figures and the same choice at every thread
// count, and lists of large directories told from lists of small ones. The
// lists span several blocks of the scan.
TEST(FirstListBoundTest, SamplesDirectoryRunsAlikeAtEveryThreadCount) {
  struct Case {
    int per_directory;
    bool large;
  };
  const Case cases[] = {{1, false}, {20, false}, {200, true}, {200000, true}};
  TempDir dir;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.per_directory);
    const std::string list = ListOf(200000, one.per_directory);
    const std::string path = dir.Write("list.txt", list);
    const ListShape single = ScanAt(path, list.size(), 1);
    EXPECT_EQ(single.line_ends, uint64_t{2} * 200000);
    EXPECT_GT(single.sampled_lines, 0u);
    EXPECT_LT(single.sampled_lines, uint64_t{200000});
    EXPECT_EQ(LargeDirectories(single), one.large);
    // Lines of even length: the samples tell their count within a few
    // percent, over rather than under, and never past the bound.
    EXPECT_GE(LikelyLines(single), uint64_t{200000});
    EXPECT_LE(LikelyLines(single), uint64_t{210000});
    EXPECT_LE(LikelyLines(single), MostLines(single));
    for (int threads : {2, 8}) {
      const ListShape shape = ScanAt(path, list.size(), threads);
      EXPECT_EQ(shape.sampled_lines, single.sampled_lines);
      EXPECT_EQ(shape.directory_runs, single.directory_runs);
      EXPECT_EQ(shape.sampled_bytes, single.sampled_bytes);
    }
  }
}

// Only whole lines are sampled: a list of one unended line has none, and
// is loaded line by line.
TEST(FirstListBoundTest, SamplesNoLineWithoutAnEnd) {
  TempDir dir;
  const std::string list = "C:\\TREE\\F 1 00:00  01-01-2000";
  const ListShape shape = ScanAt(dir.Write("list.txt", list), list.size(), 1);
  EXPECT_EQ(shape.sampled_lines, 0u);
  EXPECT_FALSE(LargeDirectories(shape));
  EXPECT_LE(LikelyLines(shape), MostLines(shape));
}

}  // namespace
}  // namespace tarvinex
