/*
 * Drives the request functions against a local account service and an in-memory credential store.
 * Most tests sign in through the fixture, plant a fault that fixes the service's next answer, run
 * a request and then look at three things: the returned text, the session flag with its stored
 * key, and the service's request log. Tables cover statuses and broken transfers; the later tests
 * cover the session rules, refused input and the two answer forms. Several tests build a client of
 * their own, for an unreachable origin, an https-only client or large served files.
 */
#include "account/request.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include "account/service_client_fixture.hpp"

namespace trelvo {
namespace {

using testing::ServiceFault;
using Op = MemoryCredentialStore::Op;

constexpr const char* kPath = "/api/auth/presence";

// Folds the two stages of a command, sending and decoding, into one string, so tables can compare
// errors and values alike. Failures start with "ERR ", which keeps an empty error text visible as
// "ERR ".
class RequestPath : public ServiceClientTest {
 protected:
  // An authorised POST of the presence path, decoded as a generic JSON value.
  std::string outcome(Timeout timeout = kApiTimeout, bool with_body = false) {
    Secret body = std::move(JsonObjectWriter().text("state", "here")).finish();
    // Choosing the JSON variant changes more than the body: authenticated then reports transport
    // failures with the service sentence instead of the authentication one.
    auto sent = with_body ? authenticated_json_request_with_timeout(*client_, Method::Post, kPath, body, timeout)
                          : authenticated_request_with_timeout(*client_, Method::Post, kPath, timeout);
    if (!sent) return "ERR " + sent.error();
    auto decoded = decode_json(*sent);
    if (!decoded) return "ERR " + decoded.error();
    return decoded->dump();
  }
};

// One row per status rule. The first row's members come back sorted, extra before ok, because the
// value is parsed and dumped again and not passed through as text.
TEST_F(RequestPath, StatusAndBodyTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {"2xx JSON passes unchanged", 200, R"({"ok":true,"extra":[1,{"a":null}]})", R"({"extra":[1,{"a":null}],"ok":true})"},
      {"201 counts as success", 201, "[1,2]", "[1,2]"},
      {"204 has no JSON", 204, "", "ERR " + std::string(kInvalidResponse)},
      {"200 empty body", 200, "", "ERR " + std::string(kInvalidResponse)},
      {"200 not JSON", 200, "<html>", "ERR " + std::string(kInvalidResponse)},
      {"503 even with an error body", 503, R"({"error":"Down."})", "ERR " + std::string(kServiceUnavailable)},
      {"500", 500, "", "ERR " + std::string(kServiceUnavailable)},
      {"403 error text", 403, R"({"error":"Nope.","code":1})", "ERR Nope."},
      {"404 empty error text", 404, R"({"error":""})", "ERR "},
      {"409 not JSON", 409, "conflict", "ERR " + std::string(kRequestRejected)},
      {"400 error not text", 400, R"({"error":3})", "ERR " + std::string(kRequestRejected)},
      {"429 empty object", 429, "{}", "ERR " + std::string(kRequestRejected)},
      {"302 is not followed", 302, "", "ERR " + std::string(kRequestRejected)},
      {"repeated error member", 400, R"({"error":"a","error":"b"})", "ERR " + std::string(kRequestRejected)},
  };
  sign_in();
  for (const auto& c : cases) {
    ServiceFault f{.method = "POST", .path = kPath, .status = c.status, .body = c.body};
    fault(f);
    EXPECT_EQ(outcome(), c.expected) << c.name;
    // None of these statuses may end the session, not even 403; 401 is the one that does, and it
    // has its own test.
    EXPECT_TRUE(client_->session_active.load()) << c.name;
    EXPECT_FALSE(stored_key().empty()) << c.name;
  }
}

// Separates failures before a final answer, which give an unreachable sentence, from failures
// inside the body. With a 700 ms limit and a 3000 ms stall in the body the status is already
// known, so a 200 becomes the invalid-response sentence and a 403 the rejected one.
TEST_F(RequestPath, TransportTable) {
  struct Case {
    const char* name;
    ServiceFault fault;
    Timeout timeout;
    bool with_body;
    std::string expected;
  } cases[] = {
      // Twice: curl retries once on a fresh connection when a reused one closes without a byte.
      {"closed without an answer", {.times = 2, .close_connection = true}, kApiTimeout, false,
       "ERR " + std::string(kAuthUnreachable)},
      {"closed, JSON body", {.times = 2, .close_connection = true}, kApiTimeout, true,
       "ERR " + std::string(kServiceUnreachable)},
      {"stall before the status beyond the time-out", {.stall_before_status_ms = 3000}, Timeout(700), false,
       "ERR " + std::string(kAuthUnreachable)},
      {"stall before the status, JSON body", {.stall_before_status_ms = 3000}, Timeout(700), true,
       "ERR " + std::string(kServiceUnreachable)},
      {"stall within the time-out", {.stall_before_status_ms = 200}, Timeout(5000), false, R"({"ok":true})"},
      {"stall in the 2xx body", {.status = 200, .body = R"({"ok":true,"pad":"0123456789"})", .stall_mid_body_ms = 3000},
       Timeout(700), false, "ERR " + std::string(kInvalidResponse)},
      {"stall in a 403 body", {.status = 403, .body = R"({"error":"Nope, not you."})", .stall_mid_body_ms = 3000},
       Timeout(700), false, "ERR " + std::string(kRequestRejected)},
  };
  sign_in();
  for (auto& c : cases) {
    // Method and path are the same for all rows, so they are filled in here; the loop variable is
    // therefore not const.
    c.fault.method = "POST";
    c.fault.path = kPath;
    fault(c.fault);
    EXPECT_EQ(outcome(c.timeout, c.with_body), c.expected) << c.name;
    EXPECT_TRUE(client_->session_active.load()) << c.name;
    // Clears what a row may have left planted, such as the second of two closed connections,
    // before it can hit the next row.
    ASSERT_TRUE(service_->reset_faults());
  }
}

// The control interface takes no 17 MiB bodies, so the oversized answer is a served file.
TEST(RequestPathLimits, AnswersAboveSixteenMebibytesAreInvalid) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  auto root = std::filesystem::temp_directory_path() / ("trelvo-big-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  {
    // The two quotes count: this file is kMaxAnswerBytes + 2 bytes long and the small one exactly
    // kMaxAnswerBytes, so the pair straddles the limit. The inner scope closes and flushes both
    // before the service reads them.
    std::ofstream out(root / "big.json");
    out << '"' << std::string(kMaxAnswerBytes, 'x') << '"';
    std::ofstream small(root / "small.json");
    small << '"' << std::string(kMaxAnswerBytes - 2, 'x') << '"';
  }
  auto service = testing::LocalAccountService::start({.web_root = root});
  ASSERT_TRUE(service) << service.error();
  auto made = AuthClient::create_for_testing((*service)->origin(), std::make_unique<MemoryCredentialStore>());
  ASSERT_TRUE(made);
  auto& c = **made;
  auto key = Secret::copy_of("k");
  auto big = authorized(c, Method::Get, "/big.json", key);
  // Going over the limit is not a transport error. Status and headers had arrived, so an answer is
  // returned, and the missing body shows only in body_complete and in decoding.
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->body_complete);
  EXPECT_EQ(decode_json(*big).error(), kInvalidResponse);
  auto small = authorized(c, Method::Get, "/small.json", key);
  ASSERT_TRUE(small);
  EXPECT_TRUE(decode_json(*small).ok());
  std::filesystem::remove_all(root);
}

