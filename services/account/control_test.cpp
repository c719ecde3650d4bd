// The control interface: forced answers, stalls, dropped connections, session expiry and
// revocation, roles and the redacted request log.
#include "services/account/service_test_support.hpp"

#include <chrono>

namespace trelvo::account_service {
namespace {

using Clock = std::chrono::steady_clock;

// Cases plant a rule or change a session through `service_`, which speaks to the control port, and
// then send ordinary requests through `api_` to see what a client would get. A rule must be in
// place before the request it is meant for, and matching requests use it up, so a later request
// reaches the real handler again. Long stalls are ended with reset_faults. After a timeout or a
// dropped connection the cases go on with a new client.
class AccountControl : public ServiceTest {
 protected:
  // A stalled answer to "/api/auth/me" still arrives whole, and no sooner than the stall allows.
  void expect_own_answer_after(const DesktopAccount& a, std::chrono::milliseconds at_least) {
    // Started before the request is sent, so the measured time covers the whole stall. A steady
    // clock is not moved by changes to the system time.
    auto started = Clock::now();
    auto r = api_->get("/api/auth/me", bearer(a.key));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body["user"]["username"], a.username);
    EXPECT_GE(Clock::now() - started, at_least);
  }
};

TEST_F(AccountControl, ForcedAnswersHitTheNextMatchingRequestsOnly) {
  auto a = register_desktop(*api_, fresh_name("forced"));
  ASSERT_TRUE(service_->force_status("GET", "/api/auth/me", 503, R"({"error":"Down."})", 2).ok());
  EXPECT_EQ(api_->post("/api/auth/presence", nullptr, bearer(a.key)).status, 200);  // other path
  // The rule was added with a count of 2: two requests get the forced answer, and the third, after
  // the loop, gets the real one. The presence call did not use up a turn.
  for (int i = 0; i < 2; ++i) {
    auto r = api_->get("/api/auth/me", bearer(a.key));
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.raw, R"({"error":"Down."})");
  }
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).status, 200);

  // A forced answer replaces the handler: a forced sign-in opens no session.
  ASSERT_TRUE(service_->force_status("POST", "/api/auth/desktop/login", 200, "{}").ok());
  auto r = api_->post("/api/auth/desktop/login", {{"passwordProof", a.proof}, {"username", a.username}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, "{}");
  // The one session is from registration. Had the real sign-in handler run behind the forced
  // answer, there would be two.
  EXPECT_EQ((*service_->user(a.username))["sessions"].size(), 1u);
}

TEST_F(AccountControl, AnyMethodRuleAndNonJsonBodies) {
  ASSERT_TRUE(service_->add_fault({"*", "/api/auth/sessions", 1, 418, "teapot", "text/plain"}).ok());
  // Sent with no key and no session id, so the answer can only be the rule's. The method \"*\"
  // lets it match DELETE, and the body and content type must come through unchanged.
  auto r = api_->del("/api/auth/sessions");
  EXPECT_EQ(r.status, 418);
  EXPECT_EQ(r.raw, "teapot");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
}

