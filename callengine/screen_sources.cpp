#include "callengine/screen_sources.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace trelvo::callengine {
namespace {

constexpr size_t kMaxWindows = 200;
constexpr size_t kMaxTitle = 200;

// A connection of the engine's own: Xlib is used from the engine thread only, never through the
// toolkit's connection of the main thread.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Ignores the errors of windows that go while they are read.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::vector<Window> window_property(Display* d, Window w, const char* name) {
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, w, atom, 0, kMaxWindows, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      type == XA_WINDOW && format == 32) {
    auto* windows = reinterpret_cast<Window*>(data);
    out.assign(windows, windows + count);
  }
  if (data) XFree(data);
  return out;
}

long pid_of(Display* d, Window w) {
  Atom atom = XInternAtom(d, "_NET_WM_PID", True);
  if (atom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The window's title, UTF-8: _NET_WM_NAME, else WM_NAME. Cut at kMaxTitle bytes on a character edge.
std::string title_of(Display* d, Window w) {
  std::string title;
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", True);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", True);
  if (net_name != None && utf8 != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, net_name, 0, kMaxTitle, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        type == utf8 && format == 8 && data) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) title = name;
    if (name) XFree(name);
  }
  if (title.size() > kMaxTitle) {
    size_t end = kMaxTitle;
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
    title.resize(end);
  }
  return title;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable &&
         attributes.c_class == InputOutput && attributes.width > 1 && attributes.height > 1;
}

// The top-level windows, from the top: the window manager's stacking list, else the root's
// children (no window manager, as under a bare test display).
std::vector<Window> top_level_windows(Display* d) {
  Window root = DefaultRootWindow(d);
  std::vector<Window> windows = window_property(d, root, "_NET_CLIENT_LIST_STACKING");
  if (windows.empty()) windows = window_property(d, root, "_NET_CLIENT_LIST");
  if (windows.empty()) {
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &count) && children) {
      windows.assign(children, children + std::min<size_t>(count, kMaxWindows));
    }
    if (children) XFree(children);
  }
  std::reverse(windows.begin(), windows.end());
  return windows;
}

}  // namespace

std::vector<ScreenSource> list_screen_sources() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return {};
  auto previous = XSetErrorHandler(ignore_errors);
  std::vector<ScreenSource> out = {{"screen", "screen", "Entire screen"}};
  const long own = static_cast<long>(getpid());
  for (Window w : top_level_windows(display.get())) {
    if (out.size() > kMaxWindows) break;
    if (!viewable(display.get(), w) || pid_of(display.get(), w) == own) continue;
    std::string title = title_of(display.get(), w);
    if (title.empty()) continue;
    out.push_back({"window:" + std::to_string(w), "window", std::move(title)});
  }
  XSync(display.get(), False);
  XSetErrorHandler(previous);
  return out;
}

Result<std::optional<uint64_t>> window_of_source(const std::string& id) {
  if (id.empty() || id == "screen") return std::optional<uint64_t>();
  constexpr std::string_view prefix = "window:";
  uint64_t window = 0;
  if (id.size() <= prefix.size() || id.size() > prefix.size() + 20 || id.compare(0, prefix.size(), prefix) != 0) {
    return Error("The chosen window is not available.");
  }
  auto [end, error] = std::from_chars(id.data() + prefix.size(), id.data() + id.size(), window);
  if (error != std::errc() || end != id.data() + id.size() || window == 0) return Error("The chosen window is not available.");
  for (const ScreenSource& source : list_screen_sources()) {
    if (source.id == id) return std::optional<uint64_t>(window);
  }
  return Error("The chosen window is not available.");
}

}  // namespace trelvo::callengine
