// Where the library lives: the "Trelvo" folder of the user's Documents folder, after moving in a
// library that the former product left there as "Ostemira".
#pragma once

#include <filesystem>

#include "util/result.hpp"
#include "util/user_dirs.hpp"
#include "workspace/library.hpp"

namespace trelvo::workspace {

// The XDG documents directory (user-dirs.dirs), else $HOME/Documents; the error is the reason.
using ::trelvo::documents_directory;
// Moves `documents`/Ostemira into `documents`/Trelvo without ever replacing an entry.
Status migrate_legacy_workspace_library(const std::filesystem::path& documents);
// documents_directory, the migration, and the library handle; errors are the command sentences.
Result<WorkspaceLibrary> workspace_library();
Result<WorkspaceLibrary> workspace_library_in(const std::filesystem::path& documents);

}  // namespace trelvo::workspace
