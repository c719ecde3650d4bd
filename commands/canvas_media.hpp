// The canvas media commands: media blobs of a workspace, written in chunks through the raw-body
// protocol and read back in ranges.
#pragma once

#include "commands/command.hpp"

namespace trelvo {

CommandResult canvas_write_media_chunk(CommandContext&, const CommandArgs&);
CommandResult canvas_read_media_chunk(CommandContext&, const CommandArgs&);
CommandResult canvas_media_size(CommandContext&, const CommandArgs&);
CommandResult canvas_delete_media(CommandContext&, const CommandArgs&);
// The workspace's complete media blobs, so the page can remove those its canvas no longer holds.
CommandResult canvas_list_media(CommandContext&, const CommandArgs&);

inline constexpr std::uint64_t kMaxMediaChunk = 8'388'608;

}  // namespace trelvo