TEST_F(RequestPath, UnreachableOriginGivesTheTransportSentence) {
  auto made = AuthClient::create_for_testing("http://127.0.0.1:1", std::make_unique<MemoryCredentialStore>());
  ASSERT_TRUE(made);
  auto& c = **made;
  // Without a stored key and a raised flag the authorised calls below would stop at the session
  // check and never try the network.
  ASSERT_TRUE(c.session_keys().store_and_activate(Secret::copy_of("k"), c.session_active));
  auto plain = authenticated_request(c, Method::Get, "/api/x");
  EXPECT_EQ(plain.error(), kAuthUnreachable);
  auto json = authenticated_json_request(c, Method::Put, "/api/x", std::move(JsonObjectWriter()).finish());
  EXPECT_EQ(json.error(), kServiceUnreachable);
  // Sign-in carries a JSON body too, yet reports the authentication sentence, because sign_in
  // leaves the default wording in place.
  auto sign = authenticate(c, "/api/auth/desktop/login", "ann", proof());
  EXPECT_EQ(sign.error(), kAuthUnreachable);
  auto seed = authenticate_seed(c, Secret::copy_of("s"));
  EXPECT_EQ(seed.error(), kAuthUnreachable);
}

// An https-only client pointed at the plain http origin must fail before anything goes out. The
// error alone would not prove that, so the request log is counted as well.
TEST_F(RequestPath, HttpsOnlyClientSendsNothingOverPlainHttp) {
  auto made = AuthClient::create_for_testing(service_->origin(), std::make_unique<MemoryCredentialStore>(),
                                             /*https_only=*/true);
  ASSERT_TRUE(made);
  auto& c = **made;
  ASSERT_TRUE(service_->clear_request_log());
  EXPECT_EQ(authenticate(c, "/api/auth/desktop/register", fresh_name(), proof()).error(), kAuthUnreachable);
  ASSERT_TRUE(c.session_keys().store_and_activate(Secret::copy_of("k"), c.session_active));
  EXPECT_EQ(authenticated_request(c, Method::Get, "/api/auth/me").error(), kAuthUnreachable);
  EXPECT_EQ(request_count(), 0u);
  // The same origin is reachable for a client that allows http.
  EXPECT_TRUE(authenticate(*client_, "/api/auth/desktop/register", fresh_name(), proof()));
  // The control: the same origin answers the ordinary client, so the zero above comes from the
  // https rule and not from a dead service.
  EXPECT_EQ(request_count(), 1u);
}

