/*
 * Admits or refuses calls to a control interface: the Host check comes first, then the Bearer
 * secret, and a check whose setting is 0 or empty is skipped. A nullopt refusal means the call may
 * go on.
 */
#include "services/common/control_access.hpp"

#include "services/common/node_ticket.hpp"

namespace trelvo::service {

std::optional<HttpResponse> control_refusal(const HttpRequest& request, const ControlAccess& access) {
  if (access.loopback_port && !is_loopback_host(request.header("host"), access.loopback_port))
    return HttpResponse::error(403, "The control interface answers loopback requests only.");
  if (!access.secret.empty()) {
    auto auth = request.header("authorization");
    // The prefix test guards substr(7), which would throw on a shorter header.
    if (auth.rfind("Bearer ", 0) != 0 || !constant_time_equal(auth.substr(7), access.secret))
      return HttpResponse::error(401, "The control interface needs the shared secret.");
  }
  return std::nullopt;
}

bool is_loopback_host(const std::string& host_header, int port) {
  auto p = std::to_string(port);
  return host_header == "127.0.0.1:" + p || host_header == "localhost:" + p || host_header == "[::1]:" + p;
}

HttpResponse control_ok(nlohmann::json extra) {
  extra["ok"] = true;
  return HttpResponse::json(200, extra);
}

std::optional<nlohmann::json> object_body(const HttpRequest& request) {
  // With exceptions off, bad JSON comes back as a discarded value, not a throw.
  auto j = nlohmann::json::parse(request.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace trelvo::service
