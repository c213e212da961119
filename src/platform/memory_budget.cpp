#include "platform/memory_budget.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault_injection.h"

namespace tarvinex {

namespace {

constexpr size_t kChunkSize = size_t{1} << 20;
constexpr size_t kChunkHeader = 16;

// A block above this is charged on its own rather than most of a chunk,
// whose tail would be lost.
constexpr size_t kLargestCut = kChunkSize / 4;

// Kept back from the starting figure so that the stack, the C library, the
// report buffers and the arena's last chunk still find room when the figure
// reaches the loader's limit.
constexpr int64_t kSystemReserve = int64_t{8} << 20;

// Returns the value in kB of the line starting with `key` in `file_name`,
// or -1.
int64_t ReadKilobytes(const char* file_name, const char* key) {
  FILE* file = std::fopen(file_name, "re");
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

// Returns the number that the file `file_name` starts with, or -1 when it
// cannot be read or holds none ("max").
int64_t ReadNumber(const char* file_name) {
  FILE* file = std::fopen(file_name, "re");
  if (file == nullptr) return -1;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof(text), file) != nullptr;
  std::fclose(file);
  if (!read || text[0] < '0' || text[0] > '9') return -1;
  return std::strtoll(text, nullptr, 10);
}

// What the soft limit `resource` still leaves when `in_use_key` of
// /proc/self/status tells what already counts against it; -1 when there is
// no limit.
int64_t LeftUnderLimit(int resource, const char* in_use_key) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return -1;
  }
  const int64_t in_use = ReadKilobytes("/proc/self/status", in_use_key);
  const int64_t cap = limit.rlim_cur > static_cast<rlim_t>(INT64_MAX / 2)
                          ? INT64_MAX / 2
                          : static_cast<int64_t>(limit.rlim_cur);
  const int64_t left = cap - (in_use < 0 ? 0 : in_use * 1024);
  return left < 0 ? 0 : left;
}

void TakeSmaller(int64_t candidate, int64_t* figure) {
  if (candidate >= 0 && candidate < *figure) *figure = candidate;
}

}  // namespace

MemoryBudget::MemoryBudget(int64_t figure) : figure_(figure < 0 ? 0 : figure) {}

bool MemoryBudget::ChargeChunk(size_t size) {
  // Near the end of the figure the last chunk takes all that is left, so
  // that what FreeMemory counts lies in one piece.
  size_t chunk = kChunkSize;
  if (figure_ < 2 * static_cast<int64_t>(kChunkSize)) {
    chunk = static_cast<size_t>(figure_) & ~(kBlockAlignment - 1);
    if (chunk < kChunkHeader + size) return false;
  }
  if (static_cast<int64_t>(chunk) > figure_) return false;
  figure_ -= static_cast<int64_t>(chunk);
  charged_ += chunk;
  chunk_left_ = chunk - kChunkHeader;
  return true;
}

bool MemoryBudget::ChargeAnew(size_t size) {
  if (size > kLargestCut) {
    const size_t block = kChunkHeader + size;
    if (static_cast<int64_t>(block) > figure_) return false;
    figure_ -= static_cast<int64_t>(block);
    charged_ += block;
    return true;
  }
  if (!ChargeChunk(size)) return false;
  chunk_left_ -= size;
  return true;
}

bool MemoryBudget::ChargeBytes(size_t bytes) {
  // A name that does not fit opens a new chunk as a node of its size would.
  if (bytes > chunk_left_ && !ChargeChunk(BlockSize(bytes))) return false;
  chunk_left_ -= bytes;
  return true;
}

bool MemoryBudget::ChargeSpare(size_t bytes) {
  const size_t size = BlockSize(bytes);
  // What would be left after this block: from the chunk in use, on its own,
  // or from a new chunk that leaves the old tail unused.
  int64_t after = figure_ + static_cast<int64_t>(chunk_left_);
  if (size <= chunk_left_) {
    after -= static_cast<int64_t>(size);
  } else if (size > kLargestCut) {
    after -= static_cast<int64_t>(kChunkHeader + size);
  } else {
    after = figure_ - static_cast<int64_t>(kChunkHeader + size);
  }
  if (after < 2 * kNodeReserve) return false;
  return ChargeNode(bytes);
}

int32_t MemoryBudget::FreeMemory() const {
  const int64_t free =
      figure_ + static_cast<int64_t>(chunk_left_) - kNodeReserve;
  if (free <= 0) return 0;
  return free > INT32_MAX ? INT32_MAX : static_cast<int32_t>(free);
}

int64_t MemoryLeftInCgroup(const char* cgroup_list, const char* mount) {
  // The line of the unified hierarchy is "0::PATH".
  FILE* file = std::fopen(cgroup_list, "re");
  if (file == nullptr) return -1;
  char line[512];
  char group[512] = {};
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    if (std::strncmp(line, "0::", 3) != 0) continue;
    std::snprintf(group, sizeof(group), "%s", line + 3);
    group[std::strcspn(group, "\n")] = '\0';
    break;
  }
  std::fclose(file);
  if (group[0] != '/') return -1;
  // A limit set on a parent holds for every group below it: the tightest
  // one on the way up counts.
  int64_t left = -1;
  for (;;) {
    char path[1100];
    std::snprintf(path, sizeof(path), "%s%s/memory.max", mount, group);
    const int64_t max = ReadNumber(path);
    std::snprintf(path, sizeof(path), "%s%s/memory.current", mount, group);
    const int64_t current = ReadNumber(path);
    if (max >= 0 && current >= 0) {
      const int64_t here = max > current ? max - current : 0;
      if (left < 0 || here < left) left = here;
    }
    char* slash = std::strrchr(group, '/');
    if (slash == nullptr || slash == group) break;
    *slash = '\0';
  }
  return left;
}

int64_t StartingMemoryFigure() {
  const int64_t injected = InjectedMemoryFigure();
  if (injected >= 0) return injected;
  int64_t figure = ReadKilobytes("/proc/meminfo", "MemAvailable:");
  figure = figure < 0 ? INT64_MAX / 2 : figure * 1024;
  TakeSmaller(LeftUnderLimit(RLIMIT_AS, "VmSize:"), &figure);
  TakeSmaller(LeftUnderLimit(RLIMIT_DATA, "VmData:"), &figure);
  TakeSmaller(MemoryLeftInCgroup("/proc/self/cgroup", "/sys/fs/cgroup"),
              &figure);
  figure -= kSystemReserve;
  return figure < 0 ? 0 : figure;
}

}  // namespace tarvinex
