// The request log that tests read through the control interface. Secrets never enter it: the
// authorization and cookie values, `access_token` and the secret members of JSON bodies are
// replaced on the way in.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/common/http_server.hpp"

namespace trelvo::service {

inline constexpr const char* kRedacted = "[redacted]";

// "Bearer <key>" keeps its scheme; any other value is replaced whole.
std::string redact_authorization(const std::string& value);
// "a=1; b=2" keeps the cookie names.
std::string redact_cookie(const std::string& value);
// A JSON body with proofs, seeds, keys and passwords replaced at any depth; nothing when the body
// is not JSON.
std::optional<nlohmann::json> redact_json_body(const std::string& body);

struct RequestLogOptions {
  std::size_t capacity = 2000;
  // Only these headers are kept (names in lower case); all of them when unset.
  std::optional<std::vector<std::string>> headers;
  // JSON bodies are kept (redacted); a service of file bytes keeps only their length.
  bool bodies = true;
};

class RequestLog {
 public:
  explicit RequestLog(RequestLogOptions options = {}) : options_(std::move(options)) {}
  void record(const HttpRequest& request, int status, const std::string& fault);
  // Oldest first: {seq, at (ms), method, path, query, headers, body?, bodyBytes, status, fault}.
  nlohmann::json entries() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::deque<nlohmann::json> entries_;
  RequestLogOptions options_;
  std::int64_t seq_ = 0;
};

}  // namespace trelvo::service
