// The administration routes against the real service: only a superadmin gets through, in both
// session forms; what ban, unban, erase and reset seed do to the target account; the dashboard's
// counters and the usage record set through the control interface.
#include "services/account/admin_routes.hpp"

#include "services/account/service_test_support.hpp"

namespace trelvo::account_service {
namespace {

// Gives each test a superadmin and an ordinary member. They are registered in that order, and the
// dashboard test relies on it when it looks for them at the end of the list.
class AdminRoutes : public ServiceTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the lines below already use the API client and the service.
    ServiceTest::SetUp();
    root_ = register_desktop(*api_, fresh_name("root"));
    // The role is set on the service directly, after registration. The key in root_ was issued
    // before that and still gets through, so a role change needs no new sign-in.
    ASSERT_TRUE(service_->set_role(root_.username, "superadmin").ok());
    member_ = register_desktop(*api_, fresh_name("member"));
  }
  // Sends an empty body and hands back the reply unchecked, so that tests can use it for refused
  // calls as well as accepted ones.
  Reply moderate(const std::string& id, const std::string& action, const httplib::Headers& who) {
    return api_->post_text("/api/admin/users/" + id + "/" + action, "", who);
  }
  httplib::Headers root() const { return bearer(root_.key); }
  std::string member_id() const { return member_.user.value("id", ""); }

  DesktopAccount root_;
  DesktopAccount member_;
};

TEST_F(AdminRoutes, OnlyASuperadminGetsThrough) {
  auto browser = api_->post("/api/auth/login", {{"passwordProof", member_.proof}, {"username", member_.username}});
  ASSERT_EQ(browser.status, 200) << browser.raw;
  // The role "admin" is tested separately because the check compares with "superadmin" exactly; a
  // role that merely sounds privileged gets the same 403 as a plain user.
  auto admin = register_desktop(*api_, fresh_name("admin"));
  ASSERT_TRUE(service_->set_role(admin.username, "admin").ok());
  // The target is a separate account. If a ban wrongly went through against the member, the
  // member's own sessions would end and later calls would fail with 401, hiding the real cause.
  auto other = register_desktop(*api_, fresh_name("other"));
  const std::string target = other.user.value("id", "");
  const std::vector<std::pair<std::string, httplib::Headers>> callers = {
      {"user by Bearer", bearer(member_.key)}, {"user by cookie", cookie_of(browser)}, {"admin", bearer(admin.key)}};
  for (const auto& [who, headers] : callers) {
    for (const char* path : {"/api/admin/dashboard", "/api/admin/cloudflare", "/api/admin/dashboard?fresh=1"}) {
      auto r = api_->get(path, headers);
      EXPECT_EQ(r.status, 403) << who << " " << path;
      EXPECT_EQ(r.body, nlohmann::json({{"error", kAdminRequired}})) << who << " " << path;
    }
    for (const char* action : {"ban", "unban", "erase", "reset-seed"}) {
      auto r = moderate(target, action, headers);
      EXPECT_EQ(r.status, 403) << who << " " << action;
      EXPECT_EQ(r.body.value("error", ""), kAdminRequired) << who << " " << action;
    }
  }
  // Without a session the answer is 401, which tells a missing sign-in apart from the missing role
  // above.
  EXPECT_EQ(api_->get("/api/admin/dashboard").status, 401);
  auto listed = api_->get("/api/admin/dashboard", root());
  ASSERT_EQ(listed.status, 200) << listed.raw;
  for (const auto& u : listed.body["users"]) EXPECT_EQ(u["status"], "active") << "a refused call changed nothing";
}

TEST_F(AdminRoutes, ProtectedAndUnknownTargets) {
  auto other_root = register_desktop(*api_, fresh_name("root"));
  ASSERT_TRUE(service_->set_role(other_root.username, "superadmin").ok());
  // Both the caller's own account and another superadmin's are refused: the rule looks at the
  // target's role, not at who is asking.
  for (const auto& id : {root_.user.value("id", ""), other_root.user.value("id", "")}) {
    auto r = moderate(id, "ban", root());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body.value("error", ""), kProtectedAccount);
  }
  // No account has this id, so the lookup ends in 404 before role or action matter.
  EXPECT_EQ(moderate(std::string(22, 'Z'), "erase", root()).status, 404);
}

TEST_F(AdminRoutes, BanEndsEverySessionAndRefusesSignInUntilUnbanned) {
  // With the key from registration, the member now holds three sessions: two desktop and one
  // browser. The ban has to end all of them, not just the latest.
  auto second_key = login_desktop(*api_, member_.username, member_.proof);
  auto browser = api_->post("/api/auth/login", {{"passwordProof", member_.proof}, {"username", member_.username}});
  // The browser form sends a JSON content type with no body; a body would be ignored too.
  auto r = api_->post_text("/api/admin/users/" + member_id() + "/ban", "", root());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, nlohmann::json({{"ok", true}}));
  for (const auto& headers : {bearer(member_.key), bearer(second_key), cookie_of(browser)})
    EXPECT_EQ(api_->get("/api/auth/me", headers).status, 401);
  // The proof is correct, so the 403 comes from the status check made after the password matched;
  // a wrong password would give 401.
  auto refused = api_->post("/api/auth/desktop/login",
                            {{"passwordProof", member_.proof}, {"username", member_.username}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body.value("error", ""), "This account is suspended.");
  auto dash = api_->get("/api/admin/dashboard", root());
  // Guards against a loop that checks nothing: without it the test would pass if the banned member
  // had vanished from the list.
  bool seen = false;
  for (const auto& u : dash.body["users"])
    if (u["id"] == member_id()) {
      seen = true;
      EXPECT_EQ(u["status"], "suspended");
      EXPECT_EQ(u["activeSessions"], 0);
      EXPECT_EQ(u["online"], false);
    }
  EXPECT_TRUE(seen);

  // This call does send a body, to show that it is ignored. Unbanning does not revive the ended
  // sessions, hence the new sign-in below.
  ASSERT_EQ(api_->post("/api/admin/users/" + member_id() + "/unban", {{"ignored", true}}, root()).status, 200);
  auto key = login_desktop(*api_, member_.username, member_.proof);
  EXPECT_EQ(api_->get("/api/auth/me", bearer(key)).status, 200);
}