TEST_F(AccountControl, StallBeforeTheStatusOutlastsAShortClientTimeout) {
  auto a = register_desktop(*api_, fresh_name("stall"));
  // The stall of 20 seconds is far longer than the client's 300 ms, so the answer cannot win the
  // race even on a slow machine.
  ASSERT_TRUE(service_->stall_before_status("GET", "/api/auth/me", 20'000).ok());
  api_->set_read_timeout_ms(300);
  auto started = Clock::now();
  auto r = api_->get("/api/auth/me", bearer(a.key));
  EXPECT_EQ(r.status, 0);  // no answer in time
  // A dropped connection also gives status 0. The elapsed time shows that the client really
  // waited; 250 leaves some slack below the 300 ms timeout.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));
  ASSERT_TRUE(service_->reset_faults().ok());  // ends the stall
  // A new client, because `api_` keeps its short timeout and its last request was cut off.
  Api fresh(service_->port());
  EXPECT_EQ(fresh.get("/api/auth/me", bearer(a.key)).status, 200);
}

TEST_F(AccountControl, StallWithoutAStatusRunsTheRealHandlerAfterwards) {
  auto a = register_desktop(*api_, fresh_name("slow"));
  ASSERT_TRUE(service_->stall_before_status("GET", "/api/auth/me", 300).ok());
  // The stall is 300 ms, and the bound of 280 allows for timer rounding.
  expect_own_answer_after(a, std::chrono::milliseconds(280));
}

TEST_F(AccountControl, StallInTheMiddleOfTheBody) {
  auto a = register_desktop(*api_, fresh_name("midbody"));
  // The whole answer arrives when the client waits long enough...
  ASSERT_TRUE(service_->stall_mid_body("GET", "/api/auth/me", 300).ok());
  expect_own_answer_after(a, std::chrono::milliseconds(280));

  // ...and the status with half a body when it does not.
  ASSERT_TRUE(service_->add_fault([] {
                testing::ServiceFault f;
                f.method = "GET";
                f.path = "/api/auth/me";
                f.status = 200;
                // This body has 68 characters, so half of it is 34. The limit of 60 checked below
                // lies between the two and tells a half from a whole body.
                f.body = R"({"user":{"createdAt":1,"id":"x","role":"user","username":"someone"}})";
                f.stall_mid_body_ms = 20'000;
                return f;
              }()).ok());
  // The httplib client is used directly because its callbacks hand over the status and the pieces
  // of the body as they arrive, even when the answer is never completed.
  httplib::Client raw("127.0.0.1", service_->port());
  raw.set_read_timeout(1, 500'000);  // room for a loaded machine to send the first half
  int status = 0;
  std::string received;
  auto res = raw.Get(
      "/api/auth/me", httplib::Headers{},
      [&](const httplib::Response& head) {
        status = head.status;
        // Returning true tells httplib to go on reading; false would cancel the request and make
        // the failed result below meaningless.
        return true;
      },
      [&](const char* data, size_t n) {
        received.append(data, n);
        return true;
      });
  EXPECT_FALSE(res);  // the body never completed
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(received.empty());
  EXPECT_LT(received.size(), 60u);
  // Ends the stall that is still running, so the 20 seconds are not waited out.
  ASSERT_TRUE(service_->reset_faults().ok());
}

TEST_F(AccountControl, CloseDropsTheConnectionWithoutAnAnswer) {
  auto a = register_desktop(*api_, fresh_name("close"));
  ASSERT_TRUE(service_->close_connection("GET", "/api/auth/me").ok());
  auto r = api_->get("/api/auth/me", bearer(a.key));
  EXPECT_EQ(r.status, 0);
  Api fresh(service_->port());
  // The rule held for one request, so the same call with the same key now gets through.
  EXPECT_EQ(fresh.get("/api/auth/me", bearer(a.key)).status, 200);
}

// The write happens and its answer is lost, or comes late: the account exists all the same.
TEST_F(AccountControl, AnswersLostOrLateAfterTheHandlerApplied) {
  auto name = fresh_name("lost");
  ASSERT_TRUE(service_->control("POST", "/faults",
                                {{"method", "POST"}, {"path", "/api/auth/desktop/register"}, {"loseAnswer", true}})
                  .ok());
  // Kept for the sign-in below, which has to prove the password of an account whose registration
  // was never answered.
  auto proof = new_proof();
  auto lost = api_->post("/api/auth/desktop/register",
                         {{"deviceName", "Trelvo on linux"}, {"passwordProof", proof}, {"username", name}});
  EXPECT_EQ(lost.status, 0) << "no answer at all";
  // Asked through the control port, since the client has no key: it was in the lost answer.
  EXPECT_TRUE(service_->user(name).ok()) << "the account was made";

  ASSERT_TRUE(service_->control("POST", "/faults",
                                {{"method", "POST"}, {"path", "/api/auth/desktop/login"}, {"stallAfterHandlerMs", 300}})
                  .ok());
  Api fresh(service_->port());
  auto started = std::chrono::steady_clock::now();
  auto late = fresh.post("/api/auth/desktop/login",
                         {{"deviceName", "Trelvo on linux"}, {"passwordProof", proof}, {"username", name}});
  EXPECT_EQ(late.status, 200) << late.raw;
  // The wait comes after the handler has run, so the client sees the full delay although the
  // session already exists.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // One session from the registration with the lost answer and one from the late sign-in: neither
  // fault undid the write.
  EXPECT_EQ((*service_->user(name))["sessions"].size(), 2u);
}

TEST_F(AccountControl, BadRulesAreRefused) {
  // In order: no method, a path without its leading slash, no action at all, a status below 100, a
  // count of zero, and a body without a status to send it with.
  for (const auto& body : {nlohmann::json{{"path", "/api/auth/me"}, {"status", 500}},
                           nlohmann::json{{"method", "GET"}, {"path", "api"}, {"status", 500}},
                           nlohmann::json{{"method", "GET"}, {"path", "/api/auth/me"}},
                           nlohmann::json{{"method", "GET"}, {"path", "/x"}, {"status", 99}},
                           nlohmann::json{{"method", "GET"}, {"path", "/x"}, {"status", 500}, {"times", 0}},
                           nlohmann::json{{"method", "GET"}, {"path", "/x"}, {"bodyText", "b"}}}) {
    EXPECT_FALSE(service_->control("POST", "/faults", body).ok()) << body;
  }
  auto listed = service_->control("GET", "/faults");
  ASSERT_TRUE(listed.ok());
  // A refused rule must leave nothing behind, or it could spoil a later request.
  EXPECT_TRUE((*listed)["faults"].empty());
}

TEST_F(AccountControl, ExpireAndRevokeSessions) {
  auto a = register_desktop(*api_, fresh_name("expire"));
  auto second = login_desktop(*api_, a.username, a.proof);
  auto third = login_desktop(*api_, a.username, a.proof);
  EXPECT_EQ(*service_->expire_session_by_key(a.key), 1);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).status, 401);
  // Three sessions were opened and one has expired, which leaves two. The control interface must
  // count the same below.
  auto listed = api_->get("/api/auth/sessions", bearer(second)).body["sessions"];
  EXPECT_EQ(listed.size(), 2u);  // an expired session is not listed

  auto sessions = (*service_->user(a.username))["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  std::string id_of_third;
  // An account's list does not tell which entry belongs to which key, so the third session asks
  // for itself and takes the entry marked current.
  auto of_third = api_->get("/api/auth/sessions", bearer(third));
  for (const auto& s : of_third.body["sessions"])
    if (s["current"].get<bool>()) id_of_third = s["id"];
  EXPECT_EQ(*service_->revoke_session(id_of_third), 1);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(third)).status, 401);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(second)).status, 200);

  // The count is 1 although three sessions were opened: the first had already expired and the
  // third was deleted, so just the second is left to expire.
  EXPECT_EQ(*service_->expire_sessions_of(a.username), 1);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(second)).status, 401);
  // Two selectors in one body are refused instead of one being picked, so a mistaken call ends no
  // session.
  EXPECT_FALSE(service_->control("POST", "/sessions/expire", nlohmann::json{{"sessionId", "x"}, {"username", "y"}}).ok());
}

