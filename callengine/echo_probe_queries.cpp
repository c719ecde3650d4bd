#include "callengine/echo_probe_queries.hpp"

#include <algorithm>

namespace trelvo::callengine {

namespace {

// The probe's source pad while that pad handles a latency event on this thread: the probe makes
// its query there, on the same thread, before the event goes on.
thread_local GstPad* handling_latency = nullptr;

}  // namespace

EchoProbeQueries::EchoProbeQueries(GstElement* probe) {
  GstPad* src = gst_element_get_static_pad(probe, "src");
  if (!src) return;
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_latency_event, this, nullptr);
  gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_UPSTREAM | GST_PAD_PROBE_TYPE_PUSH), on_query, this,
                    nullptr);
  gst_object_unref(src);
}

EchoProbeQueries::~EchoProbeQueries() {
  std::lock_guard lock(mutex_);
  for (GstQuery* query : watched_) {
    gst_mini_object_weak_unref(GST_MINI_OBJECT_CAST(query), on_freed, this);
    gst_query_unref(query);
  }
}

GstPadProbeReturn EchoProbeQueries::on_latency_event(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_LATENCY) handling_latency = pad;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn EchoProbeQueries::on_query(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (handling_latency != pad || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) return GST_PAD_PROBE_OK;
  handling_latency = nullptr;
  // A weak reference leaves the query writable for whoever answers it.
  auto* self = static_cast<EchoProbeQueries*>(data);
  std::lock_guard lock(self->mutex_);
  self->watched_.push_back(query);
  gst_mini_object_weak_ref(GST_MINI_OBJECT_CAST(query), on_freed, self);
  return GST_PAD_PROBE_OK;
}

void EchoProbeQueries::on_freed(gpointer data, GstMiniObject* query) {
  auto* self = static_cast<EchoProbeQueries*>(data);
  std::lock_guard lock(self->mutex_);
  std::erase(self->watched_, reinterpret_cast<GstQuery*>(query));
}

}  // namespace trelvo::callengine
