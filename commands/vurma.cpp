/*
 * Turns a page's arguments into HTTP requests for spaces, rooms, invites and nodes. Handlers that
 * address an existing space first build the path through space_path or item_path, which refuse a
 * bad identifier, then check what the body names, write it, and hand both to with_body or
 * without_body. A failed check returns its error at once, so the request is the last step and does
 * not follow a refused argument. No state is kept here between calls; the client comes in with the
 * context.
 */
#include "commands/vurma.hpp"

#include "account/paths.hpp"
#include "account/request.hpp"
#include "account/strict_json.hpp"
#include "commands/answers.hpp"

namespace trelvo {
namespace {

// Ends in a slash because an identifier is appended directly; creating a space uses the same path
// without it.
constexpr const char* kSpaces = "/api/vurma/spaces/";

bool is_storage_kind(const std::string& storage) { return storage == "private" || storage == "public"; }

// A `nodeId` is checked when one is named; the body carries it as sent.
Status check_node_id(const std::optional<std::string>& node_id) {
  // Only the outcome of the check is used and the canonical form is dropped; an absent `nodeId`
  // passes.
  if (node_id) TRELVO_CHECK(node_id_path(*node_id));
  return ok_status();
}

// Appends the form node_id_path returns, not the text as sent; a bad `spaceId` ends the command
// here.
Result<std::string> space_path(const CommandArgs& a) {
  TRELVO_TRY(std::string space, node_id_path(a.text("spaceId")));
  return kSpaces + space;
}

// The space's path followed by a collection and one canonical identifier of it.
Result<std::string> item_path(const CommandArgs& a, const char* collection, const char* key) {
  // The space is checked before the item, so when both identifiers are bad the caller hears about
  // the space. `collection` brings both its slashes: "/rooms/" gives the space's path, then
  // /rooms/, then the room's identifier.
  TRELVO_TRY(std::string space, space_path(a));
  TRELVO_TRY(std::string item, node_id_path(a.text(key)));
  return space + collection + item;
}

CommandResult without_body(CommandContext& ctx, Method method, const std::string& path) {
  return authorized_request_unchanged(ctx.client, method, path);
}

// `body` is passed on by address, so it must outlive the call; a temporary made in a caller's
// return statement does, as it lives to the end of that full expression.
CommandResult with_body(CommandContext& ctx, Method method, const std::string& path, const Secret& body) {
  return authorized_request_unchanged(ctx.client, method, path, &body);
}

}  // namespace

Secret vurma_create_body(const CommandArgs& input) {
  return std::move(JsonObjectWriter()
                       .text("description", input.text("description"))
                       .text("name", input.text("name"))
                       .optional_text("nodeId", input.optional_text("nodeId"))
                       .text("storage", input.text("storage")))
      .finish();
}

Secret vurma_update_body(const CommandArgs& input) {
  return std::move(JsonObjectWriter().text("description", input.text("description")).text("name", input.text("name")))
      .finish();
}

Secret vurma_invite_body(const CommandArgs& input) {
  return std::move(JsonObjectWriter()
                       .unsigned_integer("expiresInDays", input.count("expiresInDays"))
                       .unsigned_integer("maxUses", input.count("maxUses")))
      .finish();
}

Secret vurma_node_body(const CommandArgs& input) {
  return std::move(JsonObjectWriter()
                       .optional_text("nodeId", input.optional_text("nodeId"))
                       .text("storage", input.text("storage")))
      .finish();
}

CommandResult vurma_bootstrap(CommandContext& ctx, const CommandArgs&) {
  return without_body(ctx, Method::Get, "/api/vurma/bootstrap");
}

CommandResult vurma_create_space(CommandContext& ctx, const CommandArgs& a) {
  auto input = a.record("input");
  // The storage kind is judged before `nodeId`, so input wrong in both answers
  // kVurmaChooseLocation. Matching is exact: "Private" is refused.
  if (!is_storage_kind(input.text("storage"))) return Error(kVurmaChooseLocation);
  TRELVO_CHECK(check_node_id(input.optional_text("nodeId")));
  return with_body(ctx, Method::Post, "/api/vurma/spaces", vurma_create_body(input));
}

CommandResult vurma_join_space(CommandContext& ctx, const CommandArgs& a) {
  auto body = std::move(JsonObjectWriter().text("inviteCode", a.text("inviteCode"))).finish();
  return with_body(ctx, Method::Post, "/api/vurma/join", body);
}

CommandResult vurma_space_detail(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, space_path(a));
  return without_body(ctx, Method::Get, path);
}

CommandResult vurma_update_space(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, space_path(a));
  return with_body(ctx, Method::Patch, path, vurma_update_body(a.record("input")));
}

CommandResult vurma_create_room(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, space_path(a));
  auto body = std::move(JsonObjectWriter().text("name", a.text("name"))).finish();
  return with_body(ctx, Method::Post, path + "/rooms", body);
}

CommandResult vurma_delete_room(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, item_path(a, "/rooms/", "roomId"));
  return without_body(ctx, Method::Delete, path);
}

CommandResult vurma_room_route(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, item_path(a, "/rooms/", "roomId"));
  return without_body(ctx, Method::Get, path + "/route");
}

CommandResult vurma_create_invite(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, space_path(a));
  return with_body(ctx, Method::Post, path + "/invites", vurma_invite_body(a.record("input")));
}

CommandResult vurma_revoke_invite(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, item_path(a, "/invites/", "inviteId"));
  return without_body(ctx, Method::Delete, path);
}

CommandResult vurma_add_node(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, space_path(a));
  auto input = a.record("input");
  // Same order as in vurma_create_space, but after the space's path and with this command's own
  // sentence.
  if (!is_storage_kind(input.text("storage"))) return Error(kVurmaChooseStorageType);
  TRELVO_CHECK(check_node_id(input.optional_text("nodeId")));
  return with_body(ctx, Method::Post, path + "/nodes", vurma_node_body(input));
}

// The array keeps the order of `tierIds`. With three ids of which the second is bad, the loop
// returns at the second and nothing is sent, so no partial order reaches the service. Neither an
// empty list nor a repeated id is stopped here.
CommandResult vurma_reorder_nodes(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, space_path(a));
  auto tier_ids = a.text_list("tierIds");
  JsonArrayWriter list;
  for (const auto& id : tier_ids) {
    TRELVO_CHECK(node_id_path(id));
    list.text(id);
  }
  auto body = std::move(JsonObjectWriter().value("tierIds", std::move(list).finish())).finish();
  return with_body(ctx, Method::Patch, path + "/nodes", body);
}

CommandResult vurma_remove_node(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, item_path(a, "/nodes/", "tierId"));
  return without_body(ctx, Method::Delete, path);
}

CommandResult vurma_voice_ice(CommandContext& ctx, const CommandArgs&) {
  return without_body(ctx, Method::Get, "/api/vurma/voice/ice");
}

}  // namespace trelvo
