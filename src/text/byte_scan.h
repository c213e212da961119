#ifndef TARVINEX_TEXT_BYTE_SCAN_H_
#define TARVINEX_TEXT_BYTE_SCAN_H_

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvinex {

// Byte searches over the short runs of a line, 16 bytes at a time. Each
// takes `count` bytes at `bytes` and `readable` (at least `count`): how many
// bytes from `bytes` on lie inside the array that holds them, so that a
// block may be loaded past `count` but never past the array; what lies past
// `count` is ignored. Lines are a few dozen bytes, so this beats a call.

namespace byte_scan_internal {

#if defined(__SSE2__)
// The bits of `mask` for the bytes of the block at `at` that lie below
// `count`.
inline unsigned WithinCount(unsigned mask, size_t at, size_t count) {
  return count - at < 16 ? mask & ((1u << (count - at)) - 1) : mask;
}
#endif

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
    unsigned hits = byte_scan_internal::WithinCount(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(block, first), _mm_cmpeq_epi8(block, second)))),
        at, count);
    if (hits != 0) return at + static_cast<size_t>(__builtin_ctz(hits));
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
  return FindEitherByte(c, c, bytes, count, readable);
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
    unsigned others = byte_scan_internal::WithinCount(
        ~static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(block, sought))) &
            0xFFFFu,
        at, count);
    if (others != 0) return at + static_cast<size_t>(__builtin_ctz(others));
  }
#else
  (void)readable;
#endif
  for (; at < count; ++at) {
    if (bytes[at] != c) return at;
  }
  return count;
}

}  // namespace tarvinex

#endif  // TARVINEX_TEXT_BYTE_SCAN_H_
