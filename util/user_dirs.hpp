// The user's Documents folder, by the XDG user-dirs rules. Read anew on every call, so a folder the
// user moves or renames while the app runs is followed.
#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace trelvo {

// XDG_DOCUMENTS_DIR of user-dirs.dirs (in $XDG_CONFIG_HOME, else ~/.config), else $HOME/Documents;
// the home folder is $HOME, else the user's entry in the password database. The error is the
// reason: "unknown path" when no home folder is known.
Result<std::filesystem::path> documents_directory();

}  // namespace trelvo
