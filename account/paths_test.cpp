/*
 * Feeds tables of accepted and refused inputs to the path helpers and compares the complete
 * answer, so a wrong error text fails as surely as a wrong path. Many refused inputs differ from a
 * good one by a single character.
 */
#include "account/paths.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// In upper case on purpose: node identifiers must come back in lower case, while cursors must keep
// these letters as they are.
constexpr const char* kUuid = "0190F3A2-7B1C-7D4E-8F00-112233445566";

// Folds success and failure into one string so that a table needs a single expected column.
std::string answer(const Result<std::string>& r) { return r.ok() ? r.value() : "ERR " + r.error(); }

// The row with limit 51 and a bad cursor fixes the order of the checks: the limit is reported
// first. The two 20-digit positions are the largest 64-bit value and the one after it. Everything
// behind the first colon is read as the UUID, which is why an appended "&limit=50" is refused.
TEST(PagedPath, LimitsAndCursors) {
  std::string u = kUuid;
  struct Case {
    std::uint32_t limit;
    std::optional<std::string> cursor;
    std::string expected;
  } cases[] = {
      {0, std::nullopt, "ERR Page limit is invalid."},
      {51, "bad", "ERR Page limit is invalid."},
      {1, std::nullopt, "/m?limit=1"},
      {50, std::nullopt, "/m?limit=50"},
      {20, "17:" + u, "/m?limit=20&after=17:" + u},
      {20, "+17:{" + u + "}", "/m?limit=20&after=+17:{" + u + "}"},
      {20, "007:urn:uuid:" + u, "/m?limit=20&after=007:urn:uuid:" + u},
      {20, "18446744073709551615:" + u, "/m?limit=20&after=18446744073709551615:" + u},
      {20, "18446744073709551616:" + u, "ERR Page cursor is invalid."},
      {20, "-1:" + u, "ERR Page cursor is invalid."},
      {20, "1.5:" + u, "ERR Page cursor is invalid."},
      {20, ":" + u, "ERR Page cursor is invalid."},
      {20, "+:" + u, "ERR Page cursor is invalid."},
      {20, "17" + u, "ERR Page cursor is invalid."},
      {20, "17:", "ERR Page cursor is invalid."},
      {20, "17:" + u.substr(1), "ERR Page cursor is invalid."},
      {20, "17:URN:UUID:" + u, "ERR Page cursor is invalid."},
      // Nothing that could reach past the cursor's own query member.
      {20, "17:" + u + "&limit=50", "ERR Page cursor is invalid."},
      {20, "17:" + u + "#x", "ERR Page cursor is invalid."},
      {20, "17/../x:" + u, "ERR Page cursor is invalid."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(paged_path("/m", "after", c.limit, c.cursor)), c.expected) << c.cursor.value_or("-");
}

TEST(NodeIdPath, AcceptedFormsGiveTheCanonicalText) {
  const std::string canonical = "0190f3a2-7b1c-7d4e-8f00-112233445566";
  for (std::string form : {std::string(kUuid), canonical, std::string("0190f3a27b1c7d4e8f00112233445566"),
                           "{" + canonical + "}", "urn:uuid:" + std::string(kUuid)})
    EXPECT_EQ(answer(node_id_path(form)), canonical) << form;
  // The all-zero UUID is accepted, since only the form is checked and no value is reserved.
  EXPECT_EQ(answer(node_id_path("00000000-0000-0000-0000-000000000000")), "00000000-0000-0000-0000-000000000000");
  // Near misses: a blank at either end, a lost digit, an upper-case URN prefix, an unclosed brace,
  // a "g", and a hyphen moved by one place.
  for (std::string bad : {" " + canonical, canonical + " ", canonical.substr(1), "URN:UUID:" + canonical,
                          "{" + canonical, std::string(""), std::string("0190f3a2-7b1c-7d4e-8f00-11223344556g"),
                          std::string("0190f3a27-b1c-7d4e-8f00-112233445566")})
    EXPECT_EQ(answer(node_id_path(bad)), "ERR The node identifier is invalid.") << bad;
}

TEST(QueryEscape, KeepsUnreservedEscapesEverythingElse) {
  EXPECT_EQ(query_escape(""), "");
  EXPECT_EQ(query_escape("aZ09-._~"), "aZ09-._~");
  // "é" is two bytes in UTF-8 and becomes two escapes. A blank turns into "%20", not "+", and "%"
  // is escaped itself, so escaping twice would alter the text.
  EXPECT_EQ(query_escape(" +/é&=?#%"), "%20%2B%2F%C3%A9%26%3D%3F%23%25");
}

TEST(IdentifierPaths, LengthAndAlphabet) {
  // The parentheses matter: in braces, 22 and 'a' would be read as a list of two characters.
  std::string id22(22, 'a'), id43(43, '_');
  id22[3] = '-';
  EXPECT_EQ(answer(user_id_path(id22)), id22);
  // The last three are 22 characters long, so it is the alphabet that refuses them, not the
  // length.
  for (std::string bad : {std::string(21, 'a'), std::string(23, 'a'), std::string(21, 'a') + "+",
                          std::string(21, 'a') + "/", std::string(21, 'a') + "="})
    EXPECT_EQ(answer(user_id_path(bad)), "ERR The user identifier is invalid.") << bad;
  EXPECT_EQ(answer(session_id_path(id43)), "/api/auth/sessions/" + id43);
  // "é" takes two bytes, so 41 letters and "é" reach the required 43 bytes and fail on the
  // alphabet instead.
  for (std::string bad : {std::string(42, 'a'), std::string(44, 'a'), std::string(41, 'a') + "é",
                          std::string(42, 'a') + "."})
    EXPECT_EQ(answer(session_id_path(bad)), "ERR The session identifier is invalid.") << bad;
}

}  // namespace
}  // namespace trelvo
