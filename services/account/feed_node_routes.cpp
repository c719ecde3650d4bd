// What the feed needs of the nodes before its own routes exist: the list of nodes whose public
// posts make the feed, and the start-up bundle of the caller's nodes, that list and the pool.
#include "services/account/dovn.hpp"

namespace trelvo::account_service {

void add_feed_node_routes(Router& router, DovnContext& ctx) {
  auto* c = &ctx;
  router.add("GET", "/api/pirn/nodes", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(c->book.mu);
    return HttpResponse::json(200, {{"nodeIds", feed_node_ids(*c, std::get<Caller>(who).user.id)}});
  });
  router.add("GET", "/api/pirn/bootstrap", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& user = std::get<Caller>(who).user;
    std::lock_guard lock(c->book.mu);
    auto nodes = nlohmann::json::array();
    for (const auto& [id, n] : c->book.nodes)
      if (!n.removed && n.user_id == user.id) nodes.push_back(node_summary(*c, n));
    return HttpResponse::json(200, {{"nodes", nodes},
                                    {"nodeIds", feed_node_ids(*c, user.id)},
                                    {"publicStorage", public_storage(*c, user.id)}});
  });
}

}  // namespace trelvo::account_service
