/*
 * Runs the media of one call inside a single GStreamer pipeline that holds the local sources, the
 * peers and the playout. Requests come in as JSON and are answered by a returned Result or, where
 * the work finishes later, through an Answer. Sources and peers live in maps under ids drawn from
 * one counter, and the pointers handed out are borrowed from those maps. Bus messages arrive on
 * the engine's context and fill the level and spectrum readings, which a repeating timer and the
 * query methods read. Peers and frame taps use sources, so they let go of a source before it is
 * destroyed.
 */
#include "callengine/call.hpp"
#include "callengine/screen_sources.hpp"

#include <cmath>

#include "callengine/page_args.hpp"

namespace trelvo::callengine {

// Shared by all calls of the process, so that each playout gets an echo probe name of its own:
// webrtcdsp finds its probe by name, not by pipeline.
int Call::next_probe_ = 1;

namespace {

// A missing key and a value of another type both give an empty string. As an id that finds
// nothing, since ids made here begin with "t" or "p".
std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : "";
}

// The loudest channel of a level message's list of decibel values, as a linear RMS.
double linear_rms(const GstStructure* s) {
  const GValue* list = gst_structure_get_value(s, "rms");
  if (!list) return 0;
  // The floor counts as silence: an empty list, or channels all at -200 dB or below (minus
  // infinity included), gives exactly 0. Otherwise the loudest channel is converted: with -20 and
  // -6 dB, -6 wins and 10^(-6/20) is about 0.5.
  double loudest = -200;
  // The level element still posts a GValueArray.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (G_VALUE_HOLDS(list, g_value_array_get_type())) {
    GValueArray* a = static_cast<GValueArray*>(g_value_get_boxed(list));
    for (guint i = 0; a && i < a->n_values; ++i) loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(a, i)));
  } else if (GST_VALUE_HOLDS_LIST(list)) {
    for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
      loudest = std::max(loudest, g_value_get_double(gst_value_list_get_value(list, i)));
    }
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return loudest <= -200 ? 0 : std::pow(10.0, loudest / 20.0);
}

}  // namespace

Call::Call(EngineContext& context, const CallOptions& options, std::string load)
    : context_(context), options_(options), load_(std::move(load)) {
  pipeline_ = gst_pipeline_new(nullptr);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  bus_watch_ = gst_bus_create_watch(bus);
  // The callback gets a bare pointer to this call, so the destructor has to destroy the source
  // before the object goes.
  g_source_set_callback(bus_watch_, G_SOURCE_FUNC(on_bus), this, nullptr);
  g_source_attach(bus_watch_, context_.context());
  // The pipeline keeps its bus alive; only the reference taken above is dropped.
  gst_object_unref(bus);
  playout_ = std::make_unique<Playout>(GST_BIN(pipeline_), options_.playout, devices_,
                                       "trelvo-echo-probe-" + std::to_string(next_probe_++));
  // The pipeline plays from here until the destructor. Sources and peers are added to it while it
  // runs.
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  levels_timer_ = context_.post_after(100, [this] { emit_levels(); });
}

Call::~Call() {
  // The teardown order matters. The timer goes first, because its callback would otherwise run on
  // a destroyed call.
  context_.cancel(levels_timer_);
  portal_exchange_.reset();
  // A page still waiting for the system's share dialog gets an error instead of no answer at all.
  if (auto waiting = std::move(portal_answer_)) waiting(Error("The call has ended."));
  events_.end();
  // Users go before what they use: frame taps sit on the sources' tees and peers send from the
  // sources. The window watches outlast the sources, whose capture elements may still touch the
  // window.
  own_frames_.clear();
  peers_.clear();
  sources_.clear();
  window_watches_.clear();
  playout_.reset();
  // GStreamer requires an element to be in the NULL state before its last reference is dropped.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // Destroying detaches the watch from the context, so on_bus cannot be called again; the unref
  // then drops the reference held since its creation.
  g_source_destroy(bus_watch_);
  g_source_unref(bus_watch_);
  gst_object_unref(pipeline_);
}

