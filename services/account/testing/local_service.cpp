#include "services/account/testing/local_service.hpp"

#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#ifndef TRELVO_ACCOUNT_SERVICE_BIN
#error "TRELVO_ACCOUNT_SERVICE_BIN must be set by the build"
#endif
#ifndef TRELVO_WEB_DIST
#error "TRELVO_WEB_DIST must be set by the build"
#endif

namespace trelvo::testing {
namespace {

using namespace std::chrono_literals;

Result<std::filesystem::path> make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvo-account-service-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return Error("The service's temporary folder could not be made.");
  return std::filesystem::path(buf.data());
}

std::optional<nlohmann::json> read_ready(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.contains("port")) return std::nullopt;
  return j;
}

ServiceFault fault_for(const std::string& method, const std::string& path, int times) {
  ServiceFault f;
  f.method = method;
  f.path = path;
  f.times = times;
  return f;
}

}  // namespace

Result<std::unique_ptr<LocalAccountService>> LocalAccountService::start(LocalServiceOptions options) {
  std::unique_ptr<LocalAccountService> s(new LocalAccountService());
  TRELVO_TRY(s->data_dir_, make_temp_dir());
  s->node_secret_ = options.node_secret;
  s->node_instances_ = options.node_instances;
  if (options.web_root) s->web_root_ = options.web_root;
  else if (options.serve_web_app) s->web_root_ = std::filesystem::path(TRELVO_WEB_DIST);
  TRELVO_CHECK(s->launch(0, 0));
  return s;
}

LocalAccountService::~LocalAccountService() {
  terminate();
  std::error_code ec;
  std::filesystem::remove_all(data_dir_, ec);
}

std::string LocalAccountService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

Status LocalAccountService::launch(int port, int control_port) {
  auto ready = data_dir_ / "ready.json";
  std::error_code ec;
  std::filesystem::remove(ready, ec);
  std::vector<std::string> args = {TRELVO_ACCOUNT_SERVICE_BIN,
                                   "--port", std::to_string(port),
                                   "--control-port", std::to_string(control_port),
                                   "--data", (data_dir_ / "data").string(),
                                   "--ready-file", ready.string()};
  if (!node_secret_.empty()) {
    args.push_back("--node-secret");
    args.push_back(node_secret_);
  }
  for (const auto& origin : node_instances_) {
    args.push_back("--node-instance");
    args.push_back(origin);
  }
  if (web_root_) {
    args.push_back("--web-root");
    args.push_back(web_root_->string());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return Error("The account service could not be started.");
  if (pid == 0) {
    // Never outlive the test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto j = read_ready(ready)) {
      port_ = (*j)["port"].get<int>();
      control_port_ = (*j)["controlPort"].get<int>();
      return ok_status();
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Error("The account service stopped while starting (status " + std::to_string(status) + ").");
    }
    std::this_thread::sleep_for(5ms);
  }
  terminate();
  return Error("The account service did not become ready in time.");
}

void LocalAccountService::terminate() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  pid_ = -1;
}

