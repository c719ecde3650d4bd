// The account endpoints against the real service: each one's main path and its refusals.
#include "services/account/auth_routes.hpp"

#include "services/account/service_test_support.hpp"
#include "services/account/usernames.hpp"

namespace trelvo::account_service {
namespace {

// Cases send HTTP requests through `api_` and judge the answer by its status, its JSON body and,
// where it matters, its headers. Most start with register_desktop, whose name, proof and key feed
// the later calls, and login_desktop opens further sessions on the same account. An effect is then
// checked by a second request, usually /api/auth/me with the key or cookie concerned, since a good
// status alone does not show what was stored. Order matters within a case: refusals run before the
// change that would make their proof, name or session stale.
class AccountRoutes : public ServiceTest {};

// Passes an empty string, and '=' padding fails, so callers check the length separately. The cast
// to unsigned char is needed because std::isalnum is undefined for negative values.
bool is_base64url(const std::string& s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

TEST_F(AccountRoutes, DesktopRegistrationSignsInWithANewKey) {
  // The capital in the prefix and the spaces added around the name below give the normalizing
  // something to do.
  auto name = fresh_name("Reg");
  auto r = api_->post("/api/auth/desktop/register",
                      {{"deviceName", "Trelvo on linux"}, {"passwordProof", new_proof()}, {"username", "  " + name + " "}});
  ASSERT_EQ(r.status, 201) << r.raw;
  auto key = r.body["sessionToken"].get<std::string>();
  EXPECT_EQ(key.size(), 43u);
  EXPECT_TRUE(is_base64url(key));
  const auto& user = r.body["user"];
  EXPECT_EQ(user["username"], *normalize_username(name));  // trimmed and lower-cased
  EXPECT_EQ(user["id"].get<std::string>().size(), 22u);
  EXPECT_EQ(user["role"], "user");
  EXPECT_EQ(user["seedIssued"], false);
  EXPECT_TRUE(user["createdAt"].is_number_integer());
  EXPECT_EQ(r.header("Set-Cookie"), "");  // the desktop form keeps no cookie
  EXPECT_EQ(r.header("Cache-Control"), "no-store");

  // The key from the answer must work at once, and the whole user object must match, so
  // registration and /me have to give the same fields and values.
  auto me = api_->get("/api/auth/me", bearer(key));
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"], user);
}

TEST_F(AccountRoutes, RegistrationRefusals) {
  auto taken = fresh_name("taken");
  // The name has to exist before the table runs, or the 409 row would register it. That row adds a
  // space on both sides, so the clash is found on the normalized name.
  register_desktop(*api_, taken);
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"not json", 400, kBadBody},
      {"[1,2]", 400, kBadBody},
      {R"({"username":"someone"})", 400, kBadBody},
      {nlohmann::json{{"passwordProof", new_proof()}, {"username", 42}}.dump(), 400, kBadBody},
      {nlohmann::json{{"passwordProof", new_proof()}, {"username", "ab"}}.dump(), 400, kUsernameRule},
      {nlohmann::json{{"passwordProof", new_proof()}, {"username", "_abc"}}.dump(), 400, kUsernameRule},
      {nlohmann::json{{"passwordProof", "short"}, {"username", fresh_name("p")}}.dump(), 400, kBadProof},
      {nlohmann::json{{"passwordProof", new_proof()}, {"username", " " + taken + " "}}.dump(), 409, kNameTaken},
      {nlohmann::json{{"deviceName", std::string(129, 'd')}, {"passwordProof", new_proof()},
                      {"username", fresh_name("d")}}.dump(),
       400, "The device name must be at most 128 characters."},
      {nlohmann::json{{"deviceName", 7}, {"passwordProof", new_proof()}, {"username", fresh_name("d")}}.dump(),
       400, kBadBody},
  };
  // Several rows share status 400, so the sentence is what tells them apart: a missing or wrongly
  // typed member gives kBadBody, while a string that breaks a rule gets that rule's own sentence.
  // The device name has 129 characters, one more than the 128 allowed.
  for (const auto& c : cases) {
    auto r = api_->post_text("/api/auth/desktop/register", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.body;
  }
}

TEST_F(AccountRoutes, UnknownUserAndWrongPasswordGetTheSameAnswer) {
  auto a = register_desktop(*api_, fresh_name("login"));
  // Three different failures: a real name with a wrong proof, a name nobody registered, and a name
  // too short to be registered. The last would get kUsernameRule at registration, but here it must
  // look like the others.
  auto wrong = api_->post("/api/auth/desktop/login", {{"passwordProof", new_proof()}, {"username", a.username}});
  auto unknown = api_->post("/api/auth/desktop/login", {{"passwordProof", a.proof}, {"username", fresh_name("ghost")}});
  auto unformed = api_->post("/api/auth/desktop/login", {{"passwordProof", a.proof}, {"username", "x"}});
  for (const auto& r : {wrong, unknown, unformed}) {
    EXPECT_EQ(r.status, 401);
    // The whole body is compared, so an extra member that gave away which part was wrong would
    // fail here too.
    EXPECT_EQ(r.body, (nlohmann::json{{"error", kBadSignIn}}));
  }
  // The typed form of the name signs in.
  auto upper = a.username;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // A leading tab, trailing spaces and capitals must all be normalized away before the lookup.
  auto key = login_desktop(*api_, "\t" + upper + "  ", a.proof);
  // A sign-in opens a session of its own instead of handing back the key from registration.
  EXPECT_NE(key, a.key);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(key)).status, 200);
}

