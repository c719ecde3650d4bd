// The service as a process: data survives a restart, and the built web app is served beside /api/.
#include "services/account/service_test_support.hpp"

#include <sys/wait.h>

#include <fstream>

namespace trelvo::account_service {
namespace {

// Checks two things that must outlast the process: the old session key still opens the account,
// and the stored proof record still accepts the same proof.
TEST(AccountServiceProcess, AccountsAndSessionsSurviveARestart) {
  auto started = testing::LocalAccountService::start();
  ASSERT_TRUE(started.ok()) << started.error();
  auto& service = **started;
  auto origin = service.origin();
  Api api(service.port());
  auto a = register_desktop(api, "survivor");
  ASSERT_TRUE(service.restart().ok());
  EXPECT_EQ(service.origin(), origin);  // same port: the client's origin stays valid
  // A new client, so that no connection to the stopped process is reused.
  Api again(service.port());
  EXPECT_EQ(again.get("/api/auth/me", bearer(a.key)).body["user"]["username"], "survivor");
  login_desktop(again, "survivor", a.proof);
  EXPECT_TRUE(service.request_log()->size() >= 2u);
}

TEST(AccountServiceProcess, ServesTheWebAppBesideTheApi) {
  std::string pattern = ::testing::TempDir() + "trelvo-webroot-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "assets");
  // The temporary stream closes at the end of the statement, so the page is fully written before
  // the service starts.
  std::ofstream(root / "index.html") << "<!doctype html><title>Trelvo</title>";
  std::ofstream(root / "assets/app.js") << "export {}";
  {
    // The inner scope ends the service before its web root is deleted below.
    testing::LocalServiceOptions options;
    options.web_root = root;
    auto started = testing::LocalAccountService::start(options);
    ASSERT_TRUE(started.ok()) << started.error();
    Api api((*started)->port());
    auto page = api.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.raw, "<!doctype html><title>Trelvo</title>");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    auto script = api.get("/assets/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
    // A path that climbs out of the web root must not reach a file.
    EXPECT_EQ(api.get("/assets/../../etc/passwd").status, 404);
    auto unknown_api = api.get("/api/nothing");
    EXPECT_EQ(unknown_api.status, 404);
    // The error text shows that the API's own 404 answered, not the web files.
    EXPECT_EQ(unknown_api.body.value("error", ""), "Not found.");
    auto me = api.get("/api/auth/me");
    // 401 instead of 404: the route is still found with a web root set, and asks for a session.
    EXPECT_EQ(me.status, 401);
  }
  std::filesystem::remove_all(root);
}

TEST(AccountServiceProcess, TwoServicesCannotShareAPort) {
  auto first = testing::LocalAccountService::start();
  ASSERT_TRUE(first.ok());
  std::string pattern = ::testing::TempDir() + "trelvo-second-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // The second process gets its own data folder, so the port is the only thing the two can clash
  // over.
  std::string cmd = std::string(TRELVO_ACCOUNT_SERVICE_BIN) + " --port " + std::to_string((*first)->port()) +
                    " --data " + pattern + "/data > /dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  EXPECT_NE(rc, 0);
  std::filesystem::remove_all(pattern);
}

TEST(AccountServiceProcess, BadCommandLinesAreRefused) {
  const std::string bin = TRELVO_ACCOUNT_SERVICE_BIN;
  // Covers text for a number, a port above 65535, a missing value, an unknown option, and a valid
  // port with a data folder that can't be created.
  for (const std::string args : {"--port abc", "--port 70000", "--control-port", "--colour blue",
                                 "--port 0 --data /proc/none/data"}) {
    int rc = std::system((bin + " " + args + " > /dev/null 2>&1").c_str());
    // std::system returns a wait status, not the exit code, so the macros have to unpack it.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0) << args;
  }
}

}  // namespace
}  // namespace trelvo::account_service
