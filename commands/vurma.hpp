// The fourteen Vurma commands: spaces, members' invites, rooms, a space's storage tiers, the room
// route and the call's ICE servers, all under /api/vurma/. Each checks its arguments in a fixed
// order before anything else (so a bad argument is reported even when nobody is signed in), sends
// exactly one request and passes the service's answer on byte for byte.
//
// Identifiers in a path are in canonical lower-case form; the node and tier ids inside a body are
// only checked and go as the page sent them. Names, descriptions, codes and room names are the
// service's to judge.
#pragma once

#include "account/secret.hpp"
#include "commands/command.hpp"

namespace trelvo {

inline constexpr const char* kVurmaChooseLocation = "Choose a storage location.";
inline constexpr const char* kVurmaChooseStorageType = "Choose a Dovn storage type.";

// Request bodies, written again from the parsed records in their declared key order; keys the
// records do not name are dropped, and an absent `nodeId` is written as null.
Secret vurma_create_body(const CommandArgs& input);
Secret vurma_update_body(const CommandArgs& input);
Secret vurma_invite_body(const CommandArgs& input);
Secret vurma_node_body(const CommandArgs& input);

CommandResult vurma_bootstrap(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_create_space(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_join_space(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_space_detail(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_update_space(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_create_room(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_delete_room(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_room_route(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_create_invite(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_revoke_invite(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_add_node(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_reorder_nodes(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_remove_node(CommandContext& ctx, const CommandArgs& args);
CommandResult vurma_voice_ice(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
