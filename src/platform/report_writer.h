#ifndef TARVINEX_PLATFORM_REPORT_WRITER_H_
#define TARVINEX_PLATFORM_REPORT_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_operation.h"
#include "platform/system_file.h"
#include "text/bounded_string.h"

namespace tarvinex {

struct WriteLog;

// Text on its way out, which WriteText, WriteNumber and WriteLineEnd below
// write into. Two writers take it on: a ReportWriter hands it to the system
// on the main thread, each write checked; a CollectingWriter keeps it in
// memory for a helper thread, unchecked, for the main thread to write to
// the report in order.
class TextOutput {
 public:
  static constexpr size_t kBufferSize = 1 << 17;

  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

 protected:
  TextOutput() = default;
  virtual ~TextOutput() = default;

  // Hands the buffered bytes on and empties the buffer.
  virtual void Flush() = 0;
  // A write that does not simply go into the buffer: it is widened, it does
  // not fit, or `direct_` is set.
  virtual void WriteOut(const unsigned char* bytes, size_t count, int width);
  // Ends the run with the run-time error of a failed check or write.
  [[noreturn]] virtual void Fail(int error, Operation operation);
  // Puts `count` bytes, after blanks up to `width`, into the buffer,
  // flushing it as it fills, and passes them on at once when every write is
  // to be.
  void Put(const unsigned char* bytes, size_t count, int width);
  Operation WriteOperation() const {
    return tag_ == kConsoleTag ? kConsoleOperation : kWriteOperation;
  }

  uint16_t tag_ = 0;           // shown in run-time error locations
  bool checked_ = true;        // each write checks the break and counts itself
  bool discards_ = false;      // writes are dropped at once (the null device)
  bool pass_on_each_ = false;  // character devices get every write at once
  bool direct_ = false;        // every write goes through WriteOut
  // The fault-injection build logs each write of a collecting writer here.
  WriteLog* log_ = nullptr;
  uint8_t log_index_ = 0;  // this writer's number in `log_`
  size_t end_ = 0;         // the bytes in `buffer_`
  unsigned char buffer_[kBufferSize];

 private:
  void Append(const unsigned char* bytes, size_t count);
  void AppendBlanks(size_t count);

  friend void WriteText(TextOutput* output, const unsigned char* bytes,
                        size_t count, int width);
  friend void WriteLineEnd(TextOutput* output);
};

// Writes `count` bytes, after width - count blanks when `width` is larger.
void WriteText(TextOutput* output, const unsigned char* bytes, size_t count,
               int width = 0);
void WriteText(TextOutput* output, const char* text, int width = 0);
template <int kMax>
void WriteText(TextOutput* output, const BoundedString<kMax>& text,
               int width = 0) {
  WriteText(output, text.chars, text.length, width);
}

// Writes `number` in decimal, after blanks up to `width`.
void WriteNumber(TextOutput* output, int32_t number, int width = 0);

// Writes CR LF.
void WriteLineEnd(TextOutput* output);

class ReportWriter;

// What the creation of a report is checked against: the files it may not
// be (the lists as probed), and the reports created before it, whose
// output it shares when it is the same file.
struct CreationCheck {
  const FileIdentity* refused = nullptr;
  int refused_count = 0;
  ReportWriter* earlier = nullptr;
  int earlier_count = 0;
};

// A report (or the console) written by the main thread. Every operation is
// checked: a failure ends the run with its run-time error (run_exit.h).
//
// Shared output: two reports that name one file (not a character device)
// write through one buffer and one descriptor, those of the one created
// first, so that their lines land whole and in the order written; the
// descriptor is released with the last of them to close.
class ReportWriter : public TextOutput {
 public:
  ReportWriter() = default;

  // Creates `name` empty, replacing an existing file, tagged `tag` in
  // run-time errors. "NUL" is /dev/null, "CON" the console, an empty name
  // standard output. A file that `check` refuses is left as it is and the
  // run ends with run-time error 5; a `name_cut` (the name written was
  // longer than `name` holds, so no file is the one meant) ends it with
  // error 3. A file that an earlier report writes shares its output.
  void Create(const LongText& name, uint16_t tag, bool name_cut = false,
              const CreationCheck& check = CreationCheck());

