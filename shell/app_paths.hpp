// The user's folders, resolved once at start-up (XDG on Linux).
#pragma once

#include <string>

#include "util/app_paths.hpp"

namespace trelvo {

// The user's Documents folder (XDG, else ~/Documents) and the application cache folder.
AppPaths resolve_app_paths();

// The folder whose files the asset protocol may serve: <cache>/morv-media.
std::string playback_scope(const AppPaths& paths);

}  // namespace trelvo
