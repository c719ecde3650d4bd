// A real storage node instance for tests: starts the trelvo-node-service binary on free loopback
// ports with a temporary data folder, waits until it listens, and stops it (and removes the
// folder) when destroyed. The control interface's calls are offered as methods; tickets are made
// with the instance's secret, as the account service makes them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/common/testing/service_process.hpp"
#include "util/result.hpp"

namespace trelvo::testing {

struct LocalNodeOptions {
  std::string name = "Test Dovn";
  std::uint64_t quota_bytes = std::uint64_t(4) << 30;
  std::vector<std::string> listener_kinds = {"lan"};  // each on 127.0.0.1, a free port
  std::string secret;  // a fresh random one when empty
  std::string address = "127.0.0.1";  // of the listeners and the control interface
  // Runs the binary through this prefix (e.g. "ip netns exec NS"), split at spaces.
  std::vector<std::string> command_prefix;
};

class LocalNode {
 public:
  static Result<std::unique_ptr<LocalNode>> start(LocalNodeOptions options = {});
  ~LocalNode();
  LocalNode(const LocalNode&) = delete;
  LocalNode& operator=(const LocalNode&) = delete;

  // "http://<address>:P" of the first listener of a kind ("lan" when empty).
  std::string origin(const std::string& kind = "lan") const;
  int port(const std::string& kind = "lan") const;
  int control_port() const { return control_port_; }
  const std::string& secret() const { return options_.secret; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // "<address>:<control port>", as the account service's --node-instance takes it.
  std::string control_origin() const;

  // Stops the process and starts it again on the same ports with the same folder.
  Status restart();

  // Any control call with the secret: the parsed body of a 2xx answer, else its `error` text.
  Result<nlohmann::json> control(const std::string& method, const std::string& path,
                                 const nlohmann::json& body = nullptr);

  // Announces one hosted node (replacing the hosted list with `hosted` plus it); answers its id.
  Result<std::string> host(const std::string& owner_id, const std::string& owner_name,
                           std::uint64_t private_quota, std::uint64_t public_quota,
                           std::optional<std::string> node_id = std::nullopt);
  Status announce(const nlohmann::json& body);
  // Tells the node again every node `host` announced (after a restart it knows none).
  Status announce_hosted();
  // A ticket for `node_id` held by `user_id`, expiring `lifetime_s` from now (negative: expired).
  std::string ticket(const std::string& node_id, const std::string& user_id, bool owner,
                     std::int64_t lifetime_s = 300) const;
  Status add_fault(const nlohmann::json& rule);
  Status set_listener(const std::string& name, const std::string& state);
  Result<nlohmann::json> request_log();
  Status reset();

 private:
  LocalNode() = default;
  Status launch();

  LocalNodeOptions options_;
  std::filesystem::path data_dir_;
  ServiceProcess process_{"The node"};
  std::vector<std::pair<std::string, int>> ports_;  // kind, port
  int control_port_ = 0;
  nlohmann::json hosted_ = nlohmann::json::array();
};

}  // namespace trelvo::testing
