// The node's control interface, on its own address: the account service's poll and announcements,
// and for tests fault rules, listener states, diagnostic values and delays, forced invalid usage,
// seeded records and raw items, the request log and a reset. Every request carries the shared
// secret as a Bearer credential; nothing here sends CORS headers.
//
//   GET    /status                 {name, bootId, appVersion, quotaBytes, listeners, nodes, telemetry}
//   POST   /announce               {nodes?, moves?, reservations?, holders?, latencyMs?, vurma?}: each
//                                  list given replaces what was known of its kind; holders are
//                                  added; `vurma` {rooms, complete} is the rooms hosted here
//   POST   /clock                  {"advanceMs"?: n, "frozen"?: bool}: the node's clock moves n ms
//                                  ahead, or stands still while frozen
//   GET    /hosting                what the announcements told
//   POST   /faults, GET /faults, DELETE /faults      rules for the node API (see the shared layer),
//                                  with `pathPrefix` and `skip`; `loseAnswer: true` and
//                                  `stallAfterHandlerMs: N` let the route apply the write first
//   PUT    /listeners/{name}       {"state": "open" | "refuse" | "hang"}
//   PUT    /diagnostics/{probe}    {"values": {...}, "delayMs": N}: forced answer members and delay
//   PUT    /usage                  {"invalid": true}: status answers break the sum rule
//   PUT    /telemetry              members laid over the measured telemetry (networkDownBps, ...)
//   POST   /items                  {nodeId, space, kind, storageKey, id, name, owner, sizeBytes?,
//                                  createdAt?, completed?, deletable?, mimeType?, preview?, raw?,
//                                  bodyText?}: a seeded item; `raw` keeps every member as given
//                                  (`createdAt` any whole number of ms, 1e16 too)
//   POST   /raw-records            {nodeId, kind, record, space?, id?, spaceId?, roomId?, authorId?}:
//                                  `record` (any JSON, up to 32 MiB) is stored unchecked as a record
//                                  of `kind` and served by the node API among its own; answers
//                                  {"ok":true,"id":key}. Kinds: "pirnPost" (space "private" or
//                                  "public", default private; in the pages at its `createdAt` when
//                                  that is a whole number below 10^18, else after every other post;
//                                  deleted by id like any post), "morvEnvelope" (`id` or the
//                                  record's own `id`, a UUID: GET and DELETE by it, open to every
//                                  ticket holder of the node), "roomMessage" (`spaceId` and `roomId`
//                                  UUIDs; in the room's pages ordered as a post; `authorId` may
//                                  delete it besides the space's owner) and "item" (the record is
//                                  the body of POST /items, with `raw` true). The key is `id` when
//                                  given, else the record's `id` when it is a UUID, else a fresh one
//   GET    /requests, DELETE /requests               the node API's request log
//   PUT    /pirn-faults            {repeatCursor?, emptyPages?, ignoreAuthor?, unknownAttachment?,
//                                  noPublicSpace?}: the feed faults (pirn_posts.cpp), replaced whole
//   POST   /reset                  faults, log, listener states, diagnostics, usage, telemetry and
//                                  feed faults
#include <cmath>

#include "services/common/control_access.hpp"
#include "services/common/node_ticket.hpp"
#include "services/node/node_service.hpp"

