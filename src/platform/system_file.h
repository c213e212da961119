#ifndef TARVINEX_PLATFORM_SYSTEM_FILE_H_
#define TARVINEX_PLATFORM_SYSTEM_FILE_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_operation.h"
#include "text/bounded_string.h"

namespace tarvinex {

// Room for a name as handed to the system: a whole 255-byte text and its
// terminating NUL.
constexpr size_t kPathCapacity = 256;

// The name handed to the system for `name`: the whole name, with the device
// names mapped. Returns false for the console and an empty name, which have
// no path.
bool SystemPath(const LongText& name, char (&path)[kPathCapacity]);

// Ends the run with the run-time error for the system error `error` of
// `operation` on the file named `name`, tagged `tag`.
[[noreturn]] void FailOnFile(const LongText& name, int error,
                             Operation operation, uint16_t tag);

// What an open descriptor is, as the system tells it: enough to know two
// descriptors for one file, however each was named.
struct FileIdentity {
  bool known = false;
  bool regular = false;
  bool character_device = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t special = 0;  // the device that a device file stands for
  uint64_t size = 0;     // the length when the identity was taken
};

// True when both are one known regular file; devices never are.
bool SameRegularFile(const FileIdentity& a, const FileIdentity& b);

// What descriptor `fd` is open on; not known, with errno telling why, when
// the system cannot say.
FileIdentity IdentityOf(int fd);

// What standard output is open on.
FileIdentity IdentityOfStandardOutput();

// An open descriptor and whether the run gave it back when done: standard
// input and output and the console are only borrowed. An owned descriptor
// still open when this goes is closed unchecked; Close() is the checked way.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  FileDescriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int fd() const { return fd_; }
  bool owned() const { return owned_; }
  // Points a borrowed descriptor elsewhere (the console moving on).
  void Borrow(int fd);
  // Gives an owned descriptor back and forgets it; returns 0 or the system
  // error. An interrupted close has still released it, so it is not made
  // again: the break is checked instead.
  int Close();

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// Opens `path` with `flags`, made again when a signal interrupts it; while
// it waits (a FIFO with no writer) a break ends the run. Returns the
// descriptor, or -1 with errno set.
int OpenInterruptibly(const char* path, int flags, unsigned mode = 0);

// A regular file read at offsets, by any thread. It does not own its
// descriptor: the list reader that opened the file does. A positioned read
// leaves the descriptor's offset alone, so any number of threads may read
// one file at once, beside the list reader's own reads.
struct PositionedFile {
  int fd = -1;

  // Reads up to `count` bytes at `offset` into `into` with one system call;
  // returns the bytes read (0 at the end), or -1 with the system error in
  // `*error` (EINTR when a signal came first).
  int64_t ReadAt(uint64_t offset, void* into, size_t count, int* error) const;
};

// A list as its probe found it. A list that is not a regular file (a FIFO,
// a device) keeps the probe's descriptor for the pass to read: opening a
// FIFO again would need a writer of its own.
struct ProbedFile {
  bool found = false;
  FileIdentity identity;
  FileDescriptor kept;
};

// Opens `name` for reading and tells whether it is there and not a
// directory; closes it again unless it is found and not a regular file.
// Failures are absorbed into the result. An empty name is never found.
ProbedFile ProbeForReading(const LongText& name);

// The name handed to the system when `name` (not empty) is opened for
// reading: the console is read from the terminal.
void ReadPath(const LongText& name, char (&path)[kPathCapacity]);

// Puts a read-only /dev/null on any of descriptors 0 to 2 that is closed,
// so that no file of the run lands there and a write to a closed standard
// output fails instead of going to some other file.
void ReserveStandardDescriptors();

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_SYSTEM_FILE_H_
