/*
 * Reads directories through one stream, whose descriptor also serves the lookups and opens made by
 * name. Open and OpenChild close what was held and pass the new descriptor to Start, which owns it
 * from then on. Next and Stat need an open stream. Failures come back as errno values, with 0 for
 * success.
 */
#include "platform/directory_reader.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace tarvinex {

namespace {

EntryStatus::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryStatus::Kind::kRegular;
  if (S_ISDIR(mode)) return EntryStatus::Kind::kDirectory;
  if (S_ISLNK(mode)) return EntryStatus::Kind::kSymbolicLink;
  return EntryStatus::Kind::kOther;
}

}  // namespace

// The source is left without a stream, so its destructor closes nothing; its device and inode stay
// readable.
DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      device_(other.device_),
      inode_(other.inode_) {}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
  if (this != &other) {
    Close();
    stream_ = std::exchange(other.stream_, nullptr);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

int DirectoryReader::Start(int fd) {
  // The caller's open has just failed and nothing ran since, so errno is still its error.
  if (fd < 0) return errno;
  struct stat status;
  DIR* stream = nullptr;
  // fdopendir takes the descriptor over only when it succeeds. On either failure it is closed
  // here, with errno saved first because close may change it.
  if (fstat(fd, &status) != 0 || (stream = fdopendir(fd)) == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  stream_ = stream;
  device_ = static_cast<uint64_t>(status.st_dev);
  inode_ = static_cast<uint64_t>(status.st_ino);
  return 0;
}

int DirectoryReader::Open(const char* path) {
  Close();
  return Start(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int DirectoryReader::OpenChild(const DirectoryReader& parent,
                               const char* name) {
  // `parent` must be another reader: this one's stream is gone before the parent's descriptor is
  // used.
  Close();
  return Start(openat(dirfd(parent.stream_), name,
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void DirectoryReader::Close() {
  if (stream_ == nullptr) return;
  closedir(stream_);
  stream_ = nullptr;
}

bool DirectoryReader::Next(const char** name, int* error) {
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // only a cleared errno tells them apart.
    errno = 0;
    struct dirent* entry = readdir(stream_);
    if (entry == nullptr) {
      *error = errno;
      return false;
    }
    const char* found = entry->d_name;
    if (std::strcmp(found, ".") == 0 || std::strcmp(found, "..") == 0) {
      continue;
    }
    *name = found;
    *error = 0;
    return true;
  }
}

int DirectoryReader::Stat(const char* name, EntryStatus* status) const {
  struct stat system_status;
  if (fstatat(dirfd(stream_), name, &system_status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  status->kind = KindOf(system_status.st_mode);
  status->device = static_cast<uint64_t>(system_status.st_dev);
  status->size = static_cast<int64_t>(system_status.st_size);
  status->modified = system_status.st_mtime;
  return 0;
}

std::string AbsolutePath(const char* path) {
  char* absolute = realpath(path, nullptr);
  if (absolute == nullptr) return path;
  std::string shown = absolute;
  free(absolute);
  return shown;
}

}  // namespace tarvinex
