// What the engine can share of the desktop: the whole X display or one of its top-level windows,
// each as ximagesrc captures it. The page shows these in its chooser and shares only the pick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::callengine {

struct ScreenSource {
  std::string id;    // "screen", or "window:" and the window's X id in decimal
  std::string kind;  // "screen" or "window"
  std::string name;  // the window's title; "Entire screen" for the display
};

// The display first, then every mapped top-level window with a title, in stacking order from the
// top (the window manager's list when it keeps one). Windows of this process are left out. Without
// an X display the list is empty.
std::vector<ScreenSource> list_screen_sources();

// The X window a source id names: nothing for the whole display; an error for an id that is not
// one of list_screen_sources' forms or names no window now.
Result<std::optional<uint64_t>> window_of_source(const std::string& id);

}  // namespace trelvo::callengine
