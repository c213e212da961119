#include "platform/report_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/console_device.h"
#include "platform/fault_injection.h"
#include "platform/run_exit.h"
#include "text/byte_scan.h"

namespace tarvinex {

namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;

// Logs a write of `count` bytes of a collecting writer that keeps a log;
// only the fault-injection build keeps one.
inline void LogWrite([[maybe_unused]] WriteLog* log,
                     [[maybe_unused]] uint8_t index,
                     [[maybe_unused]] bool discards,
                     [[maybe_unused]] size_t count) {
#ifdef TARVINEX_FAULT_INJECTION
  if (log == nullptr) return;
  if (log->count == log->room) {
    log->overflowed = true;
    return;
  }
  log->writes[log->count++] = {index,
                               discards ? 0u : static_cast<uint32_t>(count)};
#endif
}

// True when the null device opened as `identity` on `fd` takes every write
// whole and keeps nothing, so that writes to it can be dropped here, as the
// system would drop them, without a system call per write. A descriptor
// not open for writing still gets its writes, which fail.
bool DropsWrites(int fd, const FileIdentity& identity) {
  struct stat null_status;
  int access = fcntl(fd, F_GETFL) & O_ACCMODE;
  return (access == O_WRONLY || access == O_RDWR) &&
         stat("/dev/null", &null_status) == 0 && S_ISCHR(null_status.st_mode) &&
         static_cast<uint64_t>(null_status.st_rdev) == identity.special;
}

}  // namespace

void TextOutput::WriteOut(const unsigned char* bytes, size_t count, int width) {
  Put(bytes, count, width);
}

void TextOutput::Fail(int error, Operation operation) {
  RunTimeError(ErrorNumberFor(error, ""), operation, tag_);
}

void TextOutput::Append(const unsigned char* bytes, size_t count) {
  if (count <= kBufferSize - end_) {
    CopyBytes(buffer_ + end_, bytes, count);
    end_ += count;
    return;
  }
  while (count > 0) {
    size_t room = kBufferSize - end_;
    if (room == 0) {
      Flush();
      room = kBufferSize;
    }
    size_t taken = count < room ? count : room;
    std::memcpy(buffer_ + end_, bytes, taken);
    end_ += taken;
    bytes += taken;
    count -= taken;
  }
}

void TextOutput::AppendBlanks(size_t count) {
  static const unsigned char kBlanks[64] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  while (count > 0) {
    size_t taken = count < sizeof(kBlanks) ? count : sizeof(kBlanks);
    Append(kBlanks, taken);
    count -= taken;
  }
}

void TextOutput::Put(const unsigned char* bytes, size_t count, int width) {
  if (width > 0 && static_cast<size_t>(width) > count) {
    AppendBlanks(static_cast<size_t>(width) - count);
  }
  Append(bytes, count);
  if (pass_on_each_) Flush();
}

// The checks every write makes first, unless collected: the break, then the
// write as a file operation (a test build can make it fail here; the normal
// build compiles that to nothing).
void WriteText(TextOutput* output, const unsigned char* bytes, size_t count,
               int width) {
  LogWrite(output->log_, output->log_index_, output->discards_,
           width > 0 && static_cast<size_t>(width) > count
               ? static_cast<size_t>(width)
               : count);
  if (output->checked_) {
    CheckBreak();
    const Operation operation = output->WriteOperation();
    const int error = InjectedFileError(operation, output->tag_);
    if (error != 0) output->Fail(error, operation);
  }
  if (output->discards_) return;
  if ((width <= 0 || static_cast<size_t>(width) <= count) && !output->direct_ &&
      count <= TextOutput::kBufferSize - output->end_) {
    CopyBytes(output->buffer_ + output->end_, bytes, count);
    output->end_ += count;
    return;
  }
  output->WriteOut(bytes, count, width);
}

void WriteText(TextOutput* output, const char* text, int width) {
  WriteText(output, reinterpret_cast<const unsigned char*>(text),
            std::strlen(text), width);
}

