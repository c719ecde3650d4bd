// The user's folders as the commands see them: resolved once by the shell at start-up and handed to
// every command in its context.
#pragma once

#include <string>

namespace trelvo {

struct AppPaths {
  std::string documents_dir;    // the user's Documents folder ("" when unavailable)
  std::string documents_error;  // why it is unavailable
  std::string cache_dir;        // the application cache folder: <XDG cache>/io.trelvo.editor
};

}  // namespace trelvo
