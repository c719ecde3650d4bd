/*
 * Assembles the chain of GStreamer elements behind one captured track and keeps the handles needed
 * to adjust it while it runs. open() picks the input element, links it through to an encoder and a
 * tee, and records the pieces in lists that the destructor uses to take them out again. Video is
 * built in two stages, a raw chain and an encoding branch hanging off its tee, so raw pictures can
 * be read without passing the encoder. Size and rate changes meet in apply_video_format(), which
 * combines the page's constraints with a separate frame rate cap.
 */
#include "callengine/capture.hpp"

#include <algorithm>

#include "callengine/pipeline_util.hpp"

namespace trelvo::callengine {

namespace {

constexpr int kMaxFrameRate = 60;
constexpr int kMaxWidth = 3840, kMaxHeight = 2160;

GstElement* make_tee() {
  GstElement* tee = make("tee");
  // Without this, a tee that has no branch yet would return a not-linked error upstream and stop
  // the source before any peer is attached.
  g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  return tee;
}

GstElement* capsfilter(const char* caps_text) {
  GstElement* filter = make("capsfilter");
  GstCaps* caps = gst_caps_from_string(caps_text);
  g_object_set(filter, "caps", caps, nullptr);
  // The filter holds its own reference to the caps, so the one created here has to be released.
  gst_caps_unref(caps);
  return filter;
}

// The screen: ximagesrc on an X11 display, the whole of it or the one window the user chose.
GstElement* screen_source(const CaptureOptions& options) {
  // No X display means no source; open() turns the null into its "not available" error.
  if (g_getenv("DISPLAY") == nullptr) return nullptr;
  GstElement* src = make("ximagesrc");
  if (!src) return nullptr;
  g_object_set(src, "use-damage", FALSE, "show-pointer", TRUE, nullptr);
  if (options.window) g_object_set(src, "xid", static_cast<guint64>(*options.window), nullptr);
  return src;
}

// The stream of the portal's pick: pipewiresrc on the remote the portal opened. A screen cast
// sends a frame only when the picture changes, so the last one is sent again while it stands.
GstElement* portal_source(const PortalShare& share) {
  GstElement* src = make("pipewiresrc");
  if (!src) return nullptr;
  std::string node = std::to_string(share.node);
  // The keepalive is in milliseconds: a still picture is repeated about twice a second. Copying
  // the buffers lets PipeWire have its own back without waiting for the elements downstream.
  g_object_set(src, "fd", share.fd, "path", node.c_str(), "always-copy", TRUE, "do-timestamp", TRUE,
               "keepalive-time", 500, nullptr);
  return src;
}

// The converters behind pipewiresrc meet every later size and rate: a reconfigure reaching it
// would tear its stream down and connect anew, which stops the share. The element after it keeps
// those to itself (the flag is set as the event arrives, before a probe of pipewiresrc's own pad).
void hold_reconfigure(GstElement* after_source) {
  GstPad* pad = gst_element_get_static_pad(after_source, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer) {
        // Other upstream events, such as quality of service or latency, still pass through to the
        // source.
        return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE ? GST_PAD_PROBE_DROP
                                                                                       : GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_object_unref(pad);
}

}  // namespace

LocalSource::LocalSource(EngineContext& context, GstBin* pipeline, SourceKind kind, std::string id)
    : context_(context), pipeline_(pipeline), kind_(kind), id_(std::move(id)) {}

// Elements go into the member lists before they are linked, so when linking fails and s is
// destroyed, its destructor knows what to take out.
Result<std::unique_ptr<LocalSource>> LocalSource::open(EngineContext& context, GstBin* pipeline, SourceKind kind,
                                                       const CaptureOptions& options, const DeviceMap& devices,
                                                       const TestSources& test, const std::string& probe,
                                                       std::string id) {
  std::unique_ptr<LocalSource> s(new LocalSource(context, pipeline, kind, std::move(id)));
  GstElement* src = nullptr;
  bool test_source = false;
#ifdef TRELVO_TEST_HOOKS
  test_source = test.enabled;
#endif

  if (kind == SourceKind::microphone) {
    if (test_source) {
      src = make("audiotestsrc");
      g_object_set(src, "is-live", TRUE, "freq", static_cast<double>(test.tone_hz), "volume", 0.4, nullptr);
      s->label_ = "System default";
    } else {
      // An empty index means the system default: the device label then stays empty, while the
      // shown label still gets a readable name.
      TRELVO_TRY(auto index, pick_device(devices.entries(), DeviceKind::microphone, options.label));
      src = devices.make_element(DeviceKind::microphone, index);
      s->label_ = index ? devices.entries()[*index].label : "System default";
      s->device_label_ = index ? devices.entries()[*index].label : "";
    }
    if (!src) return Error("Microphone access is not supported on this device.");
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    // Fixes the format ahead of webrtcdsp, which accepts only certain sample rates, 48000 among
    // them; whatever the device delivers is converted first.
    GstElement* format = capsfilter("audio/x-raw,rate=48000,channels=1");
    GstElement* dsp = make("webrtcdsp");
    // The probe name ties this element to the echo probe in the playout path, whose signal is what
    // echo cancellation subtracts.
    g_object_set(dsp, "probe", probe.c_str(), "echo-cancel", options.echo_cancellation, "noise-suppression",
                 options.noise_suppression, "gain-control", options.auto_gain_control, nullptr);
    GstElement* convert2 = make("audioconvert");
    s->volume_ = make("volume");
    s->level_ = make("level");
    // One level message on the bus every 100 ms.
    g_object_set(s->level_, "interval", guint64(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
    s->encoder_ = make("opusenc");
    g_object_set(s->encoder_, "bitrate", 48000, nullptr);
    gst_util_set_object_arg(G_OBJECT(s->encoder_), "audio-type", "voice");
    s->encoded_tee_ = make_tee();
    s->elements_ = {src, convert, resample, format, dsp, convert2, s->volume_, s->level_, s->encoder_, s->encoded_tee_};
    s->set_microphone_volume(options.microphone_volume);
    if (!add_and_link(pipeline, s->elements_)) return Error("Microphone access is not supported on this device.");
    return s;
  }

  const char* unavailable =
      kind == SourceKind::camera ? "No camera is connected." : "Screen sharing is not available on this system.";
  if (kind == SourceKind::camera) {
    if (test_source) {
      src = make("videotestsrc");
      g_object_set(src, "is-live", TRUE, nullptr);
      gst_util_set_object_arg(G_OBJECT(src), "pattern", "smpte");
      s->label_ = "Test camera";
    } else {
      TRELVO_TRY(auto index, pick_device(devices.entries(), DeviceKind::camera, options.label));
      src = devices.make_element(DeviceKind::camera, index);
      s->label_ = index ? devices.entries()[*index].label : "Camera";
    }
  } else if (options.portal) {
    src = portal_source(*options.portal);
    s->label_ = options.portal->source_type == 2 ? "Window" : "Screen";
    s->format_ = {1920, 1080, 30};
    // The move comes after the node, the descriptor and the source type have been read from the
    // share. If the element could not be made, the share stays with the caller.
    if (src) s->portal_ = std::move(*options.portal);
  } else {
    src = screen_source(options);
    s->label_ = options.window ? options.window_title : "Screen";
    s->format_ = {1920, 1080, 30};
  }
  if (!src) return Error(unavailable);

  GstElement* convert = make("videoconvert");
  // The probe goes on before the elements are linked, so it is already in place when linking and
  // caps negotiation send their first reconfigure events.
  if (s->portal_.fd >= 0) hold_reconfigure(convert);
  GstElement* scale = make("videoscale");
  s->rate_ = make("videorate");
  // Frames above the wanted rate are dropped, but a slower source is not padded with duplicates
  // that the encoder would have to process.
  g_object_set(s->rate_, "drop-only", TRUE, nullptr);
  s->caps_ = make("capsfilter");
  s->valve_ = make("valve");
  s->raw_tee_ = make_tee();
  // Needs caps_ to exist, and runs before linking so that the first negotiation already sees the
  // wanted size and rate.
  s->apply_video_format();
  s->elements_ = {src, convert, scale, s->rate_, s->caps_, s->valve_, s->raw_tee_};
  if (!add_and_link(pipeline, s->elements_)) return Error(unavailable);

  GstElement* queue = make("queue");
  // Leaky value 2 discards the oldest buffers. With time and byte limits off, three frames is the
  // whole bound: a slow encoder loses old pictures instead of adding delay or blocking the raw tee
  // and its other readers.
  g_object_set(queue, "leaky", 2, "max-size-buffers", 3u, "max-size-time", guint64(0), "max-size-bytes", 0u, nullptr);
  GstElement* encode_convert = make("videoconvert");
  s->encoder_ = make("vp8enc");
  // One thread for a camera: the encoder's row threads wait for each other by spinning, which at
  // 720p cost more CPU than the second thread saved (half the UI process's CPU in a call went to
  // those waits on a busy machine). A screen's larger pictures keep two. A camera is encoded at
  // speed 6 held fixed, as browsers encode their cameras in VP8; a screen adapts from speed 4.
  bool camera = kind == SourceKind::camera;
  // A deadline of 1 is the encoder's real-time mode, and zero lag means no frames are held back
  // for look-ahead. Regular keyframes may be 3000 frames apart, which is 100 seconds at 30 frames
  // per second.
  g_object_set(s->encoder_, "deadline", gint64(1), "cpu-used", camera ? -6 : 4, "lag-in-frames", 0,
               "keyframe-max-dist", 3000, "target-bitrate", camera ? 1500000 : 2500000, "threads", camera ? 1 : 2,
               nullptr);
  gst_util_set_object_arg(G_OBJECT(s->encoder_), "end-usage", "cbr");
  gst_util_set_object_arg(G_OBJECT(s->encoder_), "error-resilient", "default");
  s->encoded_tee_ = make_tee();
  s->encode_elements_ = {queue, encode_convert, s->encoder_, s->encoded_tee_};
  if (!add_and_link(pipeline, s->encode_elements_)) return Error(unavailable);
  // Set last, so a non-null pad tells the destructor that the encoding branch really hangs on the
  // raw tee.
  s->encode_pad_ = link_from_tee(s->raw_tee_, queue);
  return s;
}

// The encoding branch goes first, because releasing its pad needs the raw tee still in place. A
// microphone, or a source that failed half way, has no such pad and takes the plain removal.
LocalSource::~LocalSource() {
  if (encode_pad_) release_tee_branch(context_, pipeline_, raw_tee_, encode_pad_, encode_elements_);
  else remove_elements(pipeline_, encode_elements_);
  remove_elements(pipeline_, elements_);
}

// Must not be called for a microphone, which has no caps_ element; the callers return early for
// that kind. A cap of 0 means none, otherwise the lower rate wins: format 30 with cap 15 gives 15.
void LocalSource::apply_video_format() {
  int rate = format_.frame_rate;
  if (max_framerate_ > 0) rate = std::min(rate, max_framerate_);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, format_.width, "height", G_TYPE_INT,
                                      format_.height, "framerate", GST_TYPE_FRACTION, rate, 1, "pixel-aspect-ratio",
                                      GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(caps_, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

void LocalSource::set_enabled(bool enabled) {
  enabled_ = enabled;
  // A muted microphone keeps sending buffers of silence, whereas a closed valve stops video frames
  // altogether. The element belonging to the other kind is null and skipped.
  if (volume_) g_object_set(volume_, "mute", !enabled, nullptr);
  if (valve_) g_object_set(valve_, "drop", !enabled, nullptr);
}

void LocalSource::set_microphone_volume(int volume) {
  if (!volume_) return;
  // Percent to linear gain: 150 becomes 1.5, and 250 is held at 2.0.
  g_object_set(volume_, "volume", std::clamp(volume, 0, 200) / 100.0, nullptr);
}

Status LocalSource::apply_constraints(const nlohmann::json& constraints) {
  if (kind_ == SourceKind::microphone) return ok_status();
  if (!constraints.is_object()) return Error("The constraints cannot be met by this source.");
  // Changes are collected in a copy, so a refused height or frame rate leaves the accepted width
  // unapplied as well.
  VideoFormat next = format_;
  // A constraint is a number or {ideal, max, exact}; the engine takes exact, then ideal, then max.
  auto read = [](const nlohmann::json& c, const char* key, int& out, int limit) -> bool {
    auto it = c.find(key);
    if (it == c.end()) return true;
    const nlohmann::json* v = &*it;
    if (v->is_object()) {
      for (const char* k : {"exact", "ideal", "max"}) {
        if (auto inner = v->find(k); inner != v->end()) {
          v = &*inner;
          break;
        }
      }
    }
    if (!v->is_number()) return false;
    double d = v->get<double>();
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(d >= 1 && d <= limit)) return false;
    out = static_cast<int>(d);
    return true;
  };
  if (!read(constraints, "width", next.width, kMaxWidth) || !read(constraints, "height", next.height, kMaxHeight) ||
      !read(constraints, "frameRate", next.frame_rate, kMaxFrameRate)) {
    return Error("The constraints cannot be met by this source.");
  }
  // Clears the lowest bit, so 1281 becomes 1280: the 4:2:0 pictures VP8 encodes have chroma planes
  // of half the width and height.
  next.width &= ~1;
  next.height &= ~1;
  format_ = next;
  apply_video_format();
  return ok_status();
}

Status LocalSource::set_content_hint(const std::string& hint) {
  // The empty hint is valid and gets the same encoder settings as motion. A microphone stores its
  // hint without any change to the encoder.
  if (hint != "" && hint != "motion" && hint != "detail" && hint != "text" && hint != "speech" && hint != "music") {
    return Error("The content hint is not known.");
  }
  content_hint_ = hint;
  if (kind_ != SourceKind::microphone && encoder_) {
    // Detail and text keep sharpness over smoothness; motion the other way round.
    bool detail = hint == "detail" || hint == "text";
    g_object_set(encoder_, "cpu-used", detail ? 2 : 4, "min-quantizer", detail ? 0 : 4, nullptr);
  }
  return ok_status();
}

void LocalSource::set_max_bitrate(int bits_per_second) {
  // Zero or a negative value leaves the current bitrate alone instead of being raised to the
  // minimum.
  if (!encoder_ || bits_per_second <= 0) return;
  g_object_set(encoder_, kind_ == SourceKind::microphone ? "bitrate" : "target-bitrate",
               std::clamp(bits_per_second, kind_ == SourceKind::microphone ? 4000 : 50000, 10000000), nullptr);
}

void LocalSource::set_max_framerate(int frames_per_second) {
  if (kind_ == SourceKind::microphone) return;
  // Zero lifts the cap, and so does a negative number, which is clamped to zero.
  max_framerate_ = std::clamp(frames_per_second, 0, kMaxFrameRate);
  apply_video_format();
}

void LocalSource::stop() {
  // A second call does nothing. Stopping mutes or closes the valve but leaves the elements in the
  // pipeline until the destructor runs.
  if (ended_) return;
  ended_ = true;
  set_enabled(false);
}

nlohmann::json LocalSource::describe() const {
  nlohmann::json settings = nlohmann::json::object();
  if (kind_ == SourceKind::microphone) {
    settings["deviceId"] = device_label_;
  } else {
    settings["width"] = format_.width;
    settings["height"] = format_.height;
    // Reports the rate after the cap, by the same rule as apply_video_format(). Width and height
    // are the requested format, not measured from the frames.
    settings["frameRate"] = max_framerate_ > 0 ? std::min(format_.frame_rate, max_framerate_) : format_.frame_rate;
    if (kind_ == SourceKind::screen) settings["displaySurface"] = portal_.source_type == 2 ? "window" : "monitor";
  }
  return {{"id", id_},
          {"kind", kind()},
          {"label", label_},
          {"enabled", enabled_},
          {"readyState", ended_ ? "ended" : "live"},
          {"contentHint", content_hint_},
          {"settings", settings}};
}

}  // namespace trelvo::callengine
