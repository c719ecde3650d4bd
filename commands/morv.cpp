/*
 * Turns each Morv command into one service request and its answer into a command result. Arguments
 * first pass a checker such as username_segment, id_list_body, paged_path or node_id_path, and a
 * refusal there ends the command before anything is sent. The request then leaves through plain or
 * with_body, and its result goes straight into unchanged, null_once_json or member_unchanged,
 * which also carry a failed send back as the error. No state is kept between calls; the client
 * arrives with the context.
 */
#include "commands/morv.hpp"

#include "account/paths.hpp"
#include "account/request.hpp"
#include "account/strict_json.hpp"
#include "commands/answers.hpp"
#include "util/unicode_text.hpp"

namespace trelvo {

// Works on bytes, so any part of a multi-byte UTF-8 character falls outside the ranges. Nothing is
// folded: "Ana_1" fails on its capital, while normalize_morv_username would give "ana_1".
bool is_morv_username(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Length is judged at the end, on the folded text, so outer white space and the three bytes of a
// KELVIN SIGN do not count against the 32. " Kim_7 " gives "kim_7"; "a b" gets through the loop
// and fails the last check on its inner space.
std::optional<std::string> normalize_morv_username(std::string_view typed) {
  // Full lower-casing lands in a-z for ASCII letters and for KELVIN SIGN alone; every other
  // non-ASCII character stays non-ASCII (U+0130 becomes "i" and a combining dot), so the name fails.
  std::string_view trimmed = trim_white_space(typed);
  std::string name;
  for (std::size_t i = 0, n = 0; i < trimmed.size(); i += n) {
    char32_t c = decode_scalar(trimmed, i, n);
    if (c == U'\u212A') c = U'k';
    else if (c >= 0x80) return std::nullopt;
    else if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    // Here c is below 0x80 on every path, so the cast to one byte loses nothing.
    name += static_cast<char>(c);
  }
  // The loop refuses only non-ASCII text; empty input, punctuation and names over 32 bytes are
  // caught here.
  if (!is_morv_username(name)) return std::nullopt;
  return name;
}

// Checks nothing itself: morv_create_delivery tests id, nodeId and storage before calling it. The
// size goes out as a JSON number, the other fields as strings.
Secret morv_delivery_body(const CommandArgs& input) {
  return std::move(JsonObjectWriter()
                       .text("id", input.text("id"))
                       .text("nodeId", input.text("nodeId"))
                       .text("preview", input.text("preview"))
                       .text("recipientUsername", input.text("recipientUsername"))
                       .unsigned_integer("sizeBytes", input.size("sizeBytes"))
                       .text("storage", input.text("storage")))
      .finish();
}

namespace {

// The plain authorised request: no body, and the authentication service's transport sentence.
Result<HttpAnswer> plain(CommandContext& ctx, Method method, const std::string& path) {
  return authenticated_request(ctx.client, method, path);
}

// The JSON-body request, whose transport failure names the Trelvo service instead.
Result<HttpAnswer> with_body(CommandContext& ctx, Method method, const std::string& path, const Secret& body) {
  return authenticated_json_request(ctx.client, method, path, body);
}

// An error from the send is returned as it is, and json_text may still refuse the answer. The text
// is handed on instead of being parsed and written again, which could alter spacing or number
// forms.
CommandResult unchanged(Result<HttpAnswer> sent) {
  if (!sent) return Error(sent.error());
  TRELVO_TRY(std::string text, json_text(*sent));
  return passed_unchanged(text);
}

// The acknowledgements: the answer must be JSON, and then it is of no further use.
CommandResult null_once_json(Result<HttpAnswer> sent) {
  if (!sent) return Error(sent.error());
  TRELVO_CHECK(decode_json(*sent));
  return Json(nullptr);
}

// At most kMorvBatchLimit entries, each a UUID, else `sentence`; the texts go on as received.
Result<Secret> id_list_body(const std::vector<std::string>& ids, const char* key, const char* sentence) {
  // Counted before any entry is looked at: 64 ids pass, 65 are refused. An empty list is accepted
  // and sends an empty array.
  if (ids.size() > kMorvBatchLimit) return Error(sentence);
  JsonArrayWriter list;
  for (const auto& id : ids) {
    // One bad id refuses the whole list, so a batch is never sent in part.
    if (!is_uuid_text(id)) return Error(sentence);
    list.text(id);
  }
  return std::move(JsonObjectWriter().value(key, std::move(list).finish())).finish();
}

// The normalised name holds only a-z, 0-9 and _, so callers can join it to a path without
// escaping. They pass their own sentence, so one check can report a history, a message or a
// conversation.
Result<std::string> username_segment(const CommandArgs& a, const char* key, const char* sentence) {
  auto name = normalize_morv_username(a.text(key));
  if (!name) return Error(sentence);
  return *name;
}

bool is_array(const Json& v) { return v.is_array(); }

}  // namespace

// The cursor goes out as "before", as in morv_history, but as "after" in morv_inbox; keep the two
// apart when copying between them.
CommandResult morv_bootstrap(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, paged_path("/api/morv/bootstrap", "before", a.count("limit"), a.optional_text("cursor")));
  return unchanged(plain(ctx, Method::Get, path));
}

CommandResult morv_inbox(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, paged_path("/api/morv/inbox", "after", a.count("limit"), a.optional_text("cursor")));
  return unchanged(plain(ctx, Method::Get, path));
}

