/*
 * Pins down the text forms that the secrets code produces and the inputs it must refuse. Most
 * tests make a fresh random value, pass it through a pair of functions, such as hash_proof and
 * verify_proof, and then repeat the check with damaged input. Table tests print the failing input,
 * so one bad row can be told from the rest.
 */
#include "services/account/secrets.hpp"

#include <gtest/gtest.h>

#include <set>

namespace trelvo::account_service {
namespace {

bool is_base64url(const std::string& s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

TEST(AccountSecrets, TokensHaveTheIdentifierLengthsAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = random_token(32);
    auto user = random_token(16);
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(user.size(), 22u);
    EXPECT_TRUE(is_base64url(key) && is_base64url(user));
    // insert reports false for a value already in the set, so this fails if any of the 50 keys
    // repeats.
    EXPECT_TRUE(seen.insert(key).second);
  }
}

TEST(AccountSecrets, Sha256HexMatchesTheKnownDigest) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AccountSecrets, PasswordProofForm) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {random_token(32), true},
      {std::string(43, 'A'), true},
      {std::string(42, 'A'), false},
      {std::string(44, 'A'), false},
      {std::string(42, 'A') + "=", false},
      {std::string(42, 'A') + "+", false},
      {std::string(42, 'A') + "B", false},  // non-zero trailing bits: not the encoding of 32 bytes
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_password_proof(c.text), c.ok) << c.text;
}

TEST(AccountSecrets, ProofHashVerifiesOnlyItsProof) {
  auto proof = random_token(32);
  auto record = hash_proof(proof);
  // The proof itself must not be readable anywhere in what gets stored.
  EXPECT_EQ(record.find(proof), std::string::npos);
  EXPECT_EQ(record.rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_TRUE(verify_proof(record, proof));
  EXPECT_FALSE(verify_proof(record, random_token(32)));
  EXPECT_FALSE(verify_proof(record, ""));
  // A fresh salt each time: the same proof never gives the same record.
  EXPECT_NE(hash_proof(proof), record);
}

TEST(AccountSecrets, MalformedRecordsNeverMatch) {
  auto proof = random_token(32);
  auto good = hash_proof(proof);
  // "pbkdf2-sha256" fills indexes 0 to 12 and the first `$` is at 13, so searching from 14 finds
  // the second one. The result starts with that `$`, ready to follow a replaced iteration count.
  auto salt_and_hash = good.substr(good.find('$', 14));
  // Each entry breaks one thing: missing fields, another scheme name, a count of 0, a count that
  // isn't a number, a hash cut from 43 to 41 characters and so too short for 32 bytes, and a fifth
  // field.
  for (std::string bad : {std::string(""), std::string("pbkdf2-sha256"), "sha1" + good.substr(13),
                          "pbkdf2-sha256$0" + salt_and_hash, "pbkdf2-sha256$x" + salt_and_hash,
                          good.substr(0, good.size() - 2), good + "$extra"}) {
    EXPECT_FALSE(verify_proof(bad, proof)) << bad;
  }
}

TEST(AccountSecrets, SeedPhrasesHaveEightGroupsOfEightHexDigits) {
  auto phrase = new_seed_phrase();
  ASSERT_EQ(phrase.size(), 8u * 8u + 7u);
  auto normal = normalize_seed_phrase(phrase);
  ASSERT_TRUE(normal);
  // A generated phrase is already in normal form, so normalising must leave it unchanged.
  EXPECT_EQ(*normal, phrase);
  EXPECT_NE(new_seed_phrase(), phrase);
}

TEST(AccountSecrets, SeedPhraseNormalisation) {
  const std::string groups = "0123abcd 4567ef01 89abcdef 00000000 ffffffff 12345678 9abcdef0 deadbeef";
  // An empty want means the typed text must be refused. Besides the wrong group counts, the table
  // holds a group of seven digits and one containing "g".
  struct Case {
    std::string typed;
    std::optional<std::string> want;
  } cases[] = {
      {groups, groups},
      {"  0123ABCD 4567EF01\n89abcdef   00000000\r\n\tffffffff 12345678 9ABCDEF0 deadbeef  ", groups},
      {groups.substr(0, groups.rfind(' ')), std::nullopt},                 // seven groups
      {groups + " 00000000", std::nullopt},                                // nine groups
      {"0123abc 4567ef01 89abcdef 00000000 ffffffff 12345678 9abcdef0 deadbeef", std::nullopt},
      {"0123abcg 4567ef01 89abcdef 00000000 ffffffff 12345678 9abcdef0 deadbeef", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_seed_phrase(c.typed), c.want) << c.typed;
}

TEST(AccountSecrets, WipeClearsTheText) {
  std::string s = "secret";
  wipe(s);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace trelvo::account_service
