/*
 * Checks the typed readers against values of right and wrong types, absent keys and range edges.
 * Two tests run tables of cases, wrapping each value under the key "k" before reading it; the
 * other calls the readers directly with containers that hold no usable field. Wrong types must
 * come back as errors, while null and missing keys must succeed with the fallback.
 */
#include "callengine/page_args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trelvo::callengine {
namespace {

using nlohmann::json;

TEST(PageArgs, TextFlagAndObjectFieldsRefuseOtherTypes) {
  struct Case {
    json value;
    bool text_ok, flag_ok, object_ok;
  };
  const Case cases[] = {
      {"v=0", true, false, false},
      {true, false, true, false},
      {42, false, false, false},
      {1.5, false, false, false},
      {json::array({"a"}), false, false, false},
      {json::object({{"sdp", "x"}}), false, false, true},
      {nullptr, true, true, true},  // null reads as missing
  };
  for (const auto& c : cases) {
    json args = {{"k", c.value}};
    EXPECT_EQ(text_field(args, "k").ok(), c.text_ok) << c.value;
    EXPECT_EQ(flag_field(args, "k", false).ok(), c.flag_ok) << c.value;
    EXPECT_EQ(object_field(args, "k").ok(), c.object_ok) << c.value;
  }
  auto refused = text_field(json{{"sdp", 5}}, "sdp");
  // Stops the test here if the read succeeded, since the next line needs an error to compare.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "The call engine cannot read `sdp`.");
}

TEST(PageArgs, MissingFieldsAndNonObjectsGiveTheFallback) {
  EXPECT_EQ(*text_field(json::object(), "k", "d"), "d");
  EXPECT_EQ(*text_field(json("not an object"), "k", "d"), "d");
  EXPECT_TRUE(*flag_field(json::array(), "k", true));
  // The bare 7 is within range but is not an object, so the fallback 3 comes back.
  EXPECT_EQ(*whole_field(json(7), "k", 3, 0, 10), 3);
  EXPECT_TRUE(object_field(json(nullptr), "k")->empty());
  EXPECT_EQ(text_or_empty(json{{"k", 1}}, "k"), "");
  EXPECT_EQ(text_or_empty(json{{"k", "t"}}, "k"), "t");
}

TEST(PageArgs, WholeNumbersStayInTheirRange) {
  struct Case {
    json value;
    bool ok;
    // Compared only when `ok` is true; the refused rows just carry 0.
    long long expect;
  };
  const Case cases[] = {
      {0, true, 0},
      {100, true, 100},
      {99.9, true, 99},
      {101, false, 0},
      {-1, false, 0},
      {1e300, false, 0},
      {-1e300, false, 0},
      {std::numeric_limits<unsigned long long>::max(), false, 0},
      {"50", false, 0},
      {true, false, 0},
  };
  for (const auto& c : cases) {
    // The fallback 5 matches no expected value, so a reader that wrongly fell back would fail the
    // comparison.
    auto r = whole_field(json{{"k", c.value}}, "k", 5, 0, 100);
    EXPECT_EQ(r.ok(), c.ok) << c.value;
    if (c.ok && r.ok()) EXPECT_EQ(*r, c.expect) << c.value;
  }
}

}  // namespace
}  // namespace trelvo::callengine