CommandResult morv_history(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string name, username_segment(a, "username", kMorvHistoryUser));
  std::string owner = a.text("owner");
  // Only these two exact words pass, which is why owner can be added to the query below without
  // escaping.
  if (owner != "peer" && owner != "self") return Error(kMorvHistoryOwner);
  TRELVO_TRY(std::string path,
             paged_path("/api/morv/history/" + name, "before", a.count("limit"), a.optional_text("cursor")));
  // Joining with '&' relies on paged_path having begun the query string, even when no cursor is
  // given.
  return unchanged(plain(ctx, Method::Get, path + "&owner=" + owner));
}

CommandResult morv_search_users(CommandContext& ctx, const CommandArgs& a) {
  auto query = normalize_morv_username(a.text("query"));
  // Text that cannot be a user name, such as "a-b", answers an empty list instead of an error, and
  // no request is made.
  if (!query) return Json::array();
  auto sent = plain(ctx, Method::Get, "/api/morv/users?q=" + *query);
  if (!sent) return Error(sent.error());
  return member_unchanged(*sent, "users", is_array);
}

CommandResult morv_live_ticket(CommandContext& ctx, const CommandArgs&) {
  return unchanged(plain(ctx, Method::Post, "/api/morv/live-ticket"));
}

CommandResult morv_mark_read(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(Secret body, id_list_body(a.text_list("messageIds"), "messageIds", kMorvReadReceipts));
  return null_once_json(with_body(ctx, Method::Post, "/api/morv/read", body));
}

CommandResult morv_create_delivery(CommandContext& ctx, const CommandArgs& a) {
  auto input = a.record("input");
  // Used only as a check: the returned text is dropped and the body carries both ids as received.
  TRELVO_CHECK(node_id_path(input.text("id")));
  TRELVO_CHECK(node_id_path(input.text("nodeId")));
  std::string storage = input.text("storage");
  if (storage != "private" && storage != "public") return Error(kMorvStorage);
  return unchanged(with_body(ctx, Method::Post, "/api/morv/deliveries", morv_delivery_body(input)));
}

CommandResult morv_acknowledge(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string id, node_id_path(a.text("deliveryId")));
  return null_once_json(plain(ctx, Method::Delete, "/api/morv/deliveries/" + id));
}

CommandResult morv_confirm_cleanup(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(Secret body, id_list_body(a.text_list("messageIds"), "messageIds", kMorvCleanup));
  return null_once_json(with_body(ctx, Method::Post, "/api/morv/cloud-cleanup", body));
}

CommandResult morv_acknowledge_deletions(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(Secret body, id_list_body(a.text_list("messageIds"), "messageIds", kMorvDeletionReceipts));
  return null_once_json(with_body(ctx, Method::Post, "/api/morv/deletions/ack", body));
}

// Follows id_list_body, but for names. They must already be in normal form, since is_morv_username
// does not fold: "Ana" refuses the whole batch.
CommandResult morv_acknowledge_conversation_deletions(CommandContext& ctx, const CommandArgs& a) {
  auto names = a.text_list("peerUsernames");
  if (names.size() > kMorvBatchLimit) return Error(kMorvConversationReceipts);
  JsonArrayWriter list;
  for (const auto& name : names) {
    if (!is_morv_username(name)) return Error(kMorvConversationReceipts);
    list.text(name);
  }
  Secret body = std::move(JsonObjectWriter().value("peerUsernames", std::move(list).finish())).finish();
  return null_once_json(with_body(ctx, Method::Post, "/api/morv/conversation-deletions/ack", body));
}

CommandResult morv_delete_message(CommandContext& ctx, const CommandArgs& a) {
  // The id is checked before the peer, so when both are wrong the id's error is the one reported.
  TRELVO_TRY(std::string id, node_id_path(a.text("messageId")));
  TRELVO_TRY(std::string peer, username_segment(a, "peerUsername", kMorvMessageRecipient));
  Secret body = std::move(JsonObjectWriter().text("peerUsername", peer)).finish();
  return unchanged(with_body(ctx, Method::Delete, "/api/morv/messages/" + id, body));
}

CommandResult morv_delete_conversation(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string peer, username_segment(a, "peerUsername", kMorvConversationUser));
  return unchanged(plain(ctx, Method::Delete, "/api/morv/conversations/" + peer));
}

CommandResult morv_update_storage(CommandContext& ctx, const CommandArgs& a) {
  std::string selected = a.text("selectedNodeId");
  // "public" stands beside the node ids as a choice of its own, so it skips the id check; any
  // other text must pass it.
  if (selected != "public") TRELVO_CHECK(node_id_path(selected));
  Secret body = std::move(JsonObjectWriter()
                              .text("selectedNodeId", selected)
                              .unsigned_integer("stackLimitBytes", a.size("stackLimitBytes")))
                    .finish();
  return unchanged(with_body(ctx, Method::Patch, "/api/morv/storage", body));
}

}  // namespace trelvo
