// One peer connection: a webrtcbin in the call's pipeline, its senders (a payloader per peer on
// the shared encoder's tee) and the tracks it receives. webrtcbin calls back on streaming threads;
// every callback hops to the engine context before it touches anything kept here.
#pragma once

#include <gst/gst.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/webrtc/webrtc.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "callengine/capture.hpp"
#include "callengine/engine_context.hpp"
#include "callengine/frames.hpp"
#include "callengine/playout.hpp"
#include "callengine/remote_description.hpp"
#include "util/result.hpp"

namespace trelvo::callengine {

struct PeerOptions {
  // When not empty, ICE gathers host candidates on these local addresses only.
  std::vector<std::string> ice_addresses;
};

struct RemoteTrack {
  std::string id;
  std::string kind;
  std::string stream_id;
  std::string mid;
  GstPad* pad = nullptr;  // webrtcbin's source pad, to recognise its removal
  uint32_t ssrc = 0;      // the source it carries, from the pad's caps
  bool listed = false;    // a remote description named that source
  bool playable = false;  // Opus or VP8, which the engine plays or shows
  bool announced = false; // the page was told of it
  int descriptions_seen = 0;  // remote descriptions applied before its pad came
  gint64 came_at = 0;         // when its pad came (monotonic µs)
  RemoteAudioBranch audio;
  std::vector<GstElement*> video_elements;
  GstElement* video_tee = nullptr;
  std::unique_ptr<FrameTap> frames;
  std::shared_ptr<StageCounts> counts;  // a video track's receive path, for the trace
  bool ended = false;
};

class Peer;

// webrtcbin 1.22 keeps a connection `connected` for good when the path goes (a network change, a
// sleep, the other side gone): its ICE checks no consent. So the engine watches what arrives: a
// connected pair that receives nothing for kQuietMs reads `disconnected`, for kLostMs (the consent
// limit browsers keep) `failed`, which the page answers by making the connection anew.
inline constexpr unsigned kQuietMs = 5000;
inline constexpr unsigned kLostMs = 30000;

// What webrtcbin's callbacks hold of a peer: cleared when the peer goes. The engine context is
// reached through it, never through the peer, which its owner may be destroying on the engine
// thread at that moment; the context outlives every pipeline.
struct PeerRef {
  PeerRef(Peer* p, EngineContext* c) : peer(p), context(c) {}
  std::atomic<Peer*> peer;
  EngineContext* const context;
  Peer* load() const { return peer.load(); }
  void store(Peer* p) { peer.store(p); }
};

class Peer {
 public:
  using Emit = std::function<void(nlohmann::json event)>;
  using Answer = std::function<void(Result<nlohmann::json>)>;

  Peer(EngineContext& context, GstBin* pipeline, Playout& playout, std::string id, const PeerOptions& options,
       Emit emit);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const std::string& id() const { return id_; }
  Status set_configuration(const nlohmann::json& configuration);
  nlohmann::json configuration() const { return configuration_; }

  Result<std::string> add_sender(LocalSource& source, const std::string& stream_id);
  Status remove_sender(const std::string& sender);
  Status replace_track(const std::string& sender, LocalSource* source);
  // Forget a source that stops: its senders keep their transceivers and send nothing.
  void source_gone(const LocalSource& source);
  nlohmann::json senders() const;
  std::string sender_track(const std::string& sender) const;

  // An offer or answer that is not applied yet.
  void create_offer(Answer answer);
  void create_answer(Answer answer);
  void set_local_description(const nlohmann::json& description, Answer answer);
  void set_remote_description(const nlohmann::json& description, Answer answer);
  Status add_ice_candidate(const nlohmann::json& candidate);
  void close();

  // Signalling and connection states and both descriptions, as the page mirrors them, and
  // whether a sender is not yet negotiated as it stands. Each snapshot has a rising version: an
  // event's snapshot can reach the page after a later operation's answer, and is then older.
  nlohmann::json states() const;
  // The standard's check, made here: webrtcbin 1.22 also asks for negotiation on an empty
  // connection and again right after an offer it made was answered, with nothing changed.
  bool negotiation_needed() const;
  RemoteTrack* remote_track(const std::string& id);
  const std::map<std::string, std::unique_ptr<RemoteTrack>>& remote_tracks() const { return remote_tracks_; }
  GstElement* webrtcbin() const { return webrtc_; }
#ifdef TRELVO_TEST_HOOKS
  // Feeds `count` Opus sources of the peer's own making through the path a new source of the
  // connection takes, as a peer that sends unannounced sources would. Engine thread.
  void inject_audio_sources(int count);
#endif

