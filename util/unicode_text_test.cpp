#include "util/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trelvo {
namespace {

TEST(UnicodeText, CountsScalarValuesNotBytes) {
  struct Case {
    const char* text;
    std::size_t scalars;
    std::size_t bytes;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"Zo\u00eb", 3, 4},                               // a two-byte letter
      {"\u017c\u00f3\u0142w", 4, 7},                    // three two-byte letters
      {"\u65e5\u672c", 2, 6},                           // three-byte letters
      {"\U0001F44D\U0001F3FD", 2, 8},                   // thumbs up with a skin-tone modifier
      {"\U0001F469\u200D\U0001F4BB", 3, 11},            // woman technologist: two emoji and a joiner
      {"e\u0301", 2, 3},                                // a combining accent is a scalar of its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scalar_count(c.text), c.scalars) << c.text;
    EXPECT_EQ(std::string(c.text).size(), c.bytes) << c.text;
  }
  // A limit of 4 takes four two-byte letters (8 bytes) and refuses five.
  EXPECT_TRUE(scalar_count_within("\u00e9\u00e9\u00e9\u00e9", 1, 4));
  EXPECT_FALSE(scalar_count_within("\u00e9\u00e9\u00e9\u00e9\u00e9", 1, 4));
  EXPECT_TRUE(scalar_count_within("\U0001F44D\U0001F3FD", 2, 2));
  EXPECT_FALSE(scalar_count_within("", 1, 4));
}

TEST(UnicodeText, NonBlankTrimsUnicodeWhiteSpace) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00a0\u3000\u2003\u2028\u0085", ""},           // no-break, ideographic, em, line separator, NEL
      {"\u00a0Zo\u00eb\u202f", "Zo\u00eb"},
      {"  a b  ", "a b"},
      {"\u3000\U0001F44D\U0001F3FD\u3000", "\U0001F44D\U0001F3FD"},
      {"\u200b", "\u200b"},                             // zero width space is not White_Space
      {"\u200d", "\u200d"},                             // nor is the zero width joiner
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(trim_white_space(c.text)), c.trimmed) << c.text;
    EXPECT_EQ(is_non_blank(c.text), std::string(c.trimmed).size() > 0) << c.text;
  }
}

TEST(UnicodeText, CutsFallBetweenWholeScalars) {
  struct Case {
    const char* text;
    std::size_t count;
    const char* prefix;
  } by_count[] = {
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"\u00e9t\u00e9", 2, "\u00e9t"},
      {"\U0001F44D\U0001F3FDx", 1, "\U0001F44D"},
      {"\u65e5\u672c\u8a9e", 2, "\u65e5\u672c"},
  };
  for (const Case& c : by_count) EXPECT_EQ(std::string(scalar_prefix(c.text, c.count)), c.prefix) << c.text;
  Case by_bytes[] = {
      {"abc", 2, "ab"},
      {"\u65e5\u672c\u8a9e", 8, "\u65e5\u672c"},  // 6 of 8 bytes: the third letter would need 9
      {"\u65e5\u672c\u8a9e", 9, "\u65e5\u672c\u8a9e"},
      {"\U0001F44D", 3, ""},
      {"a\U0001F44D", 4, "a"},
  };
  for (const Case& c : by_bytes)
    EXPECT_EQ(std::string(scalar_prefix_within_bytes(c.text, c.count)), c.prefix) << c.text << " " << c.count;
}

TEST(UnicodeText, DecodesScalarsAndStepsOverStrayBytes) {
  std::size_t n = 0;
  EXPECT_EQ(decode_scalar("\u212a", 0, n), U'\u212a');
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(decode_scalar("\U0001F44D", 0, n), U'\U0001F44D');
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(decode_scalar("\xff", 0, n), U'\ufffd');
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(decode_scalar("\xe2\x80", 0, n), U'\ufffd');  // cut short
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(std::string(trim_white_space("\xa0x\xa0")), "\xa0x\xa0");  // stray bytes are not spaces
}

}  // namespace
}  // namespace trelvo
