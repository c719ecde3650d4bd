/*
 * Checks the password length rule, the normalisation of user names, the derived proofs and the
 * wiping of secrets. The known answers come from a JSON file whose path the build supplies as
 * TRELVO_PROOF_VECTORS. The rule and name tests are cheap, while a proof costs the full iteration
 * count, so just the known answers and one accepted derivation pay for it.
 */
#include "account/password_proof.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace trelvo {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The limits are tested from both sides: 5 and 6, 32 and 33, 128 and 129. The four-byte characters
// show that code points are counted: five of them take 20 bytes, or 10 UTF-16 units, and are still
// too few.
TEST(PasswordRule, Boundaries) {
  const std::string standard = "Password must be 6\u2013128 characters.";
  const std::string fresh = "Password must be 6\u201332 characters.";
  struct Case {
    std::string password;
    PasswordRule rule;
    std::string expected;  // "" = accepted
  } cases[] = {
      {"12345", PasswordRule::Standard, standard},
      {"123456", PasswordRule::Standard, ""},
      {std::string(128, 'a'), PasswordRule::Standard, ""},
      {std::string(129, 'a'), PasswordRule::Standard, standard},
      {std::string(32, 'a'), PasswordRule::NewPassword, ""},
      {std::string(33, 'a'), PasswordRule::NewPassword, fresh},
      {"12345", PasswordRule::NewPassword, fresh},
      {repeat("\xe2\x82\xac", 100), PasswordRule::Standard, standard},  // 100 chars, 300 bytes
      {repeat("\xe2\x82\xac", 85), PasswordRule::Standard, ""},         // 255 bytes
      {repeat("\xf0\x9f\x98\x80", 6), PasswordRule::NewPassword, ""},   // 6 chars of 4 bytes
      {repeat("\xf0\x9f\x98\x80", 5), PasswordRule::NewPassword, fresh},
      {"      ", PasswordRule::Standard, ""},  // never trimmed
  };
  for (const auto& c : cases) {
    auto r = check_password_rule(c.password, c.rule);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.expected) << c.password.size();
  }
}

TEST(PasswordProof, NormalisesOnlyTheUserName) {
  // Mixes ASCII blanks with U+3000, U+00A0 and U+0085, so trimming only ASCII white space would
  // fail here.
  EXPECT_EQ(normalize_proof_username(" \t\u3000Ann_X\u00a0\u0085 "), "ann_x");
  EXPECT_EQ(normalize_proof_username("\u00c9MILE"), "\u00c9mile");  // non-ASCII letters kept
  EXPECT_EQ(normalize_proof_username("\ufeffa"), "\ufeffa");        // U+FEFF is not white space
  EXPECT_EQ(normalize_proof_username("   "), "");
}

// Known answers shared with the web form's twin, computed by an independent implementation.
TEST(PasswordProof, KnownAnswers) {
  std::ifstream in(TRELVO_PROOF_VECTORS);
  auto vectors = nlohmann::json::parse(in);
  // Without this floor, an empty list would let the test pass with nothing compared. A file that
  // cannot be opened already fails in parse().
  ASSERT_GE(vectors.size(), 5u);
  for (const auto& v : vectors) {
    auto username = v["username"].get<std::string>();
    auto password = v["password"].get<std::string>();
    Secret proof = password_proof(username, password);
    EXPECT_EQ(proof.view(), v["proof"].get<std::string>()) << username;
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with no "=" padding.
    EXPECT_EQ(proof.size(), 43u);
    EXPECT_EQ(proof.view().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string_view::npos);
  }
}

TEST(PasswordProof, DeriveChecksTheRuleBeforeAnyWork) {
  // 33 characters would pass the standard rule, so the refusal also shows that the caller's rule
  // is the one applied.
  auto r = derive_password_proof("ann", Secret::copy_of(std::string(33, 'a')), PasswordRule::NewPassword);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Password must be 6\u201332 characters.");
  // The blanks and capitals in the name mean the expected proof comes out only if the name is
  // normalised on this route too.
  auto ok = derive_password_proof("  ERIN ", Secret::copy_of("123456"), PasswordRule::NewPassword);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->view(), "PgzN_PON7ui7I9Do0ti40dpxure2I0U9VIoD7ALsNsE");
}

TEST(Secret, WipesAndMoves) {
  std::string raw = "session-key-that-is-long-enough-to-live-on-the-heap";
  Secret s(std::move(raw));
  // The language promises only a valid state for a moved-from string; being empty is what Secret's
  // constructor must ensure.
  EXPECT_TRUE(raw.empty());
  Secret t = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(t.view().substr(0, 7), "session");
  t.clear();
  EXPECT_TRUE(t.empty());
  std::string buf = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Pointer and length are taken before the wipe, so the check does not depend on what size `buf`
  // reports afterwards.
  const char* p = buf.data();
  std::size_t n = buf.size();
  wipe(buf);
  // The same buffer is still owned by `buf` (wipe never shrinks it), so reading it is defined.
  EXPECT_EQ(std::string(p, n), std::string(n, '\0'));
}

}  // namespace
}  // namespace trelvo