// Walks the checks of authenticated in order: flag, stored key, readable store. No request may
// leave in the first two cases.
TEST_F(RequestPath, SessionChecksComeFirst) {
  // Flag off: no keychain read, nothing sent.
  EXPECT_EQ(outcome(), "ERR " + std::string(kAuthRequired));
  EXPECT_EQ(store_->total_calls(), 0);
  EXPECT_EQ(request_count(), 0u);

  // Flag on, no key: the flag goes off; the next request stops at the flag.
  client_->session_active = true;
  EXPECT_EQ(outcome(), "ERR " + std::string(kAuthRequired));
  EXPECT_FALSE(client_->session_active.load());
  // The count is taken after the request that switched the flag off; an equal count after the next
  // one proves it stopped at the flag without reading the store.
  int reads = store_->calls(Op::Read);
  EXPECT_EQ(outcome(), "ERR " + std::string(kAuthRequired));
  EXPECT_EQ(store_->calls(Op::Read), reads);
  EXPECT_EQ(request_count(), 0u);

  // Keychain unreadable: its sentence, flag kept.
  sign_in();
  // A store that cannot be read says nothing about the session, so the flag stays on and a later
  // request can succeed.
  store_->fail(Op::Read, kSessionItem.service);
  EXPECT_EQ(outcome(), "ERR " + std::string(kStoreUnavailable));
  EXPECT_TRUE(client_->session_active.load());
}

TEST_F(RequestPath, SendsTheBearerKeyAndJsonContentType) {
  sign_in();
  ASSERT_TRUE(service_->clear_request_log());
  EXPECT_EQ(outcome(kApiTimeout, true), R"({"ok":true})");
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  // The service hides the key in its log, so this shows the Bearer scheme and not which key was
  // sent.
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer [redacted]");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Trelvo/0.1 desktop");
  EXPECT_EQ(log[0]["body"], (Json{{"state", "here"}}));
}

// The service's own text, "Expired.", is not passed on: a 401 is turned into the fixed
// authentication sentence before any decoding.
TEST_F(RequestPath, Answer401ClearsFlagAndKey) {
  sign_in();
  fault({.method = "POST", .path = kPath, .status = 401, .body = R"({"error":"Expired."})"});
  EXPECT_EQ(outcome(), "ERR " + std::string(kAuthRequired));
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_EQ(stored_key(), "");

  // When the key cannot be deleted the flag still goes off, with the store's sentence.
  sign_in();
  // Only removal fails, so the key can still be loaded and the request sent; the error then comes
  // from the clean-up after the 401.
  store_->fail(Op::Remove, kSessionItem.service);
  fault({.method = "POST", .path = kPath, .status = 401, .body = "{}"});
  EXPECT_EQ(outcome(), "ERR " + std::string(kStoreUnavailable));
  EXPECT_FALSE(client_->session_active.load());
}

// Uses a refusal the service makes itself, after the session was revoked on its side, where the
// test above plants the 401.
TEST_F(RequestPath, RealRefusalOfARevokedSession) {
  sign_in();
  std::string key = stored_key();
  ASSERT_TRUE(service_->revoke_session_by_key(key));
  EXPECT_EQ(outcome(), "ERR " + std::string(kAuthRequired));
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_EQ(stored_key(), "");
}