void WriteNumber(TextOutput* output, int32_t number, int width) {
  unsigned char digits[12];
  int at = sizeof(digits);
  int64_t magnitude = number < 0 ? -int64_t{number} : int64_t{number};
  do {
    digits[--at] = static_cast<unsigned char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (number < 0) digits[--at] = '-';
  WriteText(output, digits + at, sizeof(digits) - at, width);
}

void WriteLineEnd(TextOutput* output) {
  static const unsigned char kLineEnd[2] = {kCarriageReturn, kLineFeed};
  LogWrite(output->log_, output->log_index_, output->discards_, 2);
  if (output->checked_) {
    CheckBreak();
    const Operation operation = output->WriteOperation();
    const int error = InjectedFileError(operation, output->tag_);
    if (error != 0) output->Fail(error, operation);
  }
  if (output->discards_) return;
  if (!output->direct_ && 2 <= TextOutput::kBufferSize - output->end_) {
    output->buffer_[output->end_] = kCarriageReturn;
    output->buffer_[output->end_ + 1] = kLineFeed;
    output->end_ += 2;
    return;
  }
  output->WriteOut(kLineEnd, 2, 0);
}

void ReportWriter::Start(FileDescriptor descriptor,
                         const FileIdentity& identity) {
  open_ = true;
  descriptor_ = std::move(descriptor);
  identity_ = identity;
  shares_ = nullptr;
  users_ = 1;
  end_ = 0;
  pass_on_each_ = identity.known && identity.character_device;
  discards_ = pass_on_each_ && DropsWrites(descriptor_.fd(), identity);
  direct_ = pass_on_each_;
}

void ReportWriter::Create(const LongText& name, uint16_t tag, bool name_cut,
                          const CreationCheck& check) {
  name_ = name;
  tag_ = tag;
  CheckBreak();
  const int injected = InjectedFileError(kCreateOperation, tag_);
  if (injected != 0) Fail(injected, kCreateOperation);
  // What is left of a cut name names some other file, or none.
  if (name_cut) RunTimeError(kPathNotFound, kCreateOperation, tag_);
  char path[kPathCapacity] = "";
  int fd = STDOUT_FILENO;
  bool owned = false;
  bool console = false;
  if (name_.length > 0 && !SystemPath(name_, path)) {
    fd = ConsoleDescriptor();
    console = true;
  } else if (name_.length > 0) {
    // Opened as it is, and emptied only once the descriptor is known not to
    // be a list: a name checked before it is opened can be another file by
    // the time it is.
    fd = OpenInterruptibly(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY,
                           0666);
    if (fd < 0) {
      RunTimeError(ErrorNumberFor(errno, path), kCreateOperation, tag_);
    }
    owned = true;
  }
  // The run ends with nothing written through the descriptor if the
  // creation stops here.
  FileDescriptor descriptor(fd, owned);
  const FileIdentity identity = IdentityOf(fd);
  if (!identity.known) {
    RunTimeError(ErrorNumberFor(errno, path), kCreateOperation, tag_);
  }
  for (int i = 0; i < check.refused_count; ++i) {
    if (SameRegularFile(identity, check.refused[i])) {
      RunTimeError(kAccessDenied, kCreateOperation, tag_);
    }
  }
  // Only a regular file has a length; the system ignores O_TRUNC elsewhere.
  if (owned && identity.regular && identity.size > 0 && ftruncate(fd, 0) != 0) {
    RunTimeError(ErrorNumberFor(errno, path), kCreateOperation, tag_);
  }
  ReportWriter* output = SharedOutput(identity, check);
  if (output != nullptr) {
    // Its own descriptor goes with `descriptor`: nothing is written to it.
    open_ = true;
    identity_ = identity;
    shares_ = output;
    users_ = 0;
    direct_ = true;
    ++output->users_;
    return;
  }
  Start(std::move(descriptor), identity);
  if (console) {
    pass_on_each_ = true;
    direct_ = true;
  }
}

void ReportWriter::OpenOnConsole() {
  name_ = MakeText<255>("CON");
  tag_ = kConsoleTag;
  open_ = true;
  follows_console_ = true;
  const int fd = ConsoleDescriptor();
  descriptor_.Borrow(fd);
  users_ = 1;
  pass_on_each_ = true;
  direct_ = true;
  discards_ = fd < 0;
}

void ReportWriter::Close() {
  CheckBreak();
  const int injected = InjectedFileError(kCloseOperation, tag_);
  if (injected != 0) Fail(injected, kCloseOperation);
  if (!open_) return;
  // Closing one of the writers that share an output writes out all that is
  // pending in it, whichever wrote it; a failure shows the one being
  // closed.
  ReportWriter* output = Output();
  const uint16_t own_tag = output->tag_;
  output->tag_ = tag_;
  output->Flush();
  open_ = false;
  shares_ = nullptr;
  if (--output->users_ == 0) output->ReleaseDescriptor();
  output->tag_ = own_tag;
}

bool ReportWriter::WritesAlone() const {
  return open_ && shares_ == nullptr && users_ == 1 && !pass_on_each_;
}

// Hands the buffered bytes to the system. A write that takes nothing counts
// as a full disk, like a short write. A console whose terminal has gone
// goes on elsewhere (console_device.h), and so does a report written there.
void ReportWriter::Flush() {
  if (follows_console_) {
    // The console may have moved on through a report written to it.
    const int fd = ConsoleDescriptor();
    if (fd != descriptor_.fd()) descriptor_.Borrow(fd);
    discards_ = fd < 0;
    if (discards_) {
      end_ = 0;
      return;
    }
  }
  size_t done = 0;
  while (done < end_) {
    BeginBlockingCall();
    const ssize_t written =
        write(descriptor_.fd(), buffer_ + done, end_ - done);
    const int error = errno;
    EndBlockingCall();
    if (written < 0) {
      if (error == EINTR) continue;
      const int moved =
          MoveConsoleOn(descriptor_.fd(), error, follows_console_);
      if (moved == kNotMovedOn) Fail(error, WriteOperation());
      descriptor_.Borrow(moved);
      if (moved < 0) {
        discards_ = true;
        break;
      }
      continue;
    }
    if (written == 0) RunTimeError(kDiskFull, WriteOperation(), tag_);
    done += static_cast<size_t>(written);
  }
  end_ = 0;
}

namespace {

// Writes all `count` bytes to `fd`; returns 0 or the system error of the
// write that failed, ENOSPC for one that took nothing.
int WriteWhole(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

int ReportWriter::WriteThrough(const unsigned char* bytes, size_t count) {
  const int error = WriteWhole(descriptor_.fd(), buffer_, end_);
  end_ = 0;
  return error != 0 ? error : WriteWhole(descriptor_.fd(), bytes, count);
}

void ReportWriter::FailWrite(int error) {
  ReportWriter::Fail(error, WriteOperation());
}

// The rest of a write that does not simply go into the buffer: a shared
// output, leading blanks, a buffer that fills up, a device that gets every
// write at once. A failure in a shared output ends the run with this
// report's tag, the report being written.
void ReportWriter::WriteOut(const unsigned char* bytes, size_t count,
                            int width) {
  ReportWriter* output = shares_;
  if (output == nullptr) {
    Put(bytes, count, width);
    return;
  }
  if (output->discards_) return;
  const uint16_t own_tag = output->tag_;
  output->tag_ = tag_;
  output->Put(bytes, count, width);
  output->tag_ = own_tag;
}

void ReportWriter::Fail(int error, Operation operation) {
  FailOnFile(name_, error, operation, tag_);
}

// The output of an earlier report that is the file `identity` names, or
// null. Character devices get every write at once, so they need no sharing
// to keep lines whole; and the null device opened for reading on a standard
// descriptor must not take over the writes of a report named "NUL".
ReportWriter* ReportWriter::SharedOutput(const FileIdentity& identity,
                                         const CreationCheck& check) {
  if (!identity.known || identity.character_device) return nullptr;
  for (int i = 0; i < check.earlier_count; ++i) {
    ReportWriter* output = check.earlier[i].Output();
    if (!check.earlier[i].open_) continue;
    if (output->identity_.known &&
        output->identity_.device == identity.device &&
        output->identity_.inode == identity.inode) {
      return output;
    }
  }
  return nullptr;
}

// Releases the descriptor of an output that nothing writes through any more.
void ReportWriter::ReleaseDescriptor() {
  const int error = descriptor_.Close();
  if (error != 0) Fail(error, kCloseOperation);
}

void CollectingWriter::Start(const ReportWriter& report,
                             unsigned char* collected, size_t room,
                             WriteLog* log, uint8_t log_index) {
  discards_ = report.discards();
  end_ = 0;
  collected_ = collected;
  collected_size_ = 0;
  collected_room_ = room;
  overflowed_ = false;
  log_ = log;
  log_index_ = log_index;
}

bool CollectingWriter::Finish() {
  Flush();
  return !overflowed_;
}

void CollectingWriter::Flush() {
  if (collected_room_ - collected_size_ < end_) {
    overflowed_ = true;
  } else {
    std::memcpy(collected_ + collected_size_, buffer_, end_);
    collected_size_ += end_;
  }
  end_ = 0;
}

}  // namespace tarvinex