  // Puts this writer on the console's descriptor (console_device.h), which
  // it follows when the console moves on: the console's own writer.
  void OpenOnConsole();

  // Writes out what is pending and releases the file, after the break and
  // the close as a file operation are checked; standard output and the
  // console stay open. A writer not open is left so.
  void Close();

  bool is_open() const { return open_; }
  // True when the writer is open on an output of its own, which takes its
  // writes in the order made, buffered: not shared, not a device that gets
  // every write at once.
  bool WritesAlone() const;
  // The earlier report whose output this one writes through, or null when
  // it writes its own.
  const ReportWriter* shared_output() const { return shares_; }
  // True when its writes are dropped (the null device).
  bool discards() const { return discards_; }

  // Writes what is buffered, then `count` bytes, to the output at once,
  // without the break check, the counting or the run's end that WriteText
  // makes: for a helper thread that alone writes this report, which must
  // write alone (WritesAlone). Returns 0, or the system error of the write
  // that failed (ENOSPC for one that took nothing).
  int WriteThrough(const unsigned char* bytes, size_t count);

  // Ends the run with the run-time error of a write that failed with the
  // system error `error`, as a failing write of this report does.
  [[noreturn]] void FailWrite(int error);

 private:
  void Flush() override;
  void WriteOut(const unsigned char* bytes, size_t count, int width) override;
  [[noreturn]] void Fail(int error, Operation operation) override;
  void Start(FileDescriptor descriptor, const FileIdentity& identity);
  ReportWriter* Output() { return shares_ != nullptr ? shares_ : this; }
  static ReportWriter* SharedOutput(const FileIdentity& identity,
                                    const CreationCheck& check);
  void ReleaseDescriptor();

  LongText name_;
  bool open_ = false;
  bool follows_console_ = false;
  FileDescriptor descriptor_;
  FileIdentity identity_;  // what `descriptor_` is open on
  // The earlier report whose buffer and descriptor take this one's writes,
  // or null when it writes its own.
  ReportWriter* shares_ = nullptr;
  int users_ = 0;  // open writers writing through this one's output
};

// One write a collecting writer took: which of the writers sharing the log,
// and how many bytes of its collected text.
struct CollectedWrite {
  uint8_t writer;
  uint32_t length;
};
// The writes of a helper's collecting writers in the order made, kept by
// the fault-injection build so that they can be made again one by one.
struct WriteLog {
  CollectedWrite* writes = nullptr;
  size_t count = 0;
  size_t room = 0;
  bool overflowed = false;
};

// Drops every write, checking nothing: stands in for the reports that a
// helper thread is not writing.
class DiscardingOutput : public TextOutput {
 public:
  DiscardingOutput() {
    checked_ = false;
    discards_ = true;
  }

 private:
  void Flush() override { end_ = 0; }
};

// Takes the writes a helper thread makes for a report into memory of the
// caller's, checking nothing, for the main thread to write to the report
// in order. Each collecting writer is one helper's; it reads nothing of the
// report but whether it discards, which stays as created while helpers run.
class CollectingWriter : public TextOutput {
 public:
  CollectingWriter() { checked_ = false; }

  // Starts collecting into the `room` bytes at `collected` the writes meant
  // for `report` (a null device's are dropped as they would be), logging
  // them in `log` as writer `log_index` when that is set.
  void Start(const ReportWriter& report, unsigned char* collected, size_t room,
             WriteLog* log, uint8_t log_index);

  // Moves what is buffered to the collected text; returns false when
  // something did not fit.
  bool Finish();

  // The bytes collected so far, once Finish has moved the last of them.
  size_t collected_size() const { return collected_size_; }

 private:
  void Flush() override;

  unsigned char* collected_ = nullptr;
  size_t collected_size_ = 0;
  size_t collected_room_ = 0;
  bool overflowed_ = false;
};

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_REPORT_WRITER_H_
