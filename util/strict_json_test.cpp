#include "util/strict_json.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(StrictJson, ParsesOnlyWholeJsonTexts) {
  for (const char* bad : {"", " ", "{", "{\"a\":1} x", "{'a':1}", "nul", "[1,]"})
    EXPECT_FALSE(parse_strict(bad)) << bad;
  for (const char* good : {"{}", "[]", "null", " {\"a\":[1,{\"b\":2}]} ", "\"t\""})
    EXPECT_TRUE(parse_strict(good)) << good;
}

TEST(StrictJson, RemembersRepeatedMembersAtEveryDepth) {
  auto doc = parse_strict(R"({"a":1,"a":1,"u":{"id":"x","id":"y"},"l":[{"k":1,"k":2}],"s/~":{},"s/~":{}})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->repeated, (std::set<std::string>{"/a", "/u/id", "/l/0/k", "/s~1~0"}));
}

}  // namespace
}  // namespace trelvo
