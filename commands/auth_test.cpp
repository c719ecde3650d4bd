/*
 * Exercises the auth handlers by calling them directly, against a test service that can be told to
 * answer wrongly and a credential store held in memory. Calls go through run, which flattens a
 * handler's result to one string. The tests then compare what has to change together: the
 * session_active flag, the stored key and the requests the service logged. A fault set without a
 * times value serves one request, after which the service answers for itself again, so the order
 * of fault and call matters.
 */
#include "commands/auth.hpp"

#include <thread>

#include "account/service_client_fixture.hpp"
#include "account/session_key_store.hpp"
#include "util/app_paths.hpp"

namespace trelvo {
namespace {

using testing::ServiceFault;
using Op = MemoryCredentialStore::Op;

// Both sentences share the minimum of 6 and differ in the maximum, so the text tells which rule
// refused: 33 characters break the rule of 32 and pass the rule of 128.
const std::string kRule128 = "Password must be 6\u2013128 characters.";
const std::string kRule32 = "Password must be 6\u201332 characters.";

class AuthCommands : public ServiceClientTest {
 protected:
  // Turns either outcome into one comparable string: a value as its JSON dump, so an empty success
  // reads null, and a failure as ERR followed by the sentence. The raw call is a null pointer, so
  // only handlers that read named arguments can run here, since raw() would dereference it.
  std::string run(CommandHandler handler, const char* name, Json args = Json::object()) {
    AppPaths paths;
    CommandContext ctx{*client_, paths};
    CommandArgs a(name, &args, nullptr);
    auto r = handler(ctx, a);
    return r ? r->dump() : "ERR " + r.error();
  }
  Json user_of(const std::string& result) { return Json::parse(result); }

  std::string register_user(const std::string& name, const std::string& password = "secret1") {
    return run(auth_register, "auth_register", {{"username", name}, {"password", password}});
  }
  std::string login(const std::string& name, const std::string& password = "secret1") {
    return run(auth_login, "auth_login", {{"username", name}, {"password", password}});
  }
  std::string me() { return run(auth_me, "auth_me"); }
  std::string logout() { return run(auth_logout, "auth_logout"); }
  std::string ok_response_fault(const char* method, const char* path, const char* body) {
    fault({.method = method, .path = path, .status = 200, .body = body});
    return "";
  }
  // Looks under the current and the legacy service name, because a key left under either one would
  // mean that clean-up was incomplete.
  bool no_items() const { return !store_->get(kSessionItem.service) && !store_->get(kLegacySessionItem.service); }
};

TEST_F(AuthCommands, RegisterRestoreAndSignOut) {
  std::string name = fresh_name();
  auto user = user_of(register_user(name));
  EXPECT_EQ(user["username"], name);
  // An exact count, so a further member in the answer, such as the session key, would fail here.
  EXPECT_EQ(user.size(), 5u);
  EXPECT_FALSE(user["seedIssued"].get<bool>());
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_FALSE(stored_key().empty());
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  // Whole objects are compared, so the request may carry these three members and nothing else. The
  // typed password is not among them, only a proof, which the log shows redacted.
  EXPECT_EQ(log[0]["body"], (Json{{"deviceName", "Trelvo on linux"}, {"passwordProof", "[redacted]"}, {"username", name}}));
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));

  // A restart: the flag starts false and the stored key restores the session.
  client_->session_active = false;
  EXPECT_EQ(user_of(me())["id"], user["id"]);
  EXPECT_TRUE(client_->session_active.load());

  EXPECT_EQ(logout(), "null");
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_TRUE(no_items());
  // The log is emptied so that the zero below counts just the next two calls: without a stored
  // key, the check and a second sign-out both answer null locally.
  ASSERT_TRUE(service_->clear_request_log());
  EXPECT_EQ(me(), "null");
  EXPECT_EQ(logout(), "null");
  EXPECT_EQ(request_count(), 0u);

  EXPECT_EQ(user_of(login(name))["id"], user["id"]);
  EXPECT_TRUE(client_->session_active.load());
}

