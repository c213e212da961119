#ifndef TARVINEX_TEXT_NAME_ORDER_H_
#define TARVINEX_TEXT_NAME_ORDER_H_

#include <cstdint>
#include <cstring>

#include "text/bounded_string.h"
#include "text/byte_scan.h"

namespace tarvinex {

// Orders two names exactly as TextCompare does (unsigned codes, a proper
// prefix first): negative, 0 or positive as `a` is below, equal to or above
// `b`. Inline and word by word, since the index and the tree compare names
// on every step.
inline int CompareNames(const ShortName& a, const ShortName& b);

// True when both names have the same length and codes, as TextEqual.
inline bool NamesEqual(const ShortName& a, const ShortName& b);

// A hash of the name's own characters under `seed`: equal names give equal
// hashes. Tables choose the seed per run, so that names cannot be picked in
// advance to fall into one slot.
inline uint32_t HashName(const ShortName& name, uint64_t seed);

// Implementation. A name has at most 13 characters, so the first and the
// last word of the common part cover it whole; the two words overlap when it
// is shorter than two words, which is harmless as the overlap is equal in
// both names once the first word is.

inline int CompareNames(const ShortName& a, const ShortName& b) {
  const int common = a.length < b.length ? a.length : b.length;
  if (common >= 8) {
    uint64_t x = LoadWord64(a.chars);
    uint64_t y = LoadWord64(b.chars);
    if (x == y) {
      x = LoadWord64(a.chars + common - 8);
      y = LoadWord64(b.chars + common - 8);
    }
    if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  } else if (common >= 4) {
    uint32_t x = LoadWord32(a.chars);
    uint32_t y = LoadWord32(b.chars);
    if (x == y) {
      x = LoadWord32(a.chars + common - 4);
      y = LoadWord32(b.chars + common - 4);
    }
    if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  } else {
    for (int i = 0; i < common; ++i) {
      if (a.chars[i] != b.chars[i]) return a.chars[i] < b.chars[i] ? -1 : 1;
    }
  }
  return a.length - b.length;
}

inline bool NamesEqual(const ShortName& a, const ShortName& b) {
  const int length = a.length;
  if (length != b.length) return false;
  if (length >= 8) {
    return LoadWord64(a.chars) == LoadWord64(b.chars) &&
           LoadWord64(a.chars + length - 8) == LoadWord64(b.chars + length - 8);
  }
  if (length >= 4) {
    return LoadWord32(a.chars) == LoadWord32(b.chars) &&
           LoadWord32(a.chars + length - 4) == LoadWord32(b.chars + length - 4);
  }
  for (int i = 0; i < length; ++i) {
    if (a.chars[i] != b.chars[i]) return false;
  }
  return true;
}

inline uint32_t HashName(const ShortName& name, uint64_t seed) {
  // The first and the last word cover the name whole, as above.
  const int length = name.length;
  uint64_t first = 0;
  uint64_t last = 0;
  if (length >= 8) {
    std::memcpy(&first, name.chars, 8);
    std::memcpy(&last, name.chars + length - 8, 8);
  } else if (length >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, name.chars, 4);
    std::memcpy(&high, name.chars + length - 4, 4);
    first = low;
    last = high;
  } else {
    for (int i = 0; i < length; ++i) first = first << 8 | name.chars[i];
  }
  // The seed enters both words before they are multiplied, so that which
  // names collide depends on it.
  uint64_t hash =
      ((first ^ seed) + static_cast<uint64_t>(length)) * 0x9E3779B97F4A7C15u;
  hash ^= hash >> 31;
  hash += (last ^ (seed >> 32 | seed << 32)) * 0xC2B2AE3D27D4EB4Fu;
  hash ^= hash >> 29;
  hash *= 0x165667B19E3779F9u;
  return static_cast<uint32_t>(hash >> 32);
}

}  // namespace tarvinex

#endif  // TARVINEX_TEXT_NAME_ORDER_H_
