/*
 * Wraps closures as GLib sources on a private main context, whose loop one dedicated thread runs
 * from construction until stop(). Each closure lives on the heap: run_once calls it and drop frees
 * it.
 */
#include "callengine/engine_context.hpp"

#include <cstdio>
#include <exception>

namespace trelvo::callengine {

namespace {

gboolean run_once(gpointer data) {
  // Nothing may unwind through GLib's C frames: whatever a task throws ends that task only.
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "call engine: a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "call engine: a task failed\n");
  }
  return G_SOURCE_REMOVE;
}

// Runs when GLib lets go of the source, so cancelled work is freed too, without having run.
void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

EngineContext::EngineContext()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

EngineContext::~EngineContext() {
  stop();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void EngineContext::stop() {
  // A second stop, such as the destructor's after an explicit one, finds the thread joined and
  // returns.
  if (!thread_.joinable()) return;
  // The quit goes through the queue, so what was posted before it still runs.
  post([this] { g_main_loop_quit(loop_); });
  thread_.join();
}

void EngineContext::post(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  // Idle sources default to a lower priority, which would let due timeouts go ahead of posted
  // work.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), drop);
  g_source_attach(source, context_);
  g_source_unref(source);
}

guint EngineContext::post_after(unsigned ms, std::function<void()> work) {
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), drop);
  guint id = g_source_attach(source, context_);
  g_source_unref(source);
  return id;
}

void EngineContext::cancel(guint id) {
  if (id == 0) return;
  // Work that already ran has no source left, so its old id cancels nothing.
  if (GSource* source = g_main_context_find_source_by_id(context_, id)) g_source_destroy(source);
}

}  // namespace trelvo::callengine
