/*
 * Builds branches of a GStreamer pipeline and takes them off again while data flows. add_and_link
 * puts a chain of elements into the bin and link_from_tee hangs a chain on a tee;
 * release_tee_branch undoes both. It works in two stages: an idle probe unlinks the tee's pad,
 * then a task on the engine context gives the pad back and stops the elements. References taken
 * before the probe is added keep the bin, the tee and the elements alive until that task has run.
 */
#include "callengine/pipeline_util.hpp"

namespace trelvo::callengine {

GstElement* make(const char* factory, const char* name) { return gst_element_factory_make(factory, name); }

bool add_and_link(GstBin* bin, const std::vector<GstElement*>& elements) {
  // Checked before the first is added, so a missing element leaves the bin as it was.
  for (GstElement* e : elements) {
    if (!e) return false;
  }
  for (GstElement* e : elements) gst_bin_add(bin, e);
  for (size_t i = 1; i < elements.size(); ++i) {
    if (!gst_element_link(elements[i - 1], elements[i])) return false;
  }
  // Downstream first, so that no element pushes into one that is not ready yet.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) gst_element_sync_state_with_parent(*it);
  return true;
}

GstPad* link_from_tee(GstElement* tee, GstElement* first) {
  GstPad* tee_pad = gst_element_request_pad_simple(tee, "src_%u");
  GstPad* sink = gst_element_get_static_pad(first, "sink");
  gst_pad_link(tee_pad, sink);
  gst_object_unref(sink);
  return tee_pad;
}

void remove_elements(GstBin* bin, const std::vector<GstElement*>& elements) {
  for (GstElement* e : elements) {
    // Locked first, so that a state change of the bin cannot start the element again between its
    // stop and its removal.
    gst_element_set_locked_state(e, TRUE);
    gst_element_set_state(e, GST_STATE_NULL);
    gst_bin_remove(bin, e);
  }
}

namespace {

struct Unlink {
  EngineContext* context;
  GstBin* bin;
  GstElement* tee;
  std::vector<GstElement*> elements;
  bool done = false;
};

GstPadProbeReturn unlink_when_idle(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  auto* u = static_cast<Unlink*>(data);
  // The probe can be called again before it is gone; only the first call may unlink and post.
  if (u->done) return GST_PAD_PROBE_REMOVE;
  u->done = true;
  if (GstPad* peer = gst_pad_get_peer(pad)) {
    gst_pad_unlink(pad, peer);
    gst_object_unref(peer);
  }
  // The pad's own lock is held here: the rest waits for the engine context.
  u->context->post([bin = u->bin, tee = u->tee, pad, elements = u->elements] {
    gst_element_release_request_pad(tee, pad);
    gst_object_unref(pad);
    remove_elements(bin, elements);
    for (GstElement* e : elements) gst_object_unref(e);
    gst_object_unref(tee);
    gst_object_unref(bin);
  });
  return GST_PAD_PROBE_REMOVE;
}

}  // namespace

void release_tee_branch(EngineContext& context, GstBin* bin, GstElement* tee, GstPad* tee_pad,
                        std::vector<GstElement*> elements) {
  // Without a tee pad no buffer can be passing, so there is nothing to wait for.
  if (!tee_pad) {
    remove_elements(bin, elements);
    return;
  }
  for (GstElement* e : elements) gst_object_ref(e);
  gst_object_ref(tee);
  gst_object_ref(bin);
  auto* u = new Unlink{&context, bin, tee, std::move(elements)};
  gst_pad_add_probe(tee_pad, GST_PAD_PROBE_TYPE_IDLE, unlink_when_idle, u,
                    [](gpointer d) { delete static_cast<Unlink*>(d); });
}

}  // namespace trelvo::callengine
