// What the services' control interfaces share: who they answer, and the small forms of their calls.
// A control interface is for tests and the services themselves, never for a page. The account
// service's binds loopback and answers only a Host header that names loopback, so a page whose own
// host name is rebound to 127.0.0.1 cannot drive it; a node instance's may bind any address (a test
// host's) and answers only the shared secret.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "services/common/http_server.hpp"

namespace trelvo::service {

struct ControlAccess {
  std::string secret{};   // when set: the Bearer credential, compared in constant time
  int loopback_port = 0;  // when set: the Host header names 127.0.0.1, localhost or [::1] with it
};

// The answer to a request that `access` does not admit, or nothing.
std::optional<HttpResponse> control_refusal(const HttpRequest& request, const ControlAccess& access);

bool is_loopback_host(const std::string& host_header, int port);

// {"ok": true} with `extra`'s members.
HttpResponse control_ok(nlohmann::json extra = nlohmann::json::object());

// The request's body when it is a JSON object.
std::optional<nlohmann::json> object_body(const HttpRequest& request);

}  // namespace trelvo::service
