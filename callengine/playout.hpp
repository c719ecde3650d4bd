// Remote audio: each remote track is decoded, measured, set to the speaker volume (silent while
// deafened) and mixed; the mix passes the echo probe that the microphone's canceller listens to,
// and then the output. Without an output device the mix is dropped and the call goes on.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "callengine/device_map.hpp"
#include "callengine/echo_probe_queries.hpp"

namespace trelvo::callengine {

struct PlayoutOptions {
  std::string speaker_label;
  int speaker_volume = 100;  // 0 to 100
  bool test_output = false;  // a fakesink, and a spectrum probe on every remote track
};

// The decoding branch of one remote audio track, from webrtcbin's source pad to the mixer.
struct RemoteAudioBranch {
  std::vector<GstElement*> elements;
  GstElement* level = nullptr;
  GstElement* spectrum = nullptr;  // test output only
  GstElement* volume = nullptr;
  GstPad* mixer_pad = nullptr;
};

inline constexpr int kSpectrumBands = 480;

class Playout {
 public:
  Playout(GstBin* pipeline, const PlayoutOptions& options, const DeviceMap& devices, std::string probe_name);
  ~Playout();
  Playout(const Playout&) = delete;
  Playout& operator=(const Playout&) = delete;

  const std::string& probe_name() const { return probe_name_; }

  // Builds and links a branch for an Opus RTP pad. Safe on a streaming thread: it touches only the
  // pipeline and the mixer, whose calls are thread-safe, and the atomic volume settings.
  RemoteAudioBranch attach(GstPad* rtp_pad);
  // Follows the branch's volume from now on (engine thread, after the hop from `attach`).
  void adopt(const RemoteAudioBranch& branch);
  // Takes the branch down (engine thread).
  void detach(RemoteAudioBranch& branch);

  void set_speaker_volume(int volume);
  void set_deafened(bool deafened);

 private:
  double gain() const;

  GstBin* pipeline_;
  bool test_output_;
  std::string probe_name_;
  std::vector<GstElement*> elements_;
  std::unique_ptr<EchoProbeQueries> probe_queries_;  // outlives the probe element
  GstElement* mixer_ = nullptr;
  std::atomic<int> speaker_volume_;
  std::atomic<bool> deafened_{false};
  std::vector<GstElement*> volumes_;  // engine thread
};

}  // namespace trelvo::callengine
