/*
 * Turns report lines read from one descriptor into raw paths written to another. DecodeReport
 * hands each block it reads to TakeBytes, which cuts it at line ends and calls EndLine for each
 * finished line; EndLine has DecodeReportLine rebuild the path, then writes or refuses it. One
 * Decoding carries the unfinished line and the counts from block to block, so a line may span
 * several reads.
 */
#include "lister/report_decoder.h"

#include <cstring>

#include "listing/long_fields.h"
#include "platform/stream_io.h"

namespace tarvinex {

namespace {

constexpr char kProgram[] = "tarvinex-list";

void WriteMessage(int fd, const std::string& text) {
  WriteWhole(fd, text.data(), text.size());
}

// Splits the input into lines and decodes each.
struct Decoding {
  StreamWriter* out = nullptr;
  int message_fd = -1;
  bool nul_ends = false;
  std::string line;  // the line read so far
  std::string path;
  bool after_carriage_return = false;  // an LF next ends nothing
  DecodeOutcome outcome;
};

void Refuse(Decoding* decoding, const char* why) {
  ++decoding->outcome.refused;
  WriteMessage(decoding->message_fd,
               std::string(kProgram) + ": line " +
                   std::to_string(decoding->outcome.lines) + ": " + why + "\n");
}

void EndLine(Decoding* decoding) {
  // Counted before decoding, empty lines and comments included, so that Refuse names a line by its
  // place in the input, starting from 1.
  ++decoding->outcome.lines;
  DecodedLine result = DecodeReportLine(decoding->line, &decoding->path);
  decoding->line.clear();
  if (result == DecodedLine::kNone) return;
  if (result == DecodedLine::kHoldsNul) {
    Refuse(decoding, "the path holds a NUL byte, which no file name holds");
    return;
  }
  if (!decoding->nul_ends && decoding->path.find('\n') != std::string::npos) {
    Refuse(decoding,
           "the path holds a line feed: it can be written only with -0");
    return;
  }
  decoding->path.push_back(decoding->nul_ends ? '\0' : '\n');
  if (!decoding->out->Write(decoding->path)) return;
  ++decoding->outcome.paths;
}

void TakeBytes(Decoding* decoding, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    // The flag outlives the block: a CR that ends one block and an LF that opens the next are
    // still one line end.
    if (decoding->after_carriage_return) {
      decoding->after_carriage_return = false;
      if (bytes[at] == '\n') {
        ++at;
        continue;
      }
    }
    const char* from = bytes.data() + at;
    size_t left = bytes.size() - at;
    size_t stop = 0;
    while (stop < left && from[stop] != '\n' && from[stop] != '\r') ++stop;
    decoding->line.append(from, stop);
    // The rest of the block has no line end, so its bytes wait in `line` for a later block or the
    // end of the input.
    if (stop == left) return;
    decoding->after_carriage_return = from[stop] == '\r';
    at += stop + 1;
    EndLine(decoding);
  }
}

}  // namespace

DecodedLine DecodeReportLine(std::string_view line, std::string* path) {
  path->clear();
  if (line.empty() || line[0] == ';') return DecodedLine::kNone;
  size_t path_length = 0;
  if (FindFieldTail(line, &path_length)) {
    line = line.substr(0, path_length);
  } else {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  }
  if (line.empty()) return DecodedLine::kNone;
  if (line.size() >= 2 && line[0] == '.' && line[1] == kV3Separator) {
    AppendUnescapedPath(line, kV3Separator, path);
  } else {
    // The drive plays the part of `.`; a line without a backslash is a name
    // at the root.
    size_t drive_end = line.find(kV2Separator);
    // For `C:\a%5Cb` `drive_end` is 2, and `\a%5Cb` decodes after the dot to `./a\b`. `NAME.TXT`
    // has no backslash, so it gets `./` and is decoded from its first byte.
    path->push_back('.');
    if (drive_end == std::string_view::npos) {
      path->push_back('/');
      drive_end = 0;
    }
    AppendUnescapedPath(line.substr(drive_end), kV2Separator, path);
  }
  // Looked for after unescaping, as `%00` becomes a NUL only there. `*path` stays filled, so a
  // caller must go by the result.
  if (path->find('\0') != std::string::npos) return DecodedLine::kHoldsNul;
  return DecodedLine::kPath;
}

DecodeOutcome DecodeReport(int in_fd, int out_fd, int message_fd,
                           bool nul_ends) {
  StreamWriter out(out_fd);
  StreamReader in(in_fd);
  Decoding decoding;
  decoding.out = &out;
  decoding.message_fd = message_fd;
  decoding.nul_ends = nul_ends;
  std::string_view bytes;
  while (out.error() == 0 && in.Read(&bytes)) TakeBytes(&decoding, bytes);
  // After a read error the unfinished line is dropped, since it may be cut short; at a true end of
  // input it is decoded as the last line.
  if (in.error() != 0) {
    decoding.outcome.failed = true;
    WriteMessage(message_fd, std::string(kProgram) +
                                 ": cannot read the report: " +
                                 std::strerror(in.error()) + "\n");
  } else if (out.error() == 0 && !decoding.line.empty()) {
    EndLine(&decoding);
  }
  if (out.Flush()) return decoding.outcome;
  decoding.outcome.failed = true;
  WriteMessage(message_fd, std::string(kProgram) +
                               ": cannot write the paths: " +
                               std::strerror(out.error()) + "\n");
  return decoding.outcome;
}

}  // namespace tarvinex
