// Control interface: HTTP JSON on its own port, bound to 127.0.0.1, never under /api/. Test-only:
// the service opens it only when started with --control-port.
//
//   GET    /health                 {"ok":true}
//   POST   /faults                 add a rule for the next requests on the API port:
//            {"method":"GET"|"*", "path":"/api/auth/me", "times":1,
//             "status":503, "body":<JSON> | "bodyText":"...", "contentType":"application/json",
//             "stallBeforeStatusMs":0, "stallMidBodyMs":0, "close":false,
//             "loseAnswer":false, "stallAfterHandlerMs":0}
//          Actions combine in this order: close (drop the connection, answer nothing); stall before
//          the status line; answer `status` and the body instead of the real handler (without
//          `status` the real handler runs after the stall); `loseAnswer` (the handler ran and its
//          write is stored, then the connection ends unanswered); `stallAfterHandlerMs` (the
//          handler ran, then the status waits that long); send half the body, stall, send the
//          rest. `loseAnswer` and `stallAfterHandlerMs` take no `status` or `close`. Every other
//          member of the shared layer (faults.hpp) works here too. Answers {"ok":true,"id":N}.
//   GET    /faults                 {"faults":[rule...]}
//   DELETE /faults                 drop every rule and end every stall in progress
//   POST   /sessions/expire        {"sessionId"|"sessionToken"|"username": "..."}: the session(s)
//                                  stop working and are no longer listed; {"ok":true,"count":N}
//   POST   /sessions/revoke        the same selector; the session(s) are deleted
//   GET    /users/{username}       {"user":AuthUser,"sessions":[{id,clientKind,deviceName,...}]}
//   POST   /users/role             {"username":"...","role":"superadmin"|"admin"|"user"}: {"user":...}
//   GET    /requests               {"requests":[...]}: the API port's requests, oldest first, with
//                                  authorization and cookie values and secret body members redacted
//   DELETE /requests               empty the request log
//   POST   /reset                  drop every rule, end every stall, empty the request log
//   POST   /clock                  {"advanceSeconds":n}: the service's clock moves n seconds ahead
//                                  (never back), so cards fall due and days pass at once;
//                                  {"ok":true,"now":unix seconds}
#include "services/account/control.hpp"

#include "services/account/secrets.hpp"
#include "services/account/usernames.hpp"
#include "services/common/control_access.hpp"

