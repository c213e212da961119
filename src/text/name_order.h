#ifndef TARVINEX_TEXT_NAME_ORDER_H_
#define TARVINEX_TEXT_NAME_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/byte_scan.h"

namespace tarvinex {

// A directory name or a file name as the tree and the index keep it, in
// every list format: any number of bytes, ordered and compared as those
// bytes (unsigned codes, a proper prefix first). A name of up to
// kInlineLength bytes is held in place. A longer one holds its first
// kHeadLength bytes in place and the address of the rest, which lies in the
// line being read while the name is only sought, and in the arena once it
// is kept (KeepName, file_index.h): most comparisons end within the head.
// Fifteen bytes, so that an entry takes 32.
//
// The length is one byte. A name of kMarkedLength bytes or more has that
// value there as a mark, and its place holds the address of all of its
// bytes and its whole length instead (NameLength): every reader of a long
// name's bytes goes through NameLength, NameRest, CopyName and the
// functions below, so that the mark stays in this header.
struct ListName {
  static constexpr int kInlineLength = 14;
  static constexpr int kHeadLength = 6;
  static constexpr uint8_t kMarkedLength = 255;
  uint8_t length = 0;
  unsigned char place[kInlineLength];  // the bytes, or the head and an address
};
static_assert(sizeof(ListName) == 15, "an entry stays 32 bytes");

// The number of bytes of `name`.
inline size_t NameLength(const ListName& name);

// The bytes of `name` from kHeadLength on: `NameLength(name) - kHeadLength`
// of them when the name is longer than that.
inline const unsigned char* NameRest(const ListName& name);

// Makes `*name` the `count` bytes at `bytes`, copied in place when short,
// viewed where they are otherwise: valid while those bytes stay.
inline void ViewName(const unsigned char* bytes, size_t count, ListName* name);

// Points `*name`, longer than kInlineLength, at `rest` for its bytes from
// kHeadLength on; for a name of kMarkedLength bytes or more `rest` follows
// a copy of its first kHeadLength bytes.
inline void SetNameRest(ListName* name, const unsigned char* rest);

// Copies the name's bytes to `out`, which has room for NameLength(name).
inline void CopyName(const ListName& name, unsigned char* out);

// Orders two names: negative, 0 or positive as `a` is below, equal to or
// above `b`. Inline and word by word, since the index and the tree compare
// names on every step.
inline int CompareNames(const ListName& a, const ListName& b);

// True when both names hold the same bytes.
inline bool NamesEqual(const ListName& a, const ListName& b);

// How the names that a run compares are held: kInPlace when none is longer
// than kInlineLength (a format whose longest name fits), so that no
// comparison needs to ask; kAny otherwise. Chosen once a run; the hot loops
// of the index and the sibling search take it as a template parameter.
enum class NameHolding : uint8_t { kAny, kInPlace };

// CompareNames and NamesEqual of names held as `kHolding` says.
template <NameHolding kHolding>
inline int CompareNamesHeld(const ListName& a, const ListName& b);
template <NameHolding kHolding>
inline bool NamesEqualHeld(const ListName& a, const ListName& b);

// A hash of the name's bytes under `seed`: equal names give equal hashes.
// Tables choose the seed per run, so that names cannot be picked in advance
// to fall into one slot.
inline uint32_t HashName(const ListName& name, uint64_t seed);

// Implementation.

namespace name_internal {

// Orders the first `common` bytes of two names, each with at least that
// many; the first and the last word cover up to sixteen bytes whole.
inline int CompareShortBytes(const unsigned char* a, const unsigned char* b,
                             int common) {
  if (common >= 8) {
    uint64_t x = LoadWord64(a);
    uint64_t y = LoadWord64(b);
    if (x == y) {
      x = LoadWord64(a + common - 8);
      y = LoadWord64(b + common - 8);
    }
    if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  } else if (common >= 4) {
    uint32_t x = LoadWord32(a);
    uint32_t y = LoadWord32(b);
    if (x == y) {
      x = LoadWord32(a + common - 4);
      y = LoadWord32(b + common - 4);
    }
    if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  } else {
    for (int i = 0; i < common; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

// Orders the first `common` bytes of two names of any length, word by
// word; the last word overlaps the one before it.
inline int CompareBytes(const unsigned char* a, const unsigned char* b,
                        size_t common) {
  if (common < 16) return CompareShortBytes(a, b, static_cast<int>(common));
  for (size_t at = 0; at + 8 <= common; at += 8) {
    const uint64_t x = LoadWord64(a + at);
    const uint64_t y = LoadWord64(b + at);
    if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  }
  const uint64_t x = LoadWord64(a + common - 8);
  const uint64_t y = LoadWord64(b + common - 8);
  if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  return 0;
}

// True when the `length` bytes at `a` and `b` are the same.
inline bool SameBytes(const unsigned char* a, const unsigned char* b,
                      size_t length) {
  if (length >= 8) {
    for (size_t at = 0; at + 8 <= length; at += 8) {
      if (LoadWord64(a + at) != LoadWord64(b + at)) return false;
    }
    return LoadWord64(a + length - 8) == LoadWord64(b + length - 8);
  }
  if (length >= 4) {
    return LoadWord32(a) == LoadWord32(b) &&
           LoadWord32(a + length - 4) == LoadWord32(b + length - 4);
  }
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace name_internal

namespace name_internal {

// A marked name's place: the address of its first byte, then its length
// in the six bytes after it (names never reach 2^48 bytes).
constexpr int kMarkedLengthAt = 8;

inline const unsigned char* MarkedBytes(const ListName& name) {
  const unsigned char* bytes;
  std::memcpy(&bytes, name.place, sizeof(bytes));
  return bytes;
}

inline size_t MarkedLength(const ListName& name) {
  uint64_t length = 0;
  for (int i = ListName::kInlineLength - 1; i >= kMarkedLengthAt; --i) {
    length = length << 8 | name.place[i];
  }
  return static_cast<size_t>(length);
}

}  // namespace name_internal

inline size_t NameLength(const ListName& name) {
  if (name.length < ListName::kMarkedLength) return name.length;
  return name_internal::MarkedLength(name);
}

inline const unsigned char* NameRest(const ListName& name) {
  if (name.length <= ListName::kInlineLength) {
    return name.place + ListName::kHeadLength;
  }
  if (name.length == ListName::kMarkedLength) {
    return name_internal::MarkedBytes(name) + ListName::kHeadLength;
  }
  const unsigned char* rest;
  std::memcpy(&rest, name.place + ListName::kHeadLength, sizeof(rest));
  return rest;
}

inline void ViewName(const unsigned char* bytes, size_t count, ListName* name) {
  if (count >= ListName::kMarkedLength) {
    name->length = ListName::kMarkedLength;
    std::memcpy(name->place, &bytes, sizeof(bytes));
    uint64_t length = count;
    for (int i = name_internal::kMarkedLengthAt; i < ListName::kInlineLength;
         ++i) {
      name->place[i] = static_cast<unsigned char>(length);
      length >>= 8;
    }
    return;
  }
  name->length = static_cast<uint8_t>(count);
  if (count <= static_cast<size_t>(ListName::kInlineLength)) {
    if (count > 0) std::memcpy(name->place, bytes, count);
    return;
  }
  std::memcpy(name->place, bytes, ListName::kHeadLength);
  SetNameRest(name, bytes + ListName::kHeadLength);
}

inline void SetNameRest(ListName* name, const unsigned char* rest) {
  if (name->length == ListName::kMarkedLength) {
    const unsigned char* bytes = rest - ListName::kHeadLength;
    std::memcpy(name->place, &bytes, sizeof(bytes));
    return;
  }
  std::memcpy(name->place + ListName::kHeadLength, &rest, sizeof(rest));
}

inline void CopyName(const ListName& name, unsigned char* out) {
  if (name.length <= ListName::kInlineLength) {
    std::memcpy(out, name.place, name.length);
    return;
  }
  if (name.length == ListName::kMarkedLength) {
    std::memcpy(out, name_internal::MarkedBytes(name),
                name_internal::MarkedLength(name));
    return;
  }
  std::memcpy(out, name.place, ListName::kHeadLength);
  std::memcpy(out + ListName::kHeadLength, NameRest(name),
              name.length - size_t{ListName::kHeadLength});
}

namespace name_internal {

// The first `count` bytes of the place (at most kHeadLength), as a number
// whose order is that of those bytes.
inline uint64_t HeadInCodeOrder(const ListName& name, int count) {
  const uint64_t mask = count == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * count);
  return InCodeOrder(LoadWord64(name.place) & mask);
}

// The same for the whole head.
inline uint64_t WholeHeadInCodeOrder(const ListName& name) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return InCodeOrder(LoadWord64(name.place) << 16);
#else
  return LoadWord64(name.place) >> 16;
#endif
}

// The first bytes of a name, up to kHeadLength of them; NameRest gives
// the rest.
inline const unsigned char* HeadBytes(const ListName& name) {
  return name.length == ListName::kMarkedLength ? MarkedBytes(name)
                                                : name.place;
}

// CompareNames when one name at least is marked: each name is its head
// and its rest.
[[gnu::noinline]] inline int CompareMarkedNames(const ListName& a,
                                                const ListName& b) {
  const size_t a_length = NameLength(a);
  const size_t b_length = NameLength(b);
  const size_t common = a_length < b_length ? a_length : b_length;
  constexpr size_t kHead = ListName::kHeadLength;
  const int head =
      std::memcmp(HeadBytes(a), HeadBytes(b), common < kHead ? common : kHead);
  if (head != 0) return head < 0 ? -1 : 1;
  if (common > kHead) {
    const int order = CompareBytes(NameRest(a), NameRest(b), common - kHead);
    if (order != 0) return order;
  }
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

}  // namespace name_internal

// CompareNames of two names of which one at least is held apart: both
// begin in their place, and the rest is read only past a head they share.
// Out of line, so that the inline comparison stays small.
[[gnu::noinline]] inline int CompareHeldApart(const ListName& a,
                                              const ListName& b) {
  using name_internal::HeadInCodeOrder;
  const int common = a.length < b.length ? a.length : b.length;
  if (a.length == ListName::kMarkedLength ||
      b.length == ListName::kMarkedLength) {
    return name_internal::CompareMarkedNames(a, b);
  }
  constexpr int kHead = ListName::kHeadLength;
  const bool whole_head = common >= kHead;
  const uint64_t x = whole_head ? name_internal::WholeHeadInCodeOrder(a)
                                : HeadInCodeOrder(a, common);
  const uint64_t y = whole_head ? name_internal::WholeHeadInCodeOrder(b)
                                : HeadInCodeOrder(b, common);
  if (x != y) return x < y ? -1 : 1;
  const int order = common <= kHead
                        ? 0
                        : name_internal::CompareBytes(NameRest(a), NameRest(b),
                                                      common - kHead);
  if (order != 0) return order;
  return a.length - b.length;
}

namespace name_internal {

// CompareNames of two names held in place.
inline int CompareInPlace(const ListName& a, const ListName& b) {
  const int common = a.length < b.length ? a.length : b.length;
  const int order = CompareShortBytes(a.place, b.place, common);
  if (order != 0) return order;
  return a.length - b.length;
}

// NamesEqual of two names of the same length, held in place: the first and
// the last word cover them whole.
inline bool SameInPlace(const ListName& a, const ListName& b) {
  const int length = a.length;
  if (length >= 8) {
    return LoadWord64(a.place) == LoadWord64(b.place) &&
           LoadWord64(a.place + length - 8) == LoadWord64(b.place + length - 8);
  }
  if (length >= 4) {
    return LoadWord32(a.place) == LoadWord32(b.place) &&
           LoadWord32(a.place + length - 4) == LoadWord32(b.place + length - 4);
  }
  for (int i = 0; i < length; ++i) {
    if (a.place[i] != b.place[i]) return false;
  }
  return true;
}

}  // namespace name_internal

inline int CompareNames(const ListName& a, const ListName& b) {
  if (a.length > ListName::kInlineLength || b.length > ListName::kInlineLength)
      [[unlikely]] {
    // Both heads lie in place unless a name is marked, and most names held
    // apart differ from the other within them: told here, without a call.
    if (a.length != ListName::kMarkedLength &&
        b.length != ListName::kMarkedLength &&
        a.length >= ListName::kHeadLength &&
        b.length >= ListName::kHeadLength) {
      const uint64_t x = name_internal::WholeHeadInCodeOrder(a);
      const uint64_t y = name_internal::WholeHeadInCodeOrder(b);
      if (x != y) return x < y ? -1 : 1;
    }
    return CompareHeldApart(a, b);
  }
  return name_internal::CompareInPlace(a, b);
}

inline bool NamesEqual(const ListName& a, const ListName& b) {
  const int length = a.length;
  if (length != b.length) return false;
  if (length > ListName::kInlineLength) [[unlikely]] {
    if (length == ListName::kMarkedLength) {
      const size_t whole = name_internal::MarkedLength(a);
      return whole == name_internal::MarkedLength(b) &&
             name_internal::SameBytes(name_internal::MarkedBytes(a),
                                      name_internal::MarkedBytes(b), whole);
    }
    return name_internal::WholeHeadInCodeOrder(a) ==
               name_internal::WholeHeadInCodeOrder(b) &&
           name_internal::SameBytes(NameRest(a), NameRest(b),
                                    length - ListName::kHeadLength);
  }
  return name_internal::SameInPlace(a, b);
}

template <NameHolding kHolding>
inline int CompareNamesHeld(const ListName& a, const ListName& b) {
  if constexpr (kHolding == NameHolding::kInPlace) {
    return name_internal::CompareInPlace(a, b);
  } else {
    return CompareNames(a, b);
  }
}

template <NameHolding kHolding>
inline bool NamesEqualHeld(const ListName& a, const ListName& b) {
  if constexpr (kHolding == NameHolding::kInPlace) {
    return a.length == b.length && name_internal::SameInPlace(a, b);
  } else {
    return NamesEqual(a, b);
  }
}

inline uint32_t HashName(const ListName& name, uint64_t seed) {
  // Equal names have equal lengths and so are held alike: a short one is
  // hashed from its place, a long one from its head and its rest.
  const int length = name.length;
  const bool in_place = length <= ListName::kInlineLength;
  if (in_place) {
    // The first and the last word cover a name held in place whole; they
    // overlap when it is shorter than two words, which equal names share.
    uint64_t first = 0;
    uint64_t last = 0;
    if (length >= 8) {
      first = LoadWord64(name.place);
      last = LoadWord64(name.place + length - 8);
    } else if (length >= 4) {
      first = LoadWord32(name.place);
      last = LoadWord32(name.place + length - 4);
    } else {
      for (int i = 0; i < length; ++i) first = first << 8 | name.place[i];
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
  // A marked name is hashed from its bytes whole, a shorter long one from
  // its head and its rest.
  const bool marked = length == ListName::kMarkedLength;
  const size_t whole =
      marked ? name_internal::MarkedLength(name) : static_cast<size_t>(length);
  const size_t head = marked ? 0 : ListName::kHeadLength;
  const unsigned char* bytes =
      marked ? name_internal::MarkedBytes(name) : NameRest(name);
  const size_t count = whole - head;
  // The seed enters before the first multiplication, so that which names
  // collide depends on it; every word of the name is mixed in.
  uint64_t hash = (seed + static_cast<uint64_t>(whole)) * 0x9E3779B97F4A7C15u;
  if (!marked) {
    hash = (hash ^ name_internal::WholeHeadInCodeOrder(name)) *
           0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 29;
  }
  size_t at = 0;
  for (; at + 8 <= count; at += 8) {
    hash = (hash ^ LoadWord64(bytes + at)) * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 29;
  }
  uint64_t tail = 0;
  for (size_t i = count; i > at; --i) tail = tail << 8 | bytes[i - 1];
  hash = (hash ^ tail ^ (seed >> 32 | seed << 32)) * 0x165667B19E3779F9u;
  hash ^= hash >> 31;
  hash *= 0x9E3779B97F4A7C15u;
  return static_cast<uint32_t>(hash >> 32);
}

}  // namespace tarvinex

#endif  // TARVINEX_TEXT_NAME_ORDER_H_
