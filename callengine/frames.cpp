/*
 * Branches a tee's raw video into scaled JPEG frames and hands them, numbered in order, to whoever
 * waits for a newer one. The GStreamer callbacks run on streaming threads and work from handles of
 * their own; a new source size or a finished frame is posted to the engine context. There
 * apply_size, deliver and when_after use the tap's fields without a lock, so those must stay on
 * the engine thread. The destructor runs there too and nulls the pointer shared through self_, so
 * work posted before it finds no tap and does nothing.
 */
#include "callengine/frames.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>

#include "callengine/pipeline_util.hpp"

namespace trelvo::callengine {

#ifdef TRELVO_TEST_HOOKS
namespace {
std::mutex pause_mutex;
std::function<void(FrameCallback)> frame_callback_pause;

void pause_frame_callback(FrameCallback which) {
  std::function<void(FrameCallback)> pause;
  {
    // The function is copied under the lock and called after it is released, so a callback held
    // for seconds blocks neither the other callbacks nor a change of the pause. A copy already
    // taken may still run after that change.
    std::lock_guard lock(pause_mutex);
    pause = frame_callback_pause;
  }
  if (pause) pause(which);
}
}  // namespace

void set_frame_callback_pause(std::function<void(FrameCallback)> pause) {
  std::lock_guard lock(pause_mutex);
  frame_callback_pause = std::move(pause);
}
#endif

FrameSize fit_frame(FrameSize source, FrameSize box) {
  constexpr int kMaxWidth = 3840, kMaxHeight = 2160;
  if (source.width <= 0 || source.height <= 0) return {2, 2};
  double scale = 1.0;
  // A box with either side at zero or below sets no limit. The 3840 by 2160 bound goes into the
  // same scale factor instead of clamping each side, which keeps the aspect: 7680x4320 gets 0.5.
  if (box.width > 0 && box.height > 0) {
    scale = std::min({1.0, static_cast<double>(box.width) / source.width,
                      static_cast<double>(box.height) / source.height});
  }
  scale = std::min({scale, static_cast<double>(kMaxWidth) / source.width,
                    static_cast<double>(kMaxHeight) / source.height});
  // Truncates, then clears the lowest bit. 1280x720 in 1000x300 scales by 0.4167: the width 533.3
  // becomes 533, then 532.
  auto even = [](double v) { return std::max(2, static_cast<int>(v) & ~1); };
  return {even(source.width * scale), even(source.height * scale)};
}

std::string StageCounts::line() const {
  int64_t now = g_get_monotonic_time() / 1000;
  auto ago = [now](const std::atomic<int64_t>& at) {
    // Zero stands for a moment that has not come yet. The stored times must be monotonic
    // milliseconds, like `now`.
    int64_t v = at.load();
    return v ? std::to_string(now - v) : std::string("never");
  };
  return "rtp " + std::to_string(rtp_in.load()) + " decoded " + std::to_string(decoded.load()) + " tap " +
         std::to_string(tap_in.load()) + " jpeg " + std::to_string(encoded.load()) + " delivered " +
         std::to_string(delivered.load()) + " asked " + std::to_string(asked.load()) + " answered " +
         std::to_string(answered.load()) + " empty " + std::to_string(timed_out.load()) + " after " +
         std::to_string(last_after.load()) + " asked-ago " + ago(last_asked_ms) + " answered-ago " +
         ago(last_answered_ms);
}

FrameTap::FrameTap(EngineContext& context, GstBin* pipeline, GstElement* tee, std::shared_ptr<StageCounts> counts)
    : context_(context),
      pipeline_(pipeline),
      tee_(tee),
      self_(std::make_shared<std::atomic<FrameTap*>>(this)),
      counts_(counts ? std::move(counts) : std::make_shared<StageCounts>()) {
  GstElement* queue = make("queue");
  // Leaky 2 drops the oldest pictures when two are waiting, so a slow encoder does not hold up the
  // tee. Zero turns the time and byte limits off; the cast matters because a variadic call must
  // pass the property's full 64 bits.
  g_object_set(queue, "leaky", 2, "max-size-buffers", 2, "max-size-time", guint64(0), "max-size-bytes", 0u, nullptr);
  GstElement* convert = make("videoconvert");
  GstElement* scale = make("videoscale");
  caps_ = make("capsfilter");
  GstElement* encoder = make("jpegenc");
  g_object_set(encoder, "quality", 80, nullptr);
  GstElement* sink = make("appsink");
  // The sink keeps just the newest sample and does not wait for the clock. Without "async" off, a
  // sink joining a playing pipeline would make it wait for a first sample.
  g_object_set(sink, "emit-signals", TRUE, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE, nullptr);
  elements_ = {queue, convert, scale, caps_, encoder, sink};
  // The connection owns this handle and frees it when it is closed, so a callback still running
  // after the tap is gone has valid data.
  g_signal_connect_data(sink, "new-sample", G_CALLBACK(on_sample), new Handle{self_, &context_, stamps_, counts_},
                        [](gpointer d, GClosure*) { delete static_cast<Handle*>(d); }, GConnectFlags(0));
  GstPad* queue_sink = gst_element_get_static_pad(queue, "sink");
  // Placed ahead of the scaler, the probe sees the source's size and not the one the capsfilter
  // asks for. It is added before the tee is linked, so the first caps event cannot slip past.
  gst_pad_add_probe(queue_sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_caps, new Handle{self_, &context_, stamps_, counts_},
                    [](gpointer d) { delete static_cast<Handle*>(d); });
#ifdef TRELVO_TEST_HOOKS
  gst_pad_add_probe(queue_sink, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, new Probed{stamps_, counts_},
                    [](gpointer d) { delete static_cast<Probed*>(d); });
#endif
  gst_object_unref(queue_sink);
  add_and_link(pipeline_, elements_);
  tee_pad_ = link_from_tee(tee_, queue);
}

FrameTap::~FrameTap() {
  // Comes first, so that work already posted finds null once this destructor has returned. The
  // waits are then answered with null instead of being dropped silently.
  self_->store(nullptr);
  release_tee_branch(context_, pipeline_, tee_, tee_pad_, elements_);
  end();
}

void FrameTap::request_size(FrameSize box) {
  if (box == box_) return;
  box_ = box;
  apply_size();
}

void FrameTap::apply_size() {
  // Until the first caps arrive the source size is unknown. The box is already stored by then, and
  // on_caps calls this again.
  if (source_.width <= 0) return;
  FrameSize size = fit_frame(source_, box_);
  // Every frame request names the tile's size. New caps make the branch negotiate again, where a
  // picture already on its way at the old size can fail the whole decoding chain with "not
  // negotiated"; so the caps change only with the size.
  if (size == applied_) return;
  applied_ = size;
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width, "height", G_TYPE_INT,
                                      size.height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  g_object_set(caps_, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

GstPadProbeReturn FrameTap::on_caps(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstVideoInfo video;
  if (!gst_video_info_from_caps(&video, caps)) return GST_PAD_PROBE_OK;
  FrameSize source{GST_VIDEO_INFO_WIDTH(&video), GST_VIDEO_INFO_HEIGHT(&video)};
  const Handle& handle = *static_cast<Handle*>(data);
  // Copies the shared pointer, since the handle may be freed with the branch before the posted
  // work runs.
  auto self = handle.self;
  if (!self->load()) return GST_PAD_PROBE_OK;
#ifdef TRELVO_TEST_HOOKS
  pause_frame_callback(FrameCallback::caps);
#endif
  // The check above merely saves a useless post; the one inside decides, as it runs on the thread
  // that destroys the tap.
  handle.context->post([self, source] {
    if (FrameTap* t = self->load()) {
      t->source_ = source;
      t->apply_size();
    }
  });
  return GST_PAD_PROBE_OK;
}

void DecodeStamps::note(GstClockTime pts, double at_ms) {
  std::lock_guard lock(mutex_);
  // The seventeenth note overwrites the first. Stamps of pictures the queue dropped are never
  // taken and go this way.
  ring_[next_] = {pts, at_ms};
  next_ = (next_ + 1) % ring_.size();
}

double DecodeStamps::take(GstClockTime pts) {
  std::lock_guard lock(mutex_);
  for (auto& [noted, at] : ring_) {
    // A moment of zero marks a slot as unused or taken. Without that test a picture with time 0
    // would match an empty slot, whose time is 0 as well.
    if (noted == pts && at > 0) return std::exchange(at, 0.0);
  }
  return 0;
}

// A picture as it comes from the decoder's tee into this branch, before the queue may drop it.
GstPadProbeReturn FrameTap::on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  auto* probed = static_cast<Probed*>(data);
  probed->counts->tap_in++;
  if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) probed->stamps->note(GST_BUFFER_PTS(buffer), g_get_real_time() / 1000.0);
  return GST_PAD_PROBE_OK;
}

GstFlowReturn FrameTap::on_sample(GstElement* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  // Null means the sink has stopped or reached the end of the stream, which is no error for the
  // flow.
  if (!sample) return GST_FLOW_OK;
  const Handle& handle = *static_cast<Handle*>(data);
  handle.counts->encoded++;
  auto self = handle.self;
  Frame frame;
  GstVideoInfo video;
  if (gst_video_info_from_caps(&video, gst_sample_get_caps(sample))) {
    frame.size = {GST_VIDEO_INFO_WIDTH(&video), GST_VIDEO_INFO_HEIGHT(&video)};
  } else if (GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0)) {
    gst_structure_get_int(s, "width", &frame.size.width);
    gst_structure_get_int(s, "height", &frame.size.height);
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
#ifdef TRELVO_TEST_HOOKS
  if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
    frame.decoded_at_ms = handle.stamps->take(GST_BUFFER_PTS(buffer));
    frame.encoded_at_ms = g_get_real_time() / 1000.0;
  }
#endif
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // The bytes are copied because the mapping ends before the frame is posted.
    frame.jpeg.assign(reinterpret_cast<const char*>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  if (self->load()) {
#ifdef TRELVO_TEST_HOOKS
    pause_frame_callback(FrameCallback::sample);
#endif
    // `mutable` lets the captured frame be moved on to deliver; otherwise the JPEG would be
    // copied.
    handle.context->post([self, frame = std::move(frame)]() mutable {
      if (FrameTap* t = self->load()) t->deliver(std::move(frame));
    });
  }
  return GST_FLOW_OK;
}

void FrameTap::deliver(Frame frame) {
  counts_->delivered++;
  // The first frame gets 1, so a request naming 0 takes whichever frame comes first.
  frame.seq = latest_.seq + 1;
  latest_ = std::move(frame);
  // The list is moved out because an answer may call when_after, which would add to it during the
  // loop. With frame 5 just in, a wait after 4 is answered and one after 9 goes back on the list.
  auto ready = std::move(waiters_);
  waiters_.clear();
  for (auto& w : ready) {
    if (latest_.seq > w.after) {
      // The pointer is to the tap's own frame, which the next delivery overwrites, so an answer
      // must copy what it wants to keep.
      w.answer(&latest_);
    } else {
      waiters_.push_back(std::move(w));
    }
  }
}

uint64_t FrameTap::when_after(uint64_t after, std::function<void(const Frame*)> answer) {
  counts_->asked++;
  counts_->last_asked_ms = g_get_monotonic_time() / 1000;
  counts_->last_after = after;
  // Answered at once, before this returns. Tickets start at 1, so the 0 returned here matches no
  // wait and withdrawing it does nothing.
  if (latest_.seq > after) {
    answer(&latest_);
    return 0;
  }
  uint64_t ticket = next_ticket_++;
  waiters_.push_back({ticket, after, std::move(answer)});
  return ticket;
}

void FrameTap::withdraw(uint64_t ticket) {
  std::erase_if(waiters_, [&](const Waiter& w) { return w.ticket == ticket; });
}

void FrameTap::end() {
  // Taken out first, as in deliver, so an answer that asks again does not disturb the loop.
  auto ready = std::move(waiters_);
  waiters_.clear();
  for (auto& w : ready) w.answer(nullptr);
}

}  // namespace trelvo::callengine
