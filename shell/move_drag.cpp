/*
 * Turns the window's button events into the one press a drag can start from: a new press replaces
 * the held one, and a release clears it.
 */
#include "shell/move_drag.hpp"

namespace trelvo {

void PressMemory::note(const GdkEvent* event) {
  if (!event) return;
  GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_RELEASE) held_.reset();
  if (type != GDK_BUTTON_PRESS) return;
  guint button = 0;
  double x = 0, y = 0;
  if (!gdk_event_get_button(event, &button) || !gdk_event_get_root_coords(event, &x, &y)) return;
  // The casts drop the fraction: 640.5 becomes 640.
  held_ = MoveDrag{static_cast<int>(button), static_cast<int>(x), static_cast<int>(y), gdk_event_get_time(event)};
}

}  // namespace trelvo
