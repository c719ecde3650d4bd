// The workspace, object and canvas-document commands: each checks the session flag and its
// identifiers, finds the library, runs one store operation on the blocking pool and answers its
// record as JSON.
#pragma once

#include "commands/command.hpp"
#include "util/uuid.hpp"
#include "workspace/library.hpp"

namespace trelvo {

CommandResult create_workspace(CommandContext&, const CommandArgs&);
CommandResult list_workspaces(CommandContext&, const CommandArgs&);
CommandResult open_workspace(CommandContext&, const CommandArgs&);
CommandResult delete_workspace(CommandContext&, const CommandArgs&);
CommandResult create_object(CommandContext&, const CommandArgs&);
CommandResult delete_object(CommandContext&, const CommandArgs&);
CommandResult rename_object(CommandContext&, const CommandArgs&);
CommandResult update_object_document(CommandContext&, const CommandArgs&);
CommandResult load_canvas_document(CommandContext&, const CommandArgs&);
CommandResult save_canvas_document(CommandContext&, const CommandArgs&);

// Shared by the canvas media commands.
Result<Uuid> parse_workspace_id(const std::string& text);
// The library for this call: the Documents folder's "Trelvo", found anew, the former library moved
// in first.
Result<workspace::WorkspaceLibrary> library(const CommandContext& context);

}  // namespace trelvo
