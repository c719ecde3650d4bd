// Fault injection for tests: rules that force what the next requests matching a method and a path
// (exact, or a prefix) get. A rule may skip its first k matches, then hits `times` requests. It may
// close the connection unanswered, stall before the status line, replace the answer's status and
// body, set or drop answer headers, cut the body short, stall in the middle of the body, stall once
// the request body has arrived, or drop the connection after k request-body bytes; the actions
// combine. Two more let the handler run first, so its write is applied and stored: `loseAnswer`
// then drops the connection unanswered, `stallAfterHandlerMs` holds the answer's status that long
// (an answer lost, or one that comes past the client's limit, after the server acted). Neither
// takes a forced `status`, which would keep the handler from running.
#pragma once

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/common/http_server.hpp"
#include "util/result.hpp"

namespace trelvo::service {

struct FaultRule {
  std::string method;        // exact, or "*" for any
  std::string path;          // without the query
  bool path_prefix = false;  // `path` matches every path that begins with it
  int skip = 0;              // matches still to let through before the rule hits
  int times = 1;             // requests still to hit
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  int stall_before_status_ms = 0;
  int stall_mid_body_ms = 0;
  int stall_after_request_body_ms = 0;
  std::optional<std::uint64_t> drop_after_request_bytes;
  std::optional<std::uint64_t> cut_body_after;
  std::vector<std::pair<std::string, std::string>> set_headers;
  std::vector<std::string> drop_headers;
  bool close_connection = false;
  bool lose_answer = false;
  int stall_after_handler_ms = 0;
  std::int64_t id = 0;

  // Reads the control interface's form; answers a sentence for a bad rule.
  static Result<FaultRule> from_json(const nlohmann::json& j);
  nlohmann::json to_json() const;
  bool matches(const HttpRequest& request) const;
};

class FaultBook {
 public:
  std::int64_t add(FaultRule rule);
  // Counts the request against the first rule that matches; when that rule hits, takes one hit and
  // answers its plan.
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

}  // namespace trelvo::service
