/*
 * Checks how SplitArguments cuts argument vectors into words and what it keeps of long ones. Each
 * test builds an argv that starts with a program name, which the splitter skips, then checks the
 * words kept, the words as written, or both. The strings behind argv must outlive these checks,
 * because `written` points into them.
 */
#include "platform/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvinex {
namespace {

TEST(ArgumentsTest, SplitsAtControlBytesAndBlanksAndKeepsThreeWords) {
  // `argv` lacks the program name, which the loop below puts in front. For {"a", "b", "c, d"} the
  // blank ends the third word, the count reaches 3 and "d" is never read; the comma stays, being
  // above 32.
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> words;
  } cases[] = {
      {{}, {}},
      {{"old"}, {"old"}},
      {{"old", "new", "a,b"}, {"old", "new", "a,b"}},
      {{"old new"}, {"old", "new"}},
      {{"old\tnew\x01x"}, {"old", "new", "x"}},
      {{"  old  ", "", "new"}, {"old", "new"}},
      {{"a", "b", "c,", "d"}, {"a", "b", "c,"}},
      {{"a", "b", "c, d"}, {"a", "b", "c,"}},
      {{"\xe9t\xe9", "b"}, {"\xe9t\xe9", "b"}},  // high bytes are not blanks
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("tarvinex")};
    for (const std::string& word : c.argv) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    CommandLine line =
        SplitArguments(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(line.count, static_cast<int>(c.words.size()));
    for (int i = 0; i < line.count; ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.words[i].chars),
                            line.words[i].length),
                c.words[i]);
    }
    for (int i = line.count; i < 3; ++i) EXPECT_EQ(line.words[i].length, 0);
  }
}

TEST(ArgumentsTest, KeepsTheFirst255BytesOfAWord) {
  std::string long_word(300, 'w');
  char* argv[] = {const_cast<char*>("tarvinex"),
                  const_cast<char*>(long_word.c_str())};
  CommandLine line = SplitArguments(2, argv);
  ASSERT_EQ(line.count, 1);
  EXPECT_EQ(line.words[0].length, 255);
  // The word as written stays at hand, so that the cut can be told.
  EXPECT_TRUE(WordWasCut(line, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.written[0]),
                        line.written_length[0]),
            long_word);
}

TEST(ArgumentsTest, TellsWhichWordsWereCut) {
  std::string exact(255, 'e');
  // 256 is the shortest length that is cut, one past the 255 that just fits. The blank ends that
  // word, so "short" becomes the third word out of the same argument.
  std::string longer = std::string(256, 'l') + " short";
  char* argv[] = {const_cast<char*>("tarvinex"),
                  const_cast<char*>(exact.c_str()),
                  const_cast<char*>(longer.c_str())};
  CommandLine line = SplitArguments(3, argv);
  ASSERT_EQ(line.count, 3);
  EXPECT_FALSE(WordWasCut(line, 0));
  EXPECT_TRUE(WordWasCut(line, 1));
  EXPECT_EQ(line.written_length[1], 256u);
  EXPECT_FALSE(WordWasCut(line, 2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.written[2]),
                        line.written_length[2]),
            "short");
}

}  // namespace
}  // namespace tarvinex
