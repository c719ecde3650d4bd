// The window's move-drag starts from the press that began it: its button, its place on the
// screen and its time, which the display server checks (Wayland refuses a drag without them).
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

namespace trelvo {

struct MoveDrag {
  int button;
  int root_x;
  int root_y;
  std::uint32_t time;
};

// Remembers the newest press on the window until its release, for the page's "start dragging".
class PressMemory {
 public:
  // Called with every button event of the window; a press is kept, its release forgets it.
  void note(const GdkEvent* event);

  // The drag of the press still held, if any.
  std::optional<MoveDrag> drag() const { return held_; }

 private:
  std::optional<MoveDrag> held_;
};

}  // namespace trelvo
