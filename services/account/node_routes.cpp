// The caller's nodes: list, access tickets, removal, name, policy, spaces and the quick test.
#include "services/account/node_instances.hpp"
#include "services/common/node_ticket.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

constexpr std::size_t kMaxNameScalars = 80;

// Parses without exceptions: malformed text and JSON that is not an object both give nothing, and
// each route words its own 400.
std::optional<nlohmann::json> object_body(const HttpRequest& r) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// Trims before counting, so a name of white space alone falls below the minimum of 1. The view
// points into `raw`, hence the copy on return.
std::optional<std::string> trimmed_name(const std::string& raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  std::string_view name = trim_white_space(raw);
  if (!scalar_count_within(name, 1, kMaxNameScalars)) return std::nullopt;
  return std::string(name);
}

HttpResponse not_found() { return HttpResponse::error(404, "The Dovn was not found."); }

// The caller's node named by the path, or the answer that ends the request.
struct Own {
  Caller caller;
  std::string id;
};

// Hands back the id and not a reference to the node, because the book's lock ends with this
// function. The handlers lock again and look the node up by that id; removal in these routes only
// sets a flag, so the entry is still there. A node that is unknown, removed or another account's
// gets the same 404, which does not tell the caller which it was.
std::variant<Own, HttpResponse> own_node(DovnContext& ctx, const HttpRequest& r) {
  auto who = dovn_caller(ctx, r);
  if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
  auto id = canonical_id(r.params.at("id"));
  if (!id) return HttpResponse::error(400, "The node identifier is invalid.");
  std::lock_guard lock(ctx.book.mu);
  auto it = ctx.book.nodes.find(*id);
  if (it == ctx.book.nodes.end() || it->second.removed || it->second.user_id != std::get<Caller>(who).user.id)
    return not_found();
  return Own{std::get<Caller>(who), *id};
}

// Has three outcomes: an error, a success without a value (absent or null, and not required) and a
// success with a number. That is why callers dereference twice to reach the number. `-1` and `1.0`
// are both refused, since neither parses as an unsigned integer.
Result<std::optional<std::uint64_t>> u64_member(const nlohmann::json& j, const char* key, bool required) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (required) return Error(std::string("`") + key + "` is required.");
    return std::optional<std::uint64_t>{};
  }
  if (!it->is_number_unsigned()) return Error(std::string("`") + key + "` must be a whole number of at least 0.");
  return std::optional<std::uint64_t>{it->get<std::uint64_t>()};
}

// A `NodeQuickTest` checked field by field and written in its order, with nulls.
Result<nlohmann::json> quick_test_of(const nlohmann::json& j) {
  nlohmann::json out = nlohmann::json::object();
  // An absent member and an explicit null are both written as null, so the stored test has the key
  // either way.
  auto optional_bool = [&](const char* key) -> Status {
    if (!j.contains(key) || j[key].is_null()) {
      out[key] = nullptr;
      return ok_status();
    }
    if (!j[key].is_boolean()) return Error(std::string("`") + key + "` must be true, false or null.");
    out[key] = j[key];
    return ok_status();
  };
  auto number = [&](const char* key, bool required) -> Status {
    TRELVO_TRY(auto v, u64_member(j, key, required));
    out[key] = v ? nlohmann::json(*v) : nlohmann::json();
    return ok_status();
  };
  TRELVO_CHECK(number("batteryPercent", false));
  // An absent reading was written as null just above, is not a number and so skips the range test.
  if (out["batteryPercent"].is_number() && out["batteryPercent"].get<std::uint64_t>() > 255)
    return Error("`batteryPercent` must be from 0 to 255.");
  TRELVO_CHECK(optional_bool("charging"));
  // Unlike the members read through `number`, this one may be negative: any JSON integer passes.
  if (!j.contains("completedAt") || !j["completedAt"].is_number_integer())
    return Error("`completedAt` must be a whole number.");
  out["completedAt"] = j["completedAt"];
  for (const char* k : {"coordinatorLatencyMs", "diskReadBps", "diskWriteBps", "memoryAvailableBytes",
                        "memoryTotalBytes"})
    TRELVO_CHECK(number(k, true));
  TRELVO_CHECK(number("networkDownBps", false));
  TRELVO_CHECK(optional_bool("networkMetered"));
  if (!j.contains("networkType") || !j["networkType"].is_string()) return Error("`networkType` must be text.");
  out["networkType"] = j["networkType"];
  TRELVO_CHECK(number("networkUpBps", false));
  TRELVO_CHECK(number("storageAvailableBytes", true));
  return out;
}

}  // namespace

