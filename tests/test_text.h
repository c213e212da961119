#ifndef TARVINEX_TESTS_TEST_TEXT_H_
#define TARVINEX_TESTS_TEST_TEXT_H_

#include <string>

#include "text/bounded_string.h"
#include "text/name_order.h"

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
// A name of at most 13 characters, as the first format keeps it, cut so.
inline ListName Name(const std::string& text) {
  const ShortName cut = Text<13>(text);
  ListName name;
  ViewName(cut.chars, cut.length, &name);
  return name;
}

// The characters of a bounded string.
template <int kMax>
std::string Str(const BoundedString<kMax>& text) {
  return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}

// The bytes of a name.
inline std::string Str(const ListName& name) {
  std::string text(tarvinex::NameLength(name), '\0');
  CopyName(name, reinterpret_cast<unsigned char*>(text.data()));
  return text;
}

}  // namespace tarvinex

#endif  // TARVINEX_TESTS_TEST_TEXT_H_
