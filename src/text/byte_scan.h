#ifndef TARVINEX_TEXT_BYTE_SCAN_H_
#define TARVINEX_TEXT_BYTE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvinex {

// Byte searches, comparisons and copies over the short runs of a line, 16
// bytes at a time. Each search takes `count` bytes at `bytes` and `readable`
// (at least `count`): how many bytes from `bytes` on lie inside the array that
// holds them, so that a block may be loaded past `count` but never past the
// array; what lies past `count` is ignored. Lines are a few dozen bytes, so
// this beats a call.

namespace byte_scan_internal {

// The offset of a hit at `found`, or `count` when the hit lies past it.
inline size_t Within(size_t found, size_t count) {
  return found < count ? found : count;
}

}  // namespace byte_scan_internal

// Returns the offset of the first byte equal to `a` or `b`, or `count`.
inline size_t FindEitherByte(unsigned char a, unsigned char b,
                             const unsigned char* bytes, size_t count,
                             size_t readable) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(a));
  const __m128i second = _mm_set1_epi8(static_cast<char>(b));
  for (; at < count && at + 16 <= readable; at += 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(block, first), _mm_cmpeq_epi8(block, second))));
    if (hits != 0) {
      return byte_scan_internal::Within(
          at + static_cast<size_t>(__builtin_ctz(hits)), count);
    }
  }
#else
  (void)readable;
#endif
  for (; at < count; ++at) {
    if (bytes[at] == a || bytes[at] == b) return at;
  }
  return count;
}

// Returns the offset of the first byte equal to `c`, or `count`.
inline size_t FindByte(unsigned char c, const unsigned char* bytes,
                       size_t count, size_t readable) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i sought = _mm_set1_epi8(static_cast<char>(c));
  for (; at < count && at + 16 <= readable; at += 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const unsigned hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, sought)));
    if (hits != 0) {
      return byte_scan_internal::Within(
          at + static_cast<size_t>(__builtin_ctz(hits)), count);
    }
  }
#else
  (void)readable;
#endif
  for (; at < count; ++at) {
    if (bytes[at] == c) return at;
  }
  return count;
}

// Returns the offset of the first byte that is not `c`, or `count`.
inline size_t SkipByte(unsigned char c, const unsigned char* bytes,
                       size_t count, size_t readable) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i sought = _mm_set1_epi8(static_cast<char>(c));
  for (; at < count && at + 16 <= readable; at += 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(
                                _mm_cmpeq_epi8(block, sought))) &
                            0xFFFFu;
    if (others != 0) {
      return byte_scan_internal::Within(
          at + static_cast<size_t>(__builtin_ctz(others)), count);
    }
  }
#else
  (void)readable;
#endif
  for (; at < count; ++at) {
    if (bytes[at] != c) return at;
  }
  return count;
}

// Returns a bit for each of the 64 bytes at `bytes` that equals `c`, the
// first byte's lowest. All 64 bytes must lie inside the array that holds
// them. A line's fields lie within a few dozen bytes, so one mask answers
// every search among them with a bit count instead of a loop.
inline uint64_t ByteBits64(unsigned char c, const unsigned char* bytes) {
  uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i sought = _mm_set1_epi8(static_cast<char>(c));
  for (int block = 0; block < 4; ++block) {
    const __m128i data =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * block));
    bits |= static_cast<uint64_t>(static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(data, sought))))
            << (16 * block);
  }
#else
  for (int at = 0; at < 64; ++at) {
    if (bytes[at] == c) bits |= uint64_t{1} << at;
  }
#endif
  return bits;
}

// Adds to `*either` how many of the `count` bytes at `bytes` equal `a` or
// `b`, and to `*third` how many equal `c`. Each of 16 lanes counts up to
// 255 blocks before the lanes are summed, which is some three instructions
// for 16 bytes.
inline void CountBytes(unsigned char a, unsigned char b, unsigned char c,
                       const unsigned char* bytes, size_t count,
                       uint64_t* either, uint64_t* third) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i want_a = _mm_set1_epi8(static_cast<char>(a));
  const __m128i want_b = _mm_set1_epi8(static_cast<char>(b));
  const __m128i want_c = _mm_set1_epi8(static_cast<char>(c));
  const __m128i zero = _mm_setzero_si128();
  while (count - at >= 16) {
    size_t blocks = (count - at) / 16;
    if (blocks > 255) blocks = 255;
    __m128i lanes_either = zero;
    __m128i lanes_third = zero;
    for (size_t i = 0; i < blocks; ++i, at += 16) {
      const __m128i data =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
      // A lane equal to a sought byte is all ones, -1: subtracting counts it.
      lanes_either = _mm_sub_epi8(lanes_either,
                                  _mm_or_si128(_mm_cmpeq_epi8(data, want_a),
                                               _mm_cmpeq_epi8(data, want_b)));
      lanes_third = _mm_sub_epi8(lanes_third, _mm_cmpeq_epi8(data, want_c));
    }
    const __m128i sums_either = _mm_sad_epu8(lanes_either, zero);
    const __m128i sums_third = _mm_sad_epu8(lanes_third, zero);
    *either += static_cast<uint64_t>(_mm_cvtsi128_si64(sums_either)) +
               static_cast<uint64_t>(
                   _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums_either, zero)));
    *third += static_cast<uint64_t>(_mm_cvtsi128_si64(sums_third)) +
              static_cast<uint64_t>(
                  _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums_third, zero)));
  }
#endif
  for (; at < count; ++at) {
    *either += (bytes[at] == a) | (bytes[at] == b);
    *third += bytes[at] == c;
  }
}

// Returns true when the `count` bytes at `a` and at `b` are the same. Reads
// no byte past `count`: blocks of 16, the last one overlapping the one
// before.
inline bool SameBytes(const unsigned char* a, const unsigned char* b,
                      size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    size_t at = 0;
    for (; at + 16 < count; at += 16) {
      const __m128i x =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i y =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF) return false;
    }
    const __m128i x =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + count - 16));
    const __m128i y =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + count - 16));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
  }
#endif
  return std::memcmp(a, b, count) == 0;
}

// Copies the `count` bytes at `from` to `to`; the two do not overlap. Reads
// and writes no byte past `count`, in blocks as SameBytes: for a line of a
// few dozen bytes that beats both a call and the string instructions that a
// compiler emits for memcpy.
inline void CopyBytes(unsigned char* to, const unsigned char* from,
                      size_t count) {
#if defined(__SSE2__)
  if (count >= 16) {
    size_t at = 0;
    for (; at + 16 < count; at += 16) {
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(to + at),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    }
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to + count - 16),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
    return;
  }
#endif
  if (count >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count > 0) {
    // 1 to 3 bytes: the first, the middle and the last, some of them twice.
    const unsigned char first = from[0];
    const unsigned char middle = from[count / 2];
    const unsigned char last = from[count - 1];
    to[0] = first;
    to[count / 2] = middle;
    to[count - 1] = last;
  }
}

// The 8 bytes at `bytes` as one word, in the machine's byte order.
inline uint64_t LoadWord64(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// The 4 bytes at `bytes` as one word, in the machine's byte order.
inline uint32_t LoadWord32(const unsigned char* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// A loaded word as a number whose order is that of its bytes read as codes,
// the first byte highest: two words compare as the bytes they were loaded
// from do.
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

}  // namespace tarvinex

#endif  // TARVINEX_TEXT_BYTE_SCAN_H_
