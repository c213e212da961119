/*
 * Holds at most one anonymous private mapping, with a null pointer standing for none.
 */
#include "platform/mapped_buffer.h"

#include <sys/mman.h>

namespace tarvinex {

MappedBuffer::~MappedBuffer() {
  if (bytes_ != nullptr) munmap(bytes_, size_);
}

bool MappedBuffer::Map(size_t size) {
  if (bytes_ != nullptr) munmap(bytes_, size_);
  // Cleared before mmap, so that after a refusal the destructor does not unmap the old range
  // again.
  bytes_ = nullptr;
  size_ = 0;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return false;
  bytes_ = static_cast<unsigned char*>(memory);
  size_ = size;
  return true;
}

}  // namespace tarvinex