void Call::emit_levels() {
  // With no readings yet no event is sent, but the timer is still set again below. The map keeps
  // the last reading of each track, so an event repeats a value when no newer level message has
  // come.
  if (!levels_.empty()) {
    nlohmann::json levels = nlohmann::json::object();
    for (const auto& [track, rms] : levels_) levels[track] = rms;
    events_.push({{"type", "levels"}, {"levels", levels}});
  }
  // Each timer fires once, so every run arms the next and stores its id for the destructor to
  // cancel.
  levels_timer_ = context_.post_after(100, [this] { emit_levels(); });
}

gboolean Call::on_bus(GstBus*, GstMessage* message, gpointer data) {
  auto* call = static_cast<Call*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: call->on_element_message(message); break;
    // An error is only logged: neither the pipeline nor any track is stopped here.
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      // The element's own text: it names no secret (descriptions never reach the log).
      g_warning("call engine: %s: %s", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error ? error->message : "");
      if (error) g_error_free(error);
      break;
    }
    default: break;
  }
  // Returning G_SOURCE_REMOVE would end the watch after its first message, and with it all level
  // and spectrum readings.
  return G_SOURCE_CONTINUE;
}

void Call::on_element_message(GstMessage* message) {
  const GstStructure* s = gst_message_get_structure(message);
  GstObject* from = GST_MESSAGE_SRC(message);
  if (gst_structure_has_name(s, "level")) {
    for (auto& [id, source] : sources_) {
      // Messages are matched to tracks by the address of the element that posted them. One from an
      // ended source is recorded as 0.
      if (GST_OBJECT(source->level()) == from) levels_[id] = source->ended() ? 0 : linear_rms(s);
    }
    for (auto& [pid, peer] : peers_) {
      for (auto& [tid, track] : peer->remote_tracks()) {
        if (!track->ended && GST_OBJECT(track->audio.level) == from) levels_[tid] = linear_rms(s);
      }
    }
  } else if (gst_structure_has_name(s, "spectrum")) {
    const GValue* magnitudes = gst_structure_get_value(s, "magnitude");
    if (!magnitudes) return;
    guint n = gst_value_list_get_size(magnitudes);
    double best = -200;
    guint at = 0;
    for (guint i = 0; i < n; ++i) {
      double m = g_value_get_float(gst_value_list_get_value(magnitudes, i));
      // The strict comparison keeps the lowest band when several are equally loud.
      if (m > best) best = m, at = i;
    }
    for (auto& [pid, peer] : peers_) {
      for (auto& [tid, track] : peer->remote_tracks()) {
        if (track->ended || GST_OBJECT(track->audio.spectrum) != from) continue;
        // 48 kHz after the decoder: each band covers 24000 / bands Hz.
        heard_[tid] = {(at + 0.5) * 24000.0 / n, best};
      }
    }
  }
}

// --- tracks ---

Result<LocalSource*> Call::source_of(const nlohmann::json& args, const char* key) {
  // The pointer stays owned by the map and is valid until stop_track() erases the entry. A share
  // that has ended by itself is still found here.
  auto it = sources_.find(text_arg(args, key));
  if (it == sources_.end()) return Error("The track is not known to the call engine.");
  return it->second.get();
}

// Opens a microphone, camera or screen source and registers it only once every step has succeeded.
// An early return destroys the source and the window watch and leaves both maps as they were; the
// id it used is not given out again.
Result<nlohmann::json> Call::capture(const nlohmann::json& args) {
  std::string kind = text_arg(args, "kind");
  SourceKind source_kind;
  if (kind == "microphone") source_kind = SourceKind::microphone;
  else if (kind == "camera") source_kind = SourceKind::camera;
  else if (kind == "screen") source_kind = SourceKind::screen;
  else return Error("The call engine cannot capture this kind of media.");
  CaptureOptions options;
  options.label = text_arg(args, "label");
  TRELVO_TRY(long long volume, whole_field(args, "microphoneVolume", 100, 0, 1000));
  options.microphone_volume = static_cast<int>(volume);
  TRELVO_TRY(options.echo_cancellation, flag_field(args, "echoCancellation", true));
  TRELVO_TRY(options.noise_suppression, flag_field(args, "noiseSuppression", true));
  TRELVO_TRY(options.auto_gain_control, flag_field(args, "autoGainControl", true));
  if (source_kind == SourceKind::screen) {
    std::string chosen = text_arg(args, "source");
    TRELVO_TRY(options.window, window_of_source(chosen));
    if (options.window) {
      // The title comes from the current list of sources. If the chosen id is no longer in it, the
      // title is left unset.
      for (const ScreenSource& s : list_screen_sources()) {
        if (s.id == chosen) options.window_title = s.name;
      }
    }
  }
  std::string id = "t" + std::to_string(next_id_++);
  // A shared window that is closed, or unmapped, ends its share: the page's track ends.
  std::unique_ptr<WindowWatch> watch;
  // Watching starts before the source opens, so that a window closing during the open is noticed.
  // The callback carries the id, not the source: until the source is registered, end_share() finds
  // nothing and returns.
  if (options.window) watch = WindowWatch::start(context_, *options.window, [this, id] { end_share(id); });
  TRELVO_TRY(auto source, LocalSource::open(context_, GST_BIN(pipeline_), source_kind, options, devices_, options_.test,
                                            playout_->probe_name(), id));
  // This catches a window that went during the open, when end_share() had no registered track to
  // end.
  if (watch && !watch->still_there()) return Error("The chosen window is not available.");
  // The contains() test is needed because operator[] on a const JSON object must not be given a
  // missing key. The same pattern recurs below.
  if (args.contains("constraints")) TRELVO_CHECK(source->apply_constraints(args["constraints"]));
  nlohmann::json out = source->describe();
  sources_[id] = std::move(source);
  if (watch) window_watches_[id] = std::move(watch);
  return out;
}