TEST_F(AccountRoutes, BrowserFormKeepsTheSessionInAStrictHttpOnlyCookie) {
  auto name = fresh_name("web");
  auto proof = new_proof();
  auto reg = api_->post("/api/auth/register", {{"passwordProof", proof}, {"username", name}});
  ASSERT_EQ(reg.status, 201) << reg.raw;
  // The key must stay out of the JSON, because a page's scripts could read it there and HttpOnly
  // on the cookie would then protect nothing.
  EXPECT_FALSE(reg.body.contains("sessionToken"));
  EXPECT_EQ(reg.body["user"]["username"], name);
  auto set = reg.header("Set-Cookie");
  // rfind with position 0 can match only at the start, so this is a prefix test: the cookie's name
  // must come first.
  EXPECT_EQ(set.rfind("trelvo_session=", 0), 0u) << set;
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos);
  EXPECT_NE(set.find("; Path=/"), std::string::npos);

  // Registration already opened one session, so this sign-in makes the second of the two listed
  // below.
  auto login = api_->post("/api/auth/login", {{"passwordProof", proof}, {"username", name}});
  ASSERT_EQ(login.status, 200);
  auto cookie = cookie_of(login);
  auto me = api_->get("/api/auth/me", cookie);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["username"], name);

  auto sessions = api_->get("/api/auth/sessions", cookie);
  ASSERT_EQ(sessions.status, 200);
  ASSERT_EQ(sessions.body["sessions"].size(), 2u);
  for (const auto& s : sessions.body["sessions"]) {
    EXPECT_EQ(s["clientKind"], "browser");
    // Neither browser request sent a device name, and the list shows that as null, not as an empty
    // string.
    EXPECT_TRUE(s["deviceName"].is_null());
  }

  auto out = api_->post("/api/auth/logout", nullptr, cookie);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, (nlohmann::json{{"ok", true}}));
  // Max-Age=0 tells the browser to drop the cookie at once.
  EXPECT_NE(out.header("Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The test sends the old cookie again by hand, so the 401 shows that the session ended in the
  // service and not merely in the browser.
  auto after = api_->get("/api/auth/me", cookie);
  EXPECT_EQ(after.status, 401);
  EXPECT_NE(after.header("Set-Cookie").find("Max-Age=0"), std::string::npos);  // the stale cookie goes
}

TEST_F(AccountRoutes, MeAndPresenceNeedALiveSession) {
  auto a = register_desktop(*api_, fresh_name("me"));
  // In order: no header, a key that belongs to no session, the right key under the wrong scheme,
  // the right key with one character added, and the scheme with no key.
  for (const auto& headers : std::vector<httplib::Headers>{
           {}, bearer(new_proof()), {{"Authorization", "Basic " + a.key}}, bearer(a.key + "x"),
           {{"Authorization", "Bearer"}}}) {
    // Both requests are sent while the list is built, before the first check. Five header sets on
    // two endpoints make ten refusals with one and the same body.
    for (auto r : {api_->get("/api/auth/me", headers), api_->post("/api/auth/presence", nullptr, headers)}) {
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body, (nlohmann::json{{"error", "Authentication is required."}}));
    }
  }
  // The same call with the live key succeeds, so the refusals above came from the headers and not
  // from the endpoint.
  auto presence = api_->post("/api/auth/presence", nullptr, bearer(a.key));
  EXPECT_EQ(presence.status, 200);
  EXPECT_EQ(presence.body, (nlohmann::json{{"ok", true}}));
}

