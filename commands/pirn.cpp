/*
 * Turns the page's feed commands into authorised requests under /api/pirn. The two like commands
 * pass their targets through normalize_pirn_like_target and build the body from the normalised
 * copies, so a refused target ends the command before a request is made. The bootstrap and like
 * answers are handed back as received, while the node list is decoded and returned as a bare
 * array.
 */
#include "commands/pirn.hpp"

#include "account/paths.hpp"
#include "commands/answers.hpp"

namespace trelvo {
namespace {

struct PirnNodesResponse {
  std::vector<std::string> node_ids;
  // ok() is asked after the read, so a missing, null or mistyped nodeIds gives nullopt instead of
  // a partial list.
  static std::optional<PirnNodesResponse> read(ObjectReader r) {
    PirnNodesResponse out{r.texts("nodeIds")};
    if (!r.ok()) return std::nullopt;
    return out;
  }
};

Secret target_object(const PirnLikeTarget& t) {
  return std::move(JsonObjectWriter().text("nodeId", t.node_id).text("postId", t.post_id).text("space", t.space))
      .finish();
}

}  // namespace

Result<PirnLikeTarget> normalize_pirn_like_target(std::string_view node_id, std::string_view post_id,
                                                  std::string_view space) {
  // The first bad field decides the error: a short node id together with the space "Public"
  // reports the identifier.
  TRELVO_TRY(std::string node, node_id_path(node_id));
  TRELVO_TRY(std::string post, node_id_path(post_id));
  if (space != "public" && space != "private") return Error(kBadPostSpace);
  return PirnLikeTarget{std::move(node), std::move(post), std::string(space)};
}

Secret pirn_like_states_body(const std::vector<PirnLikeTarget>& targets) {
  JsonArrayWriter posts;
  for (const auto& t : targets) posts.value(target_object(t));
  return std::move(JsonObjectWriter().value("posts", std::move(posts).finish())).finish();
}

Secret pirn_set_like_body(bool liked, const PirnLikeTarget& t) {
  return std::move(JsonObjectWriter()
                       .boolean("liked", liked)
                       .text("nodeId", t.node_id)
                       .text("postId", t.post_id)
                       .text("space", t.space))
      .finish();
}

CommandResult pirn_node_ids(CommandContext& ctx, const CommandArgs&) {
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Get, "/api/pirn/nodes"));
  TRELVO_TRY(PirnNodesResponse nodes, decode_response<PirnNodesResponse>(answer));
  return Json(nodes.node_ids);
}

CommandResult pirn_bootstrap(CommandContext& ctx, const CommandArgs&) {
  return authorized_request_unchanged(ctx.client, Method::Get, "/api/pirn/bootstrap");
}

CommandResult pirn_like_states(CommandContext& ctx, const CommandArgs& a) {
  auto posts = a.records("posts");
  // The count is judged before any target, so a long list is refused whatever it holds.
  if (posts.size() > kMaxLikeTargets) return Error(kTooManyLikeTargets);
  // An empty list is valid and still sends {"posts":[]}. One bad target returns at once and drops
  // those already collected.
  std::vector<PirnLikeTarget> targets;
  targets.reserve(posts.size());
  for (const auto& p : posts) {
    TRELVO_TRY(PirnLikeTarget t, normalize_pirn_like_target(p.text("nodeId"), p.text("postId"), p.text("space")));
    targets.push_back(std::move(t));
  }
  Secret body = pirn_like_states_body(targets);
  return authorized_request_unchanged(ctx.client, Method::Post, "/api/pirn/likes/query", &body, kLikeTimeout);
}

CommandResult pirn_set_like(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(PirnLikeTarget t, normalize_pirn_like_target(a.text("nodeId"), a.text("postId"), a.text("space")));
  // Built from t and not from the arguments, so the service receives the canonical ids.
  Secret body = pirn_set_like_body(a.flag("liked"), t);
  return authorized_request_unchanged(ctx.client, Method::Put, "/api/pirn/likes", &body, kLikeTimeout);
}

}  // namespace trelvo
