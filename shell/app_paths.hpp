// The user's folders, resolved once at start-up (XDG on Linux).
#pragma once

#include <string>

namespace trelvo {

struct AppPaths {
  std::string documents_dir;    // the user's Documents folder ("" when unavailable)
  std::string documents_error;  // why it is unavailable
  std::string cache_dir;        // the application cache folder: <XDG cache>/io.trelvo.editor
};

// The user's Documents folder (XDG, else ~/Documents) and the application cache folder.
AppPaths resolve_app_paths();

// The folder whose files the asset protocol may serve: <cache>/morv-media.
std::string playback_scope(const AppPaths& paths);

}  // namespace trelvo
