// The eleven `auth_` commands: sign-in, session restore, sign-out, presence and account changes.
#pragma once

#include "commands/command.hpp"

namespace trelvo {

// Each handler takes the shared context and the call's arguments and answers either a JSON value
// or one user-facing sentence. The signatures match CommandHandler, so the command table can hold
// them as plain function pointers; changing a parameter or return type here stops the table from
// compiling.
CommandResult auth_register(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_login(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_seed_login(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_me(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_logout(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_presence(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_issue_seed(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_change_username(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_change_password(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_sessions(CommandContext& ctx, const CommandArgs& args);
CommandResult auth_terminate_session(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
