#include "callengine/leak_check.hpp"

#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <set>

namespace trelvo::callengine {

namespace {

// The objects the tracer itself counts as leaked if they stayed: alive, and not marked as kept
// for the whole process (static caps, pad templates). The tracer names them only in its log, so
// its log lines are read while it lists them, on this thread.
struct AliveListing {
  GThread* thread = nullptr;
  std::set<std::string> keys;  // "address type"
};
std::atomic<AliveListing*> listing{nullptr};

void read_alive_line(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                     GstDebugMessage* message, gpointer) {
  AliveListing* l = listing.load();
  if (!l || level != GST_LEVEL_TRACE || g_thread_self() != l->thread ||
      g_strcmp0(gst_debug_category_get_name(category), "GST_TRACER") != 0) {
    return;
  }
  const gchar* text = gst_debug_message_get(message);
  if (!text || !g_str_has_prefix(text, "object-alive")) return;
  auto field = [&](const char* name) -> std::string {
    const char* at = std::strstr(text, name);
    if (!at) return "";
    at += std::strlen(name);
    return std::string(at, std::strcspn(at, ","));
  };
  l->keys.insert(field("address=(gpointer)") + " " + field("type-name=(string)"));
}

std::set<std::string> alive_and_not_kept(GstTracer* tracer) {
  static GstDebugCategory* category = nullptr;
  static bool reading = false;
  if (!category) GST_DEBUG_CATEGORY_GET(category, "GST_TRACER");
  if (!reading) {
    gst_debug_add_log_function(read_alive_line, nullptr, nullptr);
    reading = true;
  }
  AliveListing l;
  l.thread = g_thread_self();
  GstDebugLevel before = category ? gst_debug_category_get_threshold(category) : GST_LEVEL_NONE;
  // The listing is for this check only: the default log does not print it.
  guint printing = gst_debug_remove_log_function(gst_debug_log_default);
  if (category) gst_debug_category_set_threshold(category, GST_LEVEL_TRACE);
  listing.store(&l);
  g_signal_emit_by_name(tracer, "log-live-objects");
  listing.store(nullptr);
  if (category) gst_debug_category_set_threshold(category, before);
  if (printing) gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
  return l.keys;
}

// The active leaks tracer, with a reference, or null.
GstTracer* leaks_tracer() {
  GList* tracers = gst_tracing_get_active_tracers();
  GstTracer* found = nullptr;
  for (GList* l = tracers; l; l = l->next) {
    if (!found && g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GstLeaksTracer") == 0) {
      found = GST_TRACER(gst_object_ref(l->data));
    }
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

// Calls `each(type, address)` for every entry of a checkpoint's list.
template <typename Each>
void read_list(const GstStructure* checkpoint, const char* field, Each each) {
  const GValue* list = gst_structure_get_value(checkpoint, field);
  if (!list || !GST_VALUE_HOLDS_LIST(list)) return;
  for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
    const GValue* entry = gst_value_list_get_value(list, i);
    if (!GST_VALUE_HOLDS_STRUCTURE(entry)) continue;
    const GstStructure* s = gst_value_get_structure(entry);
    const char* type = gst_structure_get_string(s, "type-name");
    const char* address = gst_structure_get_string(s, "address");
    if (type && address) each(std::string(type), std::string(address));
  }
}

}  // namespace

bool LeakCheck::start() {
  GstTracer* tracer = leaks_tracer();
  if (!tracer) return false;
  if (tracking_) {
    // Already tracking: what it holds so far is dropped with the old tally.
    GstStructure* drained = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &drained);
    if (drained) gst_structure_free(drained);
  } else {
    g_signal_emit_by_name(tracer, "activity-start-tracking");
  }
  tally_.clear();
  tracking_ = true;
  gst_object_unref(tracer);
  return true;
}

nlohmann::json LeakCheck::checkpoint() {
  GstTracer* tracer = leaks_tracer();
  nlohmann::json out = {{"tracer", tracer != nullptr},
                        {"tracking", tracking_},
                        {"alive", nlohmann::json::object()},
                        {"addresses", nlohmann::json::object()}};
  if (!tracer || !tracking_) {
    if (tracer) gst_object_unref(tracer);
    return out;
  }
  GstStructure* checkpoint = nullptr;
  g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
  if (checkpoint) {
    // One address may serve objects of several types within a checkpoint: each is counted apart.
    std::map<std::string, Seen> batch;
    read_list(checkpoint, "objects-created-list", [&](const std::string& type, const std::string& address) {
      auto& seen = batch[address + " " + type];
      seen.type = type;
      seen.count += 1;
    });
    read_list(checkpoint, "objects-removed-list", [&](const std::string& type, const std::string& address) {
      auto& seen = batch[address + " " + type];
      seen.type = type;
      seen.count -= 1;
    });
    gst_structure_free(checkpoint);
    for (auto& [key, seen] : batch) {
      auto& kept = tally_[key];
      kept.type = seen.type;
      // Below zero: an object from before the start went; it says nothing of what came after.
      kept.count = std::max(0L, kept.count + seen.count);
      if (kept.count == 0) tally_.erase(key);
    }
  }
  std::set<std::string> leakable;
  if (!tally_.empty()) leakable = alive_and_not_kept(tracer);
  gst_object_unref(tracer);
  out["kept"] = nlohmann::json::object();
  for (const auto& [key, seen] : tally_) {
    if (!leakable.count(key)) {
      // Marked as kept for the process (made once, on first use), as the tracer does not report.
      auto& n = out["kept"][seen.type];
      n = n.is_number() ? n.get<long>() + seen.count : seen.count;
      continue;
    }
    auto& n = out["alive"][seen.type];
    n = n.is_number() ? n.get<long>() + seen.count : seen.count;
    // The addresses name the objects in the tracer's own log (GST_LEAKS_TRACER_SIG and SIGUSR1).
    auto& addresses = out["addresses"][seen.type];
    if (addresses.size() < 16) addresses.push_back(key.substr(0, key.find(' ')));
  }
  return out;
}

}  // namespace trelvo::callengine
