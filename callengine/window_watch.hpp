// A shared window's end: the engine watches the one window a share captures and tells when it is
// destroyed or unmapped, so the share ends as a stopped track instead of freezing on its last
// picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "callengine/engine_context.hpp"

namespace trelvo::callengine {

class WindowWatch {
 public:
  // Watches `window` on a display connection of its own, read on the engine context. `gone` runs
  // there once: when the window is destroyed or unmapped, or soon after the start when it is not
  // viewable any more. Without a display the watch tells nothing.
  static std::unique_ptr<WindowWatch> start(EngineContext& context, uint64_t window, std::function<void()> gone);
  // Engine thread. Kept until the share's capture element has gone: the errors of its reads of
  // the gone window are let pass while a watch lives.
  ~WindowWatch();
  // Whether the window is there and mapped now, after every event the display sent so far. A
  // capture asks once its element has read the window: the element takes the whole display in
  // place of a window it did not find, which must never be sent.
  bool still_there();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

 private:
  struct State;
  explicit WindowWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace trelvo::callengine
