/*
 * Checks the account records from both sides: answers are parsed from JSON text through
 * read_record, and request bodies come from the write functions and are compared byte for byte.
 * The reading tests show which deviations are tolerated, such as unknown members and a different
 * member order, and which make the whole record come back empty. The writing tests pin member
 * order, escaping and the refusal of text that is not UTF-8. Each test stands alone and needs no
 * service.
 */
#include "account/records.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// Leaves out seedIssued on purpose, so that reading it exercises the default of false.
constexpr const char* kUser = R"({"createdAt":1700000000,"id":"AAAAAAAAAAAAAAAAAAAAAA","role":"user","username":"ann"})";

TEST(Records, AuthUserReadsWithDefaultsAndWritesFiveMembersInOrder) {
  auto u = read_record<UserResponse>(std::string(R"({"user":)") + kUser + R"(,"x":1})");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->user.seed_issued);
  EXPECT_EQ(u->user.to_json().dump(),
            R"({"createdAt":1700000000,"id":"AAAAAAAAAAAAAAAAAAAAAA","role":"user","seedIssued":false,"username":"ann"})");
  // Members arrive in another order, with a negative createdAt and an unknown avatar. The output
  // is back in the fixed order and avatar is gone, because to_json writes from the fields and not
  // from the parsed text.
  auto extra = read_record<UserResponse>(
      R"({"user":{"username":"b","role":"admin","id":"i","createdAt":-5,"seedIssued":true,"avatar":"x"}})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->user.to_json().dump(),
            R"({"createdAt":-5,"id":"i","role":"admin","seedIssued":true,"username":"b"})");
}

TEST(Records, InvalidAnswers) {
  // Covers null for an optional member, a fraction, a string and an out-of-range number for
  // createdAt, each required member missing, repeated members at both levels, a wrong root type
  // and an empty body. An absent seedIssued is fine, but an explicit null is not.
  const char* invalid[] = {
      R"({"user":{"createdAt":1,"id":"i","role":"r","username":"u","seedIssued":null}})",
      R"({"user":{"createdAt":1.5,"id":"i","role":"r","username":"u"}})",
      R"({"user":{"createdAt":"1","id":"i","role":"r","username":"u"}})",
      R"({"user":{"createdAt":99999999999999999999,"id":"i","role":"r","username":"u"}})",
      R"({"user":{"id":"i","role":"r","username":"u"}})",
      R"({"user":{"createdAt":1,"role":"r","username":"u"}})",
      R"({"user":{"createdAt":1,"id":"i","username":"u"}})",
      R"({"user":{"createdAt":1,"id":"i","role":"r"}})",
      R"({"user":{"createdAt":1,"id":"i","id":"i","role":"r","username":"u"}})",
      R"({"user":null})",
      R"({"user":{"createdAt":1,"id":"i","role":"r","username":"u"},"user":{"createdAt":1,"id":"i","role":"r","username":"u"}})",
      R"([])",
      "",
  };
  for (const char* body : invalid) EXPECT_FALSE(read_record<UserResponse>(body)) << body;
}

TEST(Records, DesktopAuthResponseNeedsTokenAndUser) {
  auto ok = read_record<DesktopAuthResponse>(std::string(R"({"sessionToken":"k1","user":)") + kUser + "}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->session_token.view(), "k1");
  EXPECT_FALSE(read_record<DesktopAuthResponse>(std::string(R"({"user":)") + kUser + "}"));
  EXPECT_FALSE(read_record<DesktopAuthResponse>(R"({"sessionToken":"k1"})"));
  // A user object without its required members fails the outer record too, even though the token
  // was read.
  EXPECT_FALSE(read_record<DesktopAuthResponse>(R"({"sessionToken":"k1","user":{}})"));
}

TEST(Records, OkErrorAndSeedResponses) {
  EXPECT_TRUE(read_record<OkResponse>(R"({"ok":true})")->ok);
  // The arrow reads the field of a record that was decoded; the two checks below have no arrow and
  // test that no record came back at all.
  EXPECT_FALSE(read_record<OkResponse>(R"({"ok":false,"more":[]})")->ok);
  EXPECT_FALSE(read_record<OkResponse>(R"({"ok":true,"ok":true})"));
  EXPECT_FALSE(read_record<OkResponse>(R"({"ok":1})"));
  EXPECT_EQ(read_record<ErrorResponse>(R"({"error":""})")->error, "");
  EXPECT_EQ(read_record<ErrorResponse>(R"({"error":"No.","code":7})")->error, "No.");
  EXPECT_FALSE(read_record<ErrorResponse>(R"({"error":3})"));
  EXPECT_FALSE(read_record<ErrorResponse>(R"({})"));
  EXPECT_FALSE(read_record<ErrorResponse>("not json"));
  EXPECT_EQ(read_record<SeedResponse>(R"({"seedPhrase":""})")->seed_phrase, "");
  EXPECT_FALSE(read_record<SeedResponse>(R"({"phrase":"a"})"));
}

TEST(Records, RequestBodiesAreByteExact) {
  // The expected text names linux, so this test holds for a Linux build.
  EXPECT_EQ(device_name(), "Trelvo on linux");
  // Blanks and capitals in the username must reach the service unchanged; the writer neither trims
  // nor folds case.
  EXPECT_EQ(write_credentials("PROOF", "  Ann_X ").view(),
            R"({"deviceName":"Trelvo on linux","passwordProof":"PROOF","username":"  Ann_X "})");
  EXPECT_EQ(write_seed_credentials("a\"b").view(), R"({"deviceName":"Trelvo on linux","seedPhrase":"a\"b"})");
  EXPECT_EQ(write_username_change("N", "P", " New ").view(),
            R"({"newPasswordProof":"N","passwordProof":"P","username":" New "})");
  EXPECT_EQ(write_password_change("C", "N").view(), R"({"currentPasswordProof":"C","newPasswordProof":"N"})");
  EXPECT_TRUE(write_credentials("P", "\xff").empty());  // not UTF-8: nothing to send
}

}  // namespace
}  // namespace trelvo
