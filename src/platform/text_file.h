#ifndef TARVINEX_PLATFORM_TEXT_FILE_H_
#define TARVINEX_PLATFORM_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>

#include "text/bounded_string.h"

namespace tarvinex {

// Tag for the console in run-time error locations.
constexpr uint16_t kConsoleTag = 0xC0;

// Room for a name as handed to the system: a whole 255-byte text and its
// terminating NUL.
constexpr size_t kPathCapacity = 256;

// What an open descriptor is, as the system tells it: enough to know two
// descriptors for one file, however each was named.
struct FileIdentity {
  bool known = false;
  bool regular = false;
  bool character_device = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// True when both are one known regular file; devices never are.
bool SameRegularFile(const FileIdentity& a, const FileIdentity& b);

// A text file of the run: a name, a state and a buffer. Every operation is
// checked: a failure ends the run with its run-time error (run_exit.h).
struct TextFile {
  enum class State : uint8_t { kClosed, kReading, kWriting };
  static constexpr size_t kBufferSize = 1 << 17;

  LongText name;
  uint16_t tag = 0;       // shown in run-time error locations
  bool name_cut = false;  // the name written was longer than `name`
  State state = State::kClosed;
  int fd = -1;
  bool owns_fd = false;   // false for standard input/output, console
  FileIdentity identity;  // what `fd` is open on
  // Writing: the earlier file whose buffer and descriptor take this file's
  // writes, when both name one file; null when this file writes its own.
  TextFile* shares = nullptr;
  int users = 0;  // open files writing through this one's buffer, itself too
  bool pass_on_each = false;  // character devices get every write at once
  bool discards = false;      // the null device: writes are dropped at once
  bool at_end = false;        // reading: the system has no more bytes
  // Reading one stretch of a regular file, from `range_next` up to
  // `range_end`, with positioned reads (SetReadRange). A helper thread's
  // stretch also defers its checks: each line read is counted in
  // `deferred_reads` instead of checked, and a failed read ends the stretch
  // with its system error in `range_error`, for the main thread to raise
  // where the run reaches it (CatchUpReads).
  bool ranged = false;
  bool deferred = false;
  int range_error = 0;
  uint64_t range_next = 0;
  uint64_t range_end = 0;
  uint64_t deferred_reads = 0;
  // Writing on a helper thread (CollectWrites): what would be written goes
  // to `collected` instead, for the main thread to write to the report in
  // order; no check is made. What does not fit sets `overflowed`.
  unsigned char* collected = nullptr;
  size_t collected_size = 0;
  size_t collected_room = 0;
  bool overflowed = false;
  // The fault-injection build logs each write (CollectedWrite) in
  // `write_log`, shared by a helper's files, so that they can be made again
  // one by one; null in the normal build.
  struct WriteLog* write_log = nullptr;
  uint8_t log_index = 0;  // this file's number in `write_log`
  size_t start = 0;       // reading: next unread byte in `buffer`
  size_t end = 0;         // bytes in `buffer`
  unsigned char buffer[kBufferSize];

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
};

// Records `name` and `tag`; touches no file. `name_cut` tells that the name
// written was longer than `name` holds, so that no file is the one meant.
void AssignFile(TextFile* file, const LongText& name, uint16_t tag,
                bool name_cut = false);

// A list as its probe found it. A list that is not a regular file (a FIFO,
// a device) keeps the probe's descriptor for the pass to read: opening a
// FIFO again would need a writer of its own.
struct ProbedFile {
  bool found = false;
  FileIdentity identity;
  int kept_fd = -1;
};

// Opens `name` for reading and tells whether it is there and not a
// directory; closes it again unless it is found and not a regular file.
// Failures are absorbed into the result. An empty name is never found.
ProbedFile ProbeForReading(const LongText& name);

// Opens the bound file with read access only. "NUL" (any case) is
// /dev/null, "CON" the terminal, an empty name standard input. With a
// `probe` that kept its descriptor, that descriptor is taken over instead.
void OpenForReading(TextFile* file, ProbedFile* probe = nullptr);

// What the creation of a report is checked against: the files it may not
// be (the lists as probed), and the reports created before it, whose
// output it shares when it is the same file.
struct CreationCheck {
  const FileIdentity* refused = nullptr;
  int refused_count = 0;
  TextFile* earlier = nullptr;
  int earlier_count = 0;
};

// Creates the bound file empty, replacing an existing one. "NUL" is
// /dev/null, "CON" the console, an empty name standard output. A file that
// `check` refuses is left as it is and the run ends with run-time error 5;
// a cut name ends it with error 3. A file that an earlier report writes
// (not a character device) is shared: both write through one buffer, so
// their lines land whole and in the order written.
void CreateForWriting(TextFile* file,
                      const CreationCheck& check = CreationCheck());

// Reads one line of at most 255 bytes: CR or CR LF ends it, a Ctrl-Z ends
// the text, the rest of a longer line is skipped. Reading when no byte
// remains gives an empty line.
void ReadLine(TextFile* file, ListLine* line);

// True when no byte remains or the next byte is Ctrl-Z; consumes nothing.
bool AtEndOfFile(TextFile* file);

// Reading in place, for a line format that the caller splits: the unread
// bytes are `file->buffer` from `file->start` to `file->end`, and the caller
// moves `file->start` past what it has taken.

// The checks of one line read, as ReadLine makes them: the break, then the
// read as a file operation.
void BeginLineRead(TextFile* file);

// Moves the unread bytes to the front of the buffer and reads more after
// them, as much as one read gives; returns false, with `file->at_end` set,
// when the system has no more bytes. The buffer must have room.
bool ReadMore(TextFile* file);

// Puts `file`, open for reading on a regular file (or given `fd` for a
// helper's file), to reading the bytes from `begin` up to `end` and no
// others; `deferred` makes its checks wait for CatchUpReads. What is
// buffered is dropped.
void SetReadRange(TextFile* file, int fd, uint64_t begin, uint64_t end,
                  bool deferred);

// The offset in the file of the next byte a ranged read gives.
inline uint64_t ReadPosition(const TextFile& file) {
  return file.range_next - (file.end - file.start);
}

// Makes on `file` the checks of `count` line reads that a helper deferred:
// the break and the read as a file operation each. Then, with an `error`
// from the helper's failed read, ends the run with that read's run-time
// error.
void CatchUpReads(TextFile* file, uint64_t count, int error);

// One write a collecting file took: which of the files sharing the log,
// and how many bytes of its collected text.
struct CollectedWrite {
  uint8_t file;
  uint32_t length;
};
struct WriteLog {
  CollectedWrite* writes = nullptr;
  size_t count = 0;
  size_t room = 0;
  bool overflowed = false;
};

// Puts `file` to collecting its writes into the `room` bytes at
// `collected`, for a report like `like` (a null device's writes are
// dropped as they would be), logging them in `log` when that is set.
void CollectWrites(TextFile* file, const TextFile& like,
                   unsigned char* collected, size_t room, WriteLog* log,
                   uint8_t log_index);

// Moves what `file` holds in its buffer to its collected text; returns
// false when something did not fit.
bool FinishCollecting(TextFile* file);

// Writes `count` bytes, after width - count blanks when `width` is larger.
void WriteText(TextFile* file, const unsigned char* bytes, size_t count,
               int width = 0);
void WriteText(TextFile* file, const char* text, int width = 0);
template <int kMax>
void WriteText(TextFile* file, const BoundedString<kMax>& text, int width = 0) {
  WriteText(file, text.chars, text.length, width);
}

// Writes `number` in decimal, after blanks up to `width`.
void WriteNumber(TextFile* file, int32_t number, int width = 0);

// Writes CR LF.
void WriteLineEnd(TextFile* file);

// Writes out what is pending and releases the file; standard input and
// output and the console stay open. A shared output's descriptor is
// released with the last file that writes through it.
void CloseFile(TextFile* file);

// The name handed to the system for `name`: the whole name, with the device
// names mapped. Returns false for the console and an empty name, which have
// no path.
bool SystemPath(const LongText& name, char (&path)[kPathCapacity]);

// What descriptor `fd` is open on; not known when the system cannot say.
FileIdentity IdentityOf(int fd);

// Puts a read-only /dev/null on any of descriptors 0 to 2 that is closed,
// so that no file of the run lands there and a write to a closed standard
// output fails instead of going to some other file.
void ReserveStandardDescriptors();

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_TEXT_FILE_H_