void Call::capture_portal(const nlohmann::json& args, Answer answer) {
  // One share is asked for at a time: a newer request ends the older one as closed.
  portal_exchange_.reset();
  // The older request is answered before the new answer is stored, so that each page request gets
  // its own reply.
  if (auto older = std::move(portal_answer_)) older(nlohmann::json{{"cancelled", true}});
  portal_answer_ = std::move(answer);
  nlohmann::json constraints = args.contains("constraints") ? args["constraints"] : nlohmann::json();
  // The probe's reply can arrive after this call is destroyed. The weak pointer lets the callback
  // find that out without touching the object.
  std::weak_ptr<bool> alive = alive_;
  portal_offer(kPortalProbeMs, [this, alive, constraints](PortalOffer offer) {
    // The expiry test must stay first: the other two conditions read members, which is only valid
    // while the call exists.
    if (alive.expired() || !portal_answer_ || portal_exchange_) return;
    if (!offer.source_types) {
      auto waiting = std::move(portal_answer_);
      return waiting(Error("Screen sharing is not available on this system."));
    }
    portal_exchange_ = std::make_unique<PortalExchange>(
        offer, options_.portal,
        [this, constraints](Result<PortalOutcome> outcome) { portal_done(std::move(outcome), constraints); });
  });
}

// Finishes a portal request with one answer on each path. The exchange is held in a local until
// the end because this runs from its own callback: dropping it at once could destroy the callback
// while it is running.
void Call::portal_done(Result<PortalOutcome> outcome, const nlohmann::json& constraints) {
  // The exchange goes once its answer is given; it closes no session it handed over.
  auto exchange = std::move(portal_exchange_);
  auto answer = std::move(portal_answer_);
  if (!answer) return;
  if (!outcome.ok()) return answer(Error(outcome.error()));
  // A user who cancels is not an error: the page gets a normal reply with the cancelled flag.
  if (outcome->cancelled) return answer(nlohmann::json{{"cancelled", true}});
  CaptureOptions options;
  // This points into the outcome, which is a parameter and so outlives the open below.
  options.portal = &outcome->share;
  std::string id = "t" + std::to_string(next_id_++);
  auto opened = LocalSource::open(context_, GST_BIN(pipeline_), SourceKind::screen, options, devices_, options_.test,
                                  playout_->probe_name(), id);
  if (!opened.ok()) return answer(Error(opened.error()));
  std::unique_ptr<LocalSource> source = std::move(*opened);
  if (!constraints.is_null()) {
    if (Status applied = source->apply_constraints(constraints); !applied.ok()) return answer(Error(applied.error()));
  }
  // The system ended the share (its own stop control): the track ends, as a browser's does.
  if (PortalSession* session = source->portal_session()) session->on_closed([this, id] { end_share(id); });
  nlohmann::json out = source->describe();
  sources_[id] = std::move(source);
  // The answer comes last, so the track is already registered if the page uses its id at once.
  answer(out);
}

