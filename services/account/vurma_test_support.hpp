// Shared by the community-space tests against running binaries: two real node instances and an
// account service that hosts every new account's nodes on them, started once per suite, and
// callers in both forms (a desktop Bearer key, a browser cookie).
#pragma once

#include <chrono>
#include <thread>

#include "services/account/service_test_support.hpp"
#include "services/node/testing/local_node.hpp"

namespace trelvo::account_service {

struct VurmaCaller {
  std::string name;
  std::string key;  // the session key
  httplib::Headers headers;
  std::string id;   // the user id
};

class VurmaServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::LocalNodeOptions o;
    o.quota_bytes = std::uint64_t(64) << 20;
    o.name = "Local Dovn A";
    auto a = testing::LocalNode::start(o);
    ASSERT_TRUE(a.ok()) << a.error();
    o.secret = (*a)->secret();
    o.name = "Local Dovn B";
    auto b = testing::LocalNode::start(o);
    ASSERT_TRUE(b.ok()) << b.error();
    node_a_ = std::move(*a);
    node_b_ = std::move(*b);
    testing::LocalServiceOptions so;
    so.node_secret = node_a_->secret();
    so.node_instances = {node_a_->control_origin(), node_b_->control_origin()};
    auto s = testing::LocalAccountService::start(so);
    ASSERT_TRUE(s.ok()) << s.error();
    service_ = std::move(*s);
    ASSERT_TRUE(wait_for_polls());
  }
  static void TearDownTestSuite() {
    service_.reset();
    node_a_.reset();
    node_b_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(service_->control("POST", "/reset").ok());
    api_ = std::make_unique<Api>(service_->port());
  }

  // Both instances have answered a poll since `after` (the service's clock), so their nodes count
  // as online.
  static bool wait_for_polls(std::int64_t after = 0) {
    for (int i = 0; i < 400; ++i) {
      auto list = service_->control("GET", "/node-instances");
      int answered = 0;
      if (list.ok())
        for (const auto& inst : (*list)["instances"])
          answered += inst["answered"].get<bool>() && inst["lastAnswerAt"].get<std::int64_t>() >= after;
      if (answered == 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  static std::string fresh_name(const std::string& stem) {
    static int n = 0;
    return stem + "_" + std::to_string(++n);
  }

  VurmaCaller desktop(const std::string& stem) {
    auto a = register_desktop(*api_, fresh_name(stem));
    return {a.username, a.key, bearer(a.key), a.user.value("id", "")};
  }
  VurmaCaller browser(const std::string& stem) {
    auto name = fresh_name(stem);
    auto r = api_->post("/api/auth/register", {{"passwordProof", new_proof()}, {"username", name}});
    EXPECT_EQ(r.status, 201) << r.raw;
    auto cookie = cookie_of(r);
    auto value = cookie.begin()->second;
    return {name, value.substr(value.find('=') + 1), cookie, r.body["user"].value("id", "")};
  }

  nlohmann::json own_nodes(const VurmaCaller& c) {
    auto r = api_->get("/api/nodes", c.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["nodes"];
  }

  // A new space of `owner`'s; answers {space, inviteCode}.
  nlohmann::json create_space(const VurmaCaller& owner, const std::string& storage = "public",
                              const std::string& name = "Readers") {
    nlohmann::json body{{"description", ""}, {"name", name}, {"nodeId", nullptr}, {"storage", storage}};
    if (storage == "private") body["nodeId"] = own_nodes(owner)[0]["id"];
    auto r = api_->post("/api/vurma/spaces", body, owner.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }

  Reply join(const VurmaCaller& who, const std::string& code) {
    return api_->post("/api/vurma/join", {{"inviteCode", code}}, who.headers);
  }

  nlohmann::json detail(const VurmaCaller& who, const std::string& space_id) {
    auto r = api_->get("/api/vurma/spaces/" + space_id, who.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["detail"];
  }

  static inline std::unique_ptr<testing::LocalNode> node_a_, node_b_;
  static inline std::unique_ptr<testing::LocalAccountService> service_;
  std::unique_ptr<Api> api_;
};

}  // namespace trelvo::account_service