TEST_F(AuthCommands, PasswordRulesComeBeforeAnyRequest) {
  std::string name = fresh_name();
  EXPECT_EQ(register_user(name, std::string(33, 'a')), "ERR " + kRule32);
  EXPECT_EQ(request_count(), 0u);
  // The same password is sent for a sign-in, under the standard rule.
  fault({.method = "POST", .path = "/api/auth/desktop/login", .status = 401, .body = R"({"error":"Wrong name or password."})"});
  // Getting the service's own sentence back proves that 33 characters passed the local check, as
  // sign-in allows up to 128.
  EXPECT_EQ(login(name, std::string(33, 'a')), "ERR Wrong name or password.");
  EXPECT_EQ(request_count(), 1u);
  EXPECT_EQ(login(name, "12345"), "ERR " + kRule128);
  EXPECT_EQ(request_count(), 1u);
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_TRUE(no_items());
}

// A 200 status is not enough for a sign-in: the reply needs both a session key and a user object,
// and one that lacks either must leave the flag off and the store empty.
TEST_F(AuthCommands, SignInFailuresStoreNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {"401 error text", 401, R"({"error":"Wrong name or password."})", "ERR Wrong name or password."},
      {"no session key", 200, R"({"user":{"createdAt":1,"id":"i","role":"user","username":"u"}})",
       "ERR " + std::string(kInvalidResponse)},
      {"no user", 200, R"({"sessionToken":"k"})", "ERR " + std::string(kInvalidResponse)},
      {"user null", 200, R"({"sessionToken":"k","user":null})", "ERR " + std::string(kInvalidResponse)},
      {"503", 503, "", "ERR " + std::string(kServiceUnavailable)},
  };
  for (const auto& c : cases) {
    fault({.method = "POST", .path = "/api/auth/desktop/login", .status = c.status, .body = c.body});
    EXPECT_EQ(login("someone"), c.expected) << c.name;
    EXPECT_FALSE(client_->session_active.load()) << c.name;
    EXPECT_TRUE(no_items()) << c.name;
  }
  // A signed-in session is not disturbed by a refused second sign-in.
  sign_in();
  std::string key = stored_key();
  fault({.method = "POST", .path = "/api/auth/desktop/login", .status = 401, .body = R"({"error":"No."})"});
  EXPECT_EQ(login("someone"), "ERR No.");
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_EQ(stored_key(), key);
}

// The service accepts the registration, but a session whose key cannot be kept is reported as a
// failure and left inactive. Once the store works again the check answers null, so no half-made
// session was left to restore.
TEST_F(AuthCommands, SignInWhoseKeyCannotBeStored) {
  store_->fail(Op::Write, kSessionItem.service);
  EXPECT_EQ(register_user(fresh_name()), "ERR " + std::string(kStoreUnavailable));
  EXPECT_FALSE(client_->session_active.load());
  store_->fail(Op::Write, kSessionItem.service, false);
  EXPECT_EQ(me(), "null");
}

// Separates the outcomes of a session check: a refused key ends the session, while a service or
// store that fails says nothing about the key and so must not end it.
TEST_F(AuthCommands, SessionCheckTable) {
  // No key: null without a request.
  EXPECT_EQ(me(), "null");
  EXPECT_EQ(request_count(), 0u);

  // Unreachable and unavailable keep the key for a later restore.
  sign_in();
  client_->session_active = false;
  // Two dropped connections, so that one repeated attempt would fail too.
  fault({.method = "GET", .path = "/api/auth/me", .times = 2, .close_connection = true});
  EXPECT_EQ(me(), "ERR " + std::string(kAuthUnreachable));
  EXPECT_FALSE(stored_key().empty());
  // Clears whatever is left of the dropped connections, so the 503 below is the next answer.
  ASSERT_TRUE(service_->reset_faults());
  fault({.method = "GET", .path = "/api/auth/me", .status = 503, .body = ""});
  EXPECT_EQ(me(), "ERR " + std::string(kServiceUnavailable));
  EXPECT_FALSE(stored_key().empty());
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_NE(me().find("username"), std::string::npos);
  EXPECT_TRUE(client_->session_active.load());

  // A refused key: null, flag off, no item under either service.
  store_->put(kLegacySessionItem.service, "former");
  // Revoked at the service only, so the client still holds the key and learns of the refusal from
  // its next check. The legacy item stored above has to go with it.
  ASSERT_TRUE(service_->revoke_session_by_key(stored_key()));
  EXPECT_EQ(me(), "null");
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_TRUE(no_items());

  // The keychain failing leaves the flag alone.
  sign_in();
  store_->fail(Op::Read, kSessionItem.service);
  EXPECT_EQ(me(), "ERR " + std::string(kStoreUnavailable));
  EXPECT_TRUE(client_->session_active.load());
}

