// Fault injection for tests: rules that force what the next requests matching a method and path
// get. A rule may close the connection unanswered, stall before the status line, replace the
// answer's status and body, and stall in the middle of the body; the actions combine.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/account/http_server.hpp"
#include "util/result.hpp"

namespace trelvo::account_service {

struct FaultRule {
  std::string method;  // exact, or "*" for any
  std::string path;    // exact, without the query
  int times = 1;       // requests still to hit
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  int stall_before_status_ms = 0;
  int stall_mid_body_ms = 0;
  bool close_connection = false;
  std::int64_t id = 0;

  // Reads the control interface's form; answers a sentence for a bad rule.
  static Result<FaultRule> from_json(const nlohmann::json& j);
  nlohmann::json to_json() const;
};

class FaultBook {
 public:
  std::int64_t add(FaultRule rule);
  // Takes one hit of the first rule that matches and answers its plan.
  RequestPlan plan(const HttpRequest& request);
  nlohmann::json list() const;
  // Drops every rule and ends every stall in progress.
  void reset();
  // Ends every stall for good (the service is stopping).
  void shut_down();
  void stall(int ms);

 private:
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<FaultRule> rules_;
  std::int64_t next_id_ = 1;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace trelvo::account_service
