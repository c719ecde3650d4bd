// The public storage pool's six commands: the allowance, and a reservation's life (reserve, renew,
// commit, cancel) and the release of a deleted post's bytes. Identifiers are canonicalised before
// anything else; `bytes` is the service's to judge.
#pragma once

#include <cstdint>
#include <string_view>

#include "account/secret.hpp"
#include "commands/command.hpp"

namespace trelvo {

// Request bodies in the records' key order.
Secret pool_reservation_body(std::uint64_t bytes, std::string_view node_id);
Secret pool_renew_body();
Secret pool_commit_body(std::string_view post_id);

CommandResult pirn_public_storage(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_public_reserve(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_public_renew(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_public_commit(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_public_cancel(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_public_release(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
