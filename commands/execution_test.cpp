// Slow network work never holds up local work: with more service requests stalled than there are
// worker threads, a canvas save still answers at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "account/service_client_fixture.hpp"
#include "util/app_paths.hpp"
#include "shell/command_registry.hpp"
#include "util/task_pool.hpp"

namespace trelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Answer {
  bool ok;
  std::string text;
};

class CommandExecution : public ServiceClientTest {
 protected:
  // The commands find the Documents folder from the user's folders of the environment, so the
  // test gives them a home of its own.
  void SetUp() override {
    ServiceClientTest::SetUp();
    char tmpl[] = "/tmp/trelvo-execution-XXXXXX";
    home_ = mkdtemp(tmpl);
    fs::create_directories(home_ / ".config");
    saved_home_ = getenv_or_empty("HOME");
    saved_config_ = getenv_or_empty("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    registry_ = std::make_unique<CommandRegistry>(CommandContext{*client_, paths_});
  }
  void TearDown() override {
    // Ends any stall still in progress, so no reply outlives the test.
    if (service_) (void)service_->reset_faults();
    for (auto& pending : pending_) pending.wait();
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
    fs::remove_all(home_);
  }
  static std::string getenv_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }

  std::future<Answer> send(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bool taken = registry_->handle({name, RawCall{std::move(args), {}}},
                                   [promise](bool ok, std::string text, bool) { promise->set_value({ok, text}); });
    EXPECT_TRUE(taken) << name;
    return future;
  }

  // Waits until the service holds every stalled request (the rule has been used up).
  bool stalls_in_progress() {
    for (int i = 0; i < 200; ++i) {
      auto faults = service_->control("GET", "/faults");
      if (faults && (*faults)["faults"].empty()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  fs::path home_;
  std::string saved_home_, saved_config_;
  AppPaths paths_;
  std::unique_ptr<CommandRegistry> registry_;
  std::vector<std::shared_future<Answer>> pending_;
};

TEST_F(CommandExecution, ACanvasSaveAnswersWhileTransfersAreStalled) {
  sign_in();
  auto created = send("create_workspace", {{"name", "Stalls"}}).get();
  ASSERT_TRUE(created.ok) << created.text;
  ASSERT_TRUE(fs::is_directory(home_ / "Documents" / "Trelvo"));
  std::string workspace = Json::parse(created.text)["id"];

  // At least four, and more than the local workers could absorb.
  const int stalled = static_cast<int>(std::max<std::size_t>(4, TaskPool::workers().size() + 1));
  fault({.method = "GET", .path = "/api/auth/sessions", .times = stalled, .stall_before_status_ms = 25'000});
  for (int i = 0; i < stalled; ++i) pending_.push_back(send("auth_sessions").share());
  ASSERT_TRUE(stalls_in_progress()) << "the stalled requests could not all start";

  auto started = std::chrono::steady_clock::now();
  auto saved = send("save_canvas_document", {{"workspaceId", workspace}, {"documentJson", R"({"version":1,"elements":[]})"}});
  ASSERT_EQ(saved.wait_for(5s), std::future_status::ready) << "the save waited behind the stalled requests";
  auto elapsed = std::chrono::steady_clock::now() - started;
  Answer answer = saved.get();
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_LT(elapsed, 2s);
  auto loaded = send("load_canvas_document", {{"workspaceId", workspace}});
  ASSERT_EQ(loaded.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(Json::parse(loaded.get().text), Json(R"({"version":1,"elements":[]})"));

  // The stalled requests were still waiting all along, and finish once the stall ends.
  for (auto& pending : pending_) EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(service_->reset_faults());
  for (auto& pending : pending_) {
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(pending.get().ok) << pending.get().text;
  }
}

}  // namespace
}  // namespace trelvo
