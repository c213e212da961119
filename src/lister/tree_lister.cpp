#include "lister/tree_lister.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace tarvinex {

namespace {

constexpr char kProgram[] = "tarvinex-list";
constexpr char kDefaultDrive[] = "C:";
constexpr size_t kOutputChunk = 1 << 16;

// Each directory on the walk's stack holds a descriptor for opening its
// subdirectories by name, which keeps paths of any length openable. Past
// this many the shallowest are closed and opened again when needed.
constexpr size_t kMaxOpenDirectories = 64;

void WriteAll(int fd, const char* bytes, size_t count, int* error) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? errno : ENOSPC;
      return;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  *error = 0;
}

void WriteMessage(int fd, const std::string& text) {
  int ignored;
  WriteAll(fd, text.data(), text.size(), &ignored);
}

// One directory of the walk's stack.
struct DirFrame {
  DIR* dir = nullptr;  // null while released
  ino_t inode = 0;
  std::string name;          // as its parent lists it; empty for the root
  size_t prefix_length = 0;  // of the line prefix through its backslash
  std::vector<std::string> subdirectories;  // in the order it gave them
  size_t next_subdirectory = 0;
};

struct Walk {
  const char* root = nullptr;
  dev_t device = 0;
  int out_fd = -1;
  int message_fd = -1;
  ListerCounts* counts = nullptr;
  std::vector<DirFrame> frames;
  size_t first_open = 0;  // frames below this one are released
  std::unordered_set<ino_t> inodes_on_stack;
  std::string prefix;   // the drive and the path of the top frame
  std::string pending;  // list bytes not yet written
  bool incomplete = false;
  bool output_failed = false;
};

// The path of frame `depth` as the user would write it, for messages.
std::string FramePath(const Walk& walk, size_t depth) {
  std::string path = walk.root;
  for (size_t i = 1; i <= depth; ++i) {
    if (path.empty() || path.back() != '/') path += '/';
    path += walk.frames[i].name;
  }
  return path;
}