Status LocalAccountService::restart() {
  terminate();
  // The old process has let go of the ports; binding them again may still race its last sockets.
  Status last = Error("The account service could not be restarted.");
  for (int attempt = 0; attempt < 20; ++attempt) {
    last = launch(port_, control_port_);
    if (last.ok()) return last;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

Result<nlohmann::json> LocalAccountService::control(const std::string& method, const std::string& path,
                                                    const nlohmann::json& body) {
  httplib::Client client("127.0.0.1", control_port_);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(30, 0);
  std::string text = body.is_null() ? "" : body.dump();
  httplib::Result res = method == "GET"      ? client.Get(path)
                        : method == "DELETE" ? client.Delete(path)
                        : method == "POST"   ? client.Post(path, text, "application/json")
                        : method == "PATCH"  ? client.Patch(path, text, "application/json")
                                             : client.Put(path, text, "application/json");
  if (!res) return Error("The control interface could not be reached.");
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  if (res->status < 200 || res->status > 299) {
    if (!j.is_discarded() && j.is_object() && j.contains("error") && j["error"].is_string())
      return Error(j["error"].get<std::string>());
    return Error("The control call failed with status " + std::to_string(res->status) + ".");
  }
  if (j.is_discarded()) return Error("The control interface answered something that is not JSON.");
  return j;
}

Status LocalAccountService::add_fault(const ServiceFault& f) {
  nlohmann::json j{{"method", f.method},
                   {"path", f.path},
                   {"times", f.times},
                   {"contentType", f.content_type},
                   {"stallBeforeStatusMs", f.stall_before_status_ms},
                   {"stallMidBodyMs", f.stall_mid_body_ms},
                   {"close", f.close_connection}};
  if (f.status) j["status"] = *f.status;
  if (f.body) j["bodyText"] = *f.body;
  TRELVO_TRY(auto answer, control("POST", "/faults", j));
  (void)answer;
  return ok_status();
}

Status LocalAccountService::force_status(const std::string& method, const std::string& path, int status,
                                         const std::string& body, int times) {
  ServiceFault f = fault_for(method, path, times);
  f.status = status;
  f.body = body;
  return add_fault(f);
}

Status LocalAccountService::stall_before_status(const std::string& method, const std::string& path,
                                                int ms, int times) {
  ServiceFault f = fault_for(method, path, times);
  f.stall_before_status_ms = ms;
  return add_fault(f);
}

Status LocalAccountService::stall_mid_body(const std::string& method, const std::string& path, int ms,
                                           int times) {
  ServiceFault f = fault_for(method, path, times);
  f.stall_mid_body_ms = ms;
  return add_fault(f);
}

Status LocalAccountService::close_connection(const std::string& method, const std::string& path,
                                             int times) {
  ServiceFault f = fault_for(method, path, times);
  f.close_connection = true;
  return add_fault(f);
}

Status LocalAccountService::reset_faults() {
  TRELVO_TRY(auto answer, control("DELETE", "/faults"));
  (void)answer;
  return ok_status();
}

Result<int> LocalAccountService::sessions_call(const std::string& action, const char* key,
                                               const std::string& value) {
  TRELVO_TRY(auto answer, control("POST", "/sessions/" + action, nlohmann::json{{key, value}}));
  return answer.value("count", 0);
}

Result<int> LocalAccountService::expire_session(const std::string& id) { return sessions_call("expire", "sessionId", id); }
Result<int> LocalAccountService::expire_session_by_key(const std::string& key) { return sessions_call("expire", "sessionToken", key); }
Result<int> LocalAccountService::expire_sessions_of(const std::string& name) { return sessions_call("expire", "username", name); }
Result<int> LocalAccountService::revoke_session(const std::string& id) { return sessions_call("revoke", "sessionId", id); }
Result<int> LocalAccountService::revoke_session_by_key(const std::string& key) { return sessions_call("revoke", "sessionToken", key); }
Result<int> LocalAccountService::revoke_sessions_of(const std::string& name) { return sessions_call("revoke", "username", name); }

Result<nlohmann::json> LocalAccountService::set_role(const std::string& username, const std::string& role) {
  TRELVO_TRY(auto answer, control("POST", "/users/role", nlohmann::json{{"username", username}, {"role", role}}));
  return answer["user"];
}

Result<nlohmann::json> LocalAccountService::user(const std::string& username) {
  return control("GET", "/users/" + username);
}

Result<nlohmann::json> LocalAccountService::request_log() {
  TRELVO_TRY(auto answer, control("GET", "/requests"));
  return answer["requests"];
}

Status LocalAccountService::clear_request_log() {
  TRELVO_TRY(auto answer, control("DELETE", "/requests"));
  (void)answer;
  return ok_status();
}

}  // namespace trelvo::testing
