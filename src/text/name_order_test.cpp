#include "text/name_order.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_text.h"

namespace tarvinex {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareNamesTest, OrdersByCodesWithAProperPrefixFirst) {
  struct Case {
    std::string a;
    std::string b;
    int order;  // -1, 0 or 1
  };
  const Case kCases[] = {
      {"", "", 0},
      {"", "A", -1},
      {"A", "", 1},
      {"A", "B", -1},
      {"B", "A", 1},
      {"A", "a", -1},  // case counts: upper-case codes are lower
      {"ABC", "ABD", -1},
      {"ABC", "ABC", 0},
      {"ABC", "ABC ", -1},  // a trailing blank makes another, larger name
      {"ABCD", "ABCE", -1},
      {"ABCDEFG", "ABCDEFH", -1},
      {"ABCDEFGH", "ABCDEFGI", -1},
      {"ABCDEFGH", "ABCDEFGH", 0},
      {"ABCDEFGHI", "ABCDEFGHJ", -1},  // differs past the first word
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLN", -1},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM", 0},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKLM", -1},
      {"XBCDEFGHIJKL", "ABCDEFGHIJKLM", 1},  // first word decides first
      {std::string("A\0B", 3), "A", 1},
      {std::string("A\0", 2), "A", 1},  // a NUL byte still counts
      {"\x80", "\x7f", 1},              // codes are unsigned
      {"README.TXT   ", "README.TXT", 1},
      {"file1.c      ", "file10.c     ", -1},
  };
  for (const Case& c : kCases) {
    ShortName a = Name(c.a);
    ShortName b = Name(c.b);
    EXPECT_EQ(Sign(CompareNames(a, b)), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareNames(b, a)), -c.order) << c.b << " vs " << c.a;
    EXPECT_EQ(NamesEqual(a, b), c.order == 0) << c.a << " vs " << c.b;
  }
}

// Random names over a small alphabet, so that long common parts, prefixes
// and equal names all occur; every length from 0 to 13.
TEST(CompareNamesTest, AgreesWithTextCompareAndTextEqual) {
  const unsigned char kAlphabet[] = {0, ' ', 'A', 'B', 'a', '\\', 0x7f, 0xff};
  std::mt19937 random(2024);
  for (int round = 0; round < 200000; ++round) {
    std::string texts[2];
    int common = static_cast<int>(random() % 14);
    for (int k = 0; k < common; ++k) {
      texts[0] += static_cast<char>(kAlphabet[random() % sizeof(kAlphabet)]);
    }
    texts[1] = texts[0];
    for (std::string& text : texts) {
      int extra = static_cast<int>(random() % (14 - common));
      if (random() % 2 == 0 && !text.empty()) text.pop_back();
      for (int k = 0; k < extra; ++k) {
        text += static_cast<char>(kAlphabet[random() % sizeof(kAlphabet)]);
      }
    }
    ShortName a = Name(texts[0]);
    ShortName b = Name(texts[1]);
    ASSERT_EQ(Sign(CompareNames(a, b)), Sign(TextCompare(a, b)))
        << "round " << round;
    ASSERT_EQ(NamesEqual(a, b), TextEqual(a, b)) << "round " << round;
  }
}

// Characters past a name's length are whatever an earlier, longer name left
// there; they must not take part.
TEST(CompareNamesTest, IgnoresBytesPastTheLength) {
  ShortName a = Name("ABCDEFGHIJKLM");
  ShortName b = Name("ABCDEFGHIJKLZ");
  a.length = 5;
  b.length = 5;
  EXPECT_EQ(CompareNames(a, b), 0);
  EXPECT_TRUE(NamesEqual(a, b));
  a.length = 12;
  b.length = 12;
  EXPECT_TRUE(NamesEqual(a, b));
  a.length = 13;
  EXPECT_GT(CompareNames(a, b), 0);
  EXPECT_FALSE(NamesEqual(a, b));
}

TEST(HashNameTest, DependsOnlyOnTheStoredCharacters) {
  struct Case {
    const char* text;
    int length;
  };
  const Case kCases[] = {
      {"", 0},        {"A", 1},        {"AB\\", 3},          {"ABCD", 4},
      {"ABCDEFG", 7}, {"ABCDEFGH", 8}, {"ABCDEFGHIJKLM", 13}};
  for (const Case& c : kCases) {
    ShortName clean = Name(c.text);
    ShortName dirty = Name(std::string(c.text) + "ZZZZZZZZZZZZZ");
    dirty.length = static_cast<uint8_t>(c.length);
    for (uint64_t seed : {uint64_t{0}, uint64_t{0x243F6A8885A308D3}}) {
      EXPECT_EQ(HashName(clean, seed), HashName(dirty, seed)) << c.text;
    }
  }
}

// Names that share a slot under one seed are spread under another: the
// seed, not the names alone, decides which ones collide.
TEST(HashNameTest, SeedDecidesWhichNamesCollide) {
  constexpr uint64_t kCrafted = 1;
  constexpr uint64_t kRun = 0x9E3779B97F4A7C15;
  constexpr uint32_t kMask = 1023;
  std::vector<ShortName> flood;
  for (int i = 0; flood.size() < 64; ++i) {
    ShortName name = Name("F" + std::to_string(i));
    if ((HashName(name, kCrafted) & kMask) == 0) flood.push_back(name);
  }
  std::set<uint32_t> slots;
  for (const ShortName& name : flood)
    slots.insert(HashName(name, kRun) & kMask);
  EXPECT_GT(slots.size(), 48u);
}

}  // namespace
}  // namespace tarvinex
