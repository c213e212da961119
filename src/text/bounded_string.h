#ifndef TARVINEX_TEXT_BOUNDED_STRING_H_
#define TARVINEX_TEXT_BOUNDED_STRING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvinex {

// A counted run of 8-bit characters holding at most kMax of them in place.
// Storing a longer text keeps its first kMax characters and drops the rest.
// Positions in the operations below count from 1.
template <int kMax>
struct BoundedString {
  static_assert(kMax > 0 && kMax <= 255, "lengths fit one byte");
  static constexpr int kCapacity = kMax;

  uint8_t length = 0;
  unsigned char chars[kMax];

  BoundedString() = default;

  // Stores another bounded string, cut to kMax.
  template <int kOther>
  BoundedString(const BoundedString<kOther>& other) {  // NOLINT: storing cuts
    Assign(other.chars, other.length);
  }
  template <int kOther>
  BoundedString& operator=(const BoundedString<kOther>& other) {
    Assign(other.chars, other.length);
    return *this;
  }
  BoundedString(const BoundedString&) = default;
  BoundedString& operator=(const BoundedString&) = default;

  // Stores `count` bytes from `bytes`, cut to kMax.
  void Assign(const unsigned char* bytes, size_t count) {
    length = static_cast<uint8_t>(count < kMax ? count : kMax);
    if (length > 0) std::memmove(chars, bytes, length);
  }
  void Assign(const char* text) {
    Assign(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
  }
};

// Builds a bounded string from a C string, cut to kMax.
template <int kMax>
BoundedString<kMax> MakeText(const char* text) {
  BoundedString<kMax> result;
  result.Assign(text);
  return result;
}

using ShortName = BoundedString<13>;   // directory and file names
using PathPrefix = BoundedString<80>;  // report prefixes
using LongText = BoundedString<255>;   // lines, arguments, report names
using ListLine = LongText;

// Returns the position of the first `c` in `text`, or 0 when it is absent.
int TextPosition(unsigned char c, const unsigned char* text, int length);
template <int kMax>
int TextPosition(unsigned char c, const BoundedString<kMax>& text) {
  return TextPosition(c, text.chars, text.length);
}

// Returns at most `count` characters of `text` from position `index` (1 or
// more) on; empty when `index` lies beyond the end or `count` is 0 or less.
LongText TextExtract(const unsigned char* text, int length, int index,
                     int count);
template <int kMax>
LongText TextExtract(const BoundedString<kMax>& text, int index, int count) {
  return TextExtract(text.chars, text.length, index, count);
}

// Removes the characters from `index` to `index + count - 1` that exist; a
// count of 0 or less or an index beyond the end removes nothing.
template <int kMax>
void TextRemove(BoundedString<kMax>* text, int index, int count) {
  if (count <= 0 || index < 1 || index > text->length) return;
  int from = index - 1;
  int remaining = text->length - from;
  if (count >= remaining) {
    text->length = static_cast<uint8_t>(from);
    return;
  }
  std::memmove(text->chars + from, text->chars + from + count,
               remaining - count);
  text->length = static_cast<uint8_t>(text->length - count);
}

// Returns `a` followed by `b`, cut to 255 characters.
template <int kA, int kB>
LongText TextAppend(const BoundedString<kA>& a, const BoundedString<kB>& b) {
  LongText result;
  result.Assign(a.chars, a.length);
  int room = 255 - result.length;
  int taken = b.length < room ? b.length : room;
  if (taken > 0) std::memcpy(result.chars + result.length, b.chars, taken);
  result.length = static_cast<uint8_t>(result.length + taken);
  return result;
}

// Orders two texts by unsigned codes, a proper prefix first: returns a
// negative number, 0 or a positive number as `a` is below, equal to or above
// `b`.
int TextCompare(const unsigned char* a, int a_length, const unsigned char* b,
                int b_length);
template <int kA, int kB>
int TextCompare(const BoundedString<kA>& a, const BoundedString<kB>& b) {
  return TextCompare(a.chars, a.length, b.chars, b.length);
}

// True when both texts have the same length and the same codes.
template <int kA, int kB>
bool TextEqual(const BoundedString<kA>& a, const BoundedString<kB>& b) {
  return a.length == b.length && std::memcmp(a.chars, b.chars, a.length) == 0;
}

// Converts blanks, an optional sign, then "$" and hexadecimal digits or
// decimal digits running to the end of the text, to a signed 32-bit number.
// Returns 0 for a text that does not convert or is out of range.
int32_t TextToNumber(const unsigned char* text, int length);
template <int kMax>
int32_t TextToNumber(const BoundedString<kMax>& text) {
  return TextToNumber(text.chars, text.length);
}

// The same conversion over the signed 64-bit range (up to 16 significant
// hexadecimal digits), for file sizes.
int64_t TextToNumber64(const unsigned char* text, int length);
template <int kMax>
int64_t TextToNumber64(const BoundedString<kMax>& text) {
  return TextToNumber64(text.chars, text.length);
}

}  // namespace tarvinex

#endif  // TARVINEX_TEXT_BOUNDED_STRING_H_