TEST_F(AccountRoutes, LogoutEndsTheSessionAndAlwaysSucceeds) {
  auto a = register_desktop(*api_, fresh_name("out"));
  auto other = login_desktop(*api_, a.username, a.proof);
  EXPECT_EQ(api_->post("/api/auth/logout", nullptr, bearer(a.key)).status, 200);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).status, 401);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(other)).status, 200);  // only this session ended
  // The key is already dead here, and the next call sends none at all. Both get 200, so a client
  // can repeat a logout whose answer it missed.
  EXPECT_EQ(api_->post("/api/auth/logout", nullptr, bearer(a.key)).status, 200);
  EXPECT_EQ(api_->post("/api/auth/logout", nullptr).status, 200);
}

TEST_F(AccountRoutes, SeedIsIssuedOnceAndSignsIn) {
  auto a = register_desktop(*api_, fresh_name("seed"));
  auto issued = api_->post("/api/auth/account/seed", nullptr, bearer(a.key));
  ASSERT_EQ(issued.status, 200) << issued.raw;
  auto phrase = issued.body["seedPhrase"].get<std::string>();
  ASSERT_TRUE(normalize_seed_phrase(phrase));
  // The flag was false at registration. It is read through /me to show that the issue was stored
  // with the account.
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).body["user"]["seedIssued"], true);

  auto again = api_->post("/api/auth/account/seed", nullptr, bearer(a.key));
  // A repeated request is refused, and the sign-ins below show that the first phrase still works
  // after the refusal.
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.value("error", "").find("already been issued"), std::string::npos);

  // Typed in capitals over two lines, with extra spaces: still the seed.
  std::string typed = "  " + phrase.substr(0, 35) + "\n" + phrase.substr(36) + "  ";
  // The line break replaced the character at index 35, so the phrase must have a word gap there
  // for the words to stay whole. Upper-casing leaves the spaces and the line break alone.
  for (auto& ch : typed) ch = static_cast<char>(std::toupper(ch));
  auto desktop = api_->post("/api/auth/desktop/seed-login", {{"deviceName", "Trelvo on linux"}, {"seedPhrase", typed}});
  ASSERT_EQ(desktop.status, 200) << desktop.raw;
  EXPECT_EQ(desktop.body["user"]["id"], a.user["id"]);
  EXPECT_EQ(desktop.body["sessionToken"].get<std::string>().size(), 43u);

  // The same phrase has just been used in the desktop form. It works again, so a sign-in does not
  // use the seed up.
  auto browser = api_->post("/api/auth/seed-login", {{"seedPhrase", phrase}});
  ASSERT_EQ(browser.status, 200);
  EXPECT_EQ(browser.body["user"]["id"], a.user["id"]);
  EXPECT_NE(browser.header("Set-Cookie").find("HttpOnly"), std::string::npos);

  // A phrase not issued to this account, the right one without its last nine characters, and an
  // empty one. Malformed or merely wrong, they get the same 401 and sentence.
  for (const auto& wrong : {new_seed_phrase(), phrase.substr(0, phrase.size() - 9), std::string("")}) {
    auto r = api_->post("/api/auth/desktop/seed-login", {{"deviceName", "Trelvo on linux"}, {"seedPhrase", wrong}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body.value("error", ""), kBadSeed);
  }
  EXPECT_EQ(api_->post("/api/auth/account/seed", nullptr).status, 401);
}

TEST_F(AccountRoutes, UsernameChangeChecksThePasswordWith403) {
  auto a = register_desktop(*api_, fresh_name("rename"));
  auto taken = register_desktop(*api_, fresh_name("occupied"));
  auto new_name = fresh_name("renamed");
  // Kept in a variable because the successful rename below sends it again and the last sign-in
  // needs it as the password.
  auto new_proof_value = new_proof();
  struct Case {
    nlohmann::json body;
    int status;
    std::string error;
  } cases[] = {
      {{{"newPasswordProof", new_proof_value}, {"passwordProof", new_proof()}, {"username", new_name}}, 403, kWrongPassword},
      {{{"newPasswordProof", new_proof_value}, {"passwordProof", a.proof}, {"username", "a"}}, 400, kUsernameRule},
      {{{"newPasswordProof", "x"}, {"passwordProof", a.proof}, {"username", new_name}}, 400, kBadProof},
      {{{"passwordProof", a.proof}, {"username", new_name}}, 400, kBadBody},
      {{{"newPasswordProof", new_proof_value}, {"passwordProof", a.proof}, {"username", taken.username}}, 409, kNameTaken},
  };
  // These run before the rename, while a.proof is still the right password. The first row has a
  // live session and a wrong password, which is 403; 401 is kept for a missing or dead session.
  for (const auto& c : cases) {
    auto r = api_->patch("/api/auth/account/username", c.body, bearer(a.key));
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.body;
  }
  // Nothing changed, and the session still works: a wrong password is not a 401.
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).body["user"]["username"], a.username);

  std::string typed = " " + new_name + " ";
  // Index 0 is the added space, so index 1 is the first letter of the name. Only that letter is
  // raised, and the answer must still hold the lower-case name.
  typed[1] = static_cast<char>(std::toupper(typed[1]));
  auto r = api_->patch("/api/auth/account/username",
                       {{"newPasswordProof", new_proof_value}, {"passwordProof", a.proof}, {"username", typed}},
                       bearer(a.key));
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["user"]["username"], new_name);
  EXPECT_EQ(r.body["user"]["id"], a.user["id"]);
  // The session opened before the rename goes on working and shows the new name.
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).body["user"]["username"], new_name);
  // The proof salted with the new name is now the password.
  login_desktop(*api_, new_name, new_proof_value);
  EXPECT_EQ(api_->post("/api/auth/desktop/login", {{"passwordProof", a.proof}, {"username", a.username}}).status, 401);
  // The first row's body again, now without a key: the answer turns from 403 into 401.
  EXPECT_EQ(api_->patch("/api/auth/account/username", cases[0].body).status, 401);
}

