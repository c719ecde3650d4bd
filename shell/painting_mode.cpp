#include "shell/painting_mode.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace trelvo {

bool lacks_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::string_view(it->path().filename().native()).starts_with("renderD")) return false;
  }
  return true;
}

namespace {
bool g_damage_only = false;
}  // namespace

void choose_painting_mode(const std::filesystem::path& dri_dir) {
  // The web processes inherit the environment; a value the user set is kept.
  bool software = lacks_gpu_render_node(dri_dir);
  if (software) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  g_damage_only = software && std::getenv("TRELVO_WHOLE_WINDOW_COMPOSITING") == nullptr;
}

bool composites_damage_only() { return g_damage_only; }

namespace {
bool g_malloc_chosen = false;
}  // namespace

bool choose_web_process_malloc() {
  // A value the user set is kept, whole.
  g_malloc_chosen = std::getenv("GLIBC_TUNABLES") == nullptr && setenv("GLIBC_TUNABLES", kWebProcessMallocTunables, 0) == 0;
  return g_malloc_chosen;
}

bool web_process_malloc_chosen() { return g_malloc_chosen; }

}  // namespace trelvo