TEST_F(AdminRoutes, EraseRemovesTheUsersDataAndEndsTheAccountsUse) {
  // The member's like is what other users can see of the member's data.
  nlohmann::json target = {{"nodeId", "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"},
                           {"postId", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                           {"space", "public"}};
  // The like is the target plus one member; `target` itself stays unchanged because the query
  // below sends it as it is.
  auto like = target;
  like["liked"] = true;
  ASSERT_EQ(api_->put("/api/pirn/likes", like, bearer(member_.key)).status, 200);
  // The superadmin asks, since the member's key stops working after the erasure. The default of -1
  // keeps a missing likeCount from passing as the expected 0.
  auto count = [&] {
    auto r = api_->post("/api/pirn/likes/query", {{"posts", {target}}}, root());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["likes"][0].value("likeCount", -1);
  };
  ASSERT_EQ(count(), 1);
  ASSERT_EQ(moderate(member_id(), "erase", root()).status, 200);
  // There is no waiting here: the likes must be gone by the time the erase call has answered.
  EXPECT_EQ(count(), 0) << "the erased account's likes are gone";
  EXPECT_EQ(api_->get("/api/auth/me", bearer(member_.key)).status, 401);
  EXPECT_EQ(api_->post("/api/auth/desktop/login", {{"passwordProof", member_.proof}, {"username", member_.username}})
                .status,
            403);
  auto dash = api_->get("/api/admin/dashboard", root());
  std::string status;
  for (const auto& u : dash.body["users"])
    if (u["id"] == member_id()) status = u["status"];
  EXPECT_EQ(status, "erasing") << "the account stays listed";
  EXPECT_EQ(moderate(member_id(), "unban", root()).status, 409) << "erasure is not undone";
  EXPECT_EQ(moderate(member_id(), "erase", root()).status, 200);
}

TEST_F(AdminRoutes, ResetSeedLetsTheUserRevealANewOne) {
  auto first = api_->post("/api/auth/account/seed", nullptr, bearer(member_.key));
  ASSERT_EQ(first.status, 200) << first.raw;
  // A second request is refused while a seed is in place, so the success further down can only
  // come from the reset.
  EXPECT_EQ(api_->post("/api/auth/account/seed", nullptr, bearer(member_.key)).status, 409);
  ASSERT_EQ(moderate(member_id(), "reset-seed", root()).status, 200);
  auto second = api_->post("/api/auth/account/seed", nullptr, bearer(member_.key));
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_NE(second.body["seedPhrase"], first.body["seedPhrase"]);
  auto old = api_->post("/api/auth/desktop/seed-login", {{"seedPhrase", first.body["seedPhrase"]}});
  EXPECT_EQ(old.status, 401) << "the old seed stopped working";
}

TEST_F(AdminRoutes, TheDashboardCountsFromTheStore) {
  // A live session alone does not make a user online; this report supplies the last-seen time that
  // the check also needs.
  ASSERT_EQ(api_->post("/api/auth/presence", nullptr, bearer(member_.key)).status, 200);
  auto r = api_->get("/api/admin/dashboard?fresh=1", root());
  ASSERT_EQ(r.status, 200) << r.raw;
  const auto& users = r.body["users"];
  // Only a lower bound is checked, and the two accounts are then found by counting from the end,
  // so earlier accounts in the store do no harm.
  ASSERT_GE(users.size(), 2u);
  EXPECT_EQ(users[users.size() - 2]["username"], root_.username) << "registration order";
  EXPECT_EQ(users[users.size() - 1]["username"], member_.username);
  EXPECT_EQ(users.back()["online"], true);
  EXPECT_EQ(users.back()["activeSessions"], 1);
  EXPECT_EQ(r.body["usage"]["totalUsers"], users.size());
  EXPECT_GT(r.body["usage"]["databaseBytes"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(r.body["capacity"], admin_capacity());
  EXPECT_EQ(r.body["usage"]["cloudflare"], nullptr);
  // Adds up the per-user counts to check that the total agrees with the list it was built from.
  std::uint64_t sessions = 0;
  for (const auto& u : users) sessions += u["activeSessions"].get<std::uint64_t>();
  EXPECT_EQ(r.body["usage"]["activeSessions"], sessions);

  // The raw text is compared, because the route answers with the JSON word null and not with an
  // empty body.
  EXPECT_EQ(api_->get("/api/admin/cloudflare", root()).raw, "null");
  // The members do not matter: the route checks only that the record is an object or null, and
  // gives it back unchanged.
  nlohmann::json usage = {{"sampledAt", 1700000000}, {"d1", nlohmann::json::object()}};
  ASSERT_TRUE(service_->control("POST", "/admin/usage", usage).ok());
  EXPECT_EQ(api_->get("/api/admin/cloudflare?fresh=1", root()).body, usage);
  ASSERT_TRUE(service_->control("POST", "/admin/usage", nullptr).ok());
  EXPECT_EQ(api_->get("/api/admin/cloudflare", root()).raw, "null");
}

}  // namespace
}  // namespace trelvo::account_service
