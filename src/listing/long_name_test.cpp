/*
 * Checks that a name behaves as its bytes do, whether it is held in place, viewed in its text or
 * kept in an arena. Sample texts become names through ViewName, and the ordering test also keeps a
 * copy of each with KeepName, then holds every pair against a plain model over std::string. The
 * other tests cover a kept name whose text is overwritten, the cut at kMaxLongNameLength and the
 * spread of hashes under a seed. A name may point into its text, so each text must outlive the
 * names viewed from it.
 */
#include "listing/long_name.h"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tarvinex {
namespace {

// Views `text` without copying it, so a temporary string must not be passed for a name that is
// used later.
LongBytes Bytes(const std::string& text) {
  return LongBytes(reinterpret_cast<const unsigned char*>(text.data()),
                   text.size());
}

std::string Text(const LongName& name) {
  std::string text(name.length, '\0');
  CopyName(name, reinterpret_cast<unsigned char*>(text.data()));
  return text;
}

// Only the sign of an order is promised: CompareNames returns a length difference such as -255
// when one name begins the other.
int Sign(int value) { return (value > 0) - (value < 0); }

// The order names must have: their bytes as unsigned codes, a proper
// prefix first, as the first format orders its names.
int ModelOrder(const std::string& a, const std::string& b) {
  // For "basic_" and "basic_s" the 6 common bytes are equal, so the lengths decide: 6 - 7 gives
  // -1.
  const size_t common = std::min(a.size(), b.size());
  const int order = std::memcmp(a.data(), b.data(), common);
  if (order != 0) return Sign(order);
  return Sign(static_cast<int>(a.size()) - static_cast<int>(b.size()));
}

// Names that meet at every place the representation changes: around the
// inline length, around the head, agreeing in long prefixes, with high
// bytes, and cut at 255.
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
                                    std::string(14, 'x') + "\xff",
                                    std::string(6, '\xff') + "a"};
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    // Half the names share 12 bytes, so their first eight-byte word is equal and the order must
    // come from later bytes.
    std::string name = i % 2 == 0 ? "commonprefix" : "";
    const int length = static_cast<int>(random() % 40);
    for (int j = 0; j < length; ++j) {
      // 0x7f and 0x80 swap their order if bytes are ever compared as signed.
      name += static_cast<char>("ab\x7f\x80\xfe"[random() % 5]);
    }
    names.push_back(name);
  }
  return names;
}

TEST(LongNameTest, OrdersAndComparesAsTheBytesWhateverTheirPlace) {
  const std::vector<std::string> names = SampleNames();
  Arena arena(int64_t{1} << 30);
  for (const std::string& a_text : names) {
    LongName a;
    ViewName(Bytes(a_text), &a);
    // Copied first, so that `a` still views `a_text` while `kept` moves to the arena.
    LongName kept = a;
    KeepName(&kept, &arena);
    for (const std::string& b_text : names) {
      LongName b;
      ViewName(Bytes(b_text), &b);
      const int expected = ModelOrder(a_text, b_text);
      ASSERT_EQ(Sign(CompareNames(a, b)), expected) << a_text << " " << b_text;
      ASSERT_EQ(Sign(CompareNames(kept, b)), expected);
      // Comparing whole texts is right only while no sample exceeds 255 bytes; two longer ones
      // could differ just in the part cut off.
      ASSERT_EQ(NamesEqual(kept, b), a_text == b_text);
      if (a_text == b_text) {
        ASSERT_EQ(HashName(kept, 99), HashName(b, 99));
      }
    }
  }
}

TEST(LongNameTest, AKeptNameOutlivesItsLineAndTheArenaHoldsOnlyItsRest) {
  // 14 is the last length held in place, 15 the first that is not, and 300 is cut to 255.
  for (size_t length : {0, 1, 14, 15, 100, 255, 300}) {
    SCOPED_TRACE(length);
    std::string line(length, 'q');
    for (size_t i = 0; i < length; ++i)
      line[i] = static_cast<char>('a' + i % 26);
    Arena arena(int64_t{1} << 20);
    const int32_t before = arena.FreeMemory();
    LongName name;
    ViewName(Bytes(line), &name);
    KeepName(&name, &arena);
    const std::string expected = line.substr(0, kMaxLongNameLength);
    // Overwritten rather than freed, so a name still viewing the line reads '#' and fails the
    // comparison predictably.
    std::fill(line.begin(), line.end(), '#');
    EXPECT_EQ(Text(name), expected);
    const size_t kept_length = expected.size();
    const int64_t rest =
        kept_length > LongName::kInlineLength
            ? static_cast<int64_t>(kept_length) - LongName::kHeadLength
            : 0;
    // KeepName returns before it asks the arena for anything when the name is held in place.
    if (rest == 0) {
      EXPECT_EQ(arena.MemoryUsage(), 0u);
    } else {
      // The first cut takes a chunk; beyond the rest it charges only the
      // chunk's header, and what is left of the chunk stays free.
      const int64_t used = int64_t{before} - arena.FreeMemory();
      EXPECT_GE(used, rest);
      EXPECT_LE(used, rest + 64);
    }
  }
}

TEST(LongNameTest, WritesTheWholeName) {
  for (const std::string& text : SampleNames()) {
    LongName name;
    ViewName(Bytes(text), &name);
    EXPECT_EQ(Text(name), text.substr(0, kMaxLongNameLength));
  }
}

TEST(LongNameTest, EqualNamesHashAlikeAndTheSeedDecidesCollisions) {
  std::set<uint32_t> with_one;
  std::set<uint32_t> with_other;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "basic_string_" + std::to_string(i) + ".tcc";
    LongName name;
    ViewName(Bytes(text), &name);
    // The low byte picks one of 256 slots, and the set's size counts the slots hit.
    with_one.insert(HashName(name, 1) & 0xFF);
    with_other.insert(HashName(name, 2) & 0xFF);
  }
  // 1000 names over 256 slots fill nearly all of them under either seed.
  EXPECT_GT(with_one.size(), 240u);
  EXPECT_GT(with_other.size(), 240u);
  // Two copies of one name, each viewed where it lies.
  const std::string first = "a name long enough to be held apart";
  const std::string second = first;
  LongName a;
  LongName b;
  ViewName(Bytes(first), &a);
  ViewName(Bytes(second), &b);
  EXPECT_NE(HashName(a, 1), HashName(a, 2));
  // At 35 bytes both names hold addresses, which differ, so equal hashes show that the bytes are
  // hashed and not the address.
  EXPECT_EQ(HashName(a, 3), HashName(b, 3));
}

}  // namespace
}  // namespace tarvinex
