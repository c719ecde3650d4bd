// The six Wostan commands: the administration dashboard and the hosting provider's usage, read into
// their typed records, and the four moderation actions through one routine whose answer is passed
// on byte for byte. The backend checks no role: the account service decides who may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace trelvo {

// A 2xx body of the dashboard (or the usage) read by the records' rules and written back compact,
// keys in the records' order; nothing when the body breaks any rule (a member given twice anywhere
// included).
std::optional<std::string> read_admin_dashboard(std::string_view body);
// The usage record, or "null" for a null body.
std::optional<std::string> read_cloudflare_usage(std::string_view body);

// POST /api/admin/users/{id}/{action} without a body; `action` is ban, unban, erase or reset-seed.
CommandResult admin_moderate_user(AuthClient& client, std::string_view user_id, std::string_view action);

CommandResult admin_dashboard(CommandContext& ctx, const CommandArgs& args);
CommandResult admin_cloudflare(CommandContext& ctx, const CommandArgs& args);
CommandResult admin_ban_user(CommandContext& ctx, const CommandArgs& args);
CommandResult admin_unban_user(CommandContext& ctx, const CommandArgs& args);
CommandResult admin_erase_user(CommandContext& ctx, const CommandArgs& args);
CommandResult admin_reset_user_seed(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
