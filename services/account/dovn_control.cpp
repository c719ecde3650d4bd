// Control calls for the node areas (test-only, on the control port):
//   POST /node-instances            {"origin": "http://127.0.0.1:8431"}: poll and announce to it
//   GET  /node-instances            {"instances": [{origin, name, answered, lastAnswerAt, listeners}]}
//   POST /users/{username}/nodes    {"instance": origin}: one more node for the user there
//   PATCH /nodes/{id}               {"online"?, "lastSeenAt"?, "metrics"?}: laid over the polls
//                                   (null takes an override away)
//   POST /nodes/{id}/candidates     {"candidates": [...]}: routes added to every access answer
//   PUT  /node-tickets              {"lifetimeSeconds": N}
//   PUT  /users/{username}/pool     {"limitBytes": N}
//   PUT  /pool                      {"reservationLifetimeSeconds": N}
#include "services/account/node_instances.hpp"
#include "services/common/control_access.hpp"
#include "services/account/usernames.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

using service::control_ok;
using service::object_body;

// A name that does not normalize, a failing store and an unknown user all come back as nullopt, so
// both callers answer 404 for each of them.
std::optional<User> user_named(DovnContext& c, const std::string& typed) {
  auto name = normalize_username(typed);
  if (!name) return std::nullopt;
  auto user = c.accounts.store.user_by_name(*name);
  if (!user.ok() || !*user) return std::nullopt;
  return **user;
}

}  // namespace

