/*
 * Holds the non-template bodies of the bounded text operations. They work on a byte pointer and a
 * length, so one body serves every capacity; the header's templates forward their chars and length
 * here. No state is kept between calls, and input that cannot be served gives 0 or an empty text.
 */
#include "text/bounded_string.h"

namespace tarvinex {

int TextPosition(unsigned char c, const unsigned char* text, int length) {
  const void* found = length > 0 ? std::memchr(text, c, length) : nullptr;
  if (found == nullptr) return 0;
  return static_cast<int>(static_cast<const unsigned char*>(found) - text) + 1;
}

LongText TextExtract(const unsigned char* text, int length, int index,
                     int count) {
  LongText result;
  if (count <= 0 || index < 1 || index > length) return result;
  // Position 14 of 15 characters leaves 15 - 13 = 2, so a count of 4 yields two. Comparing counts
  // avoids the sum index + count, which could overflow.
  int available = length - (index - 1);
  result.Assign(text + index - 1, count < available ? count : available);
  return result;
}

int TextCompare(const unsigned char* a, int a_length, const unsigned char* b,
                int b_length) {
  int shorter = a_length < b_length ? a_length : b_length;
  if (shorter > 0) {
    int order = std::memcmp(a, b, shorter);  // memcmp compares unsigned bytes
    if (order != 0) return order;
  }
  return a_length - b_length;
}

namespace {

int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Shared by the 32- and 64-bit conversions: `kBits` is the width of the
// result. Decimal magnitudes are limited to the signed range; hexadecimal
// digits give a two's-complement pattern of at most kBits / 4 significant
// digits, negated after "-".
template <typename Signed, typename Unsigned, int kBits>
Signed ConvertNumber(const unsigned char* text, int length) {
  int at = 0;
  while (at < length && text[at] == ' ') ++at;
  bool negative = false;
  if (at < length && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at < length && text[at] == '$') {
    ++at;
    if (at == length) return 0;
    int significant = 0;
    Unsigned pattern = 0;
    for (; at < length; ++at) {
      int digit = HexDigitValue(text[at]);
      if (digit < 0) return 0;
      // Leading zeros leave the pattern at 0 and are not counted. The limit below returns before a
      // shift could push out the first significant digit.
      if (pattern != 0 || digit != 0) ++significant;
      if (significant > kBits / 4) return 0;
      pattern = static_cast<Unsigned>(pattern << 4 | digit);
    }
    // Unsigned negation wraps: "-$10" becomes 0xFFFFFFF0, which is -16 in 32 bits.
    if (negative) pattern = static_cast<Unsigned>(Unsigned{0} - pattern);
    return static_cast<Signed>(pattern);
  }
  if (at == length) return 0;
  const Unsigned limit =
      (Unsigned{1} << (kBits - 1)) - (negative ? 0 : 1);  // magnitude bound
  Unsigned magnitude = 0;
  for (; at < length; ++at) {
    unsigned char c = text[at];
    if (c < '0' || c > '9') return 0;
    Unsigned digit = c - '0';
    // Tested before multiplying, so magnitude never wraps. At 214748364 with digit 8, the positive
    // limit gives 2147483639 / 10 = 214748363 and rejects; the negative one gives 214748364 and
    // accepts.
    if (magnitude > (limit - digit) / 10) return 0;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) magnitude = static_cast<Unsigned>(Unsigned{0} - magnitude);
  return static_cast<Signed>(magnitude);
}

}  // namespace

int32_t TextToNumber(const unsigned char* text, int length) {
  return ConvertNumber<int32_t, uint32_t, 32>(text, length);
}

int64_t TextToNumber64(const unsigned char* text, int length) {
  return ConvertNumber<int64_t, uint64_t, 64>(text, length);
}

}  // namespace tarvinex
