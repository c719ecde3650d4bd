// The Pirn reads that the Dovn section needs before the feed itself: the feed's node list and its
// start-up bundle. The like commands stay unavailable until the feed lands.
#pragma once

#include "commands/command.hpp"

namespace trelvo {

CommandResult pirn_node_ids(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_bootstrap(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