// Ends a share from the outside, when its window or the system's portal closes it. The source
// stays in the map, so the page can still describe or stop the track. For an unknown or already
// ended track nothing happens, which keeps a repeated report from sending a second event.
void Call::end_share(const std::string& id) {
  auto it = sources_.find(id);
  if (it == sources_.end() || it->second->ended()) return;
  it->second->stop();
  events_.push({{"type", "trackended"}, {"track", id}});
}

// Applies whichever settings are present, in the order below. When one fails, the call returns its
// error, but the settings applied before it stay in effect.
Result<nlohmann::json> Call::track(const nlohmann::json& args) {
  TRELVO_TRY(LocalSource * source, source_of(args));
  if (auto it = args.find("enabled"); it != args.end() && it->is_boolean()) source->set_enabled(it->get<bool>());
  if (auto it = args.find("contentHint"); it != args.end() && it->is_string()) {
    TRELVO_CHECK(source->set_content_hint(it->get<std::string>()));
  }
  if (auto it = args.find("constraints"); it != args.end()) TRELVO_CHECK(source->apply_constraints(*it));
  // A value that is not a number is ignored like a missing one; a number goes on to the check
  // against 0 to 1000.
  if (auto it = args.find("microphoneVolume"); it != args.end() && it->is_number()) {
    TRELVO_TRY(long long volume, whole_field(args, "microphoneVolume", 100, 0, 1000));
    source->set_microphone_volume(static_cast<int>(volume));
  }
  return source->describe();
}

Result<nlohmann::json> Call::stop_track(const nlohmann::json& args) {
  TRELVO_TRY(LocalSource * source, source_of(args));
  nlohmann::json out = source->describe();
  // The description is taken while the source still exists and before it stops, so the final state
  // is written in by hand.
  out["readyState"] = "ended";
  // Every peer must let go of the source before it is destroyed below.
  for (auto& [id, peer] : peers_) peer->source_gone(*source);
  // Copied, because the source and its own id are gone after the erase, while the window watch is
  // still to be looked up.
  std::string id = source->id();
  own_frames_.erase(id);
  // Without this, emit_levels() would go on reporting the stopped track.
  levels_.erase(id);
  sources_.erase(id);
  // After its capture element: that may meet the gone window until it stops.
  window_watches_.erase(id);
  return out;
}

// --- peers ---

Result<Peer*> Call::peer_of(const nlohmann::json& args) {
  auto it = peers_.find(text_arg(args, "peer"));
  if (it == peers_.end()) return Error("The connection is not known to the call engine.");
  return it->second.get();
}

Result<nlohmann::json> Call::create_peer(const nlohmann::json& args) {
  size_t open = 0;
  // Each comparison adds 0 or 1, so peers whose signalling is closed do not count towards the
  // limit.
  for (auto& [id, peer] : peers_) open += peer->states()["signalingState"] != "closed";
  if (open >= kMaxPeersPerCall) return Error("The call has too many participants.");
  std::string id = "p" + std::to_string(next_id_++);
  auto peer = std::make_unique<Peer>(context_, GST_BIN(pipeline_), *playout_, id, options_.peer,
                                     [this](nlohmann::json event) { events_.push(std::move(event)); });
  TRELVO_TRY(nlohmann::json configuration, object_field(args, "configuration"));
  TRELVO_CHECK(peer->set_configuration(configuration));
  nlohmann::json out = peer->states();
  out["peer"] = id;
  // Stored only after the configuration was accepted; on an error above, the new peer is destroyed
  // with its pointer.
  peers_[id] = std::move(peer);
  return out;
}

Result<nlohmann::json> Call::states(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  return peer->states();
}

Result<nlohmann::json> Call::set_configuration(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  TRELVO_TRY(nlohmann::json configuration, object_field(args, "configuration"));
  TRELVO_CHECK(peer->set_configuration(configuration));
  return peer->states();
}

Result<nlohmann::json> Call::add_track(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  TRELVO_TRY(LocalSource * source, source_of(args));
  std::string stream = text_arg(args, "stream");
  TRELVO_TRY(std::string sender, peer->add_sender(*source, stream));
  nlohmann::json out = peer->states();
  out["sender"] = sender;
  return out;
}

Result<nlohmann::json> Call::cut_arrivals(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  auto cut = args.find("cut");
  // Leaving the field out means cut. An explicit false undoes it, and so does a value that is not
  // a boolean.
  peer->cut_arrivals(cut == args.end() || (cut->is_boolean() && cut->get<bool>()));
  return peer->states();
}

