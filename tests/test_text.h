#ifndef TARVINEX_TESTS_TEST_TEXT_H_
#define TARVINEX_TESTS_TEST_TEXT_H_

#include <string>

#include "text/bounded_string.h"

namespace tarvinex {

// Stores `text` into a bounded string of capacity kMax, cut as any store is.
template <int kMax>
BoundedString<kMax> Text(const std::string& text) {
  BoundedString<kMax> result;
  result.Assign(reinterpret_cast<const unsigned char*>(text.data()),
                text.size());
  return result;
}

inline LongText Long(const std::string& text) { return Text<255>(text); }
inline ListLine Line(const std::string& text) { return Text<255>(text); }
inline ShortName Name(const std::string& text) { return Text<13>(text); }

// The characters of a bounded string.
template <int kMax>
std::string Str(const BoundedString<kMax>& text) {
  return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}

}  // namespace tarvinex

#endif  // TARVINEX_TESTS_TEST_TEXT_H_
