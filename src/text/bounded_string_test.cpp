/*
 * Table-driven checks of the bounded string operations at their edges: full capacity, empty text,
 * positions just past the end, and the limits of both number conversions. Each case builds its
 * input through Long, runs one operation and compares the outcome, streaming the input so that a
 * failing row can be told apart. The tests share no state and can run in any order.
 */
#include "text/bounded_string.h"

#include <gtest/gtest.h>

#include <string>

#include "test_text.h"

namespace tarvinex {
namespace {

TEST(BoundedStringTest, StoringCutsToTheCapacity) {
  ShortName name = Long("ABCDEFGHIJKLMN");
  EXPECT_EQ(Str(name), "ABCDEFGHIJKLM");
  PathPrefix prefix = Long(std::string(81, 'p'));
  EXPECT_EQ(prefix.length, 80);
  // Without the cut, 300 narrowed to the one-byte length would read 44.
  LongText line = Long(std::string(300, 'x'));
  EXPECT_EQ(line.length, 255);
  ShortName short_one = Long("A.TXT");
  EXPECT_EQ(Str(short_one), "A.TXT");
}

// The first row holds backslashes at 3 and 8 and must give 3; the empty text must give 0 even for
// a blank.
TEST(BoundedStringTest, PositionFindsTheLeftmostCharacter) {
  struct Case {
    const char* text;
    char c;
    int position;
  } cases[] = {
      {"C:\\DATA\\", '\\', 3}, {"NODIR", '\\', 0}, {"", ' ', 0},
      {" lead", ' ', 1},       {"a,b,c", ',', 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextPosition(c.c, Long(c.text)), c.position) << c.text;
  }
}

TEST(BoundedStringTest, ExtractKeepsWithinTheText) {
  struct Case {
    const char* text;
    int index;
    int count;
    const char* result;
  } cases[] = {
      {"C:\\DATA\\", 1, 3, "C:\\"},
      {"abc", 1, 0, ""},   // absent character: count 0
      {"abc", 1, -1, ""},  // count below 0
      {"123456789012345", 14, 4, "45"},
      {"123456789012", 14, 4, ""},  // field beyond the end
      {"abc", 2, 100, "bc"},
      {"abc", 4, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(TextExtract(Long(c.text), c.index, c.count)), c.result)
        << c.text << " " << c.index << " " << c.count;
  }
}

// Only the first and last rows move a tail. In "abcdef" the three characters "def" shift down by
// two, so source and destination overlap; a count reaching the end just shortens the length.
TEST(BoundedStringTest, RemoveClosesUp) {
  struct Case {
    const char* text;
    int index;
    int count;
    const char* result;
  } cases[] = {
      {"C:\\DATA\\", 1, 3, "DATA\\"},
      {"abc", 1, 0, "abc"},
      {"abc", 1, -2, "abc"},
      {"", 1, 1, ""},
      {"abc", 1, 10, ""},
      {"abc", 4, 1, "abc"},
      {"abcdef", 2, 2, "adef"},
  };
  for (const Case& c : cases) {
    LongText text = Long(c.text);
    TextRemove(&text, c.index, c.count);
    EXPECT_EQ(Str(text), c.result) << c.text;
  }
}

// The first text leaves room for 255 - 200 = 55 characters of the second.
TEST(BoundedStringTest, AppendCutsAt255) {
  LongText a = Long(std::string(200, 'a'));
  LongText b = Long(std::string(200, 'b'));
  EXPECT_EQ(Str(TextAppend(a, b)),
            std::string(200, 'a') + std::string(55, 'b'));
  EXPECT_EQ(Str(TextAppend(Long("C:\\"), Long("DATA\\"))), "C:\\DATA\\");
}

// The "\x80" row would fail if codes were compared as signed, and the "\xff" row shows that a
// differing byte decides before the lengths do.
TEST(BoundedStringTest, CompareOrdersByUnsignedCodesPrefixFirst) {
  struct Case {
    std::string a;
    std::string b;
    int sign;
  } cases[] = {
      {"AB", "ABC", -1},   {"AB", "AC", -1},        {"ABC", "AC", -1},
      {"Z", "a", -1},      {"A", "A ", -1},         {"A ", "A0", -1},
      {"A ", "AB", -1},    {"\x80", "z", 1},        {"", "A", -1},
      {"same", "same", 0}, {"\xff", "\xfe\xff", 1},
  };
  for (const Case& c : cases) {
    int order = TextCompare(Long(c.a), Long(c.b));
    // Only the sign of the result has meaning, since memcmp promises no particular magnitude; it
    // is reduced to -1, 0 or 1 before comparing.
    int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, and TextEqual must agree with a result of 0.
    int reverse = TextCompare(Long(c.b), Long(c.a));
    EXPECT_EQ(reverse < 0 ? -1 : reverse > 0 ? 1 : 0, -c.sign);
    EXPECT_EQ(TextEqual(Long(c.a), Long(c.b)), c.sign == 0);
  }
}

// Blanks are skipped only ahead of the sign, so "- 5" and "42 " fail, and a tab is not a blank. An
// expected 0 here stands for a failed conversion.
TEST(BoundedStringTest, TextToNumberFollowsTheConversionRules) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"  42", 42},
      {"-7", -7},
      {"+7", 7},
      {"42 ", 0},
      {"", 0},
      {"   ", 0},
      {"4a", 0},
      {"$1F", 31},
      {"$1f", 31},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"-", 0},
      {"$", 0},
      {"- 5", 0},
      {"\t5", 0},
      {"-$10", -16},
      {"$-10", 0},
      {"0009", 9},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"$000000001", 1},  // leading zeros are not significant
      {"$100000000", 0},  // nine significant digits
      {"1.234", 0},
      {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToNumber(Long(c.text)), c.value) << '"' << c.text << '"';
  }
}

// The first row exceeds the 32-bit range. The hexadecimal row expected to give 0 has 17
// significant digits, one more than 64 / 4 allows.
TEST(BoundedStringTest, TextToNumber64CoversTheSignedRange) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"3000000000", 3000000000LL},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"$10000000000000000", 0},
      {"$7FFFFFFFFFFFFFFF", INT64_MAX},
      {"-$1", -1},
      {"2048 ", 0},
      {" 2048", 2048},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToNumber64(Long(c.text)), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tarvinex
