#include "services/node/testing/local_node.hpp"

#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "services/common/node_ticket.hpp"
#include "util/base64.hpp"
#include "util/uuid.hpp"

#ifndef TRELVO_NODE_SERVICE_BIN
#error "TRELVO_NODE_SERVICE_BIN must be set by the build"
#endif

namespace trelvo::testing {
namespace {

using namespace std::chrono_literals;

Result<std::filesystem::path> make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvo-node-service-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return Error("The node's temporary folder could not be made.");
  return std::filesystem::path(buf.data());
}

std::string random_secret() {
  std::uint8_t b[32];
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(b), sizeof b);
  return base64url_encode(b, sizeof b);
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string host_part(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

Result<std::unique_ptr<LocalNode>> LocalNode::start(LocalNodeOptions options) {
  std::unique_ptr<LocalNode> n(new LocalNode());
  if (options.secret.empty()) options.secret = random_secret();
  n->options_ = std::move(options);
  TRELVO_TRY(n->data_dir_, make_temp_dir());
  TRELVO_CHECK(n->launch());
  return n;
}

LocalNode::~LocalNode() {
  terminate();
  std::error_code ec;
  std::filesystem::remove_all(data_dir_, ec);
}

int LocalNode::port(const std::string& kind) const {
  for (const auto& [k, p] : ports_)
    if (k == (kind.empty() ? "lan" : kind)) return p;
  return 0;
}

std::string LocalNode::origin(const std::string& kind) const {
  return "http://" + host_part(options_.address) + ":" + std::to_string(port(kind));
}

std::string LocalNode::control_origin() const {
  return "http://" + host_part(options_.address) + ":" + std::to_string(control_port_);
}

Status LocalNode::launch() {
  auto ready = data_dir_ / "ready.json";
  std::error_code ec;
  std::filesystem::remove(ready, ec);
  std::vector<std::string> args = options_.command_prefix;
  args.insert(args.end(), {TRELVO_NODE_SERVICE_BIN, "--name", options_.name, "--data", (data_dir_ / "data").string(),
                           "--secret", options_.secret, "--quota-bytes", std::to_string(options_.quota_bytes),
                           "--ready-file", ready.string(), "--control",
                           host_part(options_.address) + ":" + std::to_string(control_port_)});
  for (std::size_t i = 0; i < options_.listener_kinds.size(); ++i) {
    const auto& kind = options_.listener_kinds[i];
    int p = i < ports_.size() ? ports_[i].second : 0;
    args.push_back("--listen");
    args.push_back(kind + "=" + host_part(options_.address) + ":" + std::to_string(p));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return Error("The node could not be started.");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(ready);
    auto j = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    if (!j.is_discarded() && j.is_object() && j.contains("controlPort")) {
      ports_.clear();
      for (const auto& l : j["listeners"]) ports_.emplace_back(l["kind"].get<std::string>(), l["port"].get<int>());
      control_port_ = j["controlPort"];
      return ok_status();
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Error("The node stopped while starting (status " + std::to_string(status) + ").");
    }
    std::this_thread::sleep_for(5ms);
  }
  terminate();
  return Error("The node did not become ready in time.");
}

void LocalNode::terminate() {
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

Status LocalNode::restart() {
  terminate();
  Status last = Error("The node could not be restarted.");
  for (int attempt = 0; attempt < 20; ++attempt) {
    last = launch();
    if (last.ok()) return last;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

Result<nlohmann::json> LocalNode::control(const std::string& method, const std::string& path,
                                          const nlohmann::json& body) {
  httplib::Client client(options_.address, control_port_);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(30, 0);
  httplib::Headers h{{"Authorization", "Bearer " + options_.secret}};
  std::string text = body.is_null() ? "" : body.dump();
  httplib::Result res = method == "GET"      ? client.Get(path, h)
                        : method == "DELETE" ? client.Delete(path, h)
                        : method == "POST"   ? client.Post(path, h, text, "application/json")
                        : method == "PATCH"  ? client.Patch(path, h, text, "application/json")
                                             : client.Put(path, h, text, "application/json");
  if (!res) return Error("The node's control interface could not be reached.");
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  if (res->status < 200 || res->status > 299) {
    if (!j.is_discarded() && j.is_object() && j.contains("error") && j["error"].is_string())
      return Error(j["error"].get<std::string>());
    return Error("The control call failed with status " + std::to_string(res->status) + ".");
  }
  if (j.is_discarded()) return Error("The control interface answered something that is not JSON.");
  return j;
}

Status LocalNode::announce(const nlohmann::json& body) {
  TRELVO_TRY(auto answer, control("POST", "/announce", body));
  (void)answer;
  return ok_status();
}

Result<std::string> LocalNode::host(const std::string& owner_id, const std::string& owner_name,
                                    std::uint64_t private_quota, std::uint64_t public_quota,
                                    std::optional<std::string> node_id) {
  std::string id = node_id ? *node_id : Uuid::v7().str();
  hosted_.push_back({{"id", id},
                     {"ownerId", owner_id},
                     {"ownerName", owner_name},
                     {"privateQuotaBytes", private_quota},
                     {"publicQuotaBytes", public_quota},
                     {"policy", {{"allowDownloads", true}, {"allowUploads", true}, {"chargingOnly", false}, {"wifiOnly", false}}}});
  TRELVO_CHECK(announce_hosted());
  return id;
}

Status LocalNode::announce_hosted() { return announce({{"nodes", hosted_}}); }

std::string LocalNode::ticket(const std::string& node_id, const std::string& user_id, bool owner,
                              std::int64_t lifetime_s) const {
  return service::issue_ticket(options_.secret, *Uuid::parse(node_id), user_id, owner, now_s() + lifetime_s);
}

Status LocalNode::add_fault(const nlohmann::json& rule) {
  TRELVO_TRY(auto answer, control("POST", "/faults", rule));
  (void)answer;
  return ok_status();
}

Status LocalNode::set_listener(const std::string& name, const std::string& state) {
  TRELVO_TRY(auto answer, control("PUT", "/listeners/" + name, {{"state", state}}));
  (void)answer;
  return ok_status();
}

Result<nlohmann::json> LocalNode::request_log() {
  TRELVO_TRY(auto answer, control("GET", "/requests"));
  return answer["requests"];
}

Status LocalNode::reset() {
  TRELVO_TRY(auto answer, control("POST", "/reset"));
  (void)answer;
  return ok_status();
}

}  // namespace trelvo::testing