// The handlers keep a plain pointer to the context, so it must outlive the router. Each one checks
// the body before it takes the book's mutex, which guards the two lifetime settings here as well
// as the book.
void add_dovn_control_routes(Router& router, DovnContext& ctx) {
  auto* c = &ctx;
  router.add("POST", "/node-instances", [c](const HttpRequest& r) {
    auto body = object_body(r);
    // Indexing a mutable JSON object with a missing key yields null, so an absent `origin` fails
    // the same type test as one of the wrong type.
    if (!body || !(*body)["origin"].is_string()) return HttpResponse::error(400, "Give the instance's `origin`.");
    if (!c->instances) return HttpResponse::error(409, "This service has no node secret.");
    auto origin = c->instances->add((*body)["origin"].get<std::string>());
    if (!origin.ok()) return HttpResponse::error(400, origin.error());
    return control_ok({{"origin", *origin}});
  });
  router.add("GET", "/node-instances", [c](const HttpRequest&) {
    std::lock_guard lock(c->book.mu);
    auto list = nlohmann::json::array();
    for (const auto& [origin, s] : c->book.instances)
      list.push_back({{"origin", origin}, {"name", s.name}, {"answered", s.answered},
                      {"lastAnswerAt", s.last_answer_at}, {"bootId", s.boot_id}, {"listeners", s.listeners}});
    return HttpResponse::json(200, {{"instances", list}});
  });
  router.add("POST", "/users/:username/nodes", [c](const HttpRequest& r) {
    auto user = user_named(*c, r.params.at("username"));
    if (!user) return HttpResponse::error(404, "No such user.");
    auto body = object_body(r);
    if (!body || !(*body)["instance"].is_string()) return HttpResponse::error(400, "Give the `instance` origin.");
    std::lock_guard lock(c->book.mu);
    // The match is on the exact key, with no normalizing here: pass an origin as GET
    // /node-instances lists it.
    auto inst = c->book.instances.find((*body)["instance"].get<std::string>());
    if (inst == c->book.instances.end()) return HttpResponse::error(404, "No such node instance.");
    NodeRecord n;
    n.id = Uuid::v7().str();
    n.user_id = user->id;
    n.instance = inst->first;
    n.device_name = inst->second.name.empty() ? "Local Dovn" : inst->second.name;
    n.created_at = now_of(*c);
    // The division rounds down and the public space takes the rest, so the two always add up to
    // the instance's quota: 64 MiB gives 32 and 32, while 7 bytes would give 3 and 4.
    n.private_quota = inst->second.quota_bytes / 2;
    n.public_quota = inst->second.quota_bytes - n.private_quota;
    // The record enters the book before the announcement is asked for, so an announcement built
    // from the book can include it.
    c->book.nodes[n.id] = n;
    (void)c->book.save(n);
    if (c->instances) c->instances->announce_soon(n.instance);
    return control_ok({{"node", node_summary(*c, n)}});
  });
  router.add("PATCH", "/nodes/:id", [c](const HttpRequest& r) {
    auto id = canonical_id(r.params.at("id"));
    auto body = object_body(r);
    if (!id || !body) return HttpResponse::error(400, "Give a node id and a JSON object.");
    std::lock_guard lock(c->book.mu);
    auto it = c->book.nodes.find(*id);
    if (it == c->book.nodes.end()) return HttpResponse::error(404, "No such node.");
    auto& n = it->second;
    // A missing key leaves the override alone, while a present one that is not a boolean clears
    // it: null does so, and so does the text "yes".
    if (body->contains("online"))
      n.forced_online = (*body)["online"].is_boolean() ? std::optional<bool>((*body)["online"].get<bool>()) : std::nullopt;
    // Only a whole number sets the override; 1700000000.5 clears it just as null does.
    if (body->contains("lastSeenAt"))
      n.forced_last_seen = (*body)["lastSeenAt"].is_number_integer()
                               ? std::optional<std::int64_t>((*body)["lastSeenAt"].get<std::int64_t>())
                               : std::nullopt;
    // The object replaces the earlier override whole and is not merged into it. Anything else
    // leaves an empty object, which stands for no override.
    if (body->contains("metrics"))
      n.forced_metrics = (*body)["metrics"].is_object() ? (*body)["metrics"] : nlohmann::json::object();
    (void)c->book.save(n);
    return control_ok({{"node", node_summary(*c, n)}});
  });
  router.add("POST", "/nodes/:id/candidates", [c](const HttpRequest& r) {
    auto id = canonical_id(r.params.at("id"));
    auto body = object_body(r);
    if (!id || !body || !(*body)["candidates"].is_array())
      return HttpResponse::error(400, "Give a node id and a `candidates` list.");
    std::lock_guard lock(c->book.mu);
    auto it = c->book.nodes.find(*id);
    if (it == c->book.nodes.end()) return HttpResponse::error(404, "No such node.");
    // Entries are appended as given, so sending the same list twice holds each route twice. An
    // empty list is accepted and adds nothing.
    for (const auto& cand : (*body)["candidates"]) it->second.extra_candidates.push_back(cand);
    (void)c->book.save(it->second);
    return control_ok();
  });
  router.add("PUT", "/node-tickets", [c](const HttpRequest& r) {
    auto body = object_body(r);
    // The type is tested before the comparison, so text or null is refused without being compared
    // with a number. 0 and 1.5 are refused too.
    if (!body || !(*body)["lifetimeSeconds"].is_number_integer() || (*body)["lifetimeSeconds"] < 1)
      return HttpResponse::error(400, "Give `lifetimeSeconds` of at least 1.");
    std::lock_guard lock(c->book.mu);
    c->settings.ticket_lifetime_s = (*body)["lifetimeSeconds"];
    return control_ok();
  });
  router.add("PUT", "/users/:username/pool", [c](const HttpRequest& r) {
    auto user = user_named(*c, r.params.at("username"));
    if (!user) return HttpResponse::error(404, "No such user.");
    auto body = object_body(r);
    // A parsed whole number counts as unsigned when it is not negative, so 0 is a valid limit
    // while -1 and 2.5 answer 400.
    if (!body || !(*body)["limitBytes"].is_number_unsigned()) return HttpResponse::error(400, "Give `limitBytes`.");
    std::lock_guard lock(c->book.mu);
    // The limit is keyed by the user's id and not by the typed name, so every spelling that
    // normalizes to the same user sets the same entry.
    c->book.pool_limits[user->id] = (*body)["limitBytes"];
    (void)c->book.save_limit(user->id, (*body)["limitBytes"]);
    return control_ok();
  });
  router.add("PUT", "/pool", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body || !(*body)["reservationLifetimeSeconds"].is_number_integer() ||
        (*body)["reservationLifetimeSeconds"] < 1)
      return HttpResponse::error(400, "Give `reservationLifetimeSeconds` of at least 1.");
    std::lock_guard lock(c->book.mu);
    // The new lifetime is written under the book's mutex, like the ticket lifetime above. The pool
    // test relies on a reservation keeping the expiry it was made with when this changes later.
    c->settings.reservation_lifetime_s = (*body)["reservationLifetimeSeconds"];
    return control_ok();
  });
}

}  // namespace trelvo::account_service
