#include "text/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fileindex/file_index.h"
#include "platform/arena.h"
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
    ListName a = Name(c.a);
    ListName b = Name(c.b);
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
    const ShortName a_text = Text<13>(texts[0]);
    const ShortName b_text = Text<13>(texts[1]);
    ListName a = Name(texts[0]);
    ListName b = Name(texts[1]);
    ASSERT_EQ(Sign(CompareNames(a, b)), Sign(TextCompare(a_text, b_text)))
        << "round " << round;
    ASSERT_EQ(NamesEqual(a, b), TextEqual(a_text, b_text)) << "round " << round;
  }
}

// Characters past a name's length are whatever an earlier, longer name left
// there; they must not take part.
TEST(CompareNamesTest, IgnoresBytesPastTheLength) {
  ListName a = Name("ABCDEFGHIJKLM");
  ListName b = Name("ABCDEFGHIJKLZ");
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
    ListName clean = Name(c.text);
    ListName dirty = Name(std::string(c.text) + "ZZZZZZZZZZZZZ");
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
  std::vector<ListName> flood;
  for (int i = 0; flood.size() < 64; ++i) {
    ListName name = Name("F" + std::to_string(i));
    if ((HashName(name, kCrafted) & kMask) == 0) flood.push_back(name);
  }
  std::set<uint32_t> slots;
  for (const ListName& name : flood) slots.insert(HashName(name, kRun) & kMask);
  EXPECT_GT(slots.size(), 48u);
}

// Names of every length, held in place or apart.

// Views `text` as a name.
void ViewText(const std::string& text, ListName* name) {
  ViewName(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
           name);
}

// The order names must have: their bytes as unsigned codes, a proper
// prefix first, as the first format orders its names.
int ModelOrder(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  const int order = std::memcmp(a.data(), b.data(), common);
  if (order != 0) return Sign(order);
  return Sign(static_cast<int>(a.size()) - static_cast<int>(b.size()));
}

// Names that meet at every place the representation changes: around the
// inline length, around the head, agreeing in long prefixes, with high
// bytes, and past the 255 bytes at which a name is marked: names that
// agree in their first 255 bytes or more stay apart.
std::vector<std::string> SampleNames() {
  std::vector<std::string> names = {"",
                                    "a",
                                    "basic_string.h",
                                    "basic_string.tcc",
                                    "basic_string.hh",
                                    "basic_",
                                    "basic_s",
                                    "basic",
                                    "basic_string.h ",
                                    "\xc3\xbcn\xc3\xaf"
                                    "c\xc3\xb6"
                                    "d\xc3\xa9",
                                    "%25 and %5C",
                                    std::string(13, 'x'),
                                    std::string(14, 'x'),
                                    std::string(15, 'x'),
                                    std::string(16, 'x'),
                                    std::string(254, 'x') + "a",
                                    std::string(255, 'x'),
                                    std::string(256, 'x'),
                                    std::string(255, 'x') + "a",
                                    std::string(255, 'x') + "b",
                                    std::string(299, 'x') + "a",
                                    std::string(299, 'x') + "b",
                                    std::string(300, 'x'),
                                    std::string(5000, 'x') + "a",
                                    std::string(5000, 'x') + "b",
                                    std::string(100, '%') + "25%25",
                                    std::string(254, 'x'),
                                    std::string(254, 'x') + "\xff",
                                    std::string(14, 'x') + "\xff",
                                    std::string(6, '\xff') + "a"};
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    std::string name = i % 2 == 0 ? "commonprefix" : "";
    const int length = static_cast<int>(random() % 40);
    for (int j = 0; j < length; ++j) {
      name += static_cast<char>("ab\x7f\x80\xfe"[random() % 5]);
    }
    names.push_back(name);
  }
  return names;
}

TEST(LongNameTest, OrdersAndComparesAsTheBytesWhateverTheirPlace) {
  const std::vector<std::string> names = SampleNames();
  MemoryBudget budget(int64_t{1} << 30);
  Arena arena(&budget);
  for (const std::string& a_text : names) {
    ListName a;
    ViewText(a_text, &a);
    ListName kept = a;
    KeepName(&kept, &arena);
    for (const std::string& b_text : names) {
      ListName b;
      ViewText(b_text, &b);
      const int expected = ModelOrder(a_text, b_text);
      ASSERT_EQ(Sign(CompareNames(a, b)), expected) << a_text << " " << b_text;
      ASSERT_EQ(Sign(CompareNames(kept, b)), expected);
      ASSERT_EQ(NamesEqual(kept, b), a_text == b_text);
      if (a_text == b_text) {
        ASSERT_EQ(HashName(kept, 99), HashName(b, 99));
      }
    }
  }
}

