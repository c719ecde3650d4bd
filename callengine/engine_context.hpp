// The engine's own thread and GLib main context. Every piece of engine state is touched only here,
// so the GTK main loop never waits on media work and the streaming threads never touch state.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace trelvo::callengine {

class EngineContext {
 public:
  EngineContext();
  ~EngineContext();  // stops, if not stopped yet
  // Stops the loop after the work already posted has run, and joins the thread (never call it on
  // the engine thread). The context stays whole meanwhile, so that work may still use it; work
  // posted after the stop may never run.
  void stop();
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  // Runs `work` on the engine thread, from any thread.
  void post(std::function<void()> work);
  // Runs `work` on the engine thread after `ms`; the returned id cancels it (from the engine thread).
  guint post_after(unsigned ms, std::function<void()> work);
  void cancel(guint id);

  GMainContext* context() const { return context_; }
  bool on_engine_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace trelvo::callengine
