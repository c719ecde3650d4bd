/*
 * Checks the JSON reader, the two writers, the raw member lookup and the UTF-8 helpers against
 * small literal inputs. Reader cases first pass through parse_strict, then read members through an
 * ObjectReader, and judge the outcome by ok() once the reads are done. Writer cases chain the
 * members, check ok() and only then consume the writer with finish(), comparing the exact bytes.
 * No state is shared between tests, so each can run alone.
 */
#include "account/strict_json.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// The accepted integers end exactly at the signed 64-bit limits: 9223372036854775807 passes and
// one more fails. 5.0 and 5e0 fail although their value is whole, because the written form counts.
TEST(StrictJson, ReaderRefusesRepeatedMissingNullAndWrongKinds) {
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"t":"x","n":5})", true},
      {R"({"t":"x","n":5,"extra":{"t":1,"t":2}})", true},  // unknown members are skipped
      {R"({"t":"x","t":"x","n":5})", false},
      {R"({"n":5})", false},
      {R"({"t":null,"n":5})", false},
      {R"({"t":1,"n":5})", false},
      {R"({"t":"x","n":1.5})", false},
      {R"({"t":"x","n":5.0})", false},
      {R"({"t":"x","n":5e0})", false},
      {R"({"t":"x","n":"5"})", false},
      {R"({"t":"x","n":9223372036854775807})", true},
      {R"({"t":"x","n":-9223372036854775808})", true},
      {R"({"t":"x","n":9223372036854775808})", false},
      {R"({"t":"x","n":-9223372036854775809})", false},
      {R"(["t"])", false},
  };
  for (const auto& c : cases) {
    auto doc = parse_strict(c.body);
    // Even the bodies with repeated members must parse, which shows that the refusal comes from
    // the reader and not from the parser.
    ASSERT_TRUE(doc) << c.body;
    auto r = ObjectReader::root(*doc);
    // The returned values are dropped on purpose: a failed read is remembered in the reader, so
    // one ok() after both reads covers them.
    r.text("t");
    r.int64("n");
    EXPECT_EQ(r.ok(), c.ok) << c.body;
  }
}

TEST(StrictJson, OptionalMembersTakeTheirDefaultOnlyWhenAbsent) {
  // The reader points into the document, so both stay inside the lambda and only plain values
  // leave it.
  auto read = [](const char* body) {
    auto doc = parse_strict(body);
    auto r = ObjectReader::root(*doc);
    bool v = r.optional_boolean("b", false);
    return std::make_pair(r.ok(), v);
  };
  EXPECT_EQ(read("{}"), std::make_pair(true, false));
  EXPECT_EQ(read(R"({"b":true})"), std::make_pair(true, true));
  EXPECT_FALSE(read(R"({"b":null})").first);
  EXPECT_FALSE(read(R"({"b":1})").first);
  EXPECT_FALSE(read(R"({"b":true,"b":true})").first);
}

TEST(StrictJson, ListsAndNestedObjectsKeepTheRules) {
  auto read = [](const char* body) {
    auto doc = parse_strict(body);
    auto r = ObjectReader::root(*doc);
    auto items = r.objects("items");
    for (auto& item : items) item.text("id");
    auto tags = r.texts("tags");
    (void)r.optional_uint64("size");
    // Absence gives nullopt and leaves the reader ok, while null gives a failed reader, so r.ok()
    // must still be consulted.
    auto extra = r.optional_object("extra");
    if (extra) extra->boolean("on");
    bool ok = r.ok();
    // Nested readers keep their own result and have no link back to the parent. With "extra":{}
    // the parent stays ok and only extra->ok() reports the missing "on".
    for (auto& item : items) ok = ok && item.ok();
    return ok && (!extra || extra->ok());
  };
  EXPECT_TRUE(read(R"({"items":[{"id":"a"},{"id":"b","x":1}],"tags":[]})"));
  EXPECT_TRUE(read(R"({"items":[],"tags":["t"],"size":0,"extra":{"on":true}})"));
  EXPECT_FALSE(read(R"({"items":[{"id":"a","id":"b"}],"tags":[]})"));
  EXPECT_FALSE(read(R"({"items":[{"id":"a"},3],"tags":[]})"));
  EXPECT_FALSE(read(R"({"items":[],"tags":[1]})"));
  EXPECT_FALSE(read(R"({"items":[],"tags":[],"size":-1})"));
  EXPECT_FALSE(read(R"({"items":[],"tags":[],"extra":null})"));
  EXPECT_FALSE(read(R"({"items":[],"tags":[],"extra":{"on":true},"extra":{"on":true}})"));
  EXPECT_FALSE(read(R"({"items":[],"tags":[],"extra":{}})"));
}

TEST(StrictJson, WriterIsCompactOrderedAndEscaped) {
  JsonObjectWriter w;
  w.text("z", "a\"b\\c\n\t\x01/é").integer("n", -3).boolean("f", false);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(std::move(w).finish().view(), "{\"z\":\"a\\\"b\\\\c\\n\\t\\u0001/é\",\"n\":-3,\"f\":false}");
}