 private:
  struct Sender {
    std::string id;
    std::string kind;
    std::string stream_id;
    GstPad* webrtc_pad = nullptr;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    LocalSource* source = nullptr;
    bool removed = false;  // the page removed it: its section only receives from now on
    // The source its packets carry, whichever track the page sends on it; every description names it.
    guint ssrc = 0;
    // Where the packets of a track that replaces the last one go on from (set once one was linked).
    bool sent = false;
    guint next_seqnum = 0;
    guint next_timestamp = 0;
    GstPad* tee_pad = nullptr;
    std::vector<GstElement*> elements;
  };

  // A description as the page and the other side see it, with its true directions.
  struct Stated {
    std::string type;
    std::string sdp;
  };

  void stop_webrtcbin();
  void link_sender(Sender& sender, LocalSource& source);
  void unlink_sender(Sender& sender);
  void on_pad_added(GstPad* pad);       // streaming thread
  // Stops playing a remote audio track past the peer's limit: it is never announced.
  void refuse_audio(RemoteTrack& track);
  void on_pad_removed(GstPad* pad);     // any thread
  void adopt_remote_track(std::unique_ptr<RemoteTrack> track);
  // Tells the page of the playable tracks not yet told whose source a remote description names,
  // in that section; with `late`, also of those no description names, in webrtcbin's section.
  void announce_tracks(bool late);
  void end_remote_track(RemoteTrack& track);
  void end_silent_tracks();
  void promise(const char* signal, GstWebRTCSessionDescription* description, Answer answer,
               std::function<Result<nlohmann::json>(const GstStructure*)> read);
  std::vector<std::string> local_mids() const;
  std::string label_streams(const std::string& sdp) const;
  std::string keep_dtls_role(const std::string& sdp) const;
  std::string keep_origin(const std::string& sdp);
  std::map<const GstWebRTCRTPTransceiver*, guint> placed_transceivers(guint sections) const;
  std::string wanted_direction(const GstWebRTCRTPTransceiver* transceiver) const;
  std::string state_directions(const std::string& sdp, const std::string& type) const;
  void applied(bool local, Stated description);
  const std::optional<Stated>& local_description() const { return pending_local_ ? pending_local_ : current_local_; }
  const std::optional<Stated>& remote_description() const { return pending_remote_ ? pending_remote_ : current_remote_; }
  void create_description(const char* signal, const char* field, const char* failure, Answer answer);
  std::vector<std::string> remote_mids() const;

  // Once a second: probes new ICE sources and tells the page when the derived state changes.
  void watch_arrivals();
  const char* arrival_state(const char* connection) const;
  static void on_negotiation_needed(GstElement*, gpointer self);
  static void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer self);
  static void on_notify(GObject*, GParamSpec* spec, gpointer self);
  static void on_new_transceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer self);
  static void on_pad_added_cb(GstElement*, GstPad* pad, gpointer self);
  static void on_pad_removed_cb(GstElement*, GstPad* pad, gpointer self);

  EngineContext& context_;
  GstBin* pipeline_;
  Playout& playout_;
  std::string id_;
  Emit emit_;
  GstElement* webrtc_ = nullptr;
  nlohmann::json configuration_ = nlohmann::json::object();
  std::vector<std::unique_ptr<Sender>> senders_;
  int next_sender_ = 1;
  int next_pad_ = 1;
  int remote_descriptions_ = 0;  // applied so far
  std::map<std::string, std::unique_ptr<RemoteTrack>> remote_tracks_;
  // What was applied, with the true directions; webrtcbin holds the both-ways copies.
  std::optional<Stated> pending_local_, current_local_, pending_remote_, current_remote_;
  bool closed_ = false;
  // The origin line's session, one for the connection's life, and the version of the latest
  // description made.
  std::string session_;
  uint64_t session_version_ = 0;
  mutable std::uint64_t states_version_ = 0;
  // When (monotonic µs) the last packet arrived from the other side, written by streaming threads.
  std::shared_ptr<std::atomic<gint64>> arrived_ = std::make_shared<std::atomic<gint64>>(0);
  std::vector<GstElement*> watched_sources_;  // compared only, never dereferenced
  std::string told_state_;
  // Set only by test builds' `cutArrivals`: drops every packet that arrives, as a path that went would.
  std::shared_ptr<std::atomic<bool>> cut_ = std::make_shared<std::atomic<bool>>(false);

 public:
  void cut_arrivals(bool cut) { cut_->store(cut); }
  // Streaming threads hold a copy; cleared before the peer goes, so late callbacks find nothing.
  std::shared_ptr<PeerRef> self_;
};

}  // namespace trelvo::callengine
