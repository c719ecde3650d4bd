/*
 * Pins down what the request log may show. The redaction functions are first called directly, with
 * small inputs; the later tests go through RequestLog::record and read the entries back. Those
 * also search the dumped text for the secret values, which catches a leak in a field that no
 * single expectation names.
 */
#include "services/common/request_log.hpp"

#include <gtest/gtest.h>

namespace trelvo::service {
namespace {

TEST(ServiceLogRedaction, AuthorizationKeepsOnlyItsScheme) {
  EXPECT_EQ(redact_authorization("Bearer abc.def"), "Bearer [redacted]");
  EXPECT_EQ(redact_authorization("opaque"), "[redacted]");
}

TEST(ServiceLogRedaction, CookiesKeepOnlyTheirNames) {
  EXPECT_EQ(redact_cookie("trelvo_session=abc; theme=dark"), "trelvo_session=[redacted]; theme=[redacted]");
  // A cookie without "=" is taken as a bare name, and the "=" is added.
  EXPECT_EQ(redact_cookie("lonely"), "lonely=[redacted]");
}

TEST(ServiceLogRedaction, SecretMembersAtAnyDepth) {
  // sessionToken sits in an object inside an array inside an object, so redaction has to pass
  // through both kinds of container. username and deviceName show that other members stay
  // untouched.
  auto j = redact_json_body(
      R"({"username":"Alice","passwordProof":"p","nested":{"seedPhrase":"s","list":[{"sessionToken":"t"}]},)"
      R"("currentPasswordProof":"c","newPasswordProof":"n","deviceName":"Trelvo on linux"})");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["username"], "Alice");
  EXPECT_EQ((*j)["deviceName"], "Trelvo on linux");
  EXPECT_EQ((*j)["passwordProof"], kRedacted);
  EXPECT_EQ((*j)["currentPasswordProof"], kRedacted);
  EXPECT_EQ((*j)["newPasswordProof"], kRedacted);
  EXPECT_EQ((*j)["nested"]["seedPhrase"], kRedacted);
  EXPECT_EQ((*j)["nested"]["list"][0]["sessionToken"], kRedacted);
  // This tests whether the optional holds anything, not a JSON value.
  EXPECT_FALSE(redact_json_body("not json"));
}

TEST(ServiceRequestLog, EntriesCarryNoSecretAndStayBounded) {
  RequestLogOptions options;
  options.capacity = 3;
  RequestLog log(options);
  HttpRequest r;
  r.method = "POST";
  r.path = "/api/auth/login";
  r.headers = {{"authorization", "Bearer KEY123"}, {"cookie", "trelvo_session=KEY456"},
               {"user-agent", "Trelvo/0.1 desktop"}};
  // access_token is hidden by a rule for query names alone; it is not in the list of secret
  // members that JSON bodies are checked against.
  r.query = {{"access_token", "TICKET"}, {"limit", "5"}};
  r.body = R"({"passwordProof":"PROOF","username":"alice"})";
  // Five records at capacity 3 drop the first two, so the oldest entry left has seq 3.
  for (int i = 0; i < 5; ++i) log.record(r, 200, "");
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["seq"], 3);
  auto text = entries.dump();
  for (const char* secret : {"KEY123", "KEY456", "TICKET", "PROOF"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(entries[2]["headers"]["user-agent"], "Trelvo/0.1 desktop");
  EXPECT_EQ(entries[2]["query"]["limit"], "5");
  EXPECT_EQ(entries[2]["body"]["username"], "alice");
  log.clear();
  EXPECT_TRUE(log.entries().empty());
}

// Bodies without a secret are kept as sent (key order, number spelling); repeated query names
// keep every value.
TEST(ServiceRequestLog, KeepsTheBytesOfBodiesWithoutSecrets) {
  RequestLog log;
  HttpRequest r;
  r.method = "POST";
  r.path = "/api/pirn/likes";
  r.query = {{"username", "bob"}, {"username", "bob"}};
  // Parsing and dumping again would sort the keys and write 2.50 as 2.5, so only text kept as sent
  // can match below.
  r.body = R"({"z":1,"a":2.50})";
  log.record(r, 200, "");
  // Redaction changes this body, so its entry gets `body` but no `bodyText`.
  r.body = R"({"sessionToken":"KEY789","a":1})";
  log.record(r, 200, "");
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["bodyText"], R"({"z":1,"a":2.50})");
  // The `query` object can hold username only once; the list shows both.
  EXPECT_EQ(entries[0]["queryList"], nlohmann::json::parse(R"([["username","bob"],["username","bob"]])"));
  EXPECT_FALSE(entries[1].contains("bodyText"));
  EXPECT_EQ(entries.dump().find("KEY789"), std::string::npos);
}

}  // namespace
}  // namespace trelvo::service
