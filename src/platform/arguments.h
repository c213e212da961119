#ifndef TARVINEX_PLATFORM_ARGUMENTS_H_
#define TARVINEX_PLATFORM_ARGUMENTS_H_

#include "text/bounded_string.h"

namespace tarvinex {

// The first three words of the command line; a word not given is empty.
struct CommandLine {
  int count = 0;  // words given, at most 3
  LongText words[3];
};

// Splits argv[1..] again at every byte of code 32 or below, as a DOS
// command tail was split, and keeps the first 255 bytes of each word.
CommandLine SplitArguments(int argc, char** argv);

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_ARGUMENTS_H_