TEST_F(AuthCommands, SignOutTable) {
  sign_in();
  // The service never answers, yet sign-out succeeds, because what counts is removing the key on
  // this device.
  fault({.method = "POST", .path = "/api/auth/logout", .times = 2, .close_connection = true});
  EXPECT_EQ(logout(), "null");
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_TRUE(no_items());

  // The key cannot be deleted: the sentence, and the flag stays with the key that stays.
  sign_in();
  store_->fail(Op::Remove, kSessionItem.service);
  EXPECT_EQ(logout(), "ERR " + std::string(kStoreUnavailable));
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_FALSE(stored_key().empty());
}

// Covers an overlap: a sign-out still waiting for its reply must not delete a key that a newer
// sign-in stored meanwhile. The stall holds the first request open for 1500 ms, so after the 400
// ms pause registration has about 1100 ms to finish inside it.
TEST_F(AuthCommands, SignOutBehindANewSignInKeepsTheNewSession) {
  sign_in();
  fault({.method = "POST", .path = "/api/auth/logout", .stall_before_status_ms = 1500});
  std::string out;
  // out is written on this thread and read only after join, so it needs no lock.
  std::thread sign_out([&] { out = logout(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::string name = fresh_name();
  ASSERT_NE(register_user(name).find(name), std::string::npos);
  std::string fresh = stored_key();
  sign_out.join();
  EXPECT_EQ(out, "null");
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_EQ(stored_key(), fresh);
  EXPECT_NE(me().find(name), std::string::npos);
}

TEST_F(AuthCommands, Presence) {
  EXPECT_EQ(run(auth_presence, "auth_presence"), "ERR " + std::string(kAuthRequired));
  EXPECT_EQ(request_count(), 0u);
  sign_in();
  EXPECT_EQ(run(auth_presence, "auth_presence"), "null");
  // The body decides as well as the status: a 200 reply with ok false is reported as a rejection.
  fault({.method = "POST", .path = "/api/auth/presence", .status = 200, .body = R"({"ok":false})"});
  EXPECT_EQ(run(auth_presence, "auth_presence"), "ERR The presence update was rejected.");
}

TEST_F(AuthCommands, ChangeUsernameChecksInOrder) {
  auto change = [&](const std::string& current, const std::string& next, const std::string& password) {
    return run(auth_change_username, "auth_change_username",
               {{"currentUsername", current}, {"newUsername", next}, {"currentPassword", password}});
  };
  // Two things are wrong here, a five-character password and no session, and the password sentence
  // wins, which fixes the order. With a valid password the next call gets as far as the missing
  // session.
  EXPECT_EQ(change("a", "b", "12345"), "ERR " + kRule128);
  EXPECT_EQ(change("a", "b", "secret1"), "ERR " + std::string(kAuthRequired));
  EXPECT_EQ(request_count(), 0u);

  std::string name = fresh_name();
  ASSERT_NE(register_user(name).find(name), std::string::npos);
  // The new name goes out exactly as typed.
  fault({.method = "PATCH", .path = "/api/auth/account/username", .status = 200,
         .body = R"({"user":{"createdAt":1,"id":"i","role":"user","username":"new_name"}})"});
  ASSERT_TRUE(service_->clear_request_log());
  // 40 characters pass because a current password is held to the limit of 128, not the 32 of a new
  // one. The name in the answer comes from the reply, not from what was typed.
  EXPECT_EQ(user_of(change(name, "  New_Name ", std::string(40, 'p')))["username"], "new_name");
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"]["username"], "  New_Name ");

  std::string renamed = fresh_name("ren");
  EXPECT_EQ(user_of(change(name, renamed, "secret1"))["username"], renamed);
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_NE(me().find(renamed), std::string::npos);
  EXPECT_NE(login(renamed).find(renamed), std::string::npos);
}

TEST_F(AuthCommands, ChangePasswordChecksInOrder) {
  auto change = [&](const std::string& name, const std::string& current, const std::string& next) {
    return run(auth_change_password, "auth_change_password",
               {{"username", name}, {"currentPassword", current}, {"newPassword", next}});
  };
  // Both passwords break their rules: 129 characters exceed 128 and one character is too few. The
  // sentence with 128 shows that the current password is checked first.
  EXPECT_EQ(change("a", std::string(129, 'c'), "1"), "ERR " + kRule128);
  EXPECT_EQ(change("a", "secret1", std::string(33, 'n')), "ERR " + kRule32);
  EXPECT_EQ(change("a", "secret1", "secret2"), "ERR " + std::string(kAuthRequired));
  EXPECT_EQ(request_count(), 0u);

  std::string name = fresh_name();
  ASSERT_NE(register_user(name).find(name), std::string::npos);
  fault({.method = "PATCH", .path = "/api/auth/account/password", .status = 200, .body = R"({"ok":false})"});
  EXPECT_EQ(change(name, "secret1", "secret2"), "ERR The password change was rejected.");
  // The rejected attempt changed nothing at the service, so secret1 is still the right current
  // password.
  EXPECT_EQ(change(name, "secret1", "secret2"), "null");
  EXPECT_TRUE(client_->session_active.load());
  EXPECT_NE(me().find(name), std::string::npos);
  EXPECT_NE(login(name, "secret2").find(name), std::string::npos);
}

TEST_F(AuthCommands, SessionsAndTermination) {
  auto terminate = [&](const std::string& id) {
    return run(auth_terminate_session, "auth_terminate_session", {{"sessionId", id}});
  };
  EXPECT_EQ(terminate(std::string(42, 'a')), "ERR The session identifier is invalid.");
  EXPECT_EQ(request_count(), 0u);

  std::string name = sign_in();
  fault({.method = "GET", .path = "/api/auth/sessions", .status = 200,
         .body = R"({"sessions":[{"id":"x","future":1}],"more":{"a":[true]}})"});
  // Members the client does not know come through unchanged. JSON objects dump their keys in
  // sorted order, hence more before sessions.
  EXPECT_EQ(run(auth_sessions, "auth_sessions"), R"({"more":{"a":[true]},"sessions":[{"future":1,"id":"x"}]})");

  // A second device; end its session from this one.
  auto other = authenticate(*client_, "/api/auth/desktop/login", name, proof());
  // The second session was opened without the login command, so the client's stored key still
  // belongs to the first and the new one is listed as not current.
  ASSERT_TRUE(other);
  auto listed = user_of(run(auth_sessions, "auth_sessions"))["sessions"];
  ASSERT_EQ(listed.size(), 2u);
  std::string other_id;
  for (auto& s : listed)
    if (!s["current"].get<bool>()) other_id = s["id"];
  ASSERT_EQ(other_id.size(), 43u);
  EXPECT_EQ(terminate(other_id), "null");
  EXPECT_EQ(user_of(run(auth_sessions, "auth_sessions"))["sessions"].size(), 1u);

  std::string path = "/api/auth/sessions/" + other_id;
  // The session is already gone, but the fault answers in place of the service, so an identifier
  // of valid length is enough to test a refusal.
  fault({.method = "DELETE", .path = path, .status = 200, .body = R"({"ok":false})"});
  EXPECT_EQ(terminate(other_id), "ERR The session could not be terminated.");
}

TEST_F(AuthCommands, SeedIssueAndSeedSignIn) {
  sign_in();
  fault({.method = "POST", .path = "/api/auth/account/seed", .status = 200, .body = "{}"});
  EXPECT_EQ(run(auth_issue_seed, "auth_issue_seed"), "ERR " + std::string(kInvalidResponse));
  fault({.method = "POST", .path = "/api/auth/account/seed", .status = 200, .body = R"({"seedPhrase":""})"});
  EXPECT_EQ(run(auth_issue_seed, "auth_issue_seed"), "\"\"");

  auto phrase = Json::parse(run(auth_issue_seed, "auth_issue_seed"));
  ASSERT_TRUE(phrase.is_string()) << phrase;
  // Signed out first, so the active flag further down can come only from the phrase.
  EXPECT_EQ(logout(), "null");
  auto user = user_of(run(auth_seed_login, "auth_seed_login", {{"seedPhrase", phrase}}));
  EXPECT_TRUE(user["seedIssued"].get<bool>());
  EXPECT_TRUE(client_->session_active.load());
  auto log = requests();
  EXPECT_EQ(log.back()["body"]["deviceName"], "Trelvo on linux");
}

TEST_F(AuthCommands, AnyAccountCommandAnswered401SignsOut) {
  // The arguments satisfy the local checks, such as the 43-character identifier, because a command
  // refused locally would never reach the faulted path.
  struct Case {
    CommandHandler handler;
    const char* name;
    const char* method;
    std::string path;
    Json args;
  } cases[] = {
      {auth_issue_seed, "auth_issue_seed", "POST", "/api/auth/account/seed", Json::object()},
      {auth_sessions, "auth_sessions", "GET", "/api/auth/sessions", Json::object()},
      {auth_presence, "auth_presence", "POST", "/api/auth/presence", Json::object()},
      {auth_terminate_session, "auth_terminate_session", "DELETE", "/api/auth/sessions/" + std::string(43, 'Q'),
       {{"sessionId", std::string(43, 'Q')}}},
      {auth_change_password, "auth_change_password", "PATCH", "/api/auth/account/password",
       {{"username", "ann"}, {"currentPassword", "secret1"}, {"newPassword", "secret2"}}},
      {auth_change_username, "auth_change_username", "PATCH", "/api/auth/account/username",
       {{"currentUsername", "ann"}, {"newUsername", "bob"}, {"currentPassword", "secret1"}}},
  };
  for (auto& c : cases) {
    // Signed in afresh each round, since the 401 of the round before removed the key.
    sign_in();
    fault({.method = c.method, .path = c.path, .status = 401, .body = R"({"error":"Expired."})"});
    // The service's own text is replaced by the fixed sentence, unlike a refused sign-in, whose
    // text is shown.
    EXPECT_EQ(run(c.handler, c.name, c.args), "ERR " + std::string(kAuthRequired)) << c.name;
    EXPECT_FALSE(client_->session_active.load()) << c.name;
    EXPECT_TRUE(no_items()) << c.name;
  }
}

// The same dropped connection is reported in two ways: the password change, which sends a JSON
// body, uses the service sentence, while the session list uses the authentication one.
TEST_F(AuthCommands, JsonBodyCommandsUseTheServiceSentence) {
  sign_in();
  fault({.method = "PATCH", .path = "/api/auth/account/password", .times = 2, .close_connection = true});
  EXPECT_EQ(run(auth_change_password, "auth_change_password",
                {{"username", "ann"}, {"currentPassword", "secret1"}, {"newPassword", "secret2"}}),
            "ERR " + std::string(kServiceUnreachable));
  fault({.method = "GET", .path = "/api/auth/sessions", .times = 2, .close_connection = true});
  EXPECT_EQ(run(auth_sessions, "auth_sessions"), "ERR " + std::string(kAuthUnreachable));
}

}  // namespace
}  // namespace trelvo