namespace trelvo::node_service {
namespace {

using service::control_ok;
using service::object_body;

// A seeded item (POST /items): `raw` keeps every member as given.
HttpResponse seed_item(NodeContext& ctx, const nlohmann::json& j) {
  auto* c = &ctx;
  auto node_id = j.contains("nodeId") && j["nodeId"].is_string() ? Uuid::parse(j["nodeId"].get<std::string>())
                                                                    : std::nullopt;
  if (!node_id || !c->hosting.node(node_id->str())) return HttpResponse::error(404, "That node is not hosted here.");
  auto text = [&](const char* k, std::string fallback) {
    return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : fallback;
  };
  Item item;
  item.raw = j.value("raw", false);
  item.space = text("space", "");
  item.kind = text("kind", "");
  item.key = text("storageKey", "");
  item.id = text("id", item.key);
  if (!is_space(item.space)) return HttpResponse::error(400, "`space` must be \"private\" or \"public\".");
  if (!item.raw && (!is_known_kind(item.kind) || !is_storable_key(item.key) || !is_storable_key(item.id)))
    return HttpResponse::error(400, "A seeded item needs a known kind and keys the node would store.");
  item.name = text("name", item.key);
  item.owner = text("owner", "");
  item.writer = j.contains("writerUserId") && j["writerUserId"].is_string()
                    ? service::holder_hex(service::ticket_holder_of(j["writerUserId"].get<std::string>()))
                    : "";
  if (j.contains("mimeType") && j["mimeType"].is_string()) item.mime_type = j["mimeType"];
  if (j.contains("preview") && j["preview"].is_string()) item.preview = j["preview"];
  std::string bytes = text("bodyText", "");
  item.size_bytes = j.contains("sizeBytes") && j["sizeBytes"].is_number_unsigned() ? j["sizeBytes"].get<std::uint64_t>()
                                                                                   : bytes.size();
  // Any whole number, so a test can seed a time far out of range (1e16 arrives as a float).
  item.created_at_ms = c->now_ms();
  if (j.contains("createdAt") && j["createdAt"].is_number_integer()) item.created_at_ms = j["createdAt"].get<std::int64_t>();
  else if (j.contains("createdAt") && j["createdAt"].is_number_float() && std::abs(j["createdAt"].get<double>()) < 9e18)
    item.created_at_ms = static_cast<std::int64_t>(j["createdAt"].get<double>());
  item.touched_at_ms = c->now_ms();
  item.completed = j.value("completed", true);
  if (j.contains("deletable") && j["deletable"].is_boolean()) item.deletable = j["deletable"].get<bool>();
  auto node = node_id->str();
  if (auto s = c->store.write_data(node, item, bytes); !s.ok()) return HttpResponse::error(500, s.error());
  if (auto s = c->store.put(node, item); !s.ok()) return HttpResponse::error(500, s.error());
  return control_ok({{"id", item.key}});
}

}  // namespace

void add_node_control_routes(Router& router, NodeContext& ctx, service::HttpServer& api) {
  auto* c = &ctx;
  auto* server = &api;
  router.add("GET", "/status", [c](const HttpRequest&) {
    c->vurma.heard(c->now_ms());
    auto nodes = nlohmann::json::array();
    for (const auto& n : c->hosting.nodes()) {
      auto u = c->usage(n);
      u["id"] = n.id_text;
      nodes.push_back(u);
    }
    return HttpResponse::json(200, {{"name", c->options.name},
                                    {"bootId", c->boot_id},
                                    {"appVersion", c->options.app_version},
                                    {"quotaBytes", c->options.quota_bytes},
                                    {"listeners", c->listeners_json()},
                                    {"nodes", nodes},
                                    {"telemetry", c->telemetry()}});
  });
  router.add("POST", "/announce", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The body must be a JSON object.");
    if (auto s = c->hosting.announce(*body, c->now_s()); !s.ok()) return HttpResponse::error(400, s.error());
    if (body->contains("vurma"))
      if (auto s = take_vurma_announcement(*c, (*body)["vurma"]); !s.ok()) return HttpResponse::error(400, s.error());
    c->vurma.heard(c->now_ms());
    // A space given 0 hands what it holds to the other space.
    for (const auto& n : c->hosting.nodes()) {
      if (n.private_quota == 0 && n.public_quota > 0) (void)c->store.move_space(n.id_text, "private", "public");
      if (n.public_quota == 0 && n.private_quota > 0) (void)c->store.move_space(n.id_text, "public", "private");
    }
    if (body->contains("latencyMs") && (*body)["latencyMs"].is_number_integer()) {
      std::lock_guard lock(c->mu);
      c->latency_ms = (*body)["latencyMs"];
    }
    return control_ok();
  });
  router.add("POST", "/clock", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The body must be a JSON object.");
    if (body->contains("advanceMs")) {
      if (!(*body)["advanceMs"].is_number_unsigned())
        return HttpResponse::error(400, "Give `advanceMs`, a whole number of milliseconds.");
      c->clock_offset_ms += (*body)["advanceMs"].get<std::int64_t>();
      if (c->frozen_at_ms.load() >= 0) c->frozen_at_ms += (*body)["advanceMs"].get<std::int64_t>();
    }
    if (body->contains("frozen")) {
      if (!(*body)["frozen"].is_boolean()) return HttpResponse::error(400, "`frozen` is true or false.");
      c->frozen_at_ms = -1;
      if ((*body)["frozen"].get<bool>()) c->frozen_at_ms = c->now_ms();
    }
    return control_ok({{"nowMs", c->now_ms()}});
  });
  router.add("GET", "/hosting", [c](const HttpRequest&) { return HttpResponse::json(200, c->hosting.to_json()); });

  router.add("POST", "/faults", [c](const HttpRequest& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    auto rule = service::FaultRule::from_json(body.is_discarded() ? nlohmann::json() : body);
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

  router.add("PUT", "/listeners/:name", [c, server](const HttpRequest& r) {
    auto body = object_body(r);
    const auto& name = r.params.at("name");
    auto names = server->listener_names();
    if (std::find(names.begin(), names.end(), name) == names.end())
      return HttpResponse::error(404, "There is no listener of that name.");
    std::string state = body && (*body)["state"].is_string() ? (*body)["state"].get<std::string>() : "";
    ListenerState s;
    if (state == "open") s = ListenerState::open;
    else if (state == "refuse") s = ListenerState::refuse;
    else if (state == "hang") s = ListenerState::hang;
    else return HttpResponse::error(400, "`state` must be \"open\", \"refuse\" or \"hang\".");
    if (auto done = server->set_listener_open(name, s != ListenerState::refuse); !done.ok())
      return HttpResponse::error(500, done.error());
    {
      std::lock_guard lock(c->mu);
      c->listener_states[name] = s;
    }
    // Requests already held by a hanging listener are let go.
    if (s != ListenerState::hang) c->faults.reset();
    return control_ok();
  });

  router.add("PUT", "/diagnostics/:probe", [c](const HttpRequest& r) {
    static const std::set<std::string> probes = {"battery", "memory", "network", "latency", "disk"};
    if (!probes.count(r.params.at("probe"))) return HttpResponse::error(404, "There is no such diagnostic.");
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The body must be a JSON object.");
    DiagnosticOverride d;
    if (body->contains("values")) {
      if (!(*body)["values"].is_object()) return HttpResponse::error(400, "`values` must be an object.");
      d.values = (*body)["values"];
    }
    if (body->contains("delayMs")) {
      if (!(*body)["delayMs"].is_number_integer() || (*body)["delayMs"] < 0 || (*body)["delayMs"] > 600000)
        return HttpResponse::error(400, "`delayMs` must be an integer from 0 to 600000.");
      d.delay_ms = (*body)["delayMs"];
    }
    std::lock_guard lock(c->mu);
    c->diagnostics[r.params.at("probe")] = d;
    return control_ok();
  });
  router.add("PUT", "/usage", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body || !(*body)["invalid"].is_boolean()) return HttpResponse::error(400, "Give `invalid` as true or false.");
    std::lock_guard lock(c->mu);
    c->invalid_usage = (*body)["invalid"];
    return control_ok();
  });
  router.add("PUT", "/telemetry", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The body must be a JSON object.");
    std::lock_guard lock(c->mu);
    c->telemetry_overrides = *body;
    return control_ok();
  });

  router.add("POST", "/items", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The body must be a JSON object.");
    return seed_item(*c, *body);
  });

  router.add("POST", "/raw-records", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, "The body must be a JSON object.");
    auto& j = *body;
    auto node_id = j.contains("nodeId") && j["nodeId"].is_string() ? Uuid::parse(j["nodeId"].get<std::string>())
                                                                      : std::nullopt;
    if (!node_id || !c->hosting.node(node_id->str())) return HttpResponse::error(404, "That node is not hosted here.");
    if (!j.contains("record")) return HttpResponse::error(400, "Give the `record` to plant.");
    auto text = [&](const char* k) -> std::optional<std::string> {
      if (!j.contains(k) || !j[k].is_string()) return std::nullopt;
      return j[k].get<std::string>();
    };
    std::string kind = text("kind").value_or("");
    std::string space = text("space").value_or("private");
    if (!is_space(space)) return HttpResponse::error(400, "`space` must be \"private\" or \"public\".");
    const auto& record = j["record"];
    auto node = node_id->str();
    Result<std::string> planted = Error("");
    if (kind == "pirnPost") {
      planted = plant_raw_post(*c, node, space, record, text("id"));
    } else if (kind == "morvEnvelope") {
      planted = plant_raw_envelope(*c, node, space, record, text("id"));
    } else if (kind == "roomMessage") {
      planted = plant_raw_room_message(*c, text("spaceId").value_or(""), text("roomId").value_or(""), record,
                                       text("id"), text("authorId").value_or(""));
    } else if (kind == "item") {
      if (!record.is_object()) return HttpResponse::error(400, "A planted item's `record` is the body of POST /items.");
      auto seeded = record;
      seeded["nodeId"] = node;
      if (!seeded.contains("space")) seeded["space"] = space;
      seeded["raw"] = true;
      return seed_item(*c, seeded);
    } else {
      return HttpResponse::error(400, "`kind` must be \"pirnPost\", \"morvEnvelope\", \"roomMessage\" or \"item\".");
    }
    if (!planted.ok()) return HttpResponse::error(400, planted.error());
    return control_ok({{"id", *planted}});
  });

  router.add("GET", "/requests", [c](const HttpRequest&) {
    return HttpResponse::json(200, nlohmann::json{{"requests", c->log.entries()}});
  });
  router.add("DELETE", "/requests", [c](const HttpRequest&) {
    c->log.clear();
    return control_ok();
  });
  add_pirn_post_control_routes(router, ctx);
  router.add("POST", "/reset", [c, server](const HttpRequest&) {
    c->faults.reset();
    c->log.clear();
    std::map<std::string, ListenerState> states;
    {
      std::lock_guard lock(c->mu);
      states.swap(c->listener_states);
      c->diagnostics.clear();
      c->invalid_usage = false;
      c->telemetry_overrides = nlohmann::json::object();
      c->pirn_faults = {};
    }
    for (const auto& [name, s] : states)
      if (s == ListenerState::refuse) (void)server->set_listener_open(name, true);
    return control_ok();
  });
}

}  // namespace trelvo::node_service
