/*
 * Checks that mappings start zeroed and can be written, and that a refusal leaves the buffer
 * empty.
 */
#include "platform/mapped_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarvinex {
namespace {

TEST(MappedBufferTest, MapsZeroedWritableMemoryAndMapsAgain) {
  MappedBuffer buffer;
  EXPECT_EQ(buffer.bytes(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
  // From the second size on, the mapping replaced was filled with 0x5a, so zeros at both ends show
  // fresh memory.
  for (size_t size : {size_t{4096}, size_t{3} << 20, size_t{100}}) {
    ASSERT_TRUE(buffer.Map(size));
    ASSERT_NE(buffer.bytes(), nullptr);
    EXPECT_EQ(buffer.size(), size);
    EXPECT_EQ(buffer.bytes()[0], 0);
    EXPECT_EQ(buffer.bytes()[size - 1], 0);
    std::memset(buffer.bytes(), 0x5a, size);
    EXPECT_EQ(buffer.bytes()[size / 2], 0x5a);
  }
}

TEST(MappedBufferTest, ARefusedMappingLeavesNothingMapped) {
  MappedBuffer buffer;
  ASSERT_TRUE(buffer.Map(4096));
  // No address space holds this much.
  EXPECT_FALSE(buffer.Map(~size_t{0} - 4096));
  // The first 4096 bytes are gone too, since Map unmaps them before asking for more.
  EXPECT_EQ(buffer.bytes(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace tarvinex
