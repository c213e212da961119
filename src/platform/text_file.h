#ifndef TARVINEX_PLATFORM_TEXT_FILE_H_
#define TARVINEX_PLATFORM_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>

#include "text/bounded_string.h"

namespace tarvinex {

// Tag for the console in run-time error locations.
constexpr uint16_t kConsoleTag = 0xC0;

// A text file of the run: a name, a state and a buffer. Every operation is
// checked: a failure ends the run with its run-time error (run_exit.h).
struct TextFile {
  enum class State : uint8_t { kClosed, kReading, kWriting };
  static constexpr size_t kBufferSize = 1 << 17;

  LongText name;
  uint16_t tag = 0;  // shown in run-time error locations
  State state = State::kClosed;
  int fd = -1;
  bool owns_fd = false;       // false for standard input/output, console
  bool pass_on_each = false;  // character devices get every write at once
  bool discards = false;      // the null device: writes are dropped at once
  bool at_end = false;        // reading: the system has no more bytes
  size_t start = 0;           // reading: next unread byte in `buffer`
  size_t end = 0;             // bytes in `buffer`
  unsigned char buffer[kBufferSize];

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
};

// Records `name` and `tag`; touches no file.
void AssignFile(TextFile* file, const LongText& name, uint16_t tag);

// Opens the bound file with read access only. "NUL" (any case) is
// /dev/null, "CON" the terminal, an empty name standard input.
void OpenForReading(TextFile* file);

// Creates the bound file empty, replacing an existing one. "NUL" is
// /dev/null, "CON" the console, an empty name standard output.
void CreateForWriting(TextFile* file);

// Reads one line of at most 255 bytes: CR or CR LF ends it, a Ctrl-Z ends
// the text, the rest of a longer line is skipped. Reading when no byte
// remains gives an empty line.
void ReadLine(TextFile* file, ListLine* line);

// True when no byte remains or the next byte is Ctrl-Z; consumes nothing.
bool AtEndOfFile(TextFile* file);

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
// output and the console stay open.
void CloseFile(TextFile* file);

// The name handed to the system for `name`: its first 79 bytes, with the
// device names mapped. Returns false for the console and an empty name,
// which have no path. Exposed for the check that a report is not a list.
bool SystemPath(const LongText& name, char (&path)[80]);

// Puts a read-only /dev/null on any of descriptors 0 to 2 that is closed,
// so that no file of the run lands there and a write to a closed standard
// output fails instead of going to some other file.
void ReserveStandardDescriptors();

// True when `name` is not empty and the file it names can be opened for
// reading and is not a directory. Failures are absorbed into the result.
bool CanOpenForReading(const LongText& name);

// True when both names designate one existing regular file (by any
// spelling or link); devices and missing files never do.
bool NamesSameRegularFile(const LongText& a, const LongText& b);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_TEXT_FILE_H_