std::string ChildPath(const Walk& walk, const char* name) {
  std::string path = FramePath(walk, walk.frames.size() - 1);
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

void ReportUnreadable(Walk* walk, const std::string& path, int error) {
  walk->incomplete = true;
  WriteMessage(walk->message_fd, std::string(kProgram) + ": cannot read " +
                                     path + ": " + std::strerror(error) + "\n");
}

void FlushPending(Walk* walk) {
  if (walk->output_failed || walk->pending.empty()) return;
  int error;
  WriteAll(walk->out_fd, walk->pending.data(), walk->pending.size(), &error);
  walk->pending.clear();
  if (error == 0) return;
  walk->output_failed = true;
  WriteMessage(walk->message_fd,
               std::string(kProgram) +
                   ": cannot write the list: " + std::strerror(error) + "\n");
}

void CloseFrame(Walk* walk, size_t depth) {
  DirFrame& frame = walk->frames[depth];
  if (frame.dir == nullptr) return;
  closedir(frame.dir);
  frame.dir = nullptr;
}

// Closes the shallowest open directory below the top; false when only the
// top is open.
bool ReleaseShallowest(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  while (walk->first_open < top &&
         walk->frames[walk->first_open].dir == nullptr)
    ++walk->first_open;
  if (walk->first_open >= top) return false;
  CloseFrame(walk, walk->first_open);
  ++walk->first_open;
  return true;
}

void KeepOpenDirectoriesBounded(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  while (top + 1 - walk->first_open > kMaxOpenDirectories &&
         ReleaseShallowest(walk)) {
  }
}

// openat() that makes room by releasing directories when the process runs
// out of descriptors.
int OpenDirectoryAt(Walk* walk, int parent_fd, const char* name) {
  for (;;) {
    int fd = openat(parent_fd, name,
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    int saved = errno;
    if (!ReleaseShallowest(walk)) {
      errno = saved;
      return -1;
    }
  }
}

// Opens the top frame again after it was released, one component at a time
// from the root, and checks that it is still the same directory.
bool ReopenTop(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  int fd = open(walk->root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 1; fd >= 0 && i <= top; ++i) {
    int child = OpenDirectoryAt(walk, fd, walk->frames[i].name.c_str());
    int saved = errno;
    close(fd);
    errno = saved;
    fd = child;
  }
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    ReportUnreadable(walk, FramePath(*walk, top), errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (status.st_dev != walk->device ||
      status.st_ino != walk->frames[top].inode) {
    close(fd);
    walk->incomplete = true;
    WriteMessage(walk->message_fd, std::string(kProgram) + ": " +
                                       FramePath(*walk, top) +
                                       " changed while it was listed\n");
    return false;
  }
  walk->frames[top].dir = fdopendir(fd);
  if (walk->frames[top].dir == nullptr) {
    close(fd);
    ReportUnreadable(walk, FramePath(*walk, top), errno);
    return false;
  }
  walk->first_open = top;
  return true;
}

void ListFile(Walk* walk, const char* name, const struct stat& status) {
  CountName(name, /*is_directory=*/false, walk->counts);
  ListTime time;
  if (!LocalListTime(status.st_mtime, &time) || time.year < kFirstStampYear ||
      time.year > kLastStampYear) {
    ++walk->counts->times_out_of_range;
  }
  size_t length =
      AppendListLine(walk->prefix, name, static_cast<int64_t>(status.st_size),
                     time, &walk->pending);
  if (length > kComparedLineLength) ++walk->counts->long_lines;
  ++walk->counts->files;
  if (walk->pending.size() >= kOutputChunk) FlushPending(walk);
}

// Lists the files of the top frame and keeps its subdirectories for later.
void ReadTop(Walk* walk) {
  DirFrame& frame = walk->frames.back();
  int fd = dirfd(frame.dir);
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(frame.dir);
    if (entry == nullptr) {
      if (errno != 0) {
        ReportUnreadable(walk, FramePath(*walk, walk->frames.size() - 1),
                         errno);
      }
      return;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat status;
    if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // A name that vanished since the directory gave it is no file.
      if (errno != ENOENT)
        ReportUnreadable(walk, ChildPath(*walk, name), errno);
      continue;
    }
    if (status.st_dev != walk->device) continue;
    if (S_ISREG(status.st_mode)) {
      ListFile(walk, name, status);
      if (walk->output_failed) return;
    } else if (S_ISDIR(status.st_mode)) {
      frame.subdirectories.emplace_back(name);
    }
  }
}

// Opens the next subdirectory of the top frame and lists it as the new top.
void EnterNextSubdirectory(Walk* walk) {
  DirFrame* parent = &walk->frames.back();
  std::string name =
      std::move(parent->subdirectories[parent->next_subdirectory++]);
  if (parent->dir == nullptr && !ReopenTop(walk)) {
    parent->next_subdirectory = parent->subdirectories.size();
    return;
  }
  int fd = OpenDirectoryAt(walk, dirfd(parent->dir), name.c_str());
  if (fd < 0) {
    if (errno != ENOENT)
      ReportUnreadable(walk, ChildPath(*walk, name.c_str()), errno);
    return;
  }
  struct stat status;
  DIR* dir = nullptr;
  if (fstat(fd, &status) != 0 || (dir = fdopendir(fd)) == nullptr) {
    int saved = errno;
    close(fd);
    ReportUnreadable(walk, ChildPath(*walk, name.c_str()), saved);
    return;
  }
  // A mount point put there since it was seen, or a bind mount of a
  // directory above it, would take the walk elsewhere or round in circles.
  if (status.st_dev != walk->device) {
    closedir(dir);
    return;
  }
  if (walk->inodes_on_stack.count(status.st_ino) != 0) {
    closedir(dir);
    ++walk->counts->looping_directories;
    return;
  }
  CountName(name, /*is_directory=*/true, walk->counts);
  walk->prefix.resize(parent->prefix_length);
  walk->prefix += name;
  walk->prefix += '\\';
  DirFrame frame;
  frame.dir = dir;
  frame.inode = status.st_ino;
  frame.name = std::move(name);
  frame.prefix_length = walk->prefix.size();
  walk->frames.push_back(std::move(frame));
  walk->inodes_on_stack.insert(status.st_ino);
  KeepOpenDirectoriesBounded(walk);
  ReadTop(walk);
}

void LeaveTop(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  CloseFrame(walk, top);
  walk->inodes_on_stack.erase(walk->frames[top].inode);
  walk->frames.pop_back();
  if (walk->first_open > top) walk->first_open = top;
  if (!walk->frames.empty()) {
    walk->prefix.resize(walk->frames.back().prefix_length);
  }
}

void AppendCount(const char* what, uint64_t count, const char* consequence,
                 std::string* out) {
  if (count == 0) return;
  char number[24];
  std::snprintf(number, sizeof(number), "%llu",
                static_cast<unsigned long long>(count));
  *out += std::string(kProgram) + ": warning: " + what + ": " + number + " (" +
          consequence + ")\n";
}

void WriteUsage(int fd) {
  WriteMessage(fd,
               "usage: tarvinex-list DIR [DRIVE]\n"
               "Writes to standard output a list file of the regular files "
               "under DIR,\n"
               "each named by DRIVE (default C:) and its path below DIR with "
               "backslashes.\n");
}

}  // namespace

bool LocalListTime(time_t seconds, ListTime* time) {
  *time = ListTime();
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return false;
  time->year = local.tm_year + 1900;
  time->month = local.tm_mon + 1;
  time->day = local.tm_mday;
  time->hour = local.tm_hour;
  time->minute = local.tm_min;
  return true;
}

size_t AppendListLine(std::string_view directory, std::string_view name,
                      int64_t size, const ListTime& time, std::string* out) {
  size_t start = out->size();
  out->append(directory);
  out->append(name);
  // At least one blank, so that the comparer finds the end of the name.
  size_t blanks =
      name.size() < kComparedNameLength ? kComparedNameLength - name.size() : 1;
  out->append(blanks, ' ');
  char fields[96];
  int length =
      std::snprintf(fields, sizeof(fields), "%lld %02d:%02d  %02d-%02d-%04d",
                    static_cast<long long>(size), time.hour, time.minute,
                    time.day, time.month, time.year);
  out->append(fields, static_cast<size_t>(length));
  size_t line_length = out->size() - start;
  out->append("\r\n");
  return line_length;
}

void CountName(std::string_view name, bool is_directory, ListerCounts* counts) {
  size_t limit =
      is_directory ? kComparedDirectoryNameLength : kComparedNameLength;
  if (name.size() > limit) {
    ++(is_directory ? counts->long_directory_names : counts->long_file_names);
  }
  if (name.find(' ') != std::string_view::npos) ++counts->names_with_blank;
  if (name.find_first_of(std::string_view("\\\r\x1a", 3)) !=
      std::string_view::npos) {
    ++counts->names_with_odd_byte;
  }
}

bool IsUsableDrive(std::string_view drive) {
  if (drive.empty() || drive.size() > kComparedDirectoryNameLength)
    return false;
  if (drive[0] == ';') return false;  // the comparer skips such a line
  for (char c : drive) {
    if (static_cast<unsigned char>(c) <= 32 || c == '\\') return false;
  }
  return true;
}

ListOutcome ListTree(const char* root, std::string_view drive, int out_fd,
                     int message_fd, ListerCounts* counts) {
  *counts = ListerCounts();
  Walk walk;
  walk.root = root;
  walk.out_fd = out_fd;
  walk.message_fd = message_fd;
  walk.counts = counts;

  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  DIR* dir = nullptr;
  if (fd < 0 || fstat(fd, &status) != 0 || (dir = fdopendir(fd)) == nullptr) {
    int saved = errno;
    if (fd >= 0) close(fd);
    ReportUnreadable(&walk, root, saved);
    return ListOutcome::kFailed;
  }
  walk.device = status.st_dev;
  walk.prefix.assign(drive);
  walk.prefix += '\\';
  DirFrame frame;
  frame.dir = dir;
  frame.inode = status.st_ino;
  frame.prefix_length = walk.prefix.size();
  walk.frames.push_back(std::move(frame));
  walk.inodes_on_stack.insert(status.st_ino);
  ReadTop(&walk);

  while (!walk.frames.empty() && !walk.output_failed) {
    DirFrame& top = walk.frames.back();
    if (top.next_subdirectory < top.subdirectories.size()) {
      EnterNextSubdirectory(&walk);
    } else {
      LeaveTop(&walk);
    }
  }
  while (!walk.frames.empty()) LeaveTop(&walk);
  FlushPending(&walk);
  if (walk.output_failed) return ListOutcome::kFailed;
  return walk.incomplete ? ListOutcome::kIncomplete : ListOutcome::kComplete;
}

void WriteWarnings(const ListerCounts& counts, int message_fd) {
  std::string text;
  AppendCount("file names longer than 13 characters", counts.long_file_names,
              "the comparer keeps their first 13", &text);
  AppendCount("directory names longer than 12 characters",
              counts.long_directory_names,
              "the comparer keeps 13 characters of name and backslash", &text);
  AppendCount("names holding a blank", counts.names_with_blank,
              "the comparer ends the path at the first blank of a line and "
              "misreads size and time",
              &text);
  AppendCount("names holding a backslash, CR or Ctrl-Z",
              counts.names_with_odd_byte,
              "the comparer splits or ends the line there", &text);
  AppendCount("lines longer than 255 bytes", counts.long_lines,
              "the comparer keeps their first 255", &text);
  AppendCount("files changed outside the years 1980 to 2107",
              counts.times_out_of_range,
              "the comparer's time stamps wrap around for them", &text);
  AppendCount("directories skipped", counts.looping_directories,
              "they lead back to a directory above them", &text);
  WriteMessage(message_fd, text);
}

int RunLister(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    WriteUsage(STDOUT_FILENO);
    return 0;
  }
  if (argc < 2 || argc > 3 || argv[1][0] == '\0') {
    WriteUsage(STDERR_FILENO);
    return 2;
  }
  std::string_view drive = argc == 3 ? argv[2] : kDefaultDrive;
  if (!IsUsableDrive(drive)) {
    WriteMessage(STDERR_FILENO,
                 std::string(kProgram) + ": unusable drive \"" +
                     std::string(drive) +
                     "\": it must be 1 to 12 characters, none a blank, a "
                     "control character or a backslash, and not start "
                     "with ';'\n");
    WriteUsage(STDERR_FILENO);
    return 2;
  }
  ListerCounts counts;
  ListOutcome outcome =
      ListTree(argv[1], drive, STDOUT_FILENO, STDERR_FILENO, &counts);
  WriteWarnings(counts, STDERR_FILENO);
  return outcome == ListOutcome::kComplete ? 0 : 2;
}

}  // namespace tarvinex
