// A real account service for tests: starts the trelvo-account-service binary on free loopback ports
// with a temporary data folder, waits until it listens, and stops it (and removes the folder) when
// destroyed. The control interface's calls are offered as methods.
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

// What the next `times` requests matching `method` ("*" for any) and `path` (exact, no query) get.
// Actions combine: close; else stall before the status, then `status` and `body` instead of the
// real answer (the real handler runs when `status` is unset), then a stall in the middle of the body.
struct ServiceFault {
  std::string method;
  std::string path;
  int times = 1;
  std::optional<int> status;
  std::optional<std::string> body;  // raw text sent as it is
  std::string content_type = "application/json";
  int stall_before_status_ms = 0;
  int stall_mid_body_ms = 0;
  bool close_connection = false;
};

struct LocalServiceOptions {
  bool serve_web_app = false;  // serve the build's web app at "/" (the web build must have run)
  std::optional<std::filesystem::path> web_root;  // overrides the build's web app
  // The node instances it polls (their control origins) and the secret they share.
  std::string node_secret;
  std::vector<std::string> node_instances;
};

class LocalAccountService {
 public:
  static Result<std::unique_ptr<LocalAccountService>> start(LocalServiceOptions options = {});
  ~LocalAccountService();
  LocalAccountService(const LocalAccountService&) = delete;
  LocalAccountService& operator=(const LocalAccountService&) = delete;

  // "http://127.0.0.1:P"
  std::string origin() const;
  int port() const { return port_; }
  int control_port() const { return control_port_; }
  int live_port() const { return live_port_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // Stops the process and starts it again on the same ports with the same data.
  Status restart();

  Status add_fault(const ServiceFault& fault);
  Status force_status(const std::string& method, const std::string& path, int status,
                      const std::string& body, int times = 1);
  Status stall_before_status(const std::string& method, const std::string& path, int ms, int times = 1);
  Status stall_mid_body(const std::string& method, const std::string& path, int ms, int times = 1);
  Status close_connection(const std::string& method, const std::string& path, int times = 1);
  // Drops every rule and ends every stall in progress.
  Status reset_faults();

  // Each answers how many sessions it changed.
  Result<int> expire_session(const std::string& session_id);
  Result<int> expire_session_by_key(const std::string& session_key);
  Result<int> expire_sessions_of(const std::string& username);
  Result<int> revoke_session(const std::string& session_id);
  Result<int> revoke_session_by_key(const std::string& session_key);
  Result<int> revoke_sessions_of(const std::string& username);

  // "superadmin", "admin" or "user"; answers the user record.
  Result<nlohmann::json> set_role(const std::string& username, const std::string& role);
  // {"user":..., "lastSeenAt":..., "sessions":[...]} of one user.
  Result<nlohmann::json> user(const std::string& username);

  // The API port's requests, oldest first, secrets redacted.
  Result<nlohmann::json> request_log();
  Status clear_request_log();

  // The live message socket: a raw text frame to a user's sockets; the next `times` upgrades
  // refused with `status`, or held without an answer; a user's sockets dropped without a close
  // frame; how many a user has open; shorter limits for tickets issued and sockets opened from
  // now on; and the refuse and hold rules undone (held connections end).
  Status live_push(const std::string& username, const std::string& text);
  Status live_refuse(int times, int status);
  Status live_stall(int times);
  Status live_drop(const std::string& username);
  Result<int> live_sockets(const std::string& username);
  Status live_limits(std::optional<std::int64_t> ticket_lifetime_ms, std::optional<std::int64_t> idle_ms);
  Status live_reset();

  // Any control call: answers the parsed body of a 2xx answer, else its `error` text.
  Result<nlohmann::json> control(const std::string& method, const std::string& path,
                                 const nlohmann::json& body = nullptr);

 private:
  LocalAccountService() = default;
  Status launch(int port, int control_port, int live_port);
  Result<int> sessions_call(const std::string& action, const char* key, const std::string& value);

  std::filesystem::path data_dir_;
  std::optional<std::filesystem::path> web_root_;
  std::string node_secret_;
  std::vector<std::string> node_instances_;
  ServiceProcess process_{"The account service"};
  int port_ = 0;
  int control_port_ = 0;
  int live_port_ = 0;
};

}  // namespace trelvo::testing
