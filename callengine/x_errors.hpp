// The engine's X error handler. Xlib has one handler for the whole process; the engine's own
// connections and the capture elements' meet errors that are expected (a window that went while
// it was read), and those must neither end the process nor reach the toolkit's handler.
#pragma once

#include <X11/Xlib.h>

namespace trelvo::callengine {

// Installs, once per process, the handler that lets the expected errors below pass and hands every
// other error to the handler that was there before. Called where the engine is made, on the
// caller's thread, and by each use below.
void install_x_error_filter();

// Errors of a window that a share captures or captured (the capture element may read it between
// its going and the share's end), and while a window share runs, its reads of a window that was
// just unmapped. Counted from began to ended.
void window_share_began(unsigned long window);
void window_share_ended();
// The display's extensions whose requests the capture element makes, for the filter to know them.
void learn_capture_extensions(Display* display);

// A connection of the engine's own to the display of DISPLAY, or null. A server that was just
// left by other connections may refuse or reset a new one for a moment (Xvfb does, one attempt in
// a few when connections come quickly), so a failure is tried again, up to five times within
// about 150 ms.
Display* open_display();

// Every error met on this thread while it lives passes: a listing's connection reads windows that
// may go at any moment.
class QuietXErrors {
 public:
  QuietXErrors();
  ~QuietXErrors();
  QuietXErrors(const QuietXErrors&) = delete;
  QuietXErrors& operator=(const QuietXErrors&) = delete;
};

}  // namespace trelvo::callengine
