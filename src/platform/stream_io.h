#ifndef TARVINEX_PLATFORM_STREAM_IO_H_
#define TARVINEX_PLATFORM_STREAM_IO_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvinex {

// Streams of bytes on a descriptor that the caller opened and keeps, for a
// tool that reports its own failures (tarvinex-list) rather than ending the
// run with a run-time error. A failure is kept for the caller to read;
// neither type touches signals, so a write to a closed pipe ends the
// process by SIGPIPE unless the process ignores that signal.

// Writes all `count` bytes at `bytes` to `fd`, again after an interruption.
// Returns 0, or the system error of the write that failed (ENOSPC for one
// that took nothing).
int WriteWhole(int fd, const char* bytes, size_t count);

// Writes to a borrowed descriptor in blocks of at least kBlockSize bytes.
class StreamWriter {
 public:
  static constexpr size_t kBlockSize = 1 << 16;

  explicit StreamWriter(int fd) : fd_(fd) {}
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Takes `bytes`, writing out what is pending once it reaches kBlockSize.
  // Returns false once a write has failed; later bytes are dropped.
  bool Write(std::string_view bytes);
  // Writes out what is pending; false once a write has failed.
  bool Flush();
  // 0, or the system error of the first write that failed.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  std::string pending_;
};

// Reads a borrowed descriptor to its end, a block at a time.
class StreamReader {
 public:
  static constexpr size_t kBlockSize = 1 << 16;

  explicit StreamReader(int fd) : fd_(fd) {}
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Sets `*bytes` to the next bytes read (valid up to the next call), again
  // after an interruption. Returns false at the end and after a failure,
  // which error() then tells.
  bool Read(std::string_view* bytes);
  // 0, or the system error of the read that failed.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  char block_[kBlockSize];
};

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_STREAM_IO_H_