// The handlers keep a bare pointer to `ctx`, which must therefore outlive the router. Routes that
// change a node go through `own_node`, lock the book, change the entry and save it. They then call
// `announce_soon` only if the change shows in the instance's announcement: removal, policy and
// spaces do, while the name and the quick test do not.
void add_node_routes(Router& router, DovnContext& ctx) {
  auto* c = &ctx;
  router.add("GET", "/api/nodes", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(c->book.mu);
    auto list = nlohmann::json::array();
    for (const auto& [id, n] : c->book.nodes)
      if (!n.removed && n.user_id == std::get<Caller>(who).user.id) list.push_back(node_summary(*c, n));
    return HttpResponse::json(200, {{"nodes", list}});
  });

  router.add("POST", "/api/nodes/:id/access", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& caller = std::get<Caller>(who);
    auto id = canonical_id(r.params.at("id"));
    if (!id) return HttpResponse::error(400, "The node identifier is invalid.");
    // Both callbacks are asked before the book is locked, so neither runs under its lock. One that
    // is not set counts as a no.
    bool granted = c->grants_access && c->grants_access(*id, caller.user.id);
    bool member = c->vurma_member_on && c->vurma_member_on(caller.user.id, *id);
    std::unique_lock lock(c->book.mu);
    auto it = c->book.nodes.find(*id);
    if (it == c->book.nodes.end() || it->second.removed) return not_found();
    const auto& n = it->second;
    bool owner = n.user_id == caller.user.id;
    // Another account's node opens when its public space is in the pool, or for what waits there
    // for this user.
    // A member of a space with a room there gets a ticket for the room routes only.
    if (!owner && n.public_quota == 0 && !granted && !member) return not_found();
    // The refusal above has let through only those with some right, so true here means that
    // membership is the caller's sole ground. With a public quota above 0, or a grant, a member
    // gets a full ticket.
    bool rooms_only = !owner && n.public_quota == 0 && !granted;
    auto expires = now_of(*c) + c->settings.ticket_lifetime_s;
    auto ticket = service::issue_ticket(c->settings.secret, *Uuid::parse(n.id), caller.user.id, owner, expires);
    // The note keeps the key derived from the ticket, not the ticket itself. It must be in the
    // book before the announcement below is built, or the instance would not hear of this holder.
    c->book.holders.push_back({n.instance, service::ticket_key(ticket), caller.user.id, caller.user.username,
                               owner, expires, rooms_only});
    auto candidates = nlohmann::json::array();
    // An instance missing from the book adds no routes of its own; the answer then carries just
    // the node's extra candidates.
    if (auto inst = c->book.instances.find(n.instance); inst != c->book.instances.end())
      for (const auto& l : inst->second.listeners) {
        nlohmann::json route{{"kind", l.value("kind", "")}, {"address", l.value("address", "")},
                             {"port", l.value("port", 0)}};
        if (l.contains("origin")) route["origin"] = l["origin"];
        candidates.push_back(route);
      }
    for (const auto& extra : n.extra_candidates) candidates.push_back(extra);
    auto answer = HttpResponse::json(200, {{"node", node_summary(*c, n)}, {"candidates", candidates},
                                           {"ticket", ticket}, {"expiresAt", expires}});
    // Copied because `n` refers into the book and must not be read once the lock is gone.
    auto instance = n.instance;
    // `announce_now` locks the book itself and waits on the network, so the lock has to end here.
    // An owner's ticket skips that wait and is announced in the background, which is also the
    // fallback when the direct attempt fails.
    lock.unlock();
    // The node knows another holder's name only once it is told; the ticket works for what is
    // addressed to that name as soon as the answer arrives.
    if (c->instances && (owner || !c->instances->announce_now(instance))) c->instances->announce_soon(instance);
    // The answer carries a ticket, so no cache may keep a copy.
    answer.set_header("Cache-Control", "no-store");
    return answer;
  });

  router.add("DELETE", "/api/nodes/:id", [c](const HttpRequest& r) {
    auto own = own_node(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&own)) return *refused;
    std::lock_guard lock(c->book.mu);
    auto& n = c->book.nodes[std::get<Own>(own).id];
    // The record stays and is only marked. The announcement passes over marked nodes, so the
    // instance learns of the removal by the node's absence from its list.
    n.removed = true;
    if (auto s = c->book.save(n); !s.ok()) return store_failure(s.error());
    if (c->instances) c->instances->announce_soon(n.instance);
    return HttpResponse::json(200, {{"ok", true}});
  });

  router.add("PATCH", "/api/nodes/:id/name", [c](const HttpRequest& r) {
    auto own = own_node(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&own)) return *refused;
    auto body = object_body(r);
    // `[]` on this mutable object adds a null when `name` is missing, so a missing name and one of
    // the wrong type take the same refusal.
    if (!body || !(*body)["name"].is_string()) return HttpResponse::error(400, "Give the new name as `name`.");
    auto name = trimmed_name((*body)["name"].get<std::string>());
    if (!name) return HttpResponse::error(400, "A Dovn name is 1 to 80 characters.");
    std::lock_guard lock(c->book.mu);
    auto& n = c->book.nodes[std::get<Own>(own).id];
    n.device_name = *name;
    if (auto s = c->book.save(n); !s.ok()) return store_failure(s.error());
    return HttpResponse::json(200, {{"deviceName", n.device_name}});
  });

  router.add("PATCH", "/api/nodes/:id", [c](const HttpRequest& r) {
    auto own = own_node(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&own)) return *refused;
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The policy is a JSON object.");
    // All four flags must be present, and they are checked before the node is touched: the request
    // replaces the whole policy and cannot change a single flag.
    for (const char* k : {"allowDownloads", "allowUploads", "chargingOnly", "wifiOnly"})
      if (!body->contains(k) || !(*body)[k].is_boolean())
        return HttpResponse::error(400, std::string("`") + k + "` must be true or false.");
    std::lock_guard lock(c->book.mu);
    auto& n = c->book.nodes[std::get<Own>(own).id];
    n.allow_downloads = (*body)["allowDownloads"];
    n.allow_uploads = (*body)["allowUploads"];
    n.charging_only = (*body)["chargingOnly"];
    n.wifi_only = (*body)["wifiOnly"];
    if (auto s = c->book.save(n); !s.ok()) return store_failure(s.error());
    if (c->instances) c->instances->announce_soon(n.instance);
    return HttpResponse::json(200, {{"policy", node_summary(*c, n)["policy"]}});
  });

  router.add("PATCH", "/api/nodes/:id/spaces", [c](const HttpRequest& r) {
    auto own = own_node(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&own)) return *refused;
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The spaces are a JSON object.");
    auto priv = u64_member(*body, "privateQuotaBytes", true);
    auto pub = u64_member(*body, "publicQuotaBytes", true);
    if (!priv.ok()) return HttpResponse::error(400, priv.error());
    if (!pub.ok()) return HttpResponse::error(400, pub.error());
    std::lock_guard lock(c->book.mu);
    auto& n = c->book.nodes[std::get<Own>(own).id];
    auto total = n.private_quota + n.public_quota;
    // The order matters with unsigned numbers: once `priv` is known not to exceed `total`, the
    // subtraction cannot wrap. Comparing with the difference also avoids adding two numbers from
    // the request, whose sum could overflow.
    if (**priv > total || **pub != total - **priv)
      return HttpResponse::error(400, "The private and public spaces must add up to the Dovn's limit.");
    auto u = node_usage(*c, n);
    // A space given 0 hands its content to the other, which must then hold both.
    std::uint64_t need_priv = **pub == 0 ? u.used : **priv == 0 ? 0 : u.private_used;
    // With a limit of 100 and 50 used, 30 of it private and 20 public, a split of 60/40 needs 30
    // and 20 and passes. A split of 25/75 fails on the private side, and 100/0 needs all 50 in the
    // private space.
    std::uint64_t need_pub = **priv == 0 ? u.used : **pub == 0 ? 0 : u.public_used;
    // A space set to 0 is left out of the test, since its content is already counted in the
    // other's need.
    if ((**priv > 0 && need_priv > **priv) || (**pub > 0 && need_pub > **pub))
      return HttpResponse::error(409, "A space cannot be made smaller than what it holds.");
    n.private_quota = **priv;
    n.public_quota = **pub;
    if (auto s = c->book.save(n); !s.ok()) return store_failure(s.error());
    if (c->instances) c->instances->announce_soon(n.instance);
    return HttpResponse::json(200, {{"spaces", node_summary(*c, n)["spaces"]}});
  });

  router.add("POST", "/api/nodes/:id/test", [c](const HttpRequest& r) {
    auto own = own_node(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&own)) return *refused;
    std::lock_guard lock(c->book.mu);
    auto& n = c->book.nodes[std::get<Own>(own).id];
    // Records only when a test was asked for; the result arrives separately through the PATCH
    // route, which leaves this time as it is.
    n.requested_at = now_of(*c);
    if (auto s = c->book.save(n); !s.ok()) return store_failure(s.error());
    return HttpResponse::json(200, {{"requestedAt", *n.requested_at}});
  });

  router.add("PATCH", "/api/nodes/:id/test", [c](const HttpRequest& r) {
    auto own = own_node(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&own)) return *refused;
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The quick test is a JSON object.");
    auto test = quick_test_of(*body);
    if (!test.ok()) return HttpResponse::error(400, test.error());
    std::lock_guard lock(c->book.mu);
    auto& n = c->book.nodes[std::get<Own>(own).id];
    // Stores the checked copy, which replaces the earlier test as a whole. Members of the body
    // that `quick_test_of` does not know are not in it.
    n.quick_test = *test;
    if (auto s = c->book.save(n); !s.ok()) return store_failure(s.error());
    return HttpResponse::json(200, *test);
  });
}

}  // namespace trelvo::account_service
