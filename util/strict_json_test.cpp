/*
 * Checks the strict parser on whole texts, repeated members and strings long enough to be lifted
 * out before parsing. For valid long texts the expected value comes from nlohmann's own parser on
 * the same input, so any slip in cutting out or putting back shows as a difference. Broken long
 * texts must still be refused.
 */
#include "util/strict_json.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(StrictJson, ParsesOnlyWholeJsonTexts) {
  for (const char* bad : {"", " ", "{", "{\"a\":1} x", "{'a':1}", "nul", "[1,]"})
    EXPECT_FALSE(parse_strict(bad)) << bad;
  // The optional is tested, not the value in it, so "null" counts as a success holding a JSON
  // null.
  for (const char* good : {"{}", "[]", "null", " {\"a\":[1,{\"b\":2}]} ", "\"t\""})
    EXPECT_TRUE(parse_strict(good)) << good;
}

TEST(StrictJson, RemembersRepeatedMembersAtEveryDepth) {
  // Array members carry their index, as in "/l/0/k", and the key "s/~" is escaped to "s~1~0".
  auto doc = parse_strict(R"({"a":1,"a":1,"u":{"id":"x","id":"y"},"l":[{"k":1,"k":2}],"s/~":{},"s/~":{}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->repeated, (std::set<std::string>{"/a", "/u/id", "/l/0/k", "/s~1~0"}));
}

// Texts long enough that their long strings are cut out before parsing and put back: the value,
// the repeated members and the refusals must be what the reader alone makes of the same text.
TEST(StrictJson, LongStringsReadAsTheReaderReadsThem) {
  const std::string big(200 * 1024, 'Q');
  // Were the escaped quote in "x\"" taken as the closing one, this stretch of over 64 KiB would
  // look like a long plain string and be cut out.
  std::string numbers;
  while (numbers.size() < 80 * 1024) numbers += "1,";
  const std::string b64 = std::string(70 * 1024, 'A') + "+/9=";
  struct Case {
    const char* what;
    std::string text;
  };
  // Strings with escapes or UTF-8 stay in the text, while DEL still counts as plain and is lifted.
  // The short strings around a long one check the count that tells where it goes back.
  const Case cases[] = {
    {"a member holding a long plain string", R"({"input":{"bodyBase64":")" + b64 + R"(","chunkLength":3}})"},
    {"long strings as a key, in an array and at the top", "[\"" + big + "\",{\"" + big + "\":\"" + big + "x\"}]"},
    {"a top-level long string", "\"" + big + "\""},
    {"a long string with escapes", R"({"a":")" + big + R"(\n\"\\\u00e9","b":")" + big + R"("})"},
    {"an escaped quote inside a long string", R"({"a":")" + big + R"(\")" + big + R"(","b":")" + big + R"("})"},
    {"an escaped quote, then a long stretch outside strings",
     R"({"a":"x\"","b":[)" + numbers + R"(1],"c":"z"})"},
    {"a long string ending in an escaped backslash", R"({"a":")" + big + R"(\\","b":"x"})"},
    {"a long string with UTF-8", R"({"a":")" + big + "\xc3\xa9" + R"("})"},
    {"a long string with DEL", R"({"a":")" + big + "\x7f" + R"("})"},
    {"short strings around a long one", R"({"k":"v","e":"\"","l":")" + big + R"(","z":["a","\\"]})"},
    {"a repeated member beside a long string", R"({"a":")" + big + R"(","a":"y"})"},
  };
  for (const Case& c : cases) {
    auto doc = parse_strict(c.text);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(doc) << c.what;
    EXPECT_EQ(doc->value, Json::parse(c.text)) << c.what;
  }
  // Index 10 is the repeated-member case; a case inserted above it would shift this.
  EXPECT_EQ(parse_strict(cases[10].text)->repeated, (std::set<std::string>{"/a"}));

  // The control character and the broken UTF-8 keep their strings from being lifted, so the reader
  // meets the bad bytes itself.
  const Case bad[] = {
    {"a control character in a long string", R"({"a":")" + big + "\x01" + R"("})"},
    {"a long string never closed", R"({"a":")" + big},
    {"text after a long string", R"({"a":")" + big + R"("} x)"},
    {"a long string where a member name is due", R"({")" + big + R"("})"},
    {"a long string after a missing comma", R"({"a":"b" ")" + big + R"("})"},
    {"invalid UTF-8 in a long string", R"({"a":")" + big + "\xc3" + R"("})"},
  };
  for (const Case& c : bad) EXPECT_FALSE(parse_strict(c.text)) << c.what;
}

}  // namespace
}  // namespace trelvo
