#ifndef TARVINEX_PLATFORM_LIST_READER_H_
#define TARVINEX_PLATFORM_LIST_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_operation.h"
#include "platform/memory_budget.h"
#include "platform/system_file.h"
#include "text/bounded_string.h"

namespace tarvinex {

// The bytes of a list as read so far, which the line readings below scan in
// place. Two readers fill it: a ListReader reads a list from its start on
// the main thread, each read checked as it is made; a StretchReader reads
// one stretch of a regular file for a helper thread, its checks deferred.
class ListInput {
 public:
  // The buffer a reader starts with; GrowBuffer makes it larger for a line
  // that does not fit.
  static constexpr size_t kBufferSize = 1 << 17;

  // When a reader's buffer may grow for a line longer than it holds:
  // never (a helper's reader, which leaves such a line to the main thread),
  // while the line's bytes would fit the budget (the first list's, whose
  // lines are charged), or always.
  enum class Growth { kNever, kWithinBudget, kAlways };

  ListInput(const ListInput&) = delete;
  ListInput& operator=(const ListInput&) = delete;

  // The unread bytes; a line reading moves past what it takes (Consume).
  const unsigned char* unread() const { return buffer_ + start_; }
  // The bytes the buffer holds at most.
  size_t capacity() const { return capacity_; }
  // Sets when the buffer may grow; `budget`, for kWithinBudget, outlives
  // the reading.
  void SetGrowth(Growth growth, const MemoryBudget* budget = nullptr) {
    growth_ = growth;
    growth_budget_ = budget;
  }
  size_t unread_size() const { return end_ - start_; }
  void Consume(size_t count) { start_ += count; }
  // True once the file has given its last byte.
  bool at_end() const { return at_end_; }
  // The offset in the file of the next unread byte.
  uint64_t Position() const { return filled_to_ - (end_ - start_); }
  // The line reads made whose checks wait for the main thread (always 0 for
  // a ListReader), and the system error of a failed read that ended them.
  uint64_t deferred_reads() const { return deferred_reads_; }
  int deferred_error() const { return deferred_error_; }

 protected:
  explicit ListInput(bool deferred)
      : deferred_(deferred),
        growth_(deferred ? Growth::kNever : Growth::kAlways) {}
  virtual ~ListInput() = default;

  // Drops what is buffered; the next byte read is at offset `position`.
  void Restart(uint64_t position);
  // Reads the next block into the buffer from `at` on, after the bytes
  // before it; returns false when there are no more bytes.
  virtual bool Fill(size_t at) = 0;
  // Ends the run with the run-time error of a failed check.
  [[noreturn]] virtual void Fail(int error, Operation operation) = 0;

  uint16_t tag_ = 0;  // shown in run-time error locations
  bool at_end_ = false;
  int deferred_error_ = 0;
  uint64_t deferred_reads_ = 0;
  uint64_t filled_to_ = 0;  // the offset in the file after the buffer's bytes
  size_t start_ = 0;        // the next unread byte in `buffer_`
  size_t end_ = 0;          // the bytes in `buffer_`
  unsigned char* buffer_ = first_buffer_;
  size_t capacity_ = kBufferSize;

 private:
  friend void ReadLine(ListInput* input, ListLine* line);
  friend bool GrowBuffer(ListInput* input);
  friend bool AtEndOfFile(ListInput* input);
  friend void BeginLineRead(ListInput* input);
  friend bool ReadMore(ListInput* input);

  const bool deferred_;
  Growth growth_;
  const MemoryBudget* growth_budget_ = nullptr;
  std::unique_ptr<unsigned char[]> grown_;  // the buffer once it grew
  unsigned char first_buffer_[kBufferSize];
};

// Reads one line of at most 255 bytes: CR or CR LF ends it, a Ctrl-Z ends
// the text, the rest of a longer line is skipped. Reading when no byte
// remains gives an empty line.
void ReadLine(ListInput* input, ListLine* line);

// True when no byte remains or the next byte is Ctrl-Z; consumes nothing.
bool AtEndOfFile(ListInput* input);

// The checks of one line read, as ReadLine makes them (the break, then the
// read as a file operation), for a line format that the caller splits from
// unread(); a stretch reader counts them instead.
void BeginLineRead(ListInput* input);

// Moves the unread bytes to the front of the buffer and reads more after
// them, as much as one read gives; returns false, with at_end() set, when
// the file has no more bytes. The buffer must have room.
bool ReadMore(ListInput* input);

// Doubles the buffer of `input`, keeping its unread bytes at the front, as
// its growth rule allows: returns false, changing nothing, for kNever, and
// for kWithinBudget when the budget does not cover the unread bytes as a
// line (MemoryBudget::CoversLine). Ends the run with run-time error 203
// when the system refuses the memory.
bool GrowBuffer(ListInput* input);

// A list file read from its start by the main thread. Every read is a file
// operation of its own, checked as it is made: a failure ends the run with
// its run-time error (run_exit.h).
class ListReader : public ListInput {
 public:
  ListReader() : ListInput(false) {}

  // Opens `name` with read access only, tagged `tag` in run-time errors.
  // "NUL" (any case) is /dev/null, "CON" the terminal, an empty name
  // standard input. With a `probe` that kept its descriptor, that descriptor
  // is taken over instead.
  void Open(const LongText& name, uint16_t tag, ProbedFile* probe = nullptr);

  // Releases the file, after the break and the close as a file operation
  // are checked; standard input stays open.
  void Close();

  // Makes the checks of `count` line reads that a stretch reader deferred:
  // the break and the read as a file operation each. Then, with the
  // `error` of a stretch reader's failed read, ends the run with that
  // read's run-time error.
  void CatchUpReads(uint64_t count, int error);

  // What the open file is.
  const FileIdentity& identity() const { return identity_; }
  // The open file, for stretch readers' positioned reads.
  PositionedFile File() const { return PositionedFile{descriptor_.fd()}; }
  // Sets `*size` to the open file's length now; false when the system
  // cannot say.
  bool Size(uint64_t* size) const;

 private:
  bool Fill(size_t at) override;
  [[noreturn]] void Fail(int error, Operation operation) override;

  LongText name_;
  FileDescriptor descriptor_;
  FileIdentity identity_;
};

// Reads the bytes of one stretch of a regular file, [begin, end), with
// positioned reads, for a helper thread (or for the main thread taking up
// where a helper stopped). It neither checks the break nor waits on
// anything outside the run: each line read is counted in deferred_reads(),
// and a failed read ends the stretch with its system error in
// deferred_error(), for the main thread to raise where the run reaches it
// (ListReader::CatchUpReads).
class StretchReader : public ListInput {
 public:
  StretchReader() : ListInput(true) {}

  // Puts the reader to the bytes of `file` from `begin` up to `end`,
  // dropping what it held and its counts.
  void Start(PositionedFile file, uint64_t begin, uint64_t end);

 private:
  bool Fill(size_t at) override;
  [[noreturn]] void Fail(int error, Operation operation) override;

  PositionedFile file_;
  uint64_t stretch_end_ = 0;
};

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_LIST_READER_H_