namespace trelvo::account_service {
namespace {

using service::control_ok;
using service::object_body;

Result<SessionSelector> selector_of(const HttpRequest& r) {
  auto body = object_body(r);
  if (!body) return Error("The body must be a JSON object.");
  SessionSelector which;
  int given = 0;
  auto take = [&](const char* key, std::optional<std::string>& into) {
    auto it = body->find(key);
    if (it == body->end()) return;
    ++given;
    if (it->is_string()) into = it->get<std::string>();
  };
  std::optional<std::string> token;
  take("sessionId", which.session_id);
  take("sessionToken", token);
  take("username", which.username);
  if (given != 1 || (!which.session_id && !token && !which.username))
    return Error("Give exactly one of `sessionId`, `sessionToken` or `username`, as text.");
  if (token) which.key_hash = sha256_hex(*token);
  if (which.username) {
    auto name = normalize_username(*which.username);
    if (!name) return Error(kUsernameRule);
    which.username = *name;
  }
  return which;
}

}  // namespace

void add_control_routes(Router& router, ControlContext& ctx) {
  auto* c = &ctx;
  router.add("GET", "/health", [](const HttpRequest&) { return control_ok(); });

  router.add("POST", "/faults", [c](const HttpRequest& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    auto rule = FaultRule::from_json(body.is_discarded() ? nlohmann::json() : body);
    if (!rule.ok()) return HttpResponse::error(400, rule.error());
    return control_ok({{"id", c->faults.add(std::move(*rule))}});
  });
  router.add("GET", "/faults", [c](const HttpRequest&) {
    return HttpResponse::json(200, nlohmann::json{{"faults", c->faults.list()}});
  });
  router.add("DELETE", "/faults", [c](const HttpRequest&) {
    c->faults.reset();
    return control_ok();
  });

  router.add("POST", "/sessions/expire", [c](const HttpRequest& r) {
    auto which = selector_of(r);
    if (!which.ok()) return HttpResponse::error(400, which.error());
    auto n = c->accounts.store.expire_sessions(*which, c->accounts.now());
    if (!n.ok()) return store_failure(n.error());
    return control_ok({{"count", *n}});
  });
  router.add("POST", "/sessions/revoke", [c](const HttpRequest& r) {
    auto which = selector_of(r);
    if (!which.ok()) return HttpResponse::error(400, which.error());
    auto n = c->accounts.store.revoke_sessions(*which);
    if (!n.ok()) return store_failure(n.error());
    return control_ok({{"count", *n}});
  });

  router.add("GET", "/users/:username", [c](const HttpRequest& r) {
    auto name = normalize_username(r.params.at("username"));
    if (!name) return HttpResponse::error(400, kUsernameRule);
    auto user = c->accounts.store.user_by_name(*name);
    if (!user.ok()) return store_failure(user.error());
    if (!*user) return HttpResponse::error(404, "No such user.");
    auto sessions = c->accounts.store.live_sessions((*user)->id, c->accounts.now());
    if (!sessions.ok()) return store_failure(sessions.error());
    auto list = nlohmann::json::array();
    for (const auto& s : *sessions)
      list.push_back({{"id", s.id},
                      {"clientKind", s.client_kind},
                      {"deviceName", s.device_name ? nlohmann::json(*s.device_name) : nlohmann::json()},
                      {"createdAt", s.created_at},
                      {"lastActiveAt", s.last_active_at},
                      {"expiresAt", s.expires_at}});
    return HttpResponse::json(200, {{"user", user_json(**user)},
                                    {"lastSeenAt", (*user)->last_seen_at},
                                    {"sessions", list}});
  });
  router.add("POST", "/users/role", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body || !(*body)["username"].is_string() || !(*body)["role"].is_string())
      return HttpResponse::error(400, "Give `username` and `role` as text.");
    auto role = (*body)["role"].get<std::string>();
    if (role != "superadmin" && role != "admin" && role != "user")
      return HttpResponse::error(400, "The role must be \"superadmin\", \"admin\" or \"user\".");
    auto name = normalize_username((*body)["username"].get<std::string>());
    if (!name) return HttpResponse::error(400, kUsernameRule);
    auto set = c->accounts.store.set_role(*name, role);
    if (!set.ok()) return store_failure(set.error());
    if (!*set) return HttpResponse::error(404, "No such user.");
    auto user = c->accounts.store.user_by_name(*name);
    if (!user.ok() || !*user) return store_failure(user.ok() ? "the user vanished" : user.error());
    return control_ok({{"user", user_json(**user)}});
  });

  router.add("GET", "/requests", [c](const HttpRequest&) {
    return HttpResponse::json(200, nlohmann::json{{"requests", c->log.entries()}});
  });
  router.add("DELETE", "/requests", [c](const HttpRequest&) {
    c->log.clear();
    return control_ok();
  });
  router.add("POST", "/clock", [c](const HttpRequest& r) {
    auto body = object_body(r);
    auto it = body ? body->find("advanceSeconds") : nlohmann::json::iterator{};
    if (!body || it == body->end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > (1ull << 40))
      return HttpResponse::error(400, "Give `advanceSeconds` as a whole number of seconds, 0 or more.");
    return control_ok({{"now", c->advance_clock(static_cast<std::int64_t>(it->get<std::uint64_t>()))}});
  });
  router.add("POST", "/reset", [c](const HttpRequest&) {
    c->faults.reset();
    c->log.clear();
    return control_ok();
  });
}

}  // namespace trelvo::account_service