// The loops compiled for names held in place order and tell them equal as
// the general functions do.
TEST(LongNameTest, NamesHeldInPlaceCompareAsEveryName) {
  std::vector<std::string> names;
  for (const std::string& name : SampleNames()) {
    if (name.size() <= static_cast<size_t>(ListName::kInlineLength)) {
      names.push_back(name);
    }
  }
  ASSERT_GE(names.size(), 100u);
  for (const std::string& a_text : names) {
    ListName a;
    ViewText(a_text, &a);
    for (const std::string& b_text : names) {
      ListName b;
      ViewText(b_text, &b);
      ASSERT_EQ(Sign(CompareNamesHeld<NameHolding::kInPlace>(a, b)),
                Sign(CompareNames(a, b)))
          << a_text << " " << b_text;
      ASSERT_EQ(NamesEqualHeld<NameHolding::kInPlace>(a, b), NamesEqual(a, b));
      ASSERT_EQ(Sign(CompareNamesHeld<NameHolding::kAny>(a, b)),
                ModelOrder(a_text, b_text));
    }
  }
}

TEST(LongNameTest, AKeptNameOutlivesItsLineAndTheArenaHoldsOnlyItsRest) {
  for (size_t length : {0, 1, 14, 15, 100, 254, 255, 300, 4096, 5000}) {
    SCOPED_TRACE(length);
    std::string line(length, 'q');
    for (size_t i = 0; i < length; ++i)
      line[i] = static_cast<char>('a' + i % 26);
    MemoryBudget budget(int64_t{1} << 20);
    Arena arena(&budget);
    const int32_t before = budget.FreeMemory();
    ListName name;
    ViewText(line, &name);
    KeepName(&name, &arena);
    const std::string expected = line;
    std::fill(line.begin(), line.end(), '#');
    EXPECT_EQ(Str(name), expected);
    const size_t kept_length = expected.size();
    // A marked name is kept whole, its head too.
    const int64_t rest =
        kept_length >= ListName::kMarkedLength
            ? static_cast<int64_t>(kept_length)
        : kept_length > ListName::kInlineLength
            ? static_cast<int64_t>(kept_length) - ListName::kHeadLength
            : 0;
    if (rest == 0) {
      EXPECT_EQ(arena.MemoryUsage(), 0u);
    } else {
      // The first cut takes a chunk; beyond the rest it charges only the
      // chunk's header, and what is left of the chunk stays free.
      const int64_t used = int64_t{before} - budget.FreeMemory();
      EXPECT_GE(used, rest);
      EXPECT_LE(used, rest + 64);
    }
  }
}

TEST(LongNameTest, WritesTheWholeName) {
  for (const std::string& text : SampleNames()) {
    ListName name;
    ViewText(text, &name);
    EXPECT_EQ(Str(name), text);
    EXPECT_EQ(NameLength(name), text.size());
  }
}

TEST(LongNameTest, EqualNamesHashAlikeAndTheSeedDecidesCollisions) {
  std::set<uint32_t> with_one;
  std::set<uint32_t> with_other;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "basic_string_" + std::to_string(i) + ".tcc";
    ListName name;
    ViewText(text, &name);
    with_one.insert(HashName(name, 1) & 0xFF);
    with_other.insert(HashName(name, 2) & 0xFF);
  }
  // 1000 names over 256 slots fill nearly all of them under either seed.
  EXPECT_GT(with_one.size(), 240u);
  EXPECT_GT(with_other.size(), 240u);
  // Two copies of one name, each viewed where it lies.
  const std::string first = "a name long enough to be held apart";
  const std::string second = first;
  ListName a;
  ListName b;
  ViewText(first, &a);
  ViewText(second, &b);
  EXPECT_NE(HashName(a, 1), HashName(a, 2));
  EXPECT_EQ(HashName(a, 3), HashName(b, 3));
}

}  // namespace
}  // namespace tarvinex