// The old request loads its key at once and its 401 is held for 1500 ms; the new sign-in starts
// after about 400 ms. The refusal thus carries an older generation than the stored key, and revoke
// must leave both flag and key as they are.
TEST_F(RequestPath, LateRefusalLeavesANewerSessionAlone) {
  sign_in();
  fault({.method = "POST", .path = kPath, .status = 401, .body = "{}", .stall_before_status_ms = 1500});
  std::string late;
  std::thread old_request([&] { late = outcome(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  sign_in();  // a new session lands while the old key's refusal is on its way
  std::string fresh = stored_key();
  // The join comes before late is read, since the other thread writes it.
  old_request.join();
  EXPECT_EQ(late, "ERR " + std::string(kAuthRequired));
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_EQ(stored_key(), fresh);
  EXPECT_EQ(outcome(), R"({"ok":true})");
}

// The caller brought the key, so a 401 is handed back as an answer and the session is left alone,
// although here the key is the session's own.
TEST_F(RequestPath, KeyedRequestsLeaveFlagAndKeyAlone) {
  sign_in();
  fault({.method = "GET", .path = "/api/auth/me", .status = 401, .body = "{}"});
  auto answer = authorized(*client_, Method::Get, "/api/auth/me", Secret::copy_of(stored_key()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_FALSE(stored_key().empty());
}

TEST_F(RequestPath, UnsafePathsAndKeysAreNeverSent) {
  sign_in();
  ASSERT_TRUE(service_->clear_request_log());
  // One path for each rule in send: a space, a line break that would add a header, a missing
  // leading slash and an empty path.
  for (const char* path : {"/api/x y", "/api/x\r\nx-evil: 1", "api/x", ""}) {
    auto sent = authenticated_request(*client_, Method::Get, path);
    EXPECT_EQ(sent.error(), kAuthUnreachable) << path;
  }
  auto bad_key = authorized(*client_, Method::Get, "/api/auth/me", Secret::copy_of("k\r\nx-evil: 1"));
  EXPECT_EQ(bad_key.error(), kAuthUnreachable);
  // The errors look like network failures, so the empty log is what proves that the input was
  // refused before sending.
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(RequestPath, AuthorizedRequestDecodesTheCommonShape) {
  sign_in();
  auto sessions = authorized_request(*client_, Method::Get, "/api/auth/sessions");
  ASSERT_TRUE(sessions) << sessions.error();
  EXPECT_TRUE((*sessions)["sessions"].is_array());
  Secret body = std::move(JsonObjectWriter().text("state", "here")).finish();
  fault({.method = "POST", .path = kPath, .status = 200, .body = R"({"b":1,"a":2})"});
  auto answered = authorized_request(*client_, Method::Post, kPath, &body);
  ASSERT_TRUE(answered) << answered.error();
  // Compares values and not text, so the order of b and a in the answer does not matter.
  EXPECT_EQ(*answered, Json::parse(R"({"a":2,"b":1})"));
  Secret nothing;  // a body the writer could not write
  // The pointer is given but the body is empty. send refuses it instead of posting nothing, with
  // the service sentence because a body was intended.
  EXPECT_EQ(authorized_request(*client_, Method::Post, kPath, &nothing).error(), kServiceUnreachable);
}

// Contrasts with decode_json: the text is checked but returned untouched. A repeated key passes
// here, while reading a record refuses one, because only complete JSON is asked for and not a
// record's shape.
TEST_F(RequestPath, RawTwinPassesTheAnswerOnByteForByte) {
  sign_in();
  struct Case {
    int status;
    const char* body;
    const char* outcome;
  } cases[] = {
      // Key order, number spelling, blanks and a repeated key survive as sent.
      {200, "{\"z\":1.50, \"a\":[1e2,-0],\"a\":null}", "{\"z\":1.50, \"a\":[1e2,-0],\"a\":null}"},
      {201, "  \"text\"\n", "  \"text\"\n"},
      {200, "{\"open\":", "ERR The authentication service returned an invalid response."},
      {200, "{} {}", "ERR The authentication service returned an invalid response."},
      {200, "", "ERR The authentication service returned an invalid response."},
      {409, R"({"error":"Taken."})", "ERR Taken."},
      {503, "{}", "ERR The authentication service is unavailable."},
  };
  // Error answers take the same route as in the decoded form, through server_error, so 409 gives
  // the service's text and 503 the fixed sentence.
  for (const Case& c : cases) {
    fault({.method = "POST", .path = kPath, .status = c.status, .body = c.body});
    auto text = authorized_request_text(*client_, Method::Post, kPath);
    EXPECT_EQ(text ? *text : "ERR " + text.error(), c.outcome) << c.body;
  }
  // With a body written by the ordered writer, sent in the order written.
  Secret body = std::move(JsonObjectWriter().text("z", "1").boolean("a", true)).finish();
  fault({.method = "POST", .path = kPath, .status = 200, .body = "[]"});
  EXPECT_EQ(authorized_request_text(*client_, Method::Post, kPath, &body).value(), "[]");
  // The last log entry is the request with a body, since the table's requests before it had none.
  auto log = requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["headers"]["content-type"], "application/json");
}

}  // namespace
}  // namespace trelvo