TEST_F(AccountControl, RolesAreSetByName) {
  auto a = register_desktop(*api_, fresh_name("boss"));
  auto user = service_->set_role(a.username, "superadmin");
  ASSERT_TRUE(user.ok()) << user.error();
  EXPECT_EQ((*user)["role"], "superadmin");
  // The key was issued before the role changed, so /me must read the role from the account and not
  // from what held at sign-in.
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).body["user"]["role"], "superadmin");
  EXPECT_FALSE(service_->set_role(a.username, "emperor").ok());
  // A well-formed name without an account is an error too, so a mistyped name in a test does not
  // pass unnoticed.
  EXPECT_FALSE(service_->set_role(fresh_name("nobody"), "admin").ok());
}

TEST_F(AccountControl, TheRequestLogNeverHoldsASecret) {
  auto a = register_desktop(*api_, fresh_name("logged"));
  auto browser = api_->post("/api/auth/login", {{"passwordProof", a.proof}, {"username", a.username}});
  auto cookie = cookie_of(browser);
  api_->get("/api/auth/me", bearer(a.key));
  api_->get("/api/auth/me", cookie);
  auto seed = api_->post("/api/auth/account/seed", nullptr, bearer(a.key)).body["seedPhrase"].get<std::string>();
  api_->post("/api/auth/desktop/seed-login", {{"deviceName", "Trelvo on linux"}, {"seedPhrase", seed}});

  auto log = service_->request_log();
  ASSERT_TRUE(log.ok());
  // Registration, browser sign-in, two /me calls, the seed request and the seed sign-in make six.
  // Calls on the control port are not counted.
  ASSERT_EQ(log->size(), 6u);
  auto text = log->dump();
  // The whole log is searched as text, so a secret is found in whatever member it ends up. The
  // cookie value starts with \"trelvo_session=\", which is 15 characters, and substr(15) leaves
  // just the key.
  for (const auto& secret : {a.proof, a.key, seed, cookie.begin()->second.substr(15)})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ((*log)[0]["path"], "/api/auth/desktop/register");
  EXPECT_EQ((*log)[0]["status"], 201);
  EXPECT_EQ((*log)[0]["body"]["deviceName"], "Trelvo on linux");
  EXPECT_EQ((*log)[0]["body"]["username"], a.username);
  EXPECT_EQ((*log)[0]["body"]["passwordProof"], "[redacted]");
  // Entries are oldest first: index 2 is the /me call with the key and index 3 the one with the
  // cookie. The scheme and the cookie's name stay readable, and just the value is replaced.
  EXPECT_EQ((*log)[2]["headers"]["authorization"], "Bearer [redacted]");
  EXPECT_EQ((*log)[3]["headers"]["cookie"], "trelvo_session=[redacted]");

  ASSERT_TRUE(service_->clear_request_log().ok());
  EXPECT_TRUE(service_->request_log()->empty());
}

