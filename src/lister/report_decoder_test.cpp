/*
 * Tests the decoding at two levels: DecodeReportLine on single lines from a table, and
 * DecodeReport on whole inputs through real descriptors. For the second, Decode puts the input
 * into a scratch file, rewinds it, runs the decoder and reads back the output and the messages, so
 * the tests can compare exact bytes, NUL ends and message texts included.
 */
#include "lister/report_decoder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tarvinex {
namespace {

TEST(ReportDecoderTest, DecodesEveryKindOfReportLine) {
  struct Case {
    const char* what;
    std::string line;
    DecodedLine result;
    std::string path;
  };
  // In the `v3 escapes` row the last `%20` survives because blanks are trimmed before escapes are
  // decoded. In the row of another drive, `%5C` gives a backslash that stays one, while the
  // unescaped backslashes become slashes.
  const Case cases[] = {
      // v3: entry reports give the path, the new report the line whole.
      {"v3 entry", "./docs/letter.txt", DecodedLine::kPath,
       "./docs/letter.txt"},
      {"v3 root file", "./a.txt", DecodedLine::kPath, "./a.txt"},
      {"v3 new-report line", "./docs/new file.txt 4 10:53:47  22-12-2026",
       DecodedLine::kPath, "./docs/new file.txt"},
      {"v3 escapes", "./100%25 done/lf%0Aname/trailing%20", DecodedLine::kPath,
       "./100% done/lf\nname/trailing "},
      {"v3 backslash", "./back\\slash", DecodedLine::kPath, "./back\\slash"},
      {"v3 leading dash", "./-rf 1 00:00:00  01-01-2000", DecodedLine::kPath,
       "./-rf"},
      {"v3 UTF-8", "./na\xC3\xAFve \xE2\x82\xAC.txt", DecodedLine::kPath,
       "./na\xC3\xAFve \xE2\x82\xAC.txt"},
      // v2: the drive becomes `.`, backslashes slashes.
      {"v2 entry", "C:\\docs\\letter.txt", DecodedLine::kPath,
       "./docs/letter.txt"},
      {"v2 entry of another drive", "BACKUP-2024\\a%5Cb\\c%25",
       DecodedLine::kPath, "./a\\b/c%"},
      {"v2 new-report line", "C:\\b.txt        4 10:53:47  22-12-2026",
       DecodedLine::kPath, "./b.txt"},
      {"v2 name with blanks", "C:\\two  words.txt 3 09:05:04  17-03-1995",
       DecodedLine::kPath, "./two  words.txt"},
      // The first format: names padded to 13, times to the minute.
      {"first-format entry", "C:\\DATA\\A.TXT        ", DecodedLine::kPath,
       "./DATA/A.TXT"},
      {"first-format new-report line",
       "C:\\DATA\\REPORT.TXT   2048 09:05  17-03-1995", DecodedLine::kPath,
       "./DATA/REPORT.TXT"},
      // No path.
      {"empty", "", DecodedLine::kNone, ""},
      {"blanks", "   ", DecodedLine::kNone, ""},
      {"v3 header", ";tarvinex v3 listing of /x at 2026-12-25 10:00:00 UTC",
       DecodedLine::kNone, ""},
      {"comment", ";C:\\x", DecodedLine::kNone, ""},
      // A name without a drive is taken at the root.
      {"no backslash", "NAME.TXT", DecodedLine::kPath, "./NAME.TXT"},
      {"NUL", "./nul%00", DecodedLine::kHoldsNul, ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand, so that a row fails if the path is appended to instead of replaced.
    std::string path = "stale";
    DecodedLine result = DecodeReportLine(c.line, &path);
    EXPECT_EQ(result, c.result) << c.what;
    // The path is compared only for kPath; with the other results its content is not part of what
    // is tested.
    if (c.result == DecodedLine::kPath) {
      EXPECT_EQ(path, c.path) << c.what;
    }
  }
}

// Runs DecodeReport on `input` through files; gives what it wrote.
struct Decoded {
  DecodeOutcome outcome;
  std::string out;
  std::string messages;
};

std::string ReadAll(int fd) {
  std::string bytes;
  // The descriptor stands at the end of what was written through it, so without the rewind nothing
  // would be read.
  lseek(fd, 0, SEEK_SET);
  char block[4096];
  ssize_t got;
  while ((got = read(fd, block, sizeof(block))) > 0) {
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

int ScratchFile() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarvinex-decode-XXXXXX")
          .string();
  // mkstemp puts the chosen name over the X's in place, so it needs a writable buffer that ends in
  // a NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  // The name goes at once, but the file lives until its descriptor is closed, so a test leaves
  // nothing behind.
  unlink(name.data());
  return fd;
}

Decoded Decode(const std::string& input, bool nul_ends,
               const char* out_path = nullptr) {
  int in = ScratchFile();
  // An output given by path is opened for writing only and is not read back, so `out` stays empty
  // for it.
  int out = out_path == nullptr ? ScratchFile() : open(out_path, O_WRONLY);
  int messages = ScratchFile();
  EXPECT_EQ(write(in, input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  // Back to the start, as DecodeReport reads from the descriptor's current offset.
  lseek(in, 0, SEEK_SET);
  Decoded decoded;
  decoded.outcome = DecodeReport(in, out, messages, nul_ends);
  if (out_path == nullptr) decoded.out = ReadAll(out);
  decoded.messages = ReadAll(messages);
  close(in);
  close(out);
  close(messages);
  return decoded;
}

TEST(ReportDecoderTest, TakesEveryLineEndAndEndsEachPathAsAsked) {
  const std::string input =
      "C:\\a\\b.txt\r\n"  // CR LF (v2 and the first format)
      "./c/d.txt\n"       // LF (v3)
      "./e\r"             // a lone CR
      "\r\n"              // an empty line: no path
      ";tarvinex v3 listing\n"
      "./f 1 00:00:00  01-01-2000";  // no line end
  Decoded lf = Decode(input, false);
  EXPECT_EQ(lf.out, "./a/b.txt\n./c/d.txt\n./e\n./f\n");
  EXPECT_EQ(lf.messages, "");
  EXPECT_EQ(lf.outcome.lines, 6u);
  EXPECT_EQ(lf.outcome.paths, 4u);
  EXPECT_FALSE(lf.outcome.failed);
  Decoded nul = Decode(input, true);
  // The length is passed because the string would otherwise stop at its first NUL: 10 + 10 + 4 + 4
  // bytes.
  EXPECT_EQ(nul.out, std::string("./a/b.txt\0./c/d.txt\0./e\0./f\0", 28));
}

TEST(ReportDecoderTest, APathHoldingALineFeedIsWrittenOnlyWithNulEnds) {
  const std::string input = "./one\n./two%0Alines\n./three\n./nul%00\n";
  Decoded lf = Decode(input, false);
  // `./three` follows a refused line and is still written; a refusal does not end the run.
  EXPECT_EQ(lf.out, "./one\n./three\n");
  EXPECT_EQ(lf.messages,
            "tarvinex-list: line 2: the path holds a line feed: it can be "
            "written only with -0\n"
            "tarvinex-list: line 4: the path holds a NUL byte, which no file "
            "name holds\n");
  EXPECT_EQ(lf.outcome.refused, 2u);
  Decoded nul = Decode(input, true);
  // With NUL ends the line feed inside the second path is plain data: 6 + 12 + 8 bytes. The path
  // with a NUL is refused in both modes.
  EXPECT_EQ(nul.out, std::string("./one\0./two\nlines\0./three\0", 26));
  EXPECT_EQ(nul.messages,
            "tarvinex-list: line 4: the path holds a NUL byte, which no file "
            "name holds\n");
  EXPECT_EQ(nul.outcome.refused, 1u);
}

TEST(ReportDecoderTest, ALongLineIsDecodedWhole) {
  // The fields must still be found at the end of a line this long, and the name come back without
  // a byte lost.
  std::string name(200000, 'n');
  Decoded decoded = Decode("./" + name + " 1 00:00:00  01-01-2000\n", false);
  EXPECT_EQ(decoded.out, "./" + name + "\n");
}

TEST(ReportDecoderTest, OutputThatCannotBeWrittenFails) {
  // Writes to /dev/full, a Linux device, fail with ENOSPC, which gives the error text expected
  // below.
  Decoded decoded = Decode("./a\n", false, "/dev/full");
  EXPECT_TRUE(decoded.outcome.failed);
  EXPECT_EQ(decoded.messages,
            "tarvinex-list: cannot write the paths: No space left on "
            "device\n");
}

}  // namespace
}  // namespace tarvinex
