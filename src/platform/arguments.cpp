/*
 * Cuts the command line into words, letting one argument yield several and never joining a word
 * across two arguments.
 */
#include "platform/arguments.h"

namespace tarvinex {

CommandLine SplitArguments(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc && line.count < 3; ++i) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(argv[i]);
    // The count is tested here too, since one argument can hold more than three words.
    while (*at != 0 && line.count < 3) {
      if (*at <= 32) {
        ++at;
        continue;
      }
      const unsigned char* word = at;
      while (*at > 32) ++at;
      size_t length = static_cast<size_t>(at - word);
      line.written[line.count] = word;
      line.written_length[line.count] = length;
      line.words[line.count++].Assign(word, length);
    }
  }
  return line;
}

}  // namespace tarvinex
