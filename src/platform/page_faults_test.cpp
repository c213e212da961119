#include "platform/page_faults.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvinex {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMiB = size_t{1} << 20;

// Anonymous memory of its own, given back when it goes.
class Mapping {
 public:
  explicit Mapping(size_t size) : size_(size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bytes_ =
        memory == MAP_FAILED ? nullptr : static_cast<unsigned char*>(memory);
  }
  ~Mapping() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }
  unsigned char* bytes() const { return bytes_; }

 private:
  unsigned char* bytes_;
  size_t size_;
};

// Which of the `pages` small pages from `memory` (page-aligned) are
// resident, a flag each.
std::vector<bool> Resident(const unsigned char* memory, size_t pages) {
  std::vector<unsigned char> flags(pages);
  std::vector<bool> resident(pages);
  if (mincore(const_cast<unsigned char*>(memory), pages * kPage,
              flags.data()) != 0) {
    ADD_FAILURE() << "mincore failed";
    return resident;
  }
  for (size_t i = 0; i < pages; ++i) resident[i] = (flags[i] & 1) != 0;
  return resident;
}

// The pages from `first` to `last` (not included) are all resident, or all
// not.
void ExpectResident(const unsigned char* memory, size_t first, size_t last,
                    bool resident) {
  const std::vector<bool> flags = Resident(memory, last);
  for (size_t page = first; page < last; ++page) {
    ASSERT_EQ(flags[page], resident) << "page " << page;
  }
}

TEST(PageFaultsTest, FaultInMakesEveryPageResidentAndLeavesItZeroed) {
  for (int threads : {1, 3, 99}) {
    SCOPED_TRACE(threads);
    const size_t size = 5 * kMiB + 3 * kPage;
    Mapping mapping(size);
    ASSERT_NE(mapping.bytes(), nullptr);
    FaultInPages(mapping.bytes(), size, threads);
    ExpectResident(mapping.bytes(), 0, size / kPage, true);
    for (size_t at = 0; at < size; ++at) ASSERT_EQ(mapping.bytes()[at], 0);
  }
}

// Only the whole pages within the bytes go; those at the ends keep what
// they hold, and the mapping stays.
TEST(PageFaultsTest, FreeingTakesTheWholePagesWithinAndKeepsTheMapping) {
  for (int threads : {1, 4, 99}) {
    SCOPED_TRACE(threads);
    const size_t size = 6 * kMiB;
    Mapping mapping(size);
    ASSERT_NE(mapping.bytes(), nullptr);
    std::memset(mapping.bytes(), 0x5A, size);
    const size_t begin = 3 * kPage + 100;
    const size_t end = 5 * kMiB + 7;
    FreePages(mapping.bytes() + begin, end - begin, threads);
    ExpectResident(mapping.bytes(), 4, end / kPage, false);
    ExpectResident(mapping.bytes(), 0, 4, true);
    ExpectResident(mapping.bytes(), end / kPage, size / kPage, true);
    for (size_t at = 0; at < size; ++at) {
      const bool freed = at >= 4 * kPage && at < end / kPage * kPage;
      ASSERT_EQ(mapping.bytes()[at], freed ? 0 : 0x5A) << at;
    }
    mapping.bytes()[begin + kPage] = 1;  // still writable
  }
}

}  // namespace
}  // namespace tarvinex