TEST_F(AccountControl, ForcedAndDroppedRequestsAreLoggedWithTheirFault) {
  ASSERT_TRUE(service_->force_status("GET", "/api/auth/me", 500, "").ok());
  ASSERT_TRUE(service_->close_connection("POST", "/api/auth/presence").ok());
  api_->get("/api/auth/me");
  api_->post("/api/auth/presence", nullptr);
  auto log = *service_->request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["status"], 500);
  EXPECT_NE(log[0]["fault"], "");
  // No status was ever sent on the dropped connection, so the log holds 0, and the fault text
  // tells why.
  EXPECT_EQ(log[1]["status"], 0);
  EXPECT_NE(log[1]["fault"], "");
}

TEST_F(AccountControl, OnlyLoopbackHostNamesAreAnswered) {
  httplib::Client raw("127.0.0.1", service_->control_port());
  // The connection goes to the loopback address with the right port, so the foreign host name
  // alone causes the 403. A web page whose own name was made to resolve to this machine would send
  // such a header.
  auto rebound = raw.Get("/health", httplib::Headers{{"Host", "attacker.example:" + std::to_string(service_->control_port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  // Without a Host of its own the client sends the loopback address it connected to, which is
  // accepted.
  auto plain = raw.Get("/health");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
}

}  // namespace
}  // namespace trelvo::account_service
