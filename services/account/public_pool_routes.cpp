// The public pool: the caller's allowance, reservations on pool nodes (reserve, renew, commit,
// cancel) and the release of a deleted post's bytes by the account that committed it. Reserved bytes count against the allowance
// and against the node's public room until they are committed, cancelled or expire.
#include "services/account/node_instances.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {

// Runs the public pool: a client reserves bytes on a node, may renew, and then commits them to a
// post or cancels; a later release drops the post's bytes. Reserving checks the account's
// allowance and the node's room, stores an open record and ends in the step that tells the node's
// instance. If the instance cannot be told, that step cancels the record and answers 503. It takes
// the book's lock itself, so callers must have let go of it. The other routes change the book
// under the lock and announce without waiting for a result.
HttpResponse reservation_answer(DovnContext& ctx, const ReservationRecord& res, const std::string& instance) {
  // The node checks every write under the reservation: it must know it before the answer goes.
  if (!ctx.instances || !ctx.instances->announce_now(instance)) {
    // Works on the record in the book, since `res` is only the caller's copy. Once cancelled it no
    // longer counts as open, so the room is free for a new attempt.
    std::lock_guard lock(ctx.book.mu);
    auto& stored = ctx.book.reservations[res.id];
    stored.state = "cancelled";
    (void)ctx.book.save(stored);
    return HttpResponse::error(503, "The Dovn could not be told of the reservation.");
  }
  return HttpResponse::json(200, {{"reservationId", res.id}, {"expiresAt", res.expires_at},
                                  {"nodeId", res.node}, {"bytes", res.bytes}});
}

