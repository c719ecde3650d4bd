// Shared by the community-space tests against running binaries: the node routes' fixture (two
// real node instances and an account service hosting every new account's nodes on them), callers
// with their user ids, and spaces made and joined.
#pragma once

#include <chrono>
#include <thread>

#include "services/account/testing/dovn_routes_fixture.hpp"

namespace trelvo::account_service {

struct VurmaCaller : routes_testing::Caller {
  std::string id;  // the user id
};

class VurmaServiceTest : public routes_testing::DovnRoutes {
 protected:
  void SetUp() override {
    DovnRoutes::SetUp();
    ASSERT_TRUE(service_->control("POST", "/reset").ok());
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

  VurmaCaller desktop(const std::string& stem) {
    auto a = register_desktop(*api_, fresh_name(stem));
    return {{a.username, a.key, bearer(a.key)}, a.user.value("id", "")};
  }
  VurmaCaller browser(const std::string& stem) {
    auto name = fresh_name(stem);
    auto r = api_->post("/api/auth/register", {{"passwordProof", new_proof()}, {"username", name}});
    EXPECT_EQ(r.status, 201) << r.raw;
    auto cookie = cookie_of(r);
    auto value = cookie.begin()->second;
    return {{name, value.substr(value.find('=') + 1), cookie}, r.body["user"].value("id", "")};
  }

  // A new space of `owner`'s; answers {space, inviteCode}.
  nlohmann::json create_space(const VurmaCaller& owner, const std::string& storage = "public",
                              const std::string& name = "Readers") {
    nlohmann::json body{{"description", ""}, {"name", name}, {"nodeId", nullptr}, {"storage", storage}};
    if (storage == "private") body["nodeId"] = nodes(owner)[0]["id"];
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

};

}  // namespace trelvo::account_service