TEST(StrictJson, WriterNestsInTheOrderWritten) {
  JsonArrayWriter posts;
  // text() returns an lvalue reference, so std::move is needed before finish(), which accepts only
  // an rvalue.
  posts.value(std::move(JsonObjectWriter().text("nodeId", "n").text("postId", "p")).finish()).text("x");
  JsonObjectWriter w;
  // The largest unsigned 64-bit value would lose digits if it passed through a double or a signed
  // integer.
  w.unsigned_integer("size", 18446744073709551615ull)
      .optional_text("avatar", std::nullopt)
      .optional_text("banner", "b")
      .null("gone")
      .value("posts", std::move(posts).finish())
      .value("empty", std::move(JsonArrayWriter()).finish());
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(std::move(w).finish().view(),
            R"({"size":18446744073709551615,"avatar":null,"banner":"b","gone":null,)"
            R"("posts":[{"nodeId":"n","postId":"p"},"x"],"empty":[]})");
  JsonArrayWriter bad;
  bad.text("\xff");
  EXPECT_FALSE(bad.ok());
}

TEST(StrictJson, WriterRefusesTextThatIsNotUtf8) {
  // In order: a byte UTF-8 never uses, a lead byte without its continuation, an encoded surrogate,
  // an overlong slash, and a code point above U+10FFFF.
  for (const char* bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    JsonObjectWriter w;
    w.text("a", bad);
    EXPECT_FALSE(w.ok()) << bad;
  }
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80 \xe2\x9c\x93"));
}

TEST(StrictJson, MemberTextIsTheMemberAsWritten) {
  // The name is written with an escape yet found as "ab", so names are compared decoded while
  // values stay raw. Brackets, commas and quotes inside strings must not end a value early.
  const std::string text = "{ \"a\\u0062\" : [ 1.50, {\"}\":\"]\\\"\"} ] ,\"n\":null,\"s\":\"x,}\" , \"last\":-2e3 }";
  ASSERT_TRUE(parse_strict(text));
  EXPECT_EQ(member_text(text, "ab").value_or("?"), R"([ 1.50, {"}":"]\""} ])");
  EXPECT_EQ(member_text(text, "n").value_or("?"), "null");
  EXPECT_EQ(member_text(text, "s").value_or("?"), R"("x,}")");
  EXPECT_EQ(member_text(text, "last").value_or("?"), "-2e3");
  // This name exists only in the nested object, and the lookup covers just the outer members.
  EXPECT_FALSE(member_text(text, "}"));
  EXPECT_FALSE(member_text("[1]", "a"));
  EXPECT_EQ(member_text(R"({"a":1,"a":2})", "a").value_or("?"), "1");
}

TEST(StrictJson, NullableMembersTakeNullAndAbsenceAlike) {
  auto doc = parse_strict(R"({"n":null,"b":true,"u":255,"big":256,"neg":-1,"f":1.0,"t":"x"})");
  ASSERT_TRUE(doc);
  auto r = ObjectReader::root(*doc);
  EXPECT_EQ(r.nullable_uint64("n"), std::nullopt);
  EXPECT_EQ(r.nullable_uint64("absent"), std::nullopt);
  EXPECT_EQ(r.nullable_uint64("u", 255), 255u);
  EXPECT_EQ(r.nullable_boolean("b"), true);
  EXPECT_EQ(r.nullable_boolean("n"), std::nullopt);
  EXPECT_TRUE(r.ok());
  for (const char* bad : {"big", "neg", "f", "t"}) {
    // A fresh reader for each name, since a failure sticks: after "big" (256 over a maximum of
    // 255) the remaining names would seem refused whatever they did.
    auto again = ObjectReader::root(*doc);
    again.nullable_uint64(bad, 255);
    EXPECT_FALSE(again.ok()) << bad;
  }
  auto text = ObjectReader::root(*doc);
  text.nullable_boolean("t");
  EXPECT_FALSE(text.ok());
}

TEST(StrictJson, IllFormedUtf8IsReplacedPartByPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Row {
    std::string in, out;
  };
  // One replacement stands for each longest prefix that could still have begun a character. E2 82
  // is a cut-off start and gives one; in ED A0 80 the second byte already cannot follow ED, so
  // each byte gives its own, three in all.
  for (const Row& row : std::vector<Row>{{"plain \xC3\xA4", "plain \xC3\xA4"},
                                         {"a\xFF" "b", "a" + r + "b"},
                                         {"\xE2\x82", r},
                                         {"\xE2\x82" "x", r + "x"},
                                         {"\xF0\x9F\x98", r},
                                         {"\xED\xA0\x80", r + r + r},
                                         {"\xC0\xAF", r + r},
                                         {"\xF4\x90\x80\x80", r + r + r + r},
                                         {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + r}})
    EXPECT_EQ(replace_invalid_utf8(row.in), row.out) << row.in;
}

}  // namespace
}  // namespace trelvo
