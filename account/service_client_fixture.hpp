// Test support: one real local account service per test suite, and a fresh account client with
// an in-memory credential store for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "account/auth_client.hpp"
#include "account/memory_credential_store.hpp"
#include "account/request.hpp"
#include "services/account/testing/local_service.hpp"

namespace trelvo {

class ServiceClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::LocalAccountService::start();
    ASSERT_TRUE(started) << started.error();
    service_ = std::move(started).value().release();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(service_->control("POST", "/reset"));
    auto fake = std::make_unique<MemoryCredentialStore>();
    store_ = fake.get();
    auto made = AuthClient::create_for_testing(service_->origin(), std::move(fake));
    ASSERT_TRUE(made);
    client_ = std::move(made).value();
  }

  static std::string fresh_name(const char* stem = "acc") {
    static std::atomic<int> n{0};
    return std::string(stem) + "_" + std::to_string(getpid() % 100000) + "_" + std::to_string(++n);
  }
  // Any well-formed proof: the service cannot tell it from a derived one.
  static Secret proof(char c = 'A') { return Secret(std::string(42, c) + "A"); }

  // Registers a fresh account and signs this client in with it, as the sign-in commands do.
  std::string sign_in() {
    std::string name = fresh_name();
    auto response = authenticate(*client_, "/api/auth/desktop/register", name, proof());
    EXPECT_TRUE(response) << (response ? "" : response.error());
    if (!response) return name;
    EXPECT_TRUE(client_->session_keys().store_and_activate(std::move(response->session_token),
                                                           client_->session_active));
    return name;
  }
  std::string stored_key() const { return store_->get(kSessionItem.service).value_or(""); }

  // The requests the service saw since the last reset.
  nlohmann::json requests() {
    auto log = service_->request_log();
    EXPECT_TRUE(log);
    return log ? log.value() : nlohmann::json::array();
  }
  std::size_t request_count() { return requests().size(); }

  void fault(testing::ServiceFault f) { ASSERT_TRUE(service_->add_fault(f)); }

  static testing::LocalAccountService* service_;
  MemoryCredentialStore* store_ = nullptr;
  std::unique_ptr<AuthClient> client_;
};

inline testing::LocalAccountService* ServiceClientTest::service_ = nullptr;

}  // namespace trelvo
