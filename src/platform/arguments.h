#ifndef TARVINEX_PLATFORM_ARGUMENTS_H_
#define TARVINEX_PLATFORM_ARGUMENTS_H_

#include <cstddef>

#include "text/bounded_string.h"

namespace tarvinex {

// The first three words of the command line; a word not given is empty.
struct CommandLine {
  int count = 0;  // words given, at most 3
  LongText words[3];
  // Each word as written, in the process's arguments, which may be longer
  // than the 255 bytes kept in `words`. Not NUL-terminated.
  const unsigned char* written[3] = {nullptr, nullptr, nullptr};
  size_t written_length[3] = {0, 0, 0};
};

// Splits argv[1..] again at every byte of code 32 or below, as a DOS
// command tail was split, and keeps the first 255 bytes of each word.
CommandLine SplitArguments(int argc, char** argv);

// True when word `i` was longer than the 255 bytes kept of it.
inline bool WordWasCut(const CommandLine& line, int i) {
  return line.written_length[i] > static_cast<size_t>(line.words[i].length);
}

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_ARGUMENTS_H_
