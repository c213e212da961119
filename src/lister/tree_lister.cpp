#include "lister/tree_lister.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lister/report_decoder.h"
#include "listing/long_fields.h"
#include "listing/long_line.h"
#include "platform/directory_reader.h"
#include "platform/stream_io.h"

namespace tarvinex {

namespace {

constexpr char kProgram[] = "tarvinex-list";

// Each directory on the walk's stack holds a descriptor for opening its
// subdirectories by name, which keeps paths of any length openable. Past
// this many the shallowest are closed and opened again when needed.
constexpr size_t kMaxOpenDirectories = 64;

void WriteMessage(int fd, const std::string& text) {
  WriteWhole(fd, text.data(), text.size());
}

// One directory of the walk's stack.
struct DirFrame {
  DirectoryReader dir;  // closed while released
  uint64_t inode = 0;
  std::string name;          // as its parent lists it; empty for the root
  size_t prefix_length = 0;  // of the line prefix through its separator
  std::vector<std::string> subdirectories;  // in the order it gave them
  size_t next_subdirectory = 0;
};

struct Walk {
  const char* root = nullptr;
  ListFormat format = ListFormat::kV3;
  uint64_t device = 0;
  StreamWriter* out = nullptr;
  int message_fd = -1;
  ListerCounts* counts = nullptr;
  std::vector<DirFrame> frames;
  size_t first_open = 0;  // frames below this one are released
  std::unordered_set<uint64_t> inodes_on_stack;
  std::string prefix;  // the drive (or `.`) and the path of the top frame
  std::string line;    // the line being made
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

// ChildPath with every part escaped as a v2 list writes names, so that a
// warning naming it stays one line.
std::string EncodedChildPath(const Walk& walk, std::string_view name) {
  std::string path;
  AppendEscapedName(walk.root, kV2Separator, &path);
  for (size_t i = 1; i < walk.frames.size(); ++i) {
    if (path.empty() || path.back() != '/') path += '/';
    AppendEscapedName(walk.frames[i].name, kV2Separator, &path);
  }
  if (path.empty() || path.back() != '/') path += '/';
  AppendEscapedName(name, kV2Separator, &path);
  return path;
}

void NotePath(NamedPaths* named, std::string path) {
  ++named->count;
  if (named->first.size() < kNamedPaths) {
    named->first.push_back(std::move(path));
  }
}

// The bytes the comparer keeps of a first-format name: its first 13, with
// the blanks that pad a shorter one (so "abc" and "abc " are alike).
void FirstFormatKey(std::string_view name, std::string* key) {
  key->assign(name.substr(0, kComparedNameLength));
  key->resize(kComparedNameLength, ' ');
}

// Names of one directory that the comparer keeps alike: the first name
// of each kept part, and whether it is named in the warning already.
struct SeenName {
  std::string name;
  bool named = false;
};
using SeenNames = std::unordered_map<std::string, SeenName>;

// Counts `name` in `merged` when `key` was seen before in its directory,
// and the name seen first with it once.
void NoteMerge(const Walk& walk, SeenNames* seen, const std::string& key,
               std::string_view name, std::string_view shown_suffix,
               NamedPaths* merged) {
  auto [found, inserted] = seen->try_emplace(key);
  if (inserted) {
    found->second.name.assign(name);
    return;
  }
  if (!found->second.named) {
    found->second.named = true;
    NotePath(merged, EncodedChildPath(walk, found->second.name) +
                         std::string(shown_suffix));
  }
  NotePath(merged, EncodedChildPath(walk, name) + std::string(shown_suffix));
}

void ReportUnreadable(Walk* walk, const std::string& path, int error) {
  walk->incomplete = true;
  WriteMessage(walk->message_fd, std::string(kProgram) + ": cannot read " +
                                     path + ": " + std::strerror(error) + "\n");
}

// Hands the line made to the output; a failed write ends the walk.
void PutLine(Walk* walk) {
  if (walk->out->Write(walk->line)) return;
  walk->output_failed = true;
}

// Closes the shallowest open directory below the top; false when only the
// top is open.
bool ReleaseShallowest(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  while (walk->first_open < top &&
         !walk->frames[walk->first_open].dir.is_open())
    ++walk->first_open;
  if (walk->first_open >= top) return false;
  walk->frames[walk->first_open].dir.Close();
  ++walk->first_open;
  return true;
}

void KeepOpenDirectoriesBounded(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  while (top + 1 - walk->first_open > kMaxOpenDirectories &&
         ReleaseShallowest(walk)) {
  }
}

// Opens the subdirectory `name` of `parent` into `child`, making room by
// releasing directories when the process runs out of descriptors. Returns
// 0 or the system error.
int OpenSubdirectory(Walk* walk, const DirectoryReader& parent,
                     const char* name, DirectoryReader* child) {
  for (;;) {
    int error = child->OpenChild(parent, name);
    if (error != EMFILE && error != ENFILE) return error;
    if (!ReleaseShallowest(walk)) return error;
  }
}

// Opens the top frame again after it was released, one component at a time
// from the root, and checks that it is still the same directory.
bool ReopenTop(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  DirectoryReader directory;
  int error = directory.Open(walk->root);
  for (size_t i = 1; error == 0 && i <= top; ++i) {
    DirectoryReader child;
    error =
        OpenSubdirectory(walk, directory, walk->frames[i].name.c_str(), &child);
    directory = std::move(child);
  }
  if (error != 0) {
    ReportUnreadable(walk, FramePath(*walk, top), error);
    return false;
  }
  if (directory.device() != walk->device ||
      directory.inode() != walk->frames[top].inode) {
    walk->incomplete = true;
    WriteMessage(walk->message_fd, std::string(kProgram) + ": " +
                                       FramePath(*walk, top) +
                                       " changed while it was listed\n");
    return false;
  }
  walk->frames[top].dir = std::move(directory);
  walk->first_open = top;
  return true;
}

void ListFile(Walk* walk, const char* name, const EntryStatus& status) {
  ListerCounts* counts = walk->counts;
  ListTime time;
  int64_t size = status.size;
  walk->line.clear();
  if (walk->format == ListFormat::kDos) {
    bool converted = LocalListTime(status.modified, &time);
    CountName(name, /*is_directory=*/false, counts);
    if (!converted || time.year < kFirstStampYear ||
        time.year > kLastStampYear) {
      ++counts->times_out_of_range;
    }
    size_t length = AppendListLine(walk->prefix, name, size, time, &walk->line);
    if (length > kComparedLineLength) ++counts->long_lines;
  } else {
    bool v3 = walk->format == ListFormat::kV3;
    bool converted = v3 ? UtcListTime(status.modified, &time)
                        : LocalListTime(status.modified, &time);
    if (!converted || time.year > kLongYearLimit ||
        time.year < -kLongYearLimit) {
      ++counts->long_times_unreadable;
    }
    if (v3) {
      AppendV3ListLine(walk->prefix, name, size, time, &walk->line);
    } else {
      AppendV2ListLine(walk->prefix, name, size, time, &walk->line);
    }
  }
  ++counts->files;
  PutLine(walk);
}

// In the first format: the subdirectories of the top frame that the
// comparer cannot tell apart, their names equal in 13 bytes with the
// backslash.
void NoteMergedDirectories(Walk* walk) {
  SeenNames seen;
  std::string key;
  for (const std::string& name : walk->frames.back().subdirectories) {
    // A shorter name keeps its backslash, which no longer name does.
    if (name.size() < kComparedNameLength) continue;
    key.assign(name, 0, kComparedNameLength);
    NoteMerge(*walk, &seen, key, name, "/", &walk->counts->merged_directories);
  }
}

// Lists the files of the top frame and keeps its subdirectories for later.
void ReadTop(Walk* walk) {
  DirFrame& frame = walk->frames.back();
  const bool dos = walk->format == ListFormat::kDos;
  SeenNames seen_files;
  std::string key;
  const char* name = nullptr;
  int error = 0;
  while (frame.dir.Next(&name, &error)) {
    EntryStatus status;
    if (int stat_error = frame.dir.Stat(name, &status); stat_error != 0) {
      // A name that vanished since the directory gave it is no file.
      if (stat_error != ENOENT) {
        ReportUnreadable(walk, ChildPath(*walk, name), stat_error);
      }
      continue;
    }
    if (status.device != walk->device) continue;
    // A link is listed as itself in v3; v2 and the first format leave it out.
    bool is_file = status.kind == EntryStatus::Kind::kRegular ||
                   (status.kind == EntryStatus::Kind::kSymbolicLink &&
                    walk->format == ListFormat::kV3);
    if (!is_file && status.kind != EntryStatus::Kind::kDirectory) continue;
    if (dos && HoldsLineEnd(name)) {
      NotePath(&walk->counts->left_out,
               EncodedChildPath(*walk, name) + (is_file ? "" : "/"));
      continue;
    }
    if (is_file) {
      if (dos) {
        FirstFormatKey(name, &key);
        NoteMerge(*walk, &seen_files, key, name, "",
                  &walk->counts->merged_files);
      }
      ListFile(walk, name, status);
      if (walk->output_failed) return;
    } else {
      frame.subdirectories.emplace_back(name);
    }
  }
  if (error != 0) {
    ReportUnreadable(walk, FramePath(*walk, walk->frames.size() - 1), error);
  }
  if (dos) NoteMergedDirectories(walk);
}

// Opens the next subdirectory of the top frame and lists it as the new top.
void EnterNextSubdirectory(Walk* walk) {
  DirFrame* parent = &walk->frames.back();
  std::string name =
      std::move(parent->subdirectories[parent->next_subdirectory++]);
  if (!parent->dir.is_open() && !ReopenTop(walk)) {
    parent->next_subdirectory = parent->subdirectories.size();
    return;
  }
  DirectoryReader directory;
  int error = OpenSubdirectory(walk, parent->dir, name.c_str(), &directory);
  if (error != 0) {
    if (error != ENOENT) {
      ReportUnreadable(walk, ChildPath(*walk, name.c_str()), error);
    }
    return;
  }
  // A mount point put there since it was seen, or a bind mount of a
  // directory above it, would take the walk elsewhere or round in circles.
  if (directory.device() != walk->device) return;
  if (walk->inodes_on_stack.count(directory.inode()) != 0) {
    ++walk->counts->looping_directories;
    return;
  }
  walk->prefix.resize(parent->prefix_length);
  if (walk->format == ListFormat::kDos) {
    CountName(name, /*is_directory=*/true, walk->counts);
    walk->prefix += name;
    walk->prefix += '\\';
  } else if (walk->format == ListFormat::kV2) {
    AppendEscapedName(name, kV2Separator, &walk->prefix);
    walk->prefix += kV2Separator;
  } else {
    AppendEscapedName(name, kV3Separator, &walk->prefix);
    walk->prefix += kV3Separator;
  }
  DirFrame frame;
  frame.inode = directory.inode();
  frame.dir = std::move(directory);
  frame.name = std::move(name);
  frame.prefix_length = walk->prefix.size();
  walk->frames.push_back(std::move(frame));
  walk->inodes_on_stack.insert(walk->frames.back().inode);
  KeepOpenDirectoriesBounded(walk);
  ReadTop(walk);
}

void LeaveTop(Walk* walk) {
  size_t top = walk->frames.size() - 1;
  walk->frames[top].dir.Close();
  walk->inodes_on_stack.erase(walk->frames[top].inode);
  walk->frames.pop_back();
  if (walk->first_open > top) walk->first_open = top;
  if (!walk->frames.empty()) {
    walk->prefix.resize(walk->frames.back().prefix_length);
  }
}

std::string CountText(uint64_t count) {
  char number[24];
  std::snprintf(number, sizeof(number), "%llu",
                static_cast<unsigned long long>(count));
  return number;
}

void AppendCount(const char* what, uint64_t count, const char* consequence,
                 std::string* out) {
  if (count == 0) return;
  *out += std::string(kProgram) + ": warning: " + what + ": " +
          CountText(count) + " (" + consequence + ")\n";
}

// The count's line, then one line for each path it names and one for the
// rest.
void AppendNamedCount(const char* what, const NamedPaths& named,
                      const char* consequence, std::string* out) {
  AppendCount(what, named.count, consequence, out);
  for (const std::string& path : named.first) {
    *out += std::string(kProgram) + ":   " + path + "\n";
  }
  if (named.count > named.first.size()) {
    *out += std::string(kProgram) + ":   and " +
            CountText(named.count - named.first.size()) + " more\n";
  }
}

constexpr char kUsageLine[] =
    "usage: tarvinex-list [--format v3|v2|dos] DIR [DRIVE]\n"
    "       tarvinex-list --decode [-0] < REPORT\n";

void WriteHelp(int fd) {
  WriteMessage(
      fd,
      std::string(kUsageLine) +
          "Writes to standard output a list file of the regular files and "
          "symbolic\n"
          "links under DIR, each named by its path below DIR from ./ with "
          "slashes,\n"
          "its size and its time in UTC (v3, the default). With --decode, "
          "reads the\n"
          "lines of a report (or of a list) and writes the raw path of each.\n"
          "\n"
          "  --format v3   ./ paths, times in UTC, links listed as "
          "themselves\n"
          "  --format v2   paths from DRIVE (default C:) with backslashes, "
          "local time,\n"
          "                no links\n"
          "  --format dos  the first list format, of DOS (names of 13 "
          "characters,\n"
          "                times to the minute); --dos is the same\n"
          "  --decode      write the path of each line of standard input, "
          "ended by LF\n"
          "  -0            with --decode: end each path by NUL instead, for "
          "xargs -0\n"
          "  -h, --help    show this help and exit\n"
          "  --version     show the version and exit\n"
          "  --            take every later argument as DIR or DRIVE\n");
}

// A bad command line: the reason, the usage line and where to find more.
int UsageError(const std::string& reason) {
  WriteMessage(STDERR_FILENO, std::string(kProgram) + ": " + reason + "\n" +
                                  kUsageLine + "Try 'tarvinex-list --help' " +
                                  "for more information.\n");
  return 2;
}

ListTime FromBrokenDown(const struct tm& broken_down) {
  ListTime time;
  time.year = broken_down.tm_year + 1900;
  time.month = broken_down.tm_mon + 1;
  time.day = broken_down.tm_mday;
  time.hour = broken_down.tm_hour;
  time.minute = broken_down.tm_min;
  time.second = broken_down.tm_sec;
  return time;
}

}  // namespace

bool LocalListTime(time_t seconds, ListTime* time) {
  *time = ListTime();
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return false;
  *time = FromBrokenDown(local);
  return true;
}

bool UtcListTime(time_t seconds, ListTime* time) {
  *time = ListTime();
  struct tm utc;
  if (gmtime_r(&seconds, &utc) == nullptr) return false;
  *time = FromBrokenDown(utc);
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

size_t AppendV2ListLine(std::string_view directory, std::string_view name,
                        int64_t size, const ListTime& time, std::string* out) {
  size_t start = out->size();
  out->append(directory);
  size_t name_start = out->size();
  AppendEscapedName(name, kV2Separator, out);
  size_t name_length = out->size() - name_start;
  // Padded as the first format pads, so that both look alike.
  size_t blanks =
      name_length < kComparedNameLength ? kComparedNameLength - name_length : 1;
  out->append(blanks, ' ');
  AppendFieldTail(size, time, out);
  size_t line_length = out->size() - start;
  out->append("\r\n");
  return line_length;
}

void AppendV2ListHeader(std::string_view root, time_t listed_at,
                        std::string* out) {
  out->append(kLongListHeader);
  out->append(" listing of ");
  AppendEscapedName(root, kV2Separator, out);
  struct tm local;
  char when[64];
  if (localtime_r(&listed_at, &local) != nullptr &&
      std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S %z", &local) > 0) {
    out->append(" at ");
    out->append(when);
  }
  out->append("\r\n");
}

void AppendV3ListLine(std::string_view directory, std::string_view name,
                      int64_t size, const ListTime& time, std::string* out) {
  out->append(directory);
  AppendEscapedName(name, kV3Separator, out);
  out->push_back(' ');
  AppendFieldTail(size, time, out);
  out->push_back('\n');
}

void AppendV3ListHeader(std::string_view root, time_t listed_at,
                        std::string* out) {
  out->append(kV3ListHeader);
  out->append(" listing of ");
  // Each name of the root's path escaped, its slashes kept.
  for (size_t start = 0;;) {
    size_t end = root.find(kV3Separator, start);
    AppendEscapedName(root.substr(start, end - start), kV3Separator, out);
    if (end == std::string_view::npos) break;
    out->push_back(kV3Separator);
    start = end + 1;
  }
  struct tm utc;
  char when[64];
  if (gmtime_r(&listed_at, &utc) != nullptr &&
      std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", &utc) > 0) {
    out->append(" at ");
    out->append(when);
  }
  out->push_back('\n');
}

bool HoldsLineEnd(std::string_view name) {
  return name.find_first_of(std::string_view("\r\n\x1a", 3)) !=
         std::string_view::npos;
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

bool IsUsableDrive(std::string_view drive, ListFormat format) {
  if (format == ListFormat::kV3) return false;
  const bool dos = format == ListFormat::kDos;
  size_t limit = dos ? kComparedDirectoryNameLength : kLongNameLength;
  if (drive.empty() || drive.size() > limit) return false;
  if (drive[0] == ';') return false;  // the comparer skips such a line
  for (char c : drive) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 32 || c == '\\') return false;
    // A v2 list writes names escaped; the drive must need no escape.
    if (!dos && (c == '%' || byte == 127)) return false;
  }
  return true;
}

ListOutcome ListTree(const char* root, const ListOptions& options, int out_fd,
                     int message_fd, ListerCounts* counts) {
  *counts = ListerCounts();
  Walk walk;
  walk.root = root;
  walk.format = options.format;
  StreamWriter out(out_fd);
  walk.out = &out;
  walk.message_fd = message_fd;
  walk.counts = counts;

  DirectoryReader directory;
  if (int error = directory.Open(root); error != 0) {
    ReportUnreadable(&walk, root, error);
    return ListOutcome::kFailed;
  }
  if (options.format == ListFormat::kV3) {
    AppendV3ListHeader(AbsolutePath(root), options.listed_at, &walk.line);
    walk.prefix = "./";
  } else {
    if (options.format == ListFormat::kV2) {
      AppendV2ListHeader(AbsolutePath(root), options.listed_at, &walk.line);
    }
    walk.prefix.assign(options.drive);
    walk.prefix += '\\';
  }
  PutLine(&walk);
  walk.device = directory.device();
  DirFrame frame;
  frame.inode = directory.inode();
  frame.dir = std::move(directory);
  frame.prefix_length = walk.prefix.size();
  walk.frames.push_back(std::move(frame));
  walk.inodes_on_stack.insert(walk.frames.back().inode);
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
  if (!walk.output_failed) walk.output_failed = !out.Flush();
  if (walk.output_failed) {
    WriteMessage(message_fd, std::string(kProgram) +
                                 ": cannot write the list: " +
                                 std::strerror(out.error()) + "\n");
    return ListOutcome::kFailed;
  }
  if (counts->left_out.count > 0) walk.incomplete = true;
  return walk.incomplete ? ListOutcome::kIncomplete : ListOutcome::kComplete;
}

void WriteWarnings(const ListerCounts& counts, int message_fd) {
  std::string text;
  AppendNamedCount("names holding a CR, LF or Ctrl-Z", counts.left_out,
                   "left out with all below them: a first-format line cannot "
                   "hold them, so the list is incomplete",
                   &text);
  AppendCount("file names longer than 13 characters", counts.long_file_names,
              "the comparer keeps their first 13", &text);
  AppendNamedCount(
      "files whose names equal another's in their first 13 "
      "characters",
      counts.merged_files, "the comparer takes them for one file", &text);
  AppendCount("directory names longer than 12 characters",
              counts.long_directory_names,
              "the comparer keeps 13 characters of name and backslash", &text);
  AppendNamedCount(
      "directories whose names equal another's in their first "
      "13 characters",
      counts.merged_directories, "the comparer takes them for one directory",
      &text);
  AppendCount("names holding a blank", counts.names_with_blank,
              "the comparer ends the path at the first blank of a line and "
              "misreads size and time",
              &text);
  AppendCount("names holding a backslash", counts.names_with_odd_byte,
              "the comparer splits the path there", &text);
  AppendCount("lines longer than 255 bytes", counts.long_lines,
              "the comparer keeps their first 255", &text);
  AppendCount("files changed outside the years 1980 to 2107",
              counts.times_out_of_range,
              "the comparer's time stamps wrap around for them", &text);
  AppendCount("files changed at a time the list cannot show",
              counts.long_times_unreadable,
              "years of more than 8 digits: the comparer reads no time for "
              "them",
              &text);
  AppendCount("directories skipped", counts.looping_directories,
              "they lead back to a directory above them", &text);
  WriteMessage(message_fd, text);
}

// The format `name` asks for; false for an unknown name.
bool ParseFormat(std::string_view name, ListFormat* format) {
  if (name == "v3") {
    *format = ListFormat::kV3;
  } else if (name == "v2") {
    *format = ListFormat::kV2;
  } else if (name == "dos") {
    *format = ListFormat::kDos;
  } else {
    return false;
  }
  return true;
}

int RunLister(int argc, char** argv) {
  ListOptions options;
  std::vector<const char*> operands;
  bool options_ended = false;
  bool format_given = false;
  bool decode = false;
  bool nul_ends = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    std::string_view word = argument;
    constexpr std::string_view kFormatOption = "--format";
    // "-" alone names a directory, as it would for any tool.
    if (options_ended || argument[0] != '-' || argument[1] == '\0') {
      operands.push_back(argument);
    } else if (word == "--") {
      options_ended = true;
    } else if (word == "-h" || word == "--help") {
      WriteHelp(STDOUT_FILENO);
      return 0;
    } else if (word == "--version") {
      WriteMessage(STDOUT_FILENO,
                   std::string(kProgram) + " " + TARVINEX_VERSION + "\n");
      return 0;
    } else if (word == "--dos") {
      options.format = ListFormat::kDos;
      format_given = true;
    } else if (word == kFormatOption ||
               word.substr(0, kFormatOption.size() + 1) == "--format=") {
      std::string_view name;
      if (word == kFormatOption) {
        if (i + 1 == argc) return UsageError("--format needs a format");
        name = argv[++i];
      } else {
        name = word.substr(kFormatOption.size() + 1);
      }
      if (!ParseFormat(name, &options.format)) {
        return UsageError("unknown format '" + std::string(name) +
                          "': it is v3, v2 or dos");
      }
      format_given = true;
    } else if (word == "--decode") {
      decode = true;
    } else if (word == "-0") {
      nul_ends = true;
    } else {
      return UsageError(std::string("unknown option '") + argument + "'");
    }
  }
  if (decode) {
    if (!operands.empty()) {
      return UsageError("--decode reads standard input and takes no operand");
    }
    if (format_given) {
      return UsageError("--decode reads every format and takes no --format");
    }
    DecodeOutcome outcome =
        DecodeReport(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, nul_ends);
    return outcome.failed || outcome.refused > 0 ? 2 : 0;
  }
  if (nul_ends) return UsageError("-0 goes with --decode");
  if (operands.empty()) return UsageError("no directory given");
  if (operands.size() > 2) return UsageError("too many arguments");
  if (operands[0][0] == '\0') return UsageError("empty directory name");
  if (operands.size() == 2) {
    if (options.format == ListFormat::kV3) {
      return UsageError(
          "a v3 list has no drive: its paths start with ./ (a DRIVE goes "
          "with --format v2 or dos)");
    }
    options.drive = operands[1];
  }
  if (options.format != ListFormat::kV3 &&
      !IsUsableDrive(options.drive, options.format)) {
    return UsageError(
        "unusable drive \"" + std::string(options.drive) +
        (options.format == ListFormat::kDos
             ? "\": it must be 1 to 12 characters, none a blank, a control "
               "character or a backslash, and not start with ';'"
             : "\": it must be 1 to 255 bytes, none a blank, a control "
               "character, a backslash or '%', and not start with ';'"));
  }
  options.listed_at = time(nullptr);
  ListerCounts counts;
  ListOutcome outcome =
      ListTree(operands[0], options, STDOUT_FILENO, STDERR_FILENO, &counts);
  WriteWarnings(counts, STDERR_FILENO);
  return outcome == ListOutcome::kComplete ? 0 : 2;
}

}  // namespace tarvinex
