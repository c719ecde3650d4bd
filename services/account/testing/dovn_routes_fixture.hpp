// Test support for the routes that need storage nodes: two real node instances ("Local Dovn A"
// and "B", one secret, 64 MiB each) and a real account service that hosts every new account's
// nodes on them, started once per suite; callers in the desktop form (Bearer key) and the
// browser form (session cookie).
#pragma once

#include <chrono>
#include <thread>

#include "services/account/service_test_support.hpp"
#include "services/node/testing/local_node.hpp"

namespace trelvo::account_service::routes_testing {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1 << 20;

struct Caller {
  std::string name;
  std::string key;  // the session key, for the secrets check
  httplib::Headers headers;
};

class DovnRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::LocalNodeOptions o;
    o.quota_bytes = 64 * kMiB;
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
    // Both instances have answered their first poll.
    for (int i = 0; i < 200; ++i) {
      auto list = service_->control("GET", "/node-instances");
      int answered = 0;
      if (list.ok())
        for (const auto& inst : (*list)["instances"]) answered += inst["answered"].get<bool>();
      if (answered == 2) return;
      std::this_thread::sleep_for(25ms);
    }
    FAIL() << "the node instances were not polled";
  }
  static void TearDownTestSuite() {
    service_.reset();
    node_a_.reset();
    node_b_.reset();
  }
  void SetUp() override { api_ = std::make_unique<Api>(service_->port()); }

  static std::string fresh_name(const std::string& stem) {
    static int n = 0;
    return stem + "_" + std::to_string(++n);
  }

  Caller desktop(const std::string& stem) {
    auto a = register_desktop(*api_, fresh_name(stem));
    return {a.username, a.key, bearer(a.key)};
  }
  Caller browser(const std::string& stem) {
    auto name = fresh_name(stem);
    auto r = api_->post("/api/auth/register", {{"passwordProof", new_proof()}, {"username", name}});
    EXPECT_EQ(r.status, 201) << r.raw;
    auto cookie = cookie_of(r);
    auto value = cookie.begin()->second;
    return {name, value.substr(value.find('=') + 1), cookie};
  }
  std::vector<Caller> both(const std::string& stem) { return {desktop(stem + "d"), browser(stem + "b")}; }

  nlohmann::json nodes(const Caller& c) {
    auto r = api_->get("/api/nodes", c.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["nodes"];
  }

  // A node answers the ticket once it has been told of the node (announced in the background).
  Reply node_status(testing::LocalNode& node, const std::string& ticket) {
    httplib::Client client("127.0.0.1", node.port());
    Reply out;
    for (int i = 0; i < 200; ++i) {
      auto r = client.Get("/v1/status", {{"Authorization", "Bearer " + ticket}});
      if (r) {
        out.status = r->status;
        out.raw = r->body;
        out.body = nlohmann::json::parse(r->body, nullptr, false);
        if (r->status == 200) return out;
      }
      std::this_thread::sleep_for(25ms);
    }
    return out;
  }

  testing::LocalNode& node_of(const nlohmann::json& summary) {
    return summary["deviceName"] == "Local Dovn A" ? *node_a_ : *node_b_;
  }

  static inline std::unique_ptr<testing::LocalNode> node_a_, node_b_;
  static inline std::unique_ptr<testing::LocalAccountService> service_;
  std::unique_ptr<Api> api_;
};

}  // namespace trelvo::account_service::routes_testing
