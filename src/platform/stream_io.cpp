/*
 * Moves bytes over borrowed descriptors, retrying interrupted calls; the first failure stays in
 * the object and makes its later calls return false without touching the descriptor.
 */
#include "platform/stream_io.h"

#include <errno.h>
#include <unistd.h>

namespace tarvinex {

int WriteWhole(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno and would repeat for ever, so it counts as ENOSPC.
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return 0;
}

bool StreamWriter::Write(std::string_view bytes) {
  if (error_ != 0) return false;
  pending_.append(bytes);
  if (pending_.size() < kBlockSize) return true;
  return Flush();
}

bool StreamWriter::Flush() {
  if (error_ != 0) return false;
  error_ = WriteWhole(fd_, pending_.data(), pending_.size());
  // Cleared after a failure too: part may already be out, and a repeat would duplicate it.
  pending_.clear();
  return error_ == 0;
}

bool StreamReader::Read(std::string_view* bytes) {
  if (error_ != 0) return false;
  for (;;) {
    ssize_t got = read(fd_, block_, sizeof(block_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = errno;
      return false;
    }
    *bytes = std::string_view(block_, static_cast<size_t>(got));
    // At the end the view is empty and error_ stays 0, which tells it from a failure.
    return got > 0;
  }
}

}  // namespace tarvinex
