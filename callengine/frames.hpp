// Video to the page: each live video track is served as JPEG frames, scaled to the size its tile
// asks for in device pixels. The newest frame is kept; a request names the last one it has.
#pragma once

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "callengine/engine_context.hpp"

namespace trelvo::callengine {

struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The size a frame of `source` is sent at into a tile of `box`: the whole frame fits the box with
// its aspect kept, never enlarged, even dimensions (the encoder's chroma planes need them), at
// least 2 by 2, at most 3840 by 2160. An empty box keeps the source size within those bounds.
FrameSize fit_frame(FrameSize source, FrameSize box);

#ifdef TRELVO_TEST_HOOKS
// The callbacks a tap's streaming threads run.
enum class FrameCallback { sample, caps };
// Test builds: `pause` runs in a tap's callbacks on their streaming threads once a callback has
// found its tap alive and before it hands on what it got, so a test can destroy the tap in
// between, which otherwise happens only by chance. Empty: no pause.
void set_frame_callback_pause(std::function<void(FrameCallback)> pause);
#endif

struct Frame {
  uint64_t seq = 0;
  FrameSize size;
  std::string jpeg;
  // Test builds: when the picture came out of the decoder and out of the JPEG encoder, in
  // milliseconds since the epoch (the page's clock too), so the path to the canvas can be timed.
  double decoded_at_ms = 0;
  double encoded_at_ms = 0;
};

// The moments pictures entered the branch, by presentation time, for the frames that come out of
// its encoder. Written and read on streaming threads.
class DecodeStamps {
 public:
  void note(GstClockTime pts, double at_ms);
  // The moment noted for `pts`, or 0.
  double take(GstClockTime pts);

 private:
  std::mutex mutex_;
  std::array<std::pair<GstClockTime, double>, 16> ring_{};
  size_t next_ = 0;
};

// How far a remote video track's pictures get, counted at each stage of its receive path for the
// engine's trace (test builds): RTP buffers into the depayloader, pictures out of the decoder and
// into the JPEG branch, JPEG samples out of it, frames handed to the tap and answered to the page,
// and the page's requests. Written on streaming threads and the engine thread.
struct StageCounts {
  std::atomic<uint64_t> rtp_in{0};
  std::atomic<uint64_t> decoded{0};
  std::atomic<uint64_t> tap_in{0};
  std::atomic<uint64_t> encoded{0};
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> asked{0};
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> timed_out{0};
  std::atomic<int64_t> last_asked_ms{0};     // monotonic
  std::atomic<int64_t> last_answered_ms{0};  // monotonic
  std::atomic<uint64_t> last_after{0};       // the seq the page's last request named
  // One line of the counts, with how long ago (ms) the page last asked and got a frame.
  std::string line() const;
};

// The appsink branch of one video track. Built on the engine thread; its sink's callback runs on
// a streaming thread and only hands the bytes over to the engine context.
class FrameTap {
 public:
  FrameTap(EngineContext& context, GstBin* pipeline, GstElement* tee,
           std::shared_ptr<StageCounts> counts = std::make_shared<StageCounts>());
  ~FrameTap();  // unlinks and drops the branch (engine thread)
  FrameTap(const FrameTap&) = delete;
  FrameTap& operator=(const FrameTap&) = delete;

  // Asks for frames of at most this size from now on.
  void request_size(FrameSize box);
  const Frame& latest() const { return latest_; }
  const std::shared_ptr<StageCounts>& counts() const { return counts_; }
  // Runs `answer` with the newest frame after `after` as soon as there is one (engine thread).
  // The returned ticket withdraws the wait.
  uint64_t when_after(uint64_t after, std::function<void(const Frame*)> answer);
  void withdraw(uint64_t ticket);
  // Answers every wait with no frame (the track ended).
  void end();

 private:
  struct Waiter {
    uint64_t ticket;
    uint64_t after;
    std::function<void(const Frame*)> answer;
  };
  // What a streaming thread's callback holds of the tap. It reaches the engine context through its
  // own pointer, never through the tap, which its owner may be destroying on the engine thread at
  // that moment; the context outlives every pipeline.
  struct Handle {
    std::shared_ptr<std::atomic<FrameTap*>> self;
    EngineContext* context;
    std::shared_ptr<DecodeStamps> stamps;
    std::shared_ptr<StageCounts> counts;
  };
  struct Probed {
    std::shared_ptr<DecodeStamps> stamps;
    std::shared_ptr<StageCounts> counts;
  };
  static GstFlowReturn on_sample(GstElement* sink, gpointer handle);
  static GstPadProbeReturn on_caps(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer stamps);
  void deliver(Frame frame);
  void apply_size();

  EngineContext& context_;
  GstBin* pipeline_;
  GstElement* tee_;
  GstPad* tee_pad_ = nullptr;
  std::vector<GstElement*> elements_;
  GstElement* caps_ = nullptr;
  FrameSize source_;
  FrameSize box_;
  FrameSize applied_;  // the size the capsfilter asks for
  Frame latest_;
  uint64_t next_ticket_ = 1;
  std::vector<Waiter> waiters_;
  // Streaming threads hold a copy; the branch's owner clears it before it goes.
  std::shared_ptr<std::atomic<FrameTap*>> self_;
  std::shared_ptr<DecodeStamps> stamps_ = std::make_shared<DecodeStamps>();
  std::shared_ptr<StageCounts> counts_;
};

}  // namespace trelvo::callengine
