#ifndef TARVINEX_PLATFORM_MAPPED_BUFFER_H_
#define TARVINEX_PLATFORM_MAPPED_BUFFER_H_

#include <cstddef>

namespace tarvinex {

// Zeroed memory mapped from the system without reserve, so that only the
// pages touched are ever taken: room that a pass may need and mostly does
// not. The mapping is given back when this goes.
class MappedBuffer {
 public:
  MappedBuffer() = default;
  ~MappedBuffer();
  MappedBuffer(const MappedBuffer&) = delete;
  MappedBuffer& operator=(const MappedBuffer&) = delete;

  // Maps `size` bytes, giving back any earlier mapping; false, with nothing
  // mapped, when the system refuses.
  bool Map(size_t size);

  unsigned char* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarvinex

#endif  // TARVINEX_PLATFORM_MAPPED_BUFFER_H_
