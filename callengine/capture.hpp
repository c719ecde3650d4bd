// Local sources: the microphone, the camera and the screen, each with its one encoder (Opus, or
// VP8 in real-time mode) whose output a tee shares with every peer that sends it.
#pragma once

#include <gst/gst.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "callengine/device_map.hpp"
#include "callengine/engine_context.hpp"
#include "callengine/screen_portal.hpp"
#include "util/result.hpp"

namespace trelvo::callengine {

enum class SourceKind { microphone, camera, screen };

struct CaptureOptions {
  std::string label;  // the device the page chose by its label; empty: the system default
  int microphone_volume = 100;  // 0 to 200
  bool echo_cancellation = true;
  bool noise_suppression = true;
  bool auto_gain_control = true;
  // The screen: one window by its X id, or the whole display.
  std::optional<uint64_t> window;
  std::string window_title;
  // Or the stream the desktop's portal handed over for the user's pick; the source takes it over.
  PortalShare* portal = nullptr;
};

// Test builds may replace the system's sources with generated ones; release builds have no way to.
struct TestSources {
  bool enabled = false;
  int tone_hz = 523;
};

struct VideoFormat {
  int width = 1280;
  int height = 720;
  int frame_rate = 30;
};

class LocalSource {
 public:
  // Builds the source's branch in the running pipeline. `probe` names the call's echo probe.
  static Result<std::unique_ptr<LocalSource>> open(EngineContext& context, GstBin* pipeline, SourceKind kind,
                                                   const CaptureOptions& options, const DeviceMap& devices,
                                                   const TestSources& test, const std::string& probe,
                                                   std::string id);
  ~LocalSource();
  LocalSource(const LocalSource&) = delete;
  LocalSource& operator=(const LocalSource&) = delete;

  const std::string& id() const { return id_; }
  SourceKind source_kind() const { return kind_; }
  const char* kind() const { return kind_ == SourceKind::microphone ? "audio" : "video"; }
  GstElement* encoded_tee() const { return encoded_tee_; }
  GstElement* raw_tee() const { return raw_tee_; }  // video only: the own tile reads it
  GstElement* level() const { return level_; }      // microphone only: measured after gain and mute
  GstElement* encoder() const { return encoder_; }

  bool ended() const { return ended_; }
  // The portal's session of a shared screen, if the share came through the portal.
  PortalSession* portal_session() const { return portal_.session.get(); }
  void set_enabled(bool enabled);
  void set_microphone_volume(int volume);
  // Width, height and frame rate within what the source can give; anything else is refused.
  Status apply_constraints(const nlohmann::json& constraints);
  Status set_content_hint(const std::string& hint);
  void set_max_bitrate(int bits_per_second);
  void set_max_framerate(int frames_per_second);
  void stop();
  nlohmann::json describe() const;

 private:
  LocalSource(EngineContext& context, GstBin* pipeline, SourceKind kind, std::string id);
  void apply_video_format();

  EngineContext& context_;
  GstBin* pipeline_;
  SourceKind kind_;
  std::string id_;
  std::string label_;
  std::string device_label_;
  std::string content_hint_;
  bool enabled_ = true;
  bool ended_ = false;
  VideoFormat format_;
  int max_framerate_ = 0;
  std::vector<GstElement*> elements_;
  GstElement* volume_ = nullptr;
  GstElement* level_ = nullptr;
  GstElement* valve_ = nullptr;
  GstElement* caps_ = nullptr;
  GstElement* rate_ = nullptr;
  GstElement* encoder_ = nullptr;
  GstElement* raw_tee_ = nullptr;
  GstElement* encoded_tee_ = nullptr;
  std::vector<GstElement*> encode_elements_;
  GstPad* encode_pad_ = nullptr;
  PortalShare portal_;  // closed once the destructor has taken out the elements that use it
};

}  // namespace trelvo::callengine
