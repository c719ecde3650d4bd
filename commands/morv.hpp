// The fourteen Morv service commands: deliveries, inbox and history pages, receipts, deletions,
// user search, the transit window and the live ticket, each relayed to one route under /api/morv/.
// Each checks its arguments in a fixed order before the session flag is looked at (so a bad
// argument is reported even when nobody is signed in) and sends at most one request.
//
// Five answer null once the service's 2xx body has been checked to be JSON; user search answers
// the `users` list of its answer; the others pass the service's answer on byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/secret.hpp"
#include "commands/command.hpp"

namespace trelvo {

inline constexpr const char* kMorvHistoryUser = "Morv history user is invalid.";
inline constexpr const char* kMorvHistoryOwner = "Morv history owner is invalid.";
inline constexpr const char* kMorvReadReceipts = "Morv read receipts are invalid.";
inline constexpr const char* kMorvCleanup = "Morv cleanup is invalid.";
inline constexpr const char* kMorvDeletionReceipts = "Morv deletion receipts are invalid.";
inline constexpr const char* kMorvConversationReceipts = "Morv conversation deletion receipts are invalid.";
inline constexpr const char* kMorvMessageRecipient = "Morv message recipient is invalid.";
inline constexpr const char* kMorvConversationUser = "Morv conversation user is invalid.";
inline constexpr const char* kMorvStorage = "Message storage is invalid.";

// The most identifiers or names one receipt, clean-up or acknowledgement call carries.
inline constexpr std::size_t kMorvBatchLimit = 64;

// A Morv user name as the paths and the search take it: White_Space trimmed at both ends, fully
// lower-cased, then 1 to 32 bytes of a-z, 0-9 and _. None when the name cannot be one.
std::optional<std::string> normalize_morv_username(std::string_view typed);

// 1 to 32 bytes of a-z, 0-9 and _, exactly as given.
bool is_morv_username(std::string_view name);

// The request body of a new delivery: the six fields in the record's order, texts as received.
Secret morv_delivery_body(const CommandArgs& input);

CommandResult morv_bootstrap(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_inbox(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_history(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_search_users(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_live_ticket(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_mark_read(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_create_delivery(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_acknowledge(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_confirm_cleanup(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_acknowledge_deletions(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_acknowledge_conversation_deletions(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_delete_message(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_delete_conversation(CommandContext& ctx, const CommandArgs& args);
CommandResult morv_update_storage(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
