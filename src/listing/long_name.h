#ifndef TARVINEX_LISTING_LONG_NAME_H_
#define TARVINEX_LISTING_LONG_NAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "listing/long_line.h"
#include "platform/arena.h"
#include "platform/text_file.h"

namespace tarvinex {

// A directory name or a file name of a long list: up to kMaxLongNameLength
// bytes in their written form, ordered and compared as those bytes, as the
// first format orders its names. A name of up to kInlineLength bytes is held
// in place; a longer one holds the address of its bytes, which lie in the
// line being read while the name is only sought, and in the arena once it
// is kept (KeepName). Fifteen bytes, so that an entry of a long list takes
// no more room than one of the first format.
struct LongName {
  static constexpr int kInlineLength = 14;
  uint8_t length = 0;
  unsigned char place[kInlineLength];  // the bytes, or their address
};
static_assert(sizeof(LongName) == 15, "an entry stays 32 bytes");

// The bytes of `name`: `name.length` of them.
inline const unsigned char* NameBytes(const LongName& name);

// Makes `*name` the first kMaxLongNameLength bytes of `bytes`, copied in
// place when short, viewed where they are otherwise: valid while `bytes`
// stays.
inline void ViewName(LongBytes bytes, LongName* name);

// Moves the bytes that `*name` views into `arena`, so that the name
// outlives the line; a name held in place stays as it is.
inline void KeepName(LongName* name, Arena* arena);

// Orders two names as CompareNames orders short ones: negative, 0 or
// positive as `a` is below, equal to or above `b`.
inline int CompareNames(const LongName& a, const LongName& b);

// True when both names hold the same bytes.
inline bool NamesEqual(const LongName& a, const LongName& b);

// A hash of the name's bytes under `seed`; equal names give equal hashes.
inline uint32_t HashName(const LongName& name, uint64_t seed);

// Writes the name's bytes.
inline void WriteText(TextFile* file, const LongName& name);

// A report path of the long format: the directory names of a tree, each
// followed by its backslash, whole. No path of a long list's directory is
// longer than the line it came from.
struct LongPath {
  static constexpr size_t kCapacity = kMaxLongLineLength + 1;
  uint32_t length = 0;
  unsigned char chars[kCapacity];
};

// Writes the path's bytes.
inline void WriteText(TextFile* file, const LongPath& path) {
  WriteText(file, path.chars, path.length);
}

// Implementation.

namespace long_name_internal {

inline uint64_t Load64(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

inline uint32_t Load32(const unsigned char* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

inline uint64_t InCodeOrder(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}

inline uint32_t InCodeOrder(uint32_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap32(word);
#else
  return word;
#endif
}

// Orders the first `common` bytes of two names, each with at least that
// many; the first and the last word cover up to sixteen bytes whole.
inline int CompareShortBytes(const unsigned char* a, const unsigned char* b,
                             int common) {
  if (common >= 8) {
    uint64_t x = Load64(a);
    uint64_t y = Load64(b);
    if (x == y) {
      x = Load64(a + common - 8);
      y = Load64(b + common - 8);
    }
    if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  } else if (common >= 4) {
    uint32_t x = Load32(a);
    uint32_t y = Load32(b);
    if (x == y) {
      x = Load32(a + common - 4);
      y = Load32(b + common - 4);
    }
    if (x != y) return InCodeOrder(x) < InCodeOrder(y) ? -1 : 1;
  } else {
    for (int i = 0; i < common; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace long_name_internal

inline const unsigned char* NameBytes(const LongName& name) {
  if (name.length <= LongName::kInlineLength) return name.place;
  const unsigned char* bytes;
  std::memcpy(&bytes, name.place, sizeof(bytes));
  return bytes;
}

inline void ViewName(LongBytes bytes, LongName* name) {
  const size_t length =
      bytes.size() < kMaxLongNameLength ? bytes.size() : kMaxLongNameLength;
  name->length = static_cast<uint8_t>(length);
  if (length <= static_cast<size_t>(LongName::kInlineLength)) {
    if (length > 0) std::memcpy(name->place, bytes.data(), length);
    return;
  }
  const unsigned char* at = bytes.data();
  std::memcpy(name->place, &at, sizeof(at));
}

inline void KeepName(LongName* name, Arena* arena) {
  if (name->length <= LongName::kInlineLength) return;
  unsigned char* kept = arena->AllocateBytes(name->length);
  std::memcpy(kept, NameBytes(*name), name->length);
  const unsigned char* at = kept;
  std::memcpy(name->place, &at, sizeof(at));
}

inline int CompareNames(const LongName& a, const LongName& b) {
  const int common = a.length < b.length ? a.length : b.length;
  int order;
  if (a.length <= LongName::kInlineLength &&
      b.length <= LongName::kInlineLength) {
    order = long_name_internal::CompareShortBytes(a.place, b.place, common);
  } else {
    order =
        std::memcmp(NameBytes(a), NameBytes(b), static_cast<size_t>(common));
  }
  if (order != 0) return order;
  return a.length - b.length;
}

inline bool NamesEqual(const LongName& a, const LongName& b) {
  using long_name_internal::Load32;
  using long_name_internal::Load64;
  const int length = a.length;
  if (length != b.length) return false;
  if (length > LongName::kInlineLength) {
    return std::memcmp(NameBytes(a), NameBytes(b),
                       static_cast<size_t>(length)) == 0;
  }
  if (length >= 8) {
    return Load64(a.place) == Load64(b.place) &&
           Load64(a.place + length - 8) == Load64(b.place + length - 8);
  }
  if (length >= 4) {
    return Load32(a.place) == Load32(b.place) &&
           Load32(a.place + length - 4) == Load32(b.place + length - 4);
  }
  for (int i = 0; i < length; ++i) {
    if (a.place[i] != b.place[i]) return false;
  }
  return true;
}

inline uint32_t HashName(const LongName& name, uint64_t seed) {
  using long_name_internal::Load64;
  const unsigned char* bytes = NameBytes(name);
  const int length = name.length;
  // The seed enters before the first multiplication, so that which names
  // collide depends on it; every word of the name is mixed in.
  uint64_t hash = (seed + static_cast<uint64_t>(length)) * 0x9E3779B97F4A7C15u;
  int at = 0;
  for (; at + 8 <= length; at += 8) {
    hash = (hash ^ Load64(bytes + at)) * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 29;
  }
  uint64_t tail = 0;
  for (int i = length - 1; i >= at; --i) tail = tail << 8 | bytes[i];
  hash = (hash ^ tail ^ (seed >> 32 | seed << 32)) * 0x165667B19E3779F9u;
  hash ^= hash >> 31;
  hash *= 0x9E3779B97F4A7C15u;
  return static_cast<uint32_t>(hash >> 32);
}

inline void WriteText(TextFile* file, const LongName& name) {
  WriteText(file, NameBytes(name), name.length);
}

}  // namespace tarvinex

#endif  // TARVINEX_LISTING_LONG_NAME_H_
