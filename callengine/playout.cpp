/*
 * Plays the remote side of a call through one mixer, fed by a silent live source and by a branch
 * per remote track. attach builds a branch between an RTP pad and a new mixer pad, adopt enters
 * its volume element in the list that volume and deafen changes walk, and detach undoes both. The
 * gain comes from two atomics, so attach can read it on another thread than the one that changes
 * it.
 */
#include "callengine/playout.hpp"

#include <algorithm>

#include "callengine/pipeline_util.hpp"

namespace trelvo::callengine {

Playout::Playout(GstBin* pipeline, const PlayoutOptions& options, const DeviceMap& devices, std::string probe_name)
    : pipeline_(pipeline),
      test_output_(options.test_output),
      probe_name_(std::move(probe_name)),
      speaker_volume_(std::clamp(options.speaker_volume, 0, 100)) {
  mixer_ = make("audiomixer");
  // The mixer produces on its own clock, with or without remote tracks, so the echo canceller
  // always has a reference.
  GstElement* silence = make("audiotestsrc");
  g_object_set(silence, "is-live", TRUE, "volume", 0.0, nullptr);
  gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");
  GstElement* convert = make("audioconvert");
  GstElement* resample = make("audioresample");
  GstElement* probe = make("webrtcechoprobe", probe_name_.c_str());
  if (probe) probe_queries_ = std::make_unique<EchoProbeQueries>(probe);
  GstElement* convert2 = make("audioconvert");
  GstElement* sink = nullptr;
  if (!test_output_) {
    auto index = pick_device(devices.entries(), DeviceKind::speaker, options.speaker_label);
    bool any_output = std::any_of(devices.entries().begin(), devices.entries().end(),
                                  [](const DeviceEntry& e) { return e.kind == DeviceKind::speaker; });
    // Needs both a successful pick and a speaker in the list; otherwise the sink stays null and
    // the fakesink below stands in.
    if (index.ok() && any_output) sink = devices.make_element(DeviceKind::speaker, *index);
  }
  if (!sink) {
    sink = make("fakesink");
    // A fakesink drops buffers as fast as they come unless it syncs; with this it keeps the
    // clock's pace, as a real output does.
    g_object_set(sink, "sync", TRUE, nullptr);
  }
  // The sink does not hold up the pipeline's state change until a first buffer reaches it.
  g_object_set(sink, "async", FALSE, nullptr);
  elements_ = {mixer_, convert, resample, probe, convert2, sink};
  add_and_link(pipeline_, elements_);
  gst_bin_add(pipeline_, silence);
  gst_element_link(silence, mixer_);
  gst_element_sync_state_with_parent(silence);
  // Added to the list after the chain was linked, so that the destructor removes it too; it feeds
  // the mixer and is no part of the chain.
  elements_.insert(elements_.begin(), silence);
}

Playout::~Playout() { remove_elements(pipeline_, elements_); }

// A volume of 40 gives 0.4. Deafening gives 0 but leaves the stored volume alone, so 0.4 is back
// afterwards.
double Playout::gain() const { return deafened_ ? 0.0 : speaker_volume_ / 100.0; }

RemoteAudioBranch Playout::attach(GstPad* rtp_pad) {
  RemoteAudioBranch b;
  GstElement* depay = make("rtpopusdepay");
  GstElement* decoder = make("opusdec");
  GstElement* convert = make("audioconvert");
  GstElement* resample = make("audioresample");
  b.level = make("level");
  g_object_set(b.level, "interval", guint64(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
  b.volume = make("volume");
  g_object_set(b.volume, "volume", gain(), nullptr);
  b.elements = {depay, decoder, convert, resample, b.level};
  if (test_output_) {
    b.spectrum = make("spectrum");
    g_object_set(b.spectrum, "bands", guint(kSpectrumBands), "threshold", -90, "interval", guint64(200 * GST_MSECOND),
                 "post-messages", TRUE, "message-magnitude", TRUE, nullptr);
    b.elements.push_back(b.spectrum);
  }
  b.elements.push_back(b.volume);
  add_and_link(pipeline_, b.elements);
  b.mixer_pad = gst_element_request_pad_simple(mixer_, "sink_%u");
  GstPad* out = gst_element_get_static_pad(b.volume, "src");
  gst_pad_link(out, b.mixer_pad);
  gst_object_unref(out);
  // The RTP pad is linked last, so that the first packet already finds the whole way to the mixer.
  GstPad* in = gst_element_get_static_pad(depay, "sink");
  gst_pad_link(rtp_pad, in);
  gst_object_unref(in);
  return b;
}

void Playout::detach(RemoteAudioBranch& b) {
  // Out of the list first, so that no later volume change reaches an element that is gone.
  std::erase(volumes_, b.volume);
  remove_elements(pipeline_, b.elements);
  if (b.mixer_pad) {
    gst_element_release_request_pad(mixer_, b.mixer_pad);
    gst_object_unref(b.mixer_pad);
    b.mixer_pad = nullptr;
  }
  b.elements.clear();
  // The bus may still bring a message of the branch's elements: nothing points at them any more.
  b.level = nullptr;
  b.spectrum = nullptr;
  b.volume = nullptr;
}

void Playout::adopt(const RemoteAudioBranch& b) {
  volumes_.push_back(b.volume);
  // Set again, because a change made between attach and adopt reached only the elements already in
  // the list.
  g_object_set(b.volume, "volume", gain(), nullptr);
}

void Playout::set_speaker_volume(int volume) {
  speaker_volume_ = std::clamp(volume, 0, 100);
  for (GstElement* v : volumes_) g_object_set(v, "volume", gain(), nullptr);
}

void Playout::set_deafened(bool deafened) {
  deafened_ = deafened;
  for (GstElement* v : volumes_) g_object_set(v, "volume", gain(), nullptr);
}

}  // namespace trelvo::callengine
