#ifndef TARVINEX_TESTS_FILE_SIZE_LIMIT_H_
#define TARVINEX_TESTS_FILE_SIZE_LIMIT_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <string>

namespace tarvinex_test {

// Makes room in this process for files of `bytes` bytes, sparse ones
// included: a file size limit (`ulimit -f`) below that is raised to it when
// the hard limit allows. Returns "" when such files can be made, else the
// reason they cannot, for the test's skip message. A test that makes a file
// past the limit would otherwise die of SIGXFSZ.
inline std::string NoRoomForFilesOf(off_t bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return "";
  const rlim_t needed = static_cast<rlim_t>(bytes);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return "";
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) {
    limit.rlim_cur = needed;
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0) return "";
  }
  return "needs files of " + std::to_string(bytes) +
         " bytes; the file size limit (ulimit -f) is " +
         std::to_string(limit.rlim_max) + " bytes";
}

}  // namespace tarvinex_test

#endif  // TARVINEX_TESTS_FILE_SIZE_LIMIT_H_
