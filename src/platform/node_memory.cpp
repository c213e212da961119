#include "platform/node_memory.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/run_exit.h"

namespace tarvinex {

namespace {

// Nodes are never freed, so they are cut from large zeroed chunks: one
// allocation per node would cost more in bookkeeping than most nodes hold.
constexpr size_t kChunkSize = size_t{1} << 20;

// Kept back from the budget so that the chunk in use, the stack and the C
// library still find room when the figure reaches the driver's limit.
constexpr int64_t kReserve = int64_t{8} << 20;

int64_t budget = 0;
unsigned char* chunk_next = nullptr;
size_t chunk_left = 0;

// Returns the value in kB of the line starting with `key` in `file_name`,
// or -1.
int64_t ReadKilobytes(const char* file_name, const char* key) {
  FILE* file = std::fopen(file_name, "r");
  if (file == nullptr) return -1;
  char line[256];
  size_t key_length = std::strlen(key);
  int64_t value = -1;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, key, key_length) == 0) {
      value = std::strtoll(line + key_length, nullptr, 10);
      break;
    }
  }
  std::fclose(file);
  return value;
}

}  // namespace

void StartNodeMemory() {
  int64_t available = ReadKilobytes("/proc/meminfo", "MemAvailable:");
  available = available < 0 ? INT64_MAX / 2 : available * 1024;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    int64_t in_use = ReadKilobytes("/proc/self/status", "VmSize:");
    int64_t left =
        static_cast<int64_t>(limit.rlim_cur) - (in_use < 0 ? 0 : in_use * 1024);
    if (left < available) available = left;
  }
  budget = available - kReserve;
}

int32_t FreeMemory() {
  if (budget <= 0) return 0;
  return budget > INT32_MAX ? INT32_MAX : static_cast<int32_t>(budget);
}

void* AllocateNode(size_t bytes) {
  if (InjectedAllocationFailure()) {
    RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
  }
  bytes = (bytes + 7) & ~size_t{7};
  if (bytes > chunk_left) {
    void* chunk = std::calloc(1, kChunkSize);
    if (chunk == nullptr) {
      RunTimeError(kOutOfNodeMemory, kAllocateOperation, 0);
    }
    chunk_next = static_cast<unsigned char*>(chunk);
    chunk_left = kChunkSize;
  }
  void* node = chunk_next;
  chunk_next += bytes;
  chunk_left -= bytes;
  budget -= static_cast<int64_t>(bytes);
  return node;
}

}  // namespace tarvinex
