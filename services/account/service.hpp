// The local account service put together: the API port (account routes, the web app, faults and
// the request log) and, when asked for, the control port.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::account_service {

struct ServiceOptions {
  int port = 8787;                   // 0 picks a free one
  std::optional<int> control_port;   // none: no control interface; 0 picks a free one
  int live_port = 0;                 // the live message socket; 0 picks a free one
  std::filesystem::path data_dir;    // holds the SQLite file
  std::optional<std::filesystem::path> web_root;  // the built web app, served at "/"
  // Shared with the node instances (tickets, control calls); a random one when empty.
  std::string node_secret;
  std::vector<std::string> node_instances;  // their control origins
  bool first_user_superadmin = false;  // the first account on an empty store is superadmin
};

inline constexpr const char* kDatabaseFile = "accounts.sqlite3";

class AccountService {
 public:
  // Opens the store and binds both ports; serving starts on background threads.
  static Result<std::unique_ptr<AccountService>> start(const ServiceOptions& options);
  ~AccountService();

  int port() const;
  std::optional<int> control_port() const;
  int live_port() const;
  // Ends stalls, stops both servers and waits for their threads.
  void stop();

 private:
  struct Impl;
  explicit AccountService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo::account_service
