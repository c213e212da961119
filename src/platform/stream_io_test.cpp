/*
 * Runs the stream types against real descriptors: a pipe shows when bytes leave the writer and
 * where the reader ends, and /dev/full supplies a write error on demand. Whoever reads a pipe to
 * its end must first close every write end it holds, or the read waits for ever.
 */
#include "platform/stream_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace tarvinex {
namespace {

// A pipe whose ends close with the test.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    for (int fd : ends) {
      if (fd >= 0) close(fd);
    }
  }
  // Closes the write end first so that read can return 0; the -1 keeps the destructor from closing
  // that number again.
  std::string Drain() {
    close(ends[1]);
    ends[1] = -1;
    std::string bytes;
    char block[4096];
    ssize_t got;
    while ((got = read(ends[0], block, sizeof(block))) > 0) {
      bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
  }
};

TEST(StreamIoTest, AWriterHoldsBytesUntilABlockIsFullOrItIsFlushed) {
  Pipe pipe;
  // Without O_NONBLOCK the probe below would hang on the empty pipe instead of returning -1.
  fcntl(pipe.ends[0], F_SETFL, O_NONBLOCK);
  StreamWriter writer(pipe.ends[1]);
  EXPECT_TRUE(writer.Write("first "));
  char probe;
  EXPECT_EQ(read(pipe.ends[0], &probe, 1), -1);  // nothing written yet
  EXPECT_TRUE(writer.Write("second"));
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(writer.error(), 0);
  fcntl(pipe.ends[0], F_SETFL, 0);
  EXPECT_EQ(pipe.Drain(), "first second");
}

TEST(StreamIoTest, AFailedWriteIsKeptAndLaterBytesAreDropped) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  StreamWriter writer(full);
  // Four bytes stay far below a block, so the full device is not noticed until Flush.
  EXPECT_TRUE(writer.Write("held"));
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(writer.error(), ENOSPC);
  EXPECT_FALSE(writer.Write("more"));
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(WriteWhole(full, "x", 1), ENOSPC);
  close(full);
}

TEST(StreamIoTest, AReaderGivesEveryByteThenTheEnd) {
  Pipe pipe;
  // 3 * 65536 / 2 + 3 = 98307 bytes, more than one block, so the reader needs at least two
  // successful reads.
  std::string sent(3 * StreamReader::kBlockSize / 2, 'a');
  sent += "end";
  // More than a pipe holds at once: written from a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe.ends[0]);
    // _exit keeps the child from running the test's destructors and the rest of the test program.
    _exit(WriteWhole(pipe.ends[1], sent.data(), sent.size()) == 0 ? 0 : 1);
  }
  close(pipe.ends[1]);
  pipe.ends[1] = -1;
  StreamReader reader(pipe.ends[0]);
  std::string got;
  std::string_view bytes;
  while (reader.Read(&bytes)) got.append(bytes);
  EXPECT_EQ(reader.error(), 0);
  EXPECT_EQ(got, sent);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);

  StreamReader closed(-1);
  EXPECT_FALSE(closed.Read(&bytes));
  EXPECT_EQ(closed.error(), EBADF);
}

}  // namespace
}  // namespace tarvinex