TEST_F(AccountRoutes, PasswordChangeEndsTheOtherSessions) {
  auto a = register_desktop(*api_, fresh_name("pw"));
  auto second = login_desktop(*api_, a.username, a.proof);
  // With the registration and the second desktop sign-in this makes three live sessions, one of
  // them held by a cookie.
  auto browser = api_->post("/api/auth/login", {{"passwordProof", a.proof}, {"username", a.username}});
  auto next = new_proof();

  auto wrong = api_->patch("/api/auth/account/password",
                           {{"currentPasswordProof", new_proof()}, {"newPasswordProof", next}}, bearer(a.key));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.body.value("error", ""), kWrongPassword);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(second)).status, 200);  // a refusal ends nothing
  auto bad = api_->patch("/api/auth/account/password",
                         {{"currentPasswordProof", a.proof}, {"newPasswordProof", "x"}}, bearer(a.key));
  EXPECT_EQ(bad.status, 400);

  auto ok = api_->patch("/api/auth/account/password",
                        {{"currentPasswordProof", a.proof}, {"newPasswordProof", next}}, bearer(a.key));
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body, (nlohmann::json{{"ok", true}}));
  // The session that made the change survives, while the other desktop key and the browser cookie
  // both stop working.
  EXPECT_EQ(api_->get("/api/auth/me", bearer(a.key)).status, 200);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(second)).status, 401);
  EXPECT_EQ(api_->get("/api/auth/me", cookie_of(browser)).status, 401);
  // The old proof must fail and the new one must sign in, or the change ended sessions without
  // replacing the password.
  EXPECT_EQ(api_->post("/api/auth/desktop/login", {{"passwordProof", a.proof}, {"username", a.username}}).status, 401);
  login_desktop(*api_, a.username, next);
}

TEST_F(AccountRoutes, SessionsListTheAccountsDevices) {
  auto a = register_desktop(*api_, fresh_name("list"));
  // A second account gives a leak something to show: its session would turn up as a third entry in
  // the first account's list.
  auto b = register_desktop(*api_, fresh_name("stranger"));
  auto second = login_desktop(*api_, a.username, a.proof);
  auto r = api_->get("/api/auth/sessions", bearer(second));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  const auto& list = r.body["sessions"];
  ASSERT_EQ(list.size(), 2u);
  int current = 0;
  for (const auto& s : list) {
    EXPECT_EQ(s["id"].get<std::string>().size(), 43u);
    EXPECT_TRUE(is_base64url(s["id"]));
    EXPECT_NE(s["id"], a.key);  // the identifier is not the key
    EXPECT_NE(s["id"], second);
    EXPECT_EQ(s["clientKind"], "desktop");
    EXPECT_EQ(s["deviceName"], "Trelvo on linux");
    EXPECT_TRUE(s["createdAt"].is_number_integer());
    EXPECT_TRUE(s["lastActiveAt"].is_number_integer());
    // Adds 1 for a true flag, so the sum counts the entries marked current. It must come to
    // exactly 1, the session that asked.
    current += s["current"].get<bool>();
  }
  EXPECT_EQ(current, 1);
  auto strangers = api_->get("/api/auth/sessions", bearer(b.key));
  EXPECT_EQ(strangers.body["sessions"].size(), 1u);
  EXPECT_EQ(api_->get("/api/auth/sessions").status, 401);
}

