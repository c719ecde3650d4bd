// Shared by the tests that talk to a running service: a small JSON client and account helpers.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "services/account/secrets.hpp"
#include "services/account/testing/local_service.hpp"

namespace trelvo::account_service {

// body stays null when the answer isn't JSON; raw keeps the text either way.
struct Reply {
  int status = 0;  // 0: no answer
  nlohmann::json body;
  std::string raw;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    // An absent header reads as an empty string, so a test can compare without checking first.
    return it == headers.end() ? "" : it->second;
  }
};

// A client for one port of the local service. Each verb passes its result through wrap, so a test
// gets a Reply even when the connection fails and can check status 0 like any other outcome.
class Api {
 public:
  explicit Api(int port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(5, 0);
    client_.set_read_timeout(30, 0);
  }
  // httplib takes seconds and microseconds: 1500 ms becomes 1 s and 500,000 µs.
  void set_read_timeout_ms(int ms) { client_.set_read_timeout(ms / 1000, (ms % 1000) * 1000); }

  Reply get(const std::string& path, const httplib::Headers& h = {}) { return wrap(client_.Get(path, h)); }
  Reply del(const std::string& path, const httplib::Headers& h = {}) { return wrap(client_.Delete(path, h)); }
  Reply post(const std::string& path, const nlohmann::json& body, const httplib::Headers& h = {}) {
    // A null body is sent as no text at all; dump() would send the word "null".
    return wrap(client_.Post(path, h, body.is_null() ? "" : body.dump(), "application/json"));
  }
  // Sends the text untouched but still labelled as JSON, which lets a test post a malformed body.
  Reply post_text(const std::string& path, const std::string& body, const httplib::Headers& h = {}) {
    return wrap(client_.Post(path, h, body, "application/json"));
  }
  Reply patch(const std::string& path, const nlohmann::json& body, const httplib::Headers& h = {}) {
    return wrap(client_.Patch(path, h, body.dump(), "application/json"));
  }
  Reply put(const std::string& path, const nlohmann::json& body, const httplib::Headers& h = {}) {
    return wrap(client_.Put(path, h, body.dump(), "application/json"));
  }
  Reply put_text(const std::string& path, const std::string& body, const httplib::Headers& h = {}) {
    return wrap(client_.Put(path, h, body, "application/json"));
  }
  // The headers have no default here, so a call with two arguments can only mean path and headers.
  Reply del(const std::string& path, const nlohmann::json& body, const httplib::Headers& h) {
    return wrap(client_.Delete(path, h, body.dump(), "application/json"));
  }

 private:
  static Reply wrap(const httplib::Result& r) {
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    out.headers = r->headers;
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception, so pages and scripts can be fetched too.
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (!j.is_discarded()) out.body = j;
    return out;
  }
  httplib::Client client_;
};

inline httplib::Headers bearer(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

// The cookie pair of a Set-Cookie answer ("trelvo_session=..."), for sending back.
inline httplib::Headers cookie_of(const Reply& r) {
  // Keeps the text before the first `;`: "a=b; Path=/" becomes "a=b".
  auto set = r.header("Set-Cookie");
  return {{"Cookie", set.substr(0, set.find(';'))}};
}

// 32 random bytes encode to 43 characters, the form is_password_proof accepts.
inline std::string new_proof() { return random_token(32); }

// Keeps the proof beside the session key so that a test can sign in again later.
struct DesktopAccount {
  std::string username;
  std::string proof;
  std::string key;
  nlohmann::json user;
};

inline DesktopAccount register_desktop(Api& api, const std::string& username) {
  DesktopAccount a{username, new_proof(), "", nullptr};
  auto r = api.post("/api/auth/desktop/register",
                    {{"deviceName", "Trelvo on linux"}, {"passwordProof", a.proof}, {"username", username}});
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions that return
  // void.
  EXPECT_EQ(r.status, 201) << r.raw;
  a.key = r.body.value("sessionToken", "");
  a.user = r.body["user"];
  return a;
}

// Opens a further session for an existing account and returns its key, or an empty string when the
// answer object has none.
inline std::string login_desktop(Api& api, const std::string& username, const std::string& proof) {
  auto r = api.post("/api/auth/desktop/login",
                    {{"deviceName", "Trelvo on linux"}, {"passwordProof", proof}, {"username", username}});
  EXPECT_EQ(r.status, 200) << r.raw;
  return r.body.value("sessionToken", "");
}

// One service for the whole test binary: starting it costs more than a test.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::LocalAccountService::start();
    ASSERT_TRUE(started.ok()) << started.error();
    service_ = std::move(*started);
  }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override {
    // A failed start leaves service_ null; this stops the test here instead of letting it use the
    // null pointer.
    ASSERT_TRUE(service_);
    // The service outlives a single test, so each one begins by posting a reset to the control
    // interface.
    ASSERT_TRUE(service_->control("POST", "/reset").ok());
    // A new client per test, so a timeout changed by one doesn't carry over to the next.
    api_ = std::make_unique<Api>(service_->port());
  }
  // A user name no other test uses.
  static std::string fresh_name(const std::string& stem) {
    // One counter serves all stems: "ann" gives "ann_1", and "bob" after it gives "bob_2".
    static int n = 0;
    return stem + "_" + std::to_string(++n);
  }

  static inline std::unique_ptr<testing::LocalAccountService> service_;
  std::unique_ptr<Api> api_;
};

}  // namespace trelvo::account_service
