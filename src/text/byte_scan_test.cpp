#include "text/byte_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tarvinex {
namespace {

// Counts as CountBytes, one byte at a time.
void CountOneByOne(unsigned char a, unsigned char b, unsigned char c,
                   const std::vector<unsigned char>& bytes, uint64_t* either,
                   uint64_t* third) {
  for (unsigned char byte : bytes) {
    *either += byte == a || byte == b;
    *third += byte == c;
  }
}

// Lengths around a block and around the 255 blocks a lane counts before
// the lanes are summed; bytes drawn mostly from the sought ones, so that a
// lane fills up.
TEST(CountBytesTest, CountsAsOneByteAtATimeDoes) {
  std::mt19937 random(7);
  for (size_t count : {0, 1, 15, 16, 17, 255, 4079, 4080, 4081, 8160, 10000}) {
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) {
      const unsigned pick = random() % 5;
      byte = pick == 0 ? '\r' : pick == 1 ? '\n' : pick == 2 ? '\\' : 'a';
    }
    uint64_t either = 3;  // added to, never reset
    uint64_t third = 4;
    CountBytes('\r', '\n', '\\', bytes.data(), count, &either, &third);
    uint64_t model_either = 3;
    uint64_t model_third = 4;
    CountOneByOne('\r', '\n', '\\', bytes, &model_either, &model_third);
    EXPECT_EQ(either, model_either) << count;
    EXPECT_EQ(third, model_third) << count;
  }
}

TEST(CountBytesTest, EveryByteSoughtCountsEveryByte) {
  const std::vector<unsigned char> bytes(5000, '/');
  uint64_t either = 0;
  uint64_t third = 0;
  CountBytes('/', '\n', '/', bytes.data(), bytes.size(), &either, &third);
  EXPECT_EQ(either, 5000u);
  EXPECT_EQ(third, 5000u);
}

}  // namespace
}  // namespace tarvinex