#ifdef TRELVO_TEST_HOOKS
Result<nlohmann::json> Call::inject_audio_sources(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  auto count = args.find("count");
  // The type test comes first, so the range comparisons only see an integer. 1 to 16 are accepted.
  if (count == args.end() || !count->is_number_integer() || *count < 1 || *count > 16) {
    return Error("The count is not valid.");
  }
  peer->inject_audio_sources(count->get<int>());
  return peer->states();
}
#endif

Result<nlohmann::json> Call::remove_track(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  TRELVO_CHECK(peer->remove_sender(text_arg(args, "sender")));
  return peer->states();
}

Result<nlohmann::json> Call::replace_track(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  // A null source stands for a sender without a track, which is what a missing or null "track"
  // asks for. An id that is given but unknown is an error instead.
  LocalSource* source = nullptr;
  if (args.contains("track") && !args["track"].is_null()) {
    TRELVO_TRY(LocalSource * found, source_of(args));
    source = found;
  }
  TRELVO_CHECK(peer->replace_track(text_arg(args, "sender"), source));
  return peer->states();
}

Result<nlohmann::json> Call::set_parameters(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  std::string track = peer->sender_track(text_arg(args, "sender"));
  auto it = sources_.find(track);
  TRELVO_TRY(nlohmann::json parameters, object_field(args, "parameters"));
  nlohmann::json encodings = parameters.contains("encodings") ? parameters["encodings"] : nlohmann::json::array();
  // Only the first encoding is read. If the sender's track is not a local source, or there is no
  // usable encoding, the parameters are ignored and the states are returned as usual.
  if (it != sources_.end() && encodings.is_array() && !encodings.empty() && encodings[0].is_object()) {
    const auto& e = encodings[0];
    // The encoder is shared by every peer: the newest parameters hold for all of them.
    if (e.contains("maxBitrate") && e["maxBitrate"].is_number()) {
      // The upper bound of 1,000,000,000 also keeps the value within an int for the cast below.
      TRELVO_TRY(long long bitrate, whole_field(e, "maxBitrate", 0, 0, 1'000'000'000));
      it->second->set_max_bitrate(static_cast<int>(bitrate));
    }
    if (e.contains("maxFramerate") && e["maxFramerate"].is_number()) {
      // An error here leaves a bitrate set just above in effect.
      TRELVO_TRY(long long rate, whole_field(e, "maxFramerate", 0, 0, 1000));
      it->second->set_max_framerate(static_cast<int>(rate));
    }
  }
  return peer->states();
}

// The answer is used once: called with the lookup error, or moved into the peer, which then has to
// reply. The three methods below work the same way.
void Call::create_offer(const nlohmann::json& args, Answer answer) {
  auto peer = peer_of(args);
  if (!peer.ok()) return answer(Error(peer.error()));
  (*peer)->create_offer(std::move(answer));
}

void Call::create_answer(const nlohmann::json& args, Answer answer) {
  auto peer = peer_of(args);
  if (!peer.ok()) return answer(Error(peer.error()));
  (*peer)->create_answer(std::move(answer));
}

void Call::set_local_description(const nlohmann::json& args, Answer answer) {
  auto peer = peer_of(args);
  if (!peer.ok()) return answer(Error(peer.error()));
  (*peer)->set_local_description(args.contains("description") ? args["description"] : nlohmann::json(), std::move(answer));
}

void Call::set_remote_description(const nlohmann::json& args, Answer answer) {
  auto peer = peer_of(args);
  if (!peer.ok()) return answer(Error(peer.error()));
  (*peer)->set_remote_description(args.contains("description") ? args["description"] : nlohmann::json(), std::move(answer));
}

Result<nlohmann::json> Call::add_ice_candidate(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  // A missing candidate reaches the peer as JSON null, the same as an explicit null.
  TRELVO_CHECK(peer->add_ice_candidate(args.contains("candidate") ? args["candidate"] : nlohmann::json()));
  return peer->states();
}

Result<nlohmann::json> Call::close_peer(const nlohmann::json& args) {
  TRELVO_TRY(Peer * peer, peer_of(args));
  // The readings are removed while the peer still lists its tracks; afterwards their ids could not
  // be found, and their levels would go on being sent.
  for (auto& [tid, track] : peer->remote_tracks()) {
    levels_.erase(tid);
    heard_.erase(tid);
  }
  peer->close();
  // Taken after close(), so that the reply shows the closed states, and before the erase, which
  // destroys the peer.
  nlohmann::json out = peer->states();
  peers_.erase(peer->id());
  return out;
}

Result<nlohmann::json> Call::playout(const nlohmann::json& args) {
  // Both settings are optional: a missing field, or one of the wrong type, leaves that setting as
  // it is.
  if (auto it = args.find("speakerVolume"); it != args.end() && it->is_number()) {
    TRELVO_TRY(long long volume, whole_field(args, "speakerVolume", 100, 0, 1000));
    playout_->set_speaker_volume(static_cast<int>(volume));
  }
  if (auto it = args.find("deafened"); it != args.end() && it->is_boolean()) playout_->set_deafened(it->get<bool>());
  return nlohmann::json::object();
}

// Remote tracks are searched first, then local sources. The tap stays owned by its track or by
// own_frames_, so the pointer must not be kept beyond the end of either. Null means that the track
// is unknown or has no raw video to tap.
FrameTap* Call::frames(const std::string& track) {
  for (auto& [pid, peer] : peers_) {
    if (RemoteTrack* t = peer->remote_track(track); t && t->frames) return t->frames.get();
  }
  auto source = sources_.find(track);
  if (source == sources_.end() || !source->second->raw_tee()) return nullptr;
  // The first request creates the tap and later ones share it. The lookup inserts an empty slot,
  // which the next line fills.
  auto& tap = own_frames_[track];
  if (!tap) tap = std::make_unique<FrameTap>(context_, GST_BIN(pipeline_), source->second->raw_tee());
  return tap.get();
}

std::vector<std::string> Call::stage_lines() const {
  std::vector<std::string> lines;
  for (const auto& [pid, peer] : peers_) {
    for (const auto& [tid, track] : peer->remote_tracks()) {
      if (!track->counts) continue;
      // An unannounced track with no mid and ssrc 7 reads "<id> mid - ssrc 7 unannounced: "
      // followed by its counts.
      lines.push_back(tid + " mid " + (track->mid.empty() ? "-" : track->mid) + " ssrc " + std::to_string(track->ssrc) +
                      (track->announced ? "" : " unannounced") + (track->ended ? " ended" : "") + ": " +
                      track->counts->line());
    }
  }
  return lines;
}

nlohmann::json Call::probe(const std::string& track) const {
  auto it = heard_.find(track);
  // Nulls mean that no spectrum has been recorded for the track, which differs from a measured but
  // very quiet peak.
  if (it == heard_.end()) return {{"frequency", nullptr}, {"peakDb", nullptr}};
  return {{"frequency", it->second.frequency}, {"peakDb", it->second.peak_db}};
}

nlohmann::json Call::heard() const {
  nlohmann::json tracks = nlohmann::json::array();
  for (const auto& [pid, peer] : peers_) {
    for (const auto& [tid, track] : peer->remote_tracks()) {
      // Only live, announced audio tracks are listed, so the list can be shorter than the peers'
      // own track lists.
      if (track->ended || !track->announced || track->kind != "audio") continue;
      nlohmann::json entry = probe(tid);
      auto level = levels_.find(tid);
      // A track whose first level message has not come yet is reported as silent.
      entry["level"] = level == levels_.end() ? 0.0 : level->second;
      entry["track"] = tid;
      entry["peer"] = pid;
      entry["stream"] = track->stream_id;
      tracks.push_back(std::move(entry));
    }
  }
  return {{"tracks", tracks}};
}

// Counts the elements in the pipeline, nested bins included, by factory name: two queues give
// "queue": 2. Comparing two results shows whether elements were left behind.
nlohmann::json Call::resources() const {
  std::map<std::string, int> counts;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    // The factory is borrowed and needs no unref; an element made without one is not counted.
    GstElementFactory* f = gst_element_get_factory(e);
    if (f) counts[GST_OBJECT_NAME(f)]++;
    // Each item holds a reference to its element. The reset drops it before the value is filled
    // again.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  nlohmann::json out = nlohmann::json::object();
  for (auto& [name, n] : counts) out[name] = n;
  return out;
}

}  // namespace trelvo::callengine
