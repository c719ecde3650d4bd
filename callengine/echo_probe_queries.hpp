// webrtcechoprobe (gst-plugins-bad 1.22) asks downstream for the latency each time a latency event
// reaches it and never gives the query back: one query lost per call, or per latency change. This
// keeps watch on the queries it makes there and frees those still alive once the probe is gone; a
// probe that frees its own query leaves nothing to free.
#pragma once

#include <gst/gst.h>

#include <mutex>
#include <vector>

namespace trelvo::callengine {

class EchoProbeQueries {
 public:
  explicit EchoProbeQueries(GstElement* probe);
  // Call once the probe element is gone (set to NULL and out of its bin).
  ~EchoProbeQueries();
  EchoProbeQueries(const EchoProbeQueries&) = delete;
  EchoProbeQueries& operator=(const EchoProbeQueries&) = delete;

 private:
  static GstPadProbeReturn on_latency_event(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn on_query(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static void on_freed(gpointer self, GstMiniObject* query);

  std::mutex mutex_;
  std::vector<GstQuery*> watched_;  // alive, not ours: watched by a weak reference
};

}  // namespace trelvo::callengine
