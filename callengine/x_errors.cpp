#include "callengine/x_errors.hpp"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace trelvo::callengine {

namespace {

thread_local int t_quiet = 0;

// The windows shares capture or captured, read by the handler on whichever thread meets an error.
std::mutex g_windows_mutex;
std::set<unsigned long>& shared_windows() {
  static std::set<unsigned long> windows;
  return windows;
}
XErrorHandler g_previous = nullptr;
constexpr size_t kMaxRemembered = 256;
// The display's damage extension, once a watch has asked: the capture element's damage of a
// window goes with the window, and the element's stop then destroys it once more.
std::atomic<int> g_damage_opcode{-1};
std::atomic<int> g_damage_error{-1};
constexpr int kDamageDestroy = 2;
constexpr int kBadDamage = 0;
// And while a window share's capture runs, its reads of a window that was just unmapped.
std::atomic<int> g_shm_opcode{-1};
constexpr int kShmGetImage = 4;
constexpr int kGetImage = 73;
std::atomic<int> g_window_shares{0};

int on_x_error(Display* display, XErrorEvent* error) {
  if (t_quiet > 0) return 0;
  if (error->error_code == BadWindow || error->error_code == BadDrawable) {
    std::lock_guard lock(g_windows_mutex);
    if (shared_windows().count(error->resourceid)) return 0;
  }
  if (error->error_code == BadMatch && g_window_shares > 0 &&
      (error->request_code == kGetImage || (error->request_code == g_shm_opcode && error->minor_code == kShmGetImage))) {
    return 0;
  }
  if (error->request_code == g_damage_opcode && error->minor_code == kDamageDestroy &&
      error->error_code == g_damage_error + kBadDamage) {
    return 0;
  }
  return g_previous ? g_previous(display, error) : 0;
}

}  // namespace

void window_share_began(unsigned long window) {
  install_x_error_filter();
  ++g_window_shares;
  std::lock_guard lock(g_windows_mutex);
  auto& windows = shared_windows();
  if (windows.size() >= kMaxRemembered) windows.erase(windows.begin());
  windows.insert(window);
}

void window_share_ended() { --g_window_shares; }

void learn_capture_extensions(Display* display) {
  if (g_damage_opcode >= 0) return;
  int opcode = 0, event_base = 0, error_base = 0;
  if (XQueryExtension(display, "MIT-SHM", &opcode, &event_base, &error_base)) g_shm_opcode = opcode;
  if (XQueryExtension(display, "DAMAGE", &opcode, &event_base, &error_base)) {
    g_damage_error = error_base;
    g_damage_opcode = opcode;
  }
}

void install_x_error_filter() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(on_x_error); });
}

Display* open_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  for (int attempt = 0;; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    if (attempt >= 4) return nullptr;
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
  }
}

QuietXErrors::QuietXErrors() {
  install_x_error_filter();
  ++t_quiet;
}

QuietXErrors::~QuietXErrors() { --t_quiet; }

}  // namespace trelvo::callengine
