#include "callengine/screen_sources.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace trelvo::callengine {
namespace {

// Top-level windows of a test display, made with the display's own calls.
class ScreenSources : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    if (display_) return;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "no X display";
    GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  Window window(const char* title, bool own_process = false) {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 120, 0, 0, 0xff0000);
    XStoreName(display_, w, title);
    if (own_process) {
      unsigned long pid = static_cast<unsigned long>(getpid());
      XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }

  static const ScreenSource* named(const std::vector<ScreenSource>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ScreenSource& s) { return s.name == name; });
    return it == list.end() ? nullptr : &*it;
  }

  Display* display_ = nullptr;
};

TEST_F(ScreenSources, ListTheDisplayThenItsTitledWindowsButNotThisProcesssOwn) {
  Window first = window("A first window");
  Window second = window("Ünïcode second window");
  window("This process's window", true);
  Window untitled = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(display_, untitled);
  Window hidden = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
  XStoreName(display_, hidden, "A hidden window");
  XSync(display_, False);

  auto list = list_screen_sources();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].id, "screen");
  EXPECT_EQ(list[0].name, "Entire screen");
  const ScreenSource* a = named(list, "A first window");
  const ScreenSource* b = named(list, "Ünïcode second window");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, "window:" + std::to_string(first));
  EXPECT_EQ(b->kind, "window");
  EXPECT_FALSE(named(list, "This process's window"));
  EXPECT_FALSE(named(list, "A hidden window"));
  for (const auto& s : list) EXPECT_FALSE(s.name.empty());

  auto chosen = window_of_source(b->id);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(**chosen, second);

  // A window that goes can no longer be chosen.
  XUnmapWindow(display_, first);
  XSync(display_, False);
  EXPECT_FALSE(named(list_screen_sources(), "A first window"));
  EXPECT_FALSE(window_of_source(a->id).ok());
}

TEST_F(ScreenSources, ASourceIdIsTheDisplayOrAListedWindow) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {{"", true},           {"screen", true},          {"window:", false},         {"window:0", false},
               {"window:abc", false}, {"window:12x", false},     {"window:-5", false},       {"screen2", false},
               {"window:99999999999999999999999", false},         {"window:123456789", false}};
  for (const auto& c : cases) {
    auto r = window_of_source(c.id);
    EXPECT_EQ(r.ok(), c.ok) << c.id;
    if (c.ok && r.ok()) EXPECT_FALSE(r->has_value()) << c.id;
  }
}

}  // namespace
}  // namespace trelvo::callengine
