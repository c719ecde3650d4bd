/*
 * Checks the arguments of the profile commands and forwards what passes to /api/profile. Ids go
 * through node_id_path, and their canonical form is what enters the path or body. A save runs as
 * reserve, then commit or cancel, both of which name the reservation by its id. No state is kept
 * here between those calls, so the page has to carry the id from one to the next.
 */
#include "commands/sefa.hpp"

#include "account/paths.hpp"
#include "account/request.hpp"
#include "commands/answers.hpp"

namespace trelvo {
namespace {

constexpr const char* kReservations = "/api/profile/reservations/";

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_directory_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return false;
  // front() and back() need a non-empty name, which the length check above ensures.
  if (!is_lower_or_digit(name.front()) || !is_lower_or_digit(name.back())) return false;
  for (char c : name)
    if (!is_lower_or_digit(c) && c != '_') return false;
  return true;
}

bool profile_payload_passes(const CommandArgs& in) {
  // Exactly the page's rules: an avatar id with size 0 passes, and any non-empty profile file id.
  // The service refuses what these let through.
  auto avatar_size = in.size("avatarSize"), banner_size = in.size("bannerSize");
  auto profile_size = in.size("profileSize");
  if (in.text("profileFileId").empty()) return false;
  if (profile_size < 1 || profile_size > kMaxProfileFileBytes) return false;
  if (avatar_size > kMaxAvatarBytes || banner_size > kMaxBannerBytes) return false;
  // The two images follow different rules. An avatar of 1000 bytes needs its file id but no type;
  // a banner of 1000 bytes needs both, and a banner of size 0 must have no file id.
  if (avatar_size > 0 && !in.optional_text("avatarFileId")) return false;
  if (banner_size == 0) return !in.optional_text("bannerFileId");
  return in.optional_text("bannerFileId") && in.optional_text("bannerMimeType");
}

Secret profile_reservation_body(std::uint64_t bytes, std::string_view node_id) {
  return std::move(JsonObjectWriter().unsigned_integer("bytes", bytes).text("nodeId", node_id)).finish();
}

// Writes all eight fields even when the input lacks them: an absent text becomes null and an
// absent size becomes 0.
Secret profile_commit_body(const CommandArgs& in) {
  return std::move(JsonObjectWriter()
                       .optional_text("avatarFileId", in.optional_text("avatarFileId"))
                       .optional_text("avatarMimeType", in.optional_text("avatarMimeType"))
                       .unsigned_integer("avatarSize", in.size("avatarSize"))
                       .optional_text("bannerFileId", in.optional_text("bannerFileId"))
                       .optional_text("bannerMimeType", in.optional_text("bannerMimeType"))
                       .unsigned_integer("bannerSize", in.size("bannerSize"))
                       .text("profileFileId", in.text("profileFileId"))
                       .unsigned_integer("profileSize", in.size("profileSize")))
      .finish();
}

CommandResult profile_get(CommandContext& ctx, const CommandArgs&) {
  return authorized_request_unchanged(ctx.client, Method::Get, "/api/profile");
}

CommandResult profile_directory(CommandContext& ctx, const CommandArgs& a) {
  auto names = a.text_list("usernames");
  if (names.size() > kMaxDirectoryNames) return Error(kBadProfileLookup);
  // Answered here without a request, so a signed-out user gets the empty result too. The shape
  // matches a lookup that found nobody.
  if (names.empty()) return Json{{"profiles", Json::array()}};
  std::string path = "/api/profile/directory?";
  // Builds one username pair per name, keeping order and duplicates. A bad name anywhere in the
  // list refuses the whole lookup.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!is_directory_name(names[i])) return Error(kBadProfileLookup);
    if (i > 0) path += '&';
    path += "username=" + query_escape(names[i]);
  }
  return authorized_request_unchanged(ctx.client, Method::Get, path);
}

CommandResult profile_reserve(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string node, node_id_path(a.text("nodeId")));
  auto bytes = a.size("bytes");
  // The upper limit is the sum of the three file limits: 32,768 + 4,194,304 + 8,388,608 =
  // 12,615,680 bytes.
  if (bytes < 1 || bytes > kMaxProfileReservationBytes) return Error(kBadProfileReservation);
  Secret body = profile_reservation_body(bytes, node);
  return authorized_request_unchanged(ctx.client, Method::Post, "/api/profile/reservations", &body);
}

CommandResult profile_commit(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string id, node_id_path(a.text("reservationId")));
  auto input = a.record("input");
  // Must come before the body is built, because profile_commit_body writes whatever it is given
  // and checks nothing.
  if (!profile_payload_passes(input)) return Error(kBadProfilePayload);
  Secret body = profile_commit_body(input);
  return authorized_request_unchanged(ctx.client, Method::Patch, kReservations + id, &body);
}

CommandResult profile_cancel(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string id, node_id_path(a.text("reservationId")));
  return authorized_request_unchanged(ctx.client, Method::Delete, kReservations + id);
}

}  // namespace trelvo
