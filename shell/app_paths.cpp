#include "shell/app_paths.hpp"

#include <glib.h>

namespace trelvo {

AppPaths resolve_app_paths() {
  AppPaths p;
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const char* home = g_get_home_dir();
  if (docs && *docs) {
    p.documents_dir = docs;
  } else if (home && *home) {
    p.documents_dir = std::string(home) + "/Documents";
  } else {
    p.documents_error = "no home folder is known for this user";
  }
  p.cache_dir = std::string(g_get_user_cache_dir()) + "/io.trelvo.editor";
  return p;
}

std::string playback_scope(const AppPaths& paths) { return paths.cache_dir + "/morv-media"; }

}  // namespace trelvo
