// Control calls of the direct-message area and its live socket (tests only, on the control port):
//   POST /morv/clock               {"frozenAtMs": n}: every delivery from now on gets the time n
//                                  (ms), so pages can be tried across equal times; null lets it run
//   POST /morv/live/push           {"username", "text"}: the raw text frame to the user's sockets
//   POST /morv/live/refuse         {"times", "status"}: the next upgrades get that status
//   POST /morv/live/stall          {"times"}: the next connections are held and never answered
//   POST /morv/live/drop           {"username"}: the user's sockets end without a close frame
//   GET  /morv/live/sockets/{name} {"ok":true,"count":n}: the user's open sockets
//   POST /morv/live/limits         {"ticketLifetimeMs"?, "idleMs"?}: for tickets issued and
//                                  sockets opened from now on
//   POST /morv/live/reset          drops the refuse and stall rules and ends the held connections
#include "services/account/live_socket.hpp"
#include "services/account/morv.hpp"
#include "services/common/control_access.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;

std::optional<std::int64_t> whole(const json& body, const char* key, std::int64_t least, std::int64_t most) {
  if (!body.contains(key) || !body[key].is_number_integer()) return std::nullopt;
  auto v = body[key].get<std::int64_t>();
  if (v < least || v > most) return std::nullopt;
  return v;
}

}  // namespace

void add_morv_control_routes(Router& router, MorvContext& ctx, LiveSocket& live) {
  auto* c = &ctx;
  auto* l = &live;
  router.add("POST", "/morv/clock", [c](const HttpRequest& r) {
    auto body = service::object_body(r);
    if (!body || !body->contains("frozenAtMs") ||
        !((*body)["frozenAtMs"].is_null() || whole(*body, "frozenAtMs", 1, std::int64_t(1) << 53)))
      return HttpResponse::error(400, "Give `frozenAtMs` as a time in ms, or null.");
    c->frozen_ms = (*body)["frozenAtMs"].is_null() ? 0 : (*body)["frozenAtMs"].get<std::int64_t>();
    return service::control_ok();
  });

  // The user a body or path names, or the answer that ends the call.
  auto user_of = [c](const std::string& name) -> std::variant<User, HttpResponse> {
    auto user = c->accounts.store.user_by_name(name);
    if (!user.ok()) return store_failure(user.error());
    if (!*user) return HttpResponse::error(404, "No such user.");
    return **user;
  };

  router.add("POST", "/morv/live/push", [l, user_of](const HttpRequest& r) {
    auto body = service::object_body(r);
    if (!body || !(*body)["username"].is_string() || !(*body)["text"].is_string())
      return HttpResponse::error(400, "Give `username` and `text` as text.");
    auto user = user_of((*body)["username"]);
    if (auto* refused = std::get_if<HttpResponse>(&user)) return *refused;
    const auto& id = std::get<User>(user).id;
    l->push(id, (*body)["text"]);
    return service::control_ok({{"sockets", l->count(id)}});
  });
  router.add("POST", "/morv/live/refuse", [l](const HttpRequest& r) {
    auto body = service::object_body(r);
    auto times = body ? whole(*body, "times", 0, 1000) : std::nullopt;
    auto status = body ? whole(*body, "status", 400, 599) : std::nullopt;
    if (!times || !status) return HttpResponse::error(400, "Give `times` (0 to 1000) and `status` (400 to 599).");
    l->refuse_next(static_cast<int>(*times), static_cast<int>(*status));
    return service::control_ok();
  });
  router.add("POST", "/morv/live/stall", [l](const HttpRequest& r) {
    auto body = service::object_body(r);
    auto times = body ? whole(*body, "times", 0, 1000) : std::nullopt;
    if (!times) return HttpResponse::error(400, "Give `times` from 0 to 1000.");
    l->stall_next(static_cast<int>(*times));
    return service::control_ok();
  });
  router.add("POST", "/morv/live/drop", [l, user_of](const HttpRequest& r) {
    auto body = service::object_body(r);
    if (!body || !(*body)["username"].is_string()) return HttpResponse::error(400, "Give `username` as text.");
    auto user = user_of((*body)["username"]);
    if (auto* refused = std::get_if<HttpResponse>(&user)) return *refused;
    l->drop(std::get<User>(user).id);
    return service::control_ok();
  });
  router.add("GET", "/morv/live/sockets/:username", [l, user_of](const HttpRequest& r) {
    auto user = user_of(r.params.at("username"));
    if (auto* refused = std::get_if<HttpResponse>(&user)) return *refused;
    return service::control_ok({{"count", l->count(std::get<User>(user).id)}});
  });
  router.add("POST", "/morv/live/limits", [l](const HttpRequest& r) {
    auto body = service::object_body(r);
    if (!body) return HttpResponse::error(400, "The body must be a JSON object.");
    auto ticket = whole(*body, "ticketLifetimeMs", 1, 3'600'000);
    auto idle = whole(*body, "idleMs", 1, 3'600'000);
    if ((body->contains("ticketLifetimeMs") && !ticket) || (body->contains("idleMs") && !idle))
      return HttpResponse::error(400, "Give `ticketLifetimeMs` and `idleMs` in ms, 1 to 3,600,000.");
    l->set_limits(ticket, idle);
    return service::control_ok();
  });
  router.add("POST", "/morv/live/reset", [l](const HttpRequest&) {
    l->reset();
    return service::control_ok();
  });
}

}  // namespace trelvo::account_service
