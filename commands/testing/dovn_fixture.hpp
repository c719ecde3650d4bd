// Test support for the Dovn commands: two real node instances ("Local Dovn A" and "B", one secret)
// and a real account service that hosts every new account's nodes on them, started once per
// suite; each test gets a fresh account client, and the service's and nodes' faults and request
// logs are reset before it.
#pragma once

#include <chrono>
#include <thread>

#include "account/service_client_fixture.hpp"
#include "commands/testing/run_command.hpp"
#include "services/node/testing/local_node.hpp"

namespace trelvo::testing {

class DovnCommandTest : public ServiceClientTest {
 protected:
  static void SetUpTestSuite() {
    LocalNodeOptions o;
    o.quota_bytes = std::uint64_t(64) << 20;
    o.name = "Local Dovn A";
    auto a = LocalNode::start(o);
    ASSERT_TRUE(a) << a.error();
    o.secret = (*a)->secret();
    o.name = "Local Dovn B";
    auto b = LocalNode::start(o);
    ASSERT_TRUE(b) << b.error();
    node_a_ = std::move(a).value().release();
    node_b_ = std::move(b).value().release();
    LocalServiceOptions so;
    so.node_secret = node_a_->secret();
    so.node_instances = {node_a_->control_origin(), node_b_->control_origin()};
    auto s = LocalAccountService::start(so);
    ASSERT_TRUE(s) << s.error();
    service_ = std::move(s).value().release();
    for (int i = 0; i < 400; ++i) {
      auto list = service_->control("GET", "/node-instances");
      int answered = 0;
      if (list)
        for (const auto& inst : (*list)["instances"]) answered += inst["answered"].get<bool>();
      if (answered == 2) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "the node instances were not polled";
  }
  static void TearDownTestSuite() {
    ServiceClientTest::TearDownTestSuite();
    delete node_a_;
    delete node_b_;
    node_a_ = node_b_ = nullptr;
  }
  void SetUp() override {
    ServiceClientTest::SetUp();
    ASSERT_TRUE(node_a_ && node_b_);
    ASSERT_TRUE(node_a_->reset());
    ASSERT_TRUE(node_b_->reset());
  }

  std::string call(const char* name, const Json& args = Json::object()) { return run_command(*client_, name, args); }

  // A refused call: its sentence, and nothing reached the service or a node.
  void expect_refused(const char* name, const Json& args, const std::string& answer, const std::string& why) {
    ASSERT_TRUE(service_->clear_request_log());
    ASSERT_TRUE(node_a_->reset());
    ASSERT_TRUE(node_b_->reset());
    EXPECT_EQ(call(name, args), answer) << name << ": " << why;
    EXPECT_EQ(request_count(), 0u) << name << ": " << why;
    EXPECT_EQ(node_requests(*node_a_).size() + node_requests(*node_b_).size(), 0u) << name << ": " << why;
  }

  static Json node_requests(LocalNode& node) {
    auto log = node.request_log();
    EXPECT_TRUE(log);
    return log ? *log : Json::array();
  }

  // The signed-in account's two nodes, as dovn_list answers them (A first).
  Json own_nodes() {
    auto list = Json::parse(call("dovn_list"), nullptr, false);
    EXPECT_TRUE(list.is_array() && list.size() == 2) << list;
    if (!list.is_array() || list.size() != 2) return Json::array({Json::object(), Json::object()});
    if (list[0]["deviceName"] != "Local Dovn A") std::swap(list[0], list[1]);
    return list;
  }

  static inline LocalNode* node_a_ = nullptr;
  static inline LocalNode* node_b_ = nullptr;
};

}  // namespace trelvo::testing
