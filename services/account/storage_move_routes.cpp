// Content moves between two of the caller's nodes: prepare, complete and close. Both nodes accept
// the move id from prepare until the closing DELETE (or its lifetime ends); complete does not close
// it, because the removals from the source that follow still carry it. A DELETE before complete
// cancels; after complete it only closes, and never undoes the completion.
#include "services/account/node_instances.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

HttpResponse ok_json() { return HttpResponse::json(200, {{"ok", true}}); }

}  // namespace

void add_storage_move_routes(Router& router, DovnContext& ctx) {
  auto* c = &ctx;
  router.add("POST", "/api/nodes/:id/storage-moves", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& caller = std::get<Caller>(who);
    auto source = canonical_id(r.params.at("id"));
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    auto target = !body.is_discarded() && body.is_object() && body["targetNodeId"].is_string()
                      ? canonical_id(body["targetNodeId"].get<std::string>())
                      : std::nullopt;
    if (!source || !target) return HttpResponse::error(400, "The node identifier is invalid.");
    if (*source == *target) return HttpResponse::error(400, "The source and target Dovns must be different.");
    MoveRecord m;
    std::string source_instance, target_instance;
    {
      std::lock_guard lock(c->book.mu);
      auto s = c->book.nodes.find(*source);
      auto t = c->book.nodes.find(*target);
      auto mine = [&](auto it) {
        return it != c->book.nodes.end() && !it->second.removed && it->second.user_id == caller.user.id;
      };
      if (!mine(s) || !mine(t)) return HttpResponse::error(404, "The Dovn was not found.");
      if (!node_online(*c, s->second) || !node_online(*c, t->second))
        return HttpResponse::error(409, "Both Dovns must be online to move content.");
      m.id = Uuid::v7().str();
      m.user_id = caller.user.id;
      m.source = *source;
      m.target = *target;
      m.created_at = now_of(*c);
      m.expires_at = m.created_at + c->settings.move_lifetime_s;
      c->book.moves[m.id] = m;
      if (auto saved = c->book.save(m); !saved.ok()) return store_failure(saved.error());
      source_instance = s->second.instance;
      target_instance = t->second.instance;
    }
    // Both nodes must know the move before the client's first request of it.
    bool told = c->instances && c->instances->announce_now(source_instance) &&
                (target_instance == source_instance || c->instances->announce_now(target_instance));
    if (!told) {
      std::lock_guard lock(c->book.mu);
      auto& stored = c->book.moves[m.id];
      stored.closed = true;
      (void)c->book.save(stored);
      return HttpResponse::error(503, "The Dovns could not be told of the move. Keep both online and retry.");
    }
    return HttpResponse::json(200, {{"moveId", m.id}, {"sourceNodeId", m.source}, {"targetNodeId", m.target},
                                    {"expiresAt", m.expires_at}});
  });

  auto find_move = [c](const HttpRequest& r, const Caller& caller) -> std::variant<std::string, HttpResponse> {
    auto source = canonical_id(r.params.at("id"));
    auto move = canonical_id(r.params.at("move"));
    if (!source || !move) return HttpResponse::error(400, "The node identifier is invalid.");
    auto it = c->book.moves.find(*move);
    if (it == c->book.moves.end() || it->second.user_id != caller.user.id || it->second.source != *source)
      return HttpResponse::error(404, "The storage move was not found.");
    return *move;
  };

  router.add("POST", "/api/nodes/:id/storage-moves/:move/complete", [c, find_move](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(c->book.mu);
    auto found = find_move(r, std::get<Caller>(who));
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& m = c->book.moves[std::get<std::string>(found)];
    if (m.completed) return ok_json();
    if (m.closed) return HttpResponse::error(409, "The storage move was cancelled.");
    m.completed = true;
    if (auto s = c->book.save(m); !s.ok()) return store_failure(s.error());
    // The moved posts now live on the target: their pool entries follow them.
    std::vector<PoolEntry> moved;
    for (const auto& [k, e] : c->book.pool)
      if (e.node == m.source) moved.push_back(e);
    for (auto e : moved) {
      (void)c->book.drop(e);
      c->book.pool.erase(e.node + "/" + e.post_id);
      e.node = m.target;
      c->book.pool[e.node + "/" + e.post_id] = e;
      (void)c->book.save(e);
    }
    return ok_json();
  });

  router.add("DELETE", "/api/nodes/:id/storage-moves/:move", [c, find_move](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::vector<std::string> instances;
    {
      std::lock_guard lock(c->book.mu);
      auto found = find_move(r, std::get<Caller>(who));
      if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
      auto& m = c->book.moves[std::get<std::string>(found)];
      if (m.closed) return ok_json();
      m.closed = true;
      if (auto s = c->book.save(m); !s.ok()) return store_failure(s.error());
      for (const auto& id : {m.source, m.target})
        if (auto n = c->book.nodes.find(id); n != c->book.nodes.end()) instances.push_back(n->second.instance);
    }
    // The nodes stop accepting it now; one that does not answer in time learns it from its next poll.
    for (const auto& i : instances)
      if (c->instances && !c->instances->announce_now(i)) c->instances->announce_soon(i);
    return ok_json();
  });
}

}  // namespace trelvo::account_service
