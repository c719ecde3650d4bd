/*
 * Turns each pool command into an authorized request to the account service. Identifier arguments
 * go through node_id_path first, and its error ends the command before anything is sent; the
 * canonical text it yields is what enters the URL or the JSON body. The allowance, reserve and
 * renew pass the service's answer on unchanged, while commit, cancel and release go through
 * answered_null, which keeps an error but replaces a good answer with null. Nothing is remembered
 * between calls: the caller supplies the reservation id each time.
 */
#include "commands/dovn_pool.hpp"

#include "account/paths.hpp"
#include "account/request.hpp"
#include "commands/answers.hpp"

namespace trelvo {
namespace {

// Ends in a slash because the id is appended directly; reserve posts to the same path without it.
constexpr const char* kReservations = "/api/pirn/public-storage/reservations/";

// For the three whose answer the page does not read: a 2xx answer must still be JSON.
CommandResult answered_null(Result<Json> answer) {
  if (!answer) return Error(answer.error());
  return Json(nullptr);
}

}  // namespace

Secret pool_reservation_body(std::uint64_t bytes, std::string_view node_id) {
  return std::move(JsonObjectWriter().unsigned_integer("bytes", bytes).text("nodeId", node_id)).finish();
}

Secret pool_renew_body() { return std::move(JsonObjectWriter().boolean("renew", true)).finish(); }

Secret pool_commit_body(std::string_view post_id) {
  return std::move(JsonObjectWriter().text("postId", post_id)).finish();
}

CommandResult pirn_public_storage(CommandContext& ctx, const CommandArgs&) {
  return authorized_request_unchanged(ctx.client, Method::Get, "/api/pirn/public-storage");
}

CommandResult pirn_public_reserve(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string node, node_id_path(a.text("nodeId")));
  Secret body = pool_reservation_body(a.size("bytes"), node);
  return authorized_request_unchanged(ctx.client, Method::Post, "/api/pirn/public-storage/reservations", &body);
}

CommandResult pirn_public_renew(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string id, node_id_path(a.text("reservationId")));
  Secret body = pool_renew_body();
  return authorized_request_unchanged(ctx.client, Method::Patch, kReservations + id, &body);
}

CommandResult pirn_public_commit(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string id, node_id_path(a.text("reservationId")));
  TRELVO_TRY(std::string post, node_id_path(a.text("postId")));
  // Commit and renew share their method and path, so the body alone tells them apart.
  Secret body = pool_commit_body(post);
  return answered_null(authorized_request(ctx.client, Method::Patch, kReservations + id, &body));
}

CommandResult pirn_public_cancel(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string id, node_id_path(a.text("reservationId")));
  return answered_null(authorized_request(ctx.client, Method::Delete, kReservations + id));
}

CommandResult pirn_public_release(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string node, node_id_path(a.text("nodeId")));
  // Both identifiers are resolved before the URL is built, so a bad postId sends no request.
  TRELVO_TRY(std::string post, node_id_path(a.text("postId")));
  return answered_null(
      authorized_request(ctx.client, Method::Delete, "/api/pirn/public-storage/posts/" + node + "/" + post));
}

}  // namespace trelvo