void add_public_pool_routes(Router& router, DovnContext& ctx) {
  // Kept by the handlers, so the context must live at least as long as the router.
  auto* c = &ctx;
  router.add("GET", "/api/pirn/public-storage", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(c->book.mu);
    return HttpResponse::json(200, public_storage(*c, std::get<Caller>(who).user.id));
  });

  router.add("POST", "/api/pirn/public-storage/reservations", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& caller = std::get<Caller>(who);
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    // A missing member reads as null and fails its type test; negative numbers and fractions are
    // not unsigned and fail too.
    if (body.is_discarded() || !body.is_object() || !body["bytes"].is_number_unsigned() || !body["nodeId"].is_string())
      return HttpResponse::error(400, "Give `bytes` and `nodeId`.");
    auto node = canonical_id(body["nodeId"].get<std::string>());
    if (!node) return HttpResponse::error(400, "The node identifier is invalid.");
    auto bytes = body["bytes"].get<std::uint64_t>();
    ReservationRecord res;
    std::string instance;
    {
      std::lock_guard lock(c->book.mu);
      auto storage = public_storage(*c, caller.user.id);
      // Open reservations count like stored bytes. With a limit of 1000, 600 used and 300
      // reserved, a request for 100 passes and one for 101 is refused.
      std::uint64_t taken = storage["usedBytes"].get<std::uint64_t>() + storage["reservedBytes"].get<std::uint64_t>();
      if (taken + bytes > storage["limitBytes"].get<std::uint64_t>())
        return HttpResponse::error(409, "Your public storage allowance is full.");
      bool room = false;
      // The allowance alone is not enough: the chosen node must also be among the candidates and
      // have the bytes free. A node that is not listed gets the same 409 as a full one.
      for (const auto& cand : storage["nodeCandidates"])
        if (cand["nodeId"] == *node && cand["availableBytes"].get<std::uint64_t>() >= bytes) room = true;
      if (!room) return HttpResponse::error(409, "That Dovn has no public room for this upload now.");
      res.id = Uuid::v7().str();
      res.user_id = caller.user.id;
      res.node = *node;
      res.bytes = bytes;
      res.expires_at = now_of(*c) + c->settings.reservation_lifetime_s;
      // Stored under the same lock as the checks above, so two requests at once cannot both be
      // given the same free bytes.
      c->book.reservations[res.id] = res;
      if (auto s = c->book.save(res); !s.ok()) return store_failure(s.error());
      // Copied while the lock is held, because the announcement happens after it is released.
      instance = c->book.nodes[*node].instance;
    }
    return reservation_answer(*c, res, instance);
  });

  router.add("PATCH", "/api/pirn/public-storage/reservations/:id", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& caller = std::get<Caller>(who);
    auto id = canonical_id(r.params.at("id"));
    if (!id) return HttpResponse::error(400, "The node identifier is invalid.");
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return HttpResponse::error(400, "The body is a JSON object.");
    // The member's presence alone picks the branch: with `renew` there, any value but true is
    // refused and postId is not looked at. Without it the request is a commit.
    bool renew = body.contains("renew");
    if (renew && body["renew"] != true) return HttpResponse::error(400, "`renew` must be true.");
    std::optional<std::string> post;
    if (!renew) {
      // Also fills `post`, so the commit below can use it without another test.
      if (!body["postId"].is_string() || !(post = canonical_id(body["postId"].get<std::string>())))
        return HttpResponse::error(400, "The node identifier is invalid.");
    }
    std::lock_guard lock(c->book.mu);
    auto it = c->book.reservations.find(*id);
    auto now = now_of(*c);
    // Unknown, foreign, closed and expired reservations share one answer. An expired one cannot be
    // renewed, so a client has to renew before its time is up.
    if (it == c->book.reservations.end() || it->second.kind != "pool" || it->second.user_id != caller.user.id ||
        it->second.state != "open" || it->second.expires_at <= now)
      return HttpResponse::error(409, "The reservation is unknown or has expired.");
    auto& res = it->second;
    if (renew) {
      // Added to the old expiry and not to the present time: with expiry 1000 and a lifetime of
      // 600 the result is 1600, whether renewed at 500 or at 999.
      res.expires_at += c->settings.reservation_lifetime_s;
      if (auto s = c->book.save(res); !s.ok()) return store_failure(s.error());
      if (c->instances) c->instances->announce_soon(c->book.nodes[res.node].instance);
      return HttpResponse::json(200, {{"reservationId", res.id}, {"expiresAt", res.expires_at}});
    }
    res.state = "committed";
    if (auto s = c->book.save(res); !s.ok()) return store_failure(s.error());
    PoolEntry e{res.user_id, res.node, *post, res.bytes};
    // The release route builds the same key from its two path parts, so both must use canonical
    // ids in this order.
    auto key = e.node + "/" + e.post_id;
    // A post may be committed in several parts, and their bytes add up: 100 and then 50 leave one
    // entry of 150. Without this the second commit would replace the first count.
    if (auto old = c->book.pool.find(key); old != c->book.pool.end()) e.bytes += old->second.bytes;
    c->book.pool[key] = e;
    if (auto s = c->book.save(e); !s.ok()) return store_failure(s.error());
    if (c->instances) c->instances->announce_soon(c->book.nodes[res.node].instance);
    return HttpResponse::json(200, {{"ok", true}});
  });

  router.add("DELETE", "/api/pirn/public-storage/reservations/:id", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto id = canonical_id(r.params.at("id"));
    if (!id) return HttpResponse::error(400, "The node identifier is invalid.");
    std::lock_guard lock(c->book.mu);
    auto it = c->book.reservations.find(*id);
    // Cancelling can be repeated: an unknown, foreign or already closed reservation changes
    // nothing and still gets 200. Expiry is not tested, so a record still marked open after its
    // time is closed as well.
    if (it != c->book.reservations.end() && it->second.kind == "pool" &&
        it->second.user_id == std::get<Caller>(who).user.id && it->second.state == "open") {
      it->second.state = "cancelled";
      if (auto s = c->book.save(it->second); !s.ok()) return store_failure(s.error());
      if (c->instances) c->instances->announce_soon(c->book.nodes[it->second.node].instance);
    }
    return HttpResponse::json(200, nlohmann::json::object());
  });

  router.add("DELETE", "/api/pirn/public-storage/posts/:node/:post", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto node = canonical_id(r.params.at("node"));
    auto post = canonical_id(r.params.at("post"));
    if (!node || !post) return HttpResponse::error(400, "The node identifier is invalid.");
    std::lock_guard lock(c->book.mu);
    auto it = c->book.pool.find(*node + "/" + *post);
    // Nothing is counted for this post, so there is nothing to release; a repeated delete ends
    // here with success.
    if (it == c->book.pool.end()) return HttpResponse::json(200, nlohmann::json::object());
    // Only the account that committed the post frees its bytes: a delete by anyone else must not
    // hand another user's allowance back.
    if (it->second.user_id != std::get<Caller>(who).user.id)
      return HttpResponse::error(403, "Only the account that published this post may release its storage.");
    // The saved entry goes first, while `it` still refers to it. If that fails, the entry stays in
    // memory and its bytes go on counting, so the client can try again.
    if (auto s = c->book.drop(it->second); !s.ok()) return store_failure(s.error());
    c->book.pool.erase(it);
    return HttpResponse::json(200, nlohmann::json::object());
  });
}

}  // namespace trelvo::account_service
