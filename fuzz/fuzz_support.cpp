/*
 * Keeps scratch files in one temporary directory, made when a path is first asked for and removed
 * at normal exit. Both path functions build on that directory, while reading and writing take a
 * finished path. A broken property ends in abort, which skips exit handlers, so the directory then
 * stays behind.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tarvinex_fuzz {

namespace {

std::string& ScratchDirectory() {
  static std::string* directory = [] {
    // The platform layer hands at most 79 bytes of a name to the system.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvinex-fuzz-XXXXXX")
            .string();
    // 60 bytes and the slash leave 18 of the 79 for a file's name.
    if (pattern.size() > 60) PropertyFailed("temporary directory too deep");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp overwrites the X's in place, hence the writable, null-terminated copy.
    if (mkdtemp(buffer.data()) == nullptr) std::abort();
    // Never deleted, so the exit handler can still read the path.
    auto* path = new std::string(buffer.data());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDirectory(), ignored);
    });
    return path;
  }();
  return *directory;
}

}  // namespace

std::string ScratchPath(const char* name) {
  return ScratchDirectory() + "/" + name;
}

tarvinex::LongText ScratchName(const char* name) {
  std::string path = ScratchPath(name);
  tarvinex::LongText text;
  text.Assign(reinterpret_cast<const unsigned char*>(path.data()), path.size());
  return text;
}

void WriteScratch(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so each round resumes at `done`.
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) std::abort();
    done += static_cast<size_t>(written);
  }
  close(fd);
}

std::string ReadScratch(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return bytes;
}

void PropertyFailed(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace tarvinex_fuzz