TEST_F(AccountRoutes, TerminateEndsOwnSessionsOnly) {
  auto a = register_desktop(*api_, fresh_name("term"));
  auto b = register_desktop(*api_, fresh_name("victim"));
  auto second = login_desktop(*api_, a.username, a.proof);
  // Gives the id of the first session that is not the caller's own, or an empty string when there
  // is none. The length check after the call catches the empty case before the id goes into a
  // path.
  auto find_other = [&](const std::string& key) {
    auto listed = api_->get("/api/auth/sessions", bearer(key));
    for (const auto& s : listed.body["sessions"])
      if (!s["current"].get<bool>()) return s["id"].get<std::string>();
    return std::string();
  };
  // This account has signed in once, by registering, so its only session is at index 0.
  auto bs_id = api_->get("/api/auth/sessions", bearer(b.key)).body["sessions"][0]["id"].get<std::string>();

  // Another account's session gets the same 404 as an id that does not exist, so the answer does
  // not reveal that the id is in use.
  auto foreign = api_->del("/api/auth/sessions/" + bs_id, bearer(a.key));
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.body.value("error", ""), kSessionNotFound);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(b.key)).status, 200);

  // With 42 characters the id is malformed and gets 400. With 43 it is well formed but unknown and
  // gets 404.
  auto bad = api_->del("/api/auth/sessions/" + std::string(42, 'a'), bearer(a.key));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body.value("error", ""), kBadSessionId);
  EXPECT_EQ(api_->del("/api/auth/sessions/" + std::string(43, 'a'), bearer(a.key)).status, 404);

  auto other_id = find_other(a.key);
  ASSERT_EQ(other_id.size(), 43u);
  auto ended = api_->del("/api/auth/sessions/" + other_id, bearer(a.key));
  EXPECT_EQ(ended.status, 200);
  EXPECT_EQ(ended.body, (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(api_->get("/api/auth/me", bearer(second)).status, 401);
  // Ending a session twice is a 404, unlike logout, which succeeds again. Without a key the next
  // call gets 401 for the same id.
  EXPECT_EQ(api_->del("/api/auth/sessions/" + other_id, bearer(a.key)).status, 404);
  EXPECT_EQ(api_->del("/api/auth/sessions/" + other_id).status, 401);
}

TEST_F(AccountRoutes, UnknownPathsAndMethods) {
  auto missing = api_->get("/api/auth/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body.value("error", ""), "Not found.");
  // The path exists for POST, so the wrong method gives 405 where an unknown path gives 404.
  auto method = api_->get("/api/auth/login");
  EXPECT_EQ(method.status, 405);
  EXPECT_TRUE(method.body.contains("error"));
  // Without a web root the page is not served.
  EXPECT_EQ(api_->get("/").status, 404);
}

TEST_F(AccountRoutes, ConcurrentRegistrationsOfOneNameMakeOneAccount) {
  auto name = fresh_name("race");
  std::vector<std::thread> threads;
  std::atomic<int> created{0}, refused{0};
  for (int i = 0; i < 6; ++i) {
    // Each thread has its own client, so the requests can overlap instead of queueing on one
    // connection. The port is copied, and the rest is captured by reference, which holds because
    // the threads are joined before those locals go.
    threads.emplace_back([&, port = service_->port()] {
      Api api(port);
      auto r = api.post("/api/auth/desktop/register", {{"passwordProof", new_proof()}, {"username", name}});
      (r.status == 201 ? created : refused)++;
      if (r.status != 201) {
        // A loser of the race must get the ordinary name-taken status, not a server error from the
        // store.
        EXPECT_EQ(r.status, 409);
      }
    });
  }
  // The counters are final only after the joins. Six threads must give 1 created and 5 refused.
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(refused.load(), 5);
}

}  // namespace
}  // namespace trelvo::account_service

namespace trelvo::account_service {
namespace {

TEST_F(AccountRoutes, AnOversizedBodyGetsASentence) {
  // 2 << 20 is 2,097,152 bytes. The text is not JSON either, so the 413 shows that the size is
  // refused before the body is parsed.
  auto r = api_->post_text("/api/auth/desktop/login", std::string(2 << 20, 'x'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body.value("error", ""), "The request body is too large.");
  // A forced empty failure stays empty.
  ASSERT_TRUE(service_->force_status("GET", "/api/auth/me", 500, "").ok());
  auto forced = api_->get("/api/auth/me");
  EXPECT_EQ(forced.status, 500);
  // The raw text is compared because an empty answer has no JSON to look into.
  EXPECT_EQ(forced.raw, "");
}

}  // namespace
}  // namespace trelvo::account_service
