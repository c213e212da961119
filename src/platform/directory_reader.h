#ifndef TARVINEX_PLATFORM_DIRECTORY_READER_H_
#define TARVINEX_PLATFORM_DIRECTORY_READER_H_

#include <dirent.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace tarvinex {

// What a directory entry is, as the system tells it without following a
// symbolic link.
struct EntryStatus {
  enum class Kind : uint8_t { kRegular, kDirectory, kSymbolicLink, kOther };
  Kind kind = Kind::kOther;
  uint64_t device = 0;
  int64_t size = 0;     // of a link: the length of its target
  time_t modified = 0;  // the time of the last change, in seconds
};

// A directory open for reading its entries. Its descriptor also opens its
// subdirectories by name, so that paths of any length stay openable. It
// owns what it opens and gives it back when closed or destroyed.
class DirectoryReader {
 public:
  DirectoryReader() = default;
  ~DirectoryReader() { Close(); }
  DirectoryReader(DirectoryReader&& other) noexcept;
  DirectoryReader& operator=(DirectoryReader&& other) noexcept;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Opens the directory at `path` (a link to one is followed), closing
  // what was open. Returns 0, or the system error.
  int Open(const char* path);
  // Opens the subdirectory `name` of the open directory `parent`, never
  // through a link, closing what was open. Returns 0, or the system error
  // (EMFILE or ENFILE when the process or the system has no descriptor
  // left).
  int OpenChild(const DirectoryReader& parent, const char* name);
  void Close();

  bool is_open() const { return stream_ != nullptr; }
  // Where the open directory lies: its file system and its inode.
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }

  // Sets `*name` to the next entry's name (valid up to the next call), in
  // the order the directory gives them, "." and ".." passed over. Returns
  // false at the end, with `*error` 0, or the system error of a failed
  // read.
  bool Next(const char** name, int* error);
  // The status of the entry `name`, a link not followed. Returns 0, or the
  // system error (ENOENT when it has gone since the directory gave it).
  int Stat(const char* name, EntryStatus* status) const;

 private:
  // Takes `fd`, open on a directory: its identity and its stream.
  int Start(int fd);

  DIR* stream_ = nullptr;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// The absolute path of `path` with every link resolved, or `path` as given
// when the system cannot tell it.
std::string AbsolutePath(const char* path);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_DIRECTORY_READER_H_
