/*
 * Runs the node service binary as a child process for tests, with a temporary directory of its
 * own, and drives it over its HTTP control interface. launch passes the options as arguments and
 * takes the actual ports from the JSON that the process start yields; origin, control_origin and
 * control depend on those ports. One secret is shared by the service, the control calls and the
 * tickets issued here. The nodes to host are kept in hosted_ and announced as a whole list.
 */
#include "services/node/testing/local_node.hpp"

#include <chrono>
#include <fstream>

#include "services/common/node_ticket.hpp"
#include "util/base64.hpp"
#include "util/uuid.hpp"

#ifndef TRELVO_NODE_SERVICE_BIN
#error "TRELVO_NODE_SERVICE_BIN must be set by the build"
#endif

namespace trelvo::testing {
namespace {

std::string random_secret() {
  std::uint8_t b[32];
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(b), sizeof b);
  return base64url_encode(b, sizeof b);
}

// Whole seconds since the Unix epoch, the unit ticket adds its lifetime to.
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
  // The secret is settled before launch, because the child receives it as an argument and later
  // calls must use the same one.
  if (options.secret.empty()) options.secret = random_secret();
  n->options_ = std::move(options);
  TRELVO_TRY(n->data_dir_, make_temp_dir("trelvo-node-service"));
  TRELVO_CHECK(n->launch());
  return n;
}

// The child is stopped before its directory is deleted, so it cannot write there meanwhile. The
// error code overload keeps a failed delete from throwing out of the destructor.
LocalNode::~LocalNode() {
  process_.stop();
  std::error_code ec;
  std::filesystem::remove_all(data_dir_, ec);
}

// An empty kind means "lan". The first listener of that kind wins, and 0 means there is none.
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

// Used for the first start and for restarts. The data directory stays the same, so a restarted
// service finds what the earlier one stored.
Status LocalNode::launch() {
  auto ready = data_dir_ / "ready.json";
  // The prefix comes before the binary, so a wrapper command can run the service.
  std::vector<std::string> args = options_.command_prefix;
  args.insert(args.end(), {TRELVO_NODE_SERVICE_BIN, "--name", options_.name, "--data", (data_dir_ / "data").string(),
                           "--secret", options_.secret, "--quota-bytes", std::to_string(options_.quota_bytes),
                           "--ready-file", ready.string(), "--control",
                           host_part(options_.address) + ":" + std::to_string(control_port_)});
  for (std::size_t i = 0; i < options_.listener_kinds.size(); ++i) {
    const auto& kind = options_.listener_kinds[i];
    // Port 0, used while no port is known, asks for any free one. On a restart the earlier port is
    // passed again so that origins already handed out keep working. The match is by position, so
    // ports_ must follow the order of listener_kinds.
    int p = i < ports_.size() ? ports_[i].second : 0;
    args.push_back("--listen");
    args.push_back(kind + "=" + host_part(options_.address) + ":" + std::to_string(p));
  }
  TRELVO_TRY(auto j, process_.start(std::move(args), ready, "controlPort"));
  // Replaced only after a successful start; a failed one leaves the old ports for the next
  // attempt.
  ports_.clear();
  for (const auto& l : j["listeners"]) ports_.emplace_back(l["kind"].get<std::string>(), l["port"].get<int>());
  control_port_ = j["controlPort"];
  return ok_status();
}

Status LocalNode::restart() {
  // The old process must be gone first, as the new one asks for the same ports.
  process_.stop();
  return start_again([this] { return launch(); });
}

Result<nlohmann::json> LocalNode::control(const std::string& method, const std::string& path,
                                          const nlohmann::json& body) {
  return control_call(options_.address, control_port_, method, path, body, options_.secret);
}

Status LocalNode::announce(const nlohmann::json& body) {
  TRELVO_TRY(auto answer, control("POST", "/announce", body));
  (void)answer;
  return ok_status();
}

// Generates a version 7 UUID when no id is given. The new entry joins hosted_ before the
// announcement, which sends every node hosted so far, so a second call announces two nodes.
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

// node_id must be valid UUID text, since the parse result is dereferenced directly. A lifetime of
// 60 expires a minute from now, and a negative one gives a ticket that has already expired.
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

// Unwraps the "requests" member, so callers get the log itself and not the enclosing answer.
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
