#include "callengine/window_watch.hpp"

#include "callengine/x_errors.hpp"

#include <X11/Xlib.h>
#include <glib-unix.h>

#include <utility>

namespace trelvo::callengine {

struct WindowWatch::State {
  EngineContext* context = nullptr;
  Display* display = nullptr;
  Window window = 0;
  GSource* source = nullptr;
  guint soon = 0;
  bool told = false;
  std::function<void()> gone;

  // The last thing a callback does: whoever is told may end the watch, and this state with it.
  void tell() {
    if (told) return;
    told = true;
    if (auto told_of = std::move(gone)) told_of();
  }

  // Reads what the connection holds; true when the window went.
  bool went() {
    bool went = false;
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if ((event.type == DestroyNotify && event.xdestroywindow.window == window) ||
          (event.type == UnmapNotify && event.xunmap.window == window)) {
        went = true;
      }
    }
    return went;
  }

  static gboolean on_readable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<State*>(data);
    // The connection closing is the display going, and every window with it.
    if (self->went() || (condition & (G_IO_HUP | G_IO_ERR))) {
      // Let go of the source first: whoever is told may end the watch itself.
      g_source_unref(std::exchange(self->source, nullptr));
      self->tell();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
};

std::unique_ptr<WindowWatch> WindowWatch::start(EngineContext& context, uint64_t window, std::function<void()> gone) {
  auto state = std::make_unique<State>();
  state->context = &context;
  state->window = static_cast<Window>(window);
  state->gone = std::move(gone);
  window_share_began(state->window);
  state->display = open_display();
  if (!state->display) return std::unique_ptr<WindowWatch>(new WindowWatch(std::move(state)));
  learn_capture_extensions(state->display);
  // Events from here on: a window that goes after this line is told of, whenever the capture
  // element first reads it.
  XSelectInput(state->display, state->window, StructureNotifyMask);
  XWindowAttributes attributes;
  bool viewable = XGetWindowAttributes(state->display, state->window, &attributes) && attributes.map_state == IsViewable;
  bool went = state->went() || !viewable;
  State* raw = state.get();
  if (went) {
    raw->soon = context.post_after(0, [raw] {
      raw->soon = 0;
      raw->tell();
    });
  } else {
    raw->source = g_unix_fd_source_new(ConnectionNumber(raw->display), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(raw->source, G_SOURCE_FUNC(&State::on_readable), raw, nullptr);
    g_source_attach(raw->source, context.context());
  }
  return std::unique_ptr<WindowWatch>(new WindowWatch(std::move(state)));
}

bool WindowWatch::still_there() {
  State& s = *state_;
  if (s.told || !s.display) return !s.told;
  XSync(s.display, False);
  XWindowAttributes attributes;
  bool viewable = XGetWindowAttributes(s.display, s.window, &attributes) && attributes.map_state == IsViewable;
  return !s.went() && viewable;
}

WindowWatch::WindowWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

WindowWatch::~WindowWatch() {
  window_share_ended();
  if (state_->soon) state_->context->cancel(state_->soon);
  if (state_->source) {
    g_source_destroy(state_->source);
    g_source_unref(state_->source);
  }
  if (state_->display) XCloseDisplay(state_->display);
}

}  // namespace trelvo::callengine
