// One page load's call: one pipeline with the local sources, the peers and the playout. Lives
// on the engine context only.
#pragma once

#include <gst/gst.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>

#include "callengine/capture.hpp"
#include "callengine/device_map.hpp"
#include "callengine/engine_context.hpp"
#include "callengine/event_queue.hpp"
#include "callengine/frames.hpp"
#include "callengine/peer.hpp"
#include "callengine/playout.hpp"
#include "callengine/screen_portal.hpp"
#include "callengine/window_watch.hpp"

namespace trelvo::callengine {

inline constexpr size_t kMaxPeersPerCall = 16;

struct CallOptions {
  TestSources test;
  PeerOptions peer;
  PlayoutOptions playout;
  // Test builds: a file that gets one line per operation and per event handed to the page, with
  // names and states only (no description, candidate or credential).
  std::string trace;
  PortalBounds portal;
  // Test builds: while this file does not exist, the engine holds its answers to `available`, so a
  // test can act before the page knows whether the engine can make calls.
  std::string available_once;
};

class Call {
 public:
  using Answer = std::function<void(Result<nlohmann::json>)>;

  Call(EngineContext& context, const CallOptions& options, std::string load);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& load() const { return load_; }
  EventQueue& events() { return events_; }

  Result<nlohmann::json> capture(const nlohmann::json& args);
  // The screen through the desktop's portal: the system's chooser asks the user. Answers the
  // track, or {"cancelled": true} when the user closed the chooser.
  void capture_portal(const nlohmann::json& args, Answer answer);
  Result<nlohmann::json> track(const nlohmann::json& args);
  Result<nlohmann::json> stop_track(const nlohmann::json& args);
  Result<nlohmann::json> create_peer(const nlohmann::json& args);
  Result<nlohmann::json> states(const nlohmann::json& args);
  Result<nlohmann::json> set_configuration(const nlohmann::json& args);
  Result<nlohmann::json> add_track(const nlohmann::json& args);
  Result<nlohmann::json> remove_track(const nlohmann::json& args);
  Result<nlohmann::json> replace_track(const nlohmann::json& args);
  Result<nlohmann::json> set_parameters(const nlohmann::json& args);
  void create_offer(const nlohmann::json& args, Answer answer);
  void create_answer(const nlohmann::json& args, Answer answer);
  void set_local_description(const nlohmann::json& args, Answer answer);
  void set_remote_description(const nlohmann::json& args, Answer answer);
  Result<nlohmann::json> add_ice_candidate(const nlohmann::json& args);
  Result<nlohmann::json> close_peer(const nlohmann::json& args);
  // Test builds: drops (or again lets in) everything that arrives on a peer's connection.
  Result<nlohmann::json> cut_arrivals(const nlohmann::json& args);
#ifdef TRELVO_TEST_HOOKS
  Result<nlohmann::json> inject_audio_sources(const nlohmann::json& args);
#endif
  Result<nlohmann::json> playout(const nlohmann::json& args);
  // The frame tap of a live video track, remote or own.
  FrameTap* frames(const std::string& track);
  // For the trace: a line for each remote video track with its stage counts.
  std::vector<std::string> stage_lines() const;
  // Test hooks: the dominant frequency heard on a remote track, and what the pipeline holds.
  nlohmann::json probe(const std::string& track) const;
  // Every live remote audio track with its connection, stream, what its probe hears and its
  // latest level (linear RMS, every 100 ms).
  nlohmann::json heard() const;
  nlohmann::json resources() const;

 private:
  Result<Peer*> peer_of(const nlohmann::json& args);
  Result<LocalSource*> source_of(const nlohmann::json& args, const char* key = "track");
  static gboolean on_bus(GstBus*, GstMessage* message, gpointer self);
  void on_element_message(GstMessage* message);
  void emit_levels();
  void portal_done(Result<PortalOutcome> outcome, const nlohmann::json& constraints);
  // A share the system ended (it closed the session, or the shared window went): the page's
  // track ends.
  void end_share(const std::string& id);

  EngineContext& context_;
  CallOptions options_;
  std::string load_;
  GstElement* pipeline_ = nullptr;
  GSource* bus_watch_ = nullptr;
  guint levels_timer_ = 0;
  DeviceMap devices_;
  std::unique_ptr<Playout> playout_;
  EventQueue events_;
  std::map<std::string, std::unique_ptr<LocalSource>> sources_;
  std::map<std::string, std::unique_ptr<FrameTap>> own_frames_;
  std::map<std::string, std::unique_ptr<WindowWatch>> window_watches_;  // by the share's track id
  std::map<std::string, std::unique_ptr<Peer>> peers_;
  std::map<std::string, double> levels_;  // track id to the latest linear RMS
  struct Heard {
    double frequency = 0;
    double peak_db = -100;
  };
  std::map<std::string, Heard> heard_;
  int next_id_ = 1;
  static int next_probe_;
  // The portal exchange in progress and the page's request waiting on it.
  std::unique_ptr<PortalExchange> portal_exchange_;
  Answer portal_answer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace trelvo::callengine
