#include "shell/app_paths.hpp"

#include <glib.h>

#include "util/user_dirs.hpp"

namespace trelvo {

AppPaths resolve_app_paths() {
  AppPaths p;
  // The same rules as the workspace library's, so Morv's chat folders sit beside the library.
  auto docs = documents_directory();
  if (docs.ok()) p.documents_dir = docs->string();
  else p.documents_error = docs.error();
  p.cache_dir = std::string(g_get_user_cache_dir()) + "/io.trelvo.editor";
  return p;
}

std::string playback_scope(const AppPaths& paths) { return paths.cache_dir + "/morv-media"; }

}  // namespace trelvo
