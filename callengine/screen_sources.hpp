// What the engine can share of the desktop: the whole X display or one of its top-level windows,
// each as ximagesrc captures it. The page shows these in its chooser and shares only the pick.
#pragma once

#include <chrono>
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
  // A small picture of what it shows now, as a "data:image/jpeg;base64," URL; empty when none
  // was asked for, the source could not be read or the bounds below were spent.
  std::string thumbnail;
};

// The pictures of a listing: each source is read once, as the list is made, and scaled down.
// Reading a window cannot be cut short, so the bounds hold between sources: once `overall` has
// passed since the listing began, or one source alone took longer than `per_source` (a slow or
// remote display), the sources after it are listed by name only.
struct ThumbnailBounds {
  int width = 240;
  int height = 160;
  std::chrono::milliseconds per_source{150};
  std::chrono::milliseconds overall{500};
  size_t most = 40;  // sources with a picture, from the top
};

// The display first, then every mapped top-level window with a title, in stacking order from the
// top (the window manager's list when it keeps one). Windows of this process are left out. Without
// an X display the list is empty. With `thumbnails`, the sources carry pictures within its bounds.
std::vector<ScreenSource> list_screen_sources(const ThumbnailBounds* thumbnails = nullptr);

// The picture of one window (or the whole display for the root window) of `display`: the part of
// it on the screen, scaled to fit `width` × `height` with its aspect kept, as a JPEG data URL.
// Empty when the window cannot be read.
std::string window_thumbnail(struct _XDisplay* display, unsigned long window, int width, int height);

// The X window a source id names: nothing for the whole display; an error for an id that is not
// one of list_screen_sources' forms or names no window now.
Result<std::optional<uint64_t>> window_of_source(const std::string& id);

}  // namespace trelvo::callengine
