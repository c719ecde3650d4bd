#include "callengine/peer.hpp"

#include <algorithm>

#include <gst/sdp/sdp.h>
#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include <gst/video/video.h>

#include "callengine/candidate.hpp"
#include "callengine/directions.hpp"
#include "callengine/page_args.hpp"
#include "callengine/pipeline_util.hpp"

namespace trelvo::callengine {

namespace {

using Handle = std::shared_ptr<PeerRef>;

// Opus with its two channels: browsers know it only as opus/48000/2, and an offer made before the
// payloader's caps reach webrtcbin names the codec from these alone.
constexpr const char* kOpusCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,payload=111";
constexpr const char* kVp8Caps = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96";
// The VP8 that descriptions name: with picture loss indications, which is how the engine gets a key
// frame from a browser. Chromium sends one only when asked, so a stream that lost a packet (while
// webrtcbin applies a description, say) stayed frozen at its last whole picture.
constexpr const char* kVp8Preferences =
    "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96,rtcp-fb-nack-pli=(boolean)true";

void connect(gpointer object, const char* signal, GCallback callback, const Handle& self) {
  g_signal_connect_data(object, signal, callback, new Handle(self),
                        [](gpointer d, GClosure*) { delete static_cast<Handle*>(d); }, GConnectFlags(0));
}

const char* signaling_name(GstWebRTCSignalingState s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return "stable";
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return "closed";
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return "have-local-offer";
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return "have-remote-offer";
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return "have-local-pranswer";
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return "have-remote-pranswer";
  }
  return "stable";
}

const char* connection_name(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return "new";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return "connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return "connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return "disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return "failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return "closed";
  }
  return "new";
}

nlohmann::json description_json(GstWebRTCSessionDescription* d) {
  if (!d) return nullptr;
  gchar* text = gst_sdp_message_as_text(d->sdp);
  nlohmann::json out = {{"type", gst_webrtc_sdp_type_to_string(d->type)}, {"sdp", text}};
  g_free(text);
  return out;
}

Result<GstWebRTCSessionDescription*> description_from(const nlohmann::json& d, const std::string& sdp) {
  auto read_type = text_field(d, "type");
  if (!read_type.ok()) return Error(read_type.error());
  const std::string& type = *read_type;
  GstWebRTCSDPType t;
  if (type == "offer") t = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (type == "answer") t = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (type == "pranswer") t = GST_WEBRTC_SDP_TYPE_PRANSWER;
  else return Error("The call engine supports offers and answers only.");
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), static_cast<guint>(sdp.size()),
                                   message) != GST_SDP_OK) {
    gst_sdp_message_free(message);
    return Error("The remote description is not valid SDP.");
  }
  return gst_webrtc_session_description_new(t, message);
}

// The text of `sdp` after `edit`; `sdp` as it is when it does not parse.
std::string edited_sdp(const std::string& sdp, const std::function<void(GstSDPMessage*)>& edit) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), static_cast<guint>(sdp.size()),
                                   message) != GST_SDP_OK) {
    gst_sdp_message_free(message);
    return sdp;
  }
  edit(message);
  gchar* text = gst_sdp_message_as_text(message);
  std::string out = text;
  g_free(text);
  gst_sdp_message_free(message);
  return out;
}

// stun:host:port and turn:host:port?transport=udp, with the page's username and credential.
void apply_ice_servers(GstElement* webrtc, const nlohmann::json& servers) {
  g_object_set(webrtc, "stun-server", nullptr, nullptr);
  if (!servers.is_array()) return;
  for (const auto& server : servers) {
    if (!server.is_object()) continue;
    std::vector<std::string> urls;
    auto u = server.find("urls");
    if (u == server.end()) continue;
    if (u->is_string()) urls.push_back(u->get<std::string>());
    if (u->is_array()) {
      for (const auto& x : *u) {
        if (x.is_string()) urls.push_back(x.get<std::string>());
      }
    }
    auto user_field = text_field(server, "username");
    auto credential_field = text_field(server, "credential");
    if (!user_field.ok() || !credential_field.ok()) continue;  // a server the engine cannot read is left out
    const std::string& user = *user_field;
    const std::string& credential = *credential_field;
    for (const std::string& url : urls) {
      if (url.find_first_of(" \r\n@/") != std::string::npos && url.rfind("turn", 0) != 0) continue;
      if (url.rfind("stun:", 0) == 0) {
        std::string address = "stun://" + url.substr(5);
        g_object_set(webrtc, "stun-server", address.c_str(), nullptr);
      } else if (url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0) {
        size_t colon = url.find(':');
        std::string rest = url.substr(colon + 1);
        gchar* u_esc = g_uri_escape_string(user.c_str(), nullptr, FALSE);
        gchar* c_esc = g_uri_escape_string(credential.c_str(), nullptr, FALSE);
        std::string address = url.substr(0, colon) + "://" + u_esc + ":" + c_esc + "@" + rest;
        g_free(u_esc);
        g_free(c_esc);
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", address.c_str(), &ok);
      }
    }
  }
}

// Whether a description's source list holds `ssrc` (0 is no source at all).
bool lists(const std::vector<uint32_t>& ssrcs, uint32_t ssrc) {
  return ssrc && std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end();
}

#ifdef TRELVO_TEST_HOOKS
// Counts the buffers through an element's pad into one of a track's stage counts.
void count_buffers(GstElement* element, const char* pad_name, std::atomic<uint64_t> StageCounts::*stage,
                   const std::shared_ptr<StageCounts>& counts) {
  struct Counted {
    std::shared_ptr<StageCounts> counts;
    std::atomic<uint64_t> StageCounts::*stage;
  };
  GstPad* pad = gst_element_get_static_pad(element, pad_name);
  if (!pad) return;
  gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* c = static_cast<Counted*>(data);
        uint64_t n = 1;
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
          n = gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        }
        ((*c->counts).*(c->stage)) += n;
        return GST_PAD_PROBE_OK;
      },
      new Counted{counts, stage}, [](gpointer d) { delete static_cast<Counted*>(d); });
  gst_object_unref(pad);
}
#endif

}  // namespace

Peer::Peer(EngineContext& context, GstBin* pipeline, Playout& playout, std::string id, const PeerOptions& options,
           Emit emit)
    : context_(context),
      pipeline_(pipeline),
      playout_(playout),
      id_(std::move(id)),
      emit_(std::move(emit)),
      self_(std::make_shared<PeerRef>(this, &context)) {
  session_ = std::to_string(((uint64_t(g_random_int()) << 32) | g_random_int()) & 0x7fffffffffffffffULL);
  webrtc_ = make("webrtcbin");
  gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");
  g_object_set(webrtc_, "latency", 100u, nullptr);

  if (!options.ice_addresses.empty()) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
      for (const std::string& a : options.ice_addresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, a.c_str())) nice_agent_add_local_address(agent, &address);
      }
      g_object_unref(agent);
    }
    if (ice) gst_object_unref(ice);
  }

  connect(webrtc_, "on-negotiation-needed", G_CALLBACK(on_negotiation_needed), self_);
  connect(webrtc_, "on-ice-candidate", G_CALLBACK(on_ice_candidate), self_);
  connect(webrtc_, "notify::signaling-state", G_CALLBACK(on_notify), self_);
  connect(webrtc_, "notify::connection-state", G_CALLBACK(on_notify), self_);
  connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(on_notify), self_);
  connect(webrtc_, "on-new-transceiver", G_CALLBACK(on_new_transceiver), self_);
  connect(webrtc_, "pad-added", G_CALLBACK(on_pad_added_cb), self_);
  connect(webrtc_, "pad-removed", G_CALLBACK(on_pad_removed_cb), self_);
  gst_bin_add(pipeline_, webrtc_);
  gst_element_sync_state_with_parent(webrtc_);
  Handle self = self_;
  context_.post_after(1000, [self] {
    if (Peer* p = self->load(); p && !p->closed_) p->watch_arrivals();
  });
}

namespace {

struct ArrivalProbe {
  std::shared_ptr<std::atomic<gint64>> arrived;
  std::shared_ptr<std::atomic<bool>> cut;
};

GstPadProbeReturn on_arrival(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* probe = static_cast<ArrivalProbe*>(data);
  if (probe->cut->load()) return GST_PAD_PROBE_DROP;
  probe->arrived->store(g_get_monotonic_time());
  return GST_PAD_PROBE_OK;
}

}  // namespace

void Peer::watch_arrivals() {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    bool source = f && std::string(GST_OBJECT_NAME(f)) == "nicesrc";
    if (source && std::find(watched_sources_.begin(), watched_sources_.end(), e) == watched_sources_.end()) {
      watched_sources_.push_back(e);
      if (GstPad* pad = gst_element_get_static_pad(e, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_arrival, new ArrivalProbe{arrived_, cut_},
                          [](gpointer d) { delete static_cast<ArrivalProbe*>(d); });
        gst_object_unref(pad);
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);

  nlohmann::json states = this->states();
  std::string now = states["connectionState"];
  if (!told_state_.empty() && now != told_state_ && (now == "disconnected" || now == "failed" || told_state_ == "disconnected" || told_state_ == "failed")) {
    emit_({{"type", "connectionstatechange"}, {"peer", id_}, {"states", states}});
  }
  told_state_ = now;
  Handle self = self_;
  context_.post_after(1000, [self] {
    if (Peer* p = self->load(); p && !p->closed_) p->watch_arrivals();
  });
}

const char* Peer::arrival_state(const char* connection) const {
  if (std::string(connection) != "connected") return connection;
  gint64 last = arrived_->load();
  if (last == 0) {
    // Connected before the first probe was in place: counted from now.
    arrived_->store(g_get_monotonic_time());
    return connection;
  }
  gint64 quiet_ms = (g_get_monotonic_time() - last) / 1000;
  if (quiet_ms >= kLostMs) return "failed";
  if (quiet_ms >= kQuietMs) return "disconnected";
  return connection;
}

Peer::~Peer() {
  self_->store(nullptr);
  stop_webrtcbin();
  for (auto& s : senders_) unlink_sender(*s);
  for (auto& [id, track] : remote_tracks_) end_remote_track(*track);
  for (auto& s : senders_) {
    if (s->transceiver) gst_object_unref(s->transceiver);
    if (s->webrtc_pad) {
      gst_element_release_request_pad(webrtc_, s->webrtc_pad);
      gst_object_unref(s->webrtc_pad);
    }
  }
  g_signal_handlers_disconnect_matched(webrtc_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_pad_removed_cb), nullptr);
  remove_elements(pipeline_, {webrtc_});
}

Status Peer::set_configuration(const nlohmann::json& configuration) {
  if (!configuration.is_object()) return Error("The call configuration is not valid.");
  configuration_ = configuration;
  configuration_.erase("iceCandidatePoolSize");
  // Applies to the next gathering, as webrtcbin reads its servers when it gathers.
  apply_ice_servers(webrtc_, configuration.is_object() && configuration.contains("iceServers")
                                 ? configuration["iceServers"]
                                 : nlohmann::json::array());
  return ok_status();
}

// --- senders ---

Result<std::string> Peer::add_sender(LocalSource& source, const std::string& stream_id) {
  if (closed_) return Error("The connection is closed.");
  for (auto& s : senders_) {
    if (s->source == &source) return Error("The track is already sent on this connection.");
  }
  bool audio = std::string(source.kind()) == "audio";
  auto sender = std::make_unique<Sender>();
  sender->id = id_ + "-s" + std::to_string(next_sender_++);
  sender->kind = source.kind();
  sender->stream_id = stream_id;

  // A transceiver that a remote offer made and nothing sends on yet is taken first, as a browser
  // does, while that offer is still being answered; a negotiated one is left as it is, and the
  // track gets a section of its own.
  std::vector<std::string> negotiated;
  if (current_local_) {
    if (auto d = read_description(current_local_->sdp); d.ok()) negotiated = mids_of(*d);
  }
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
  GstWebRTCRTPTransceiver* reuse = nullptr;
  for (guint i = 0; transceivers && i < transceivers->len && !reuse; ++i) {
    auto* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(t, "kind", &kind, nullptr);
    bool used = false;
    for (auto& s : senders_) used = used || s->transceiver == t;
    gchar* mid = nullptr;
    g_object_get(t, "mid", &mid, nullptr);
    used = used || (mid && std::find(negotiated.begin(), negotiated.end(), std::string(mid)) != negotiated.end());
    g_free(mid);
    if (!used && kind == (audio ? GST_WEBRTC_KIND_AUDIO : GST_WEBRTC_KIND_VIDEO)) reuse = t;
  }
  GstCaps* caps = gst_caps_from_string(audio ? kOpusCaps : kVp8Caps);
  GstPadTemplate* templ = gst_element_get_pad_template(webrtc_, "sink_%u");
  std::string pad_name;
  if (reuse) {
    guint mline = G_MAXUINT;
    g_object_get(reuse, "mlineindex", &mline, nullptr);
    if (mline != G_MAXUINT) pad_name = "sink_" + std::to_string(mline);
  }
  sender->webrtc_pad = gst_element_request_pad(webrtc_, templ, pad_name.empty() ? nullptr : pad_name.c_str(), caps);
  if (!sender->webrtc_pad && !pad_name.empty()) sender->webrtc_pad = gst_element_request_pad(webrtc_, templ, nullptr, caps);
  if (transceivers) g_array_unref(transceivers);
  if (!sender->webrtc_pad) {
    gst_caps_unref(caps);
    return Error("The call engine could not send this track.");
  }
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sender->webrtc_pad), "msid")) {
    g_object_set(sender->webrtc_pad, "msid", stream_id.c_str(), nullptr);
  }
  g_object_get(sender->webrtc_pad, "transceiver", &sender->transceiver, nullptr);
  // webrtcbin names a sender's source in a description from the caps its pad has received, and
  // an offer made before the payloader's first buffer (the camera just started) named none. The
  // other side then has only the payload type to find the section by, which every video section
  // of the bundle shares: beside a section of the browser's own camera, Chromium dropped the
  // app's camera. So the source is chosen here, stated in the transceiver's preferences, which
  // every description starts from, and given to the payloader.
  sender->ssrc = g_random_int_range(1, G_MAXINT32);
  if (sender->transceiver) {
    GstCaps* preferences = gst_caps_from_string(audio ? kOpusCaps : kVp8Preferences);
    gst_caps_set_simple(preferences, "ssrc", G_TYPE_UINT, sender->ssrc, nullptr);
    g_object_set(sender->transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                 "codec-preferences", preferences, nullptr);
    gst_caps_unref(preferences);
  }
  gst_caps_unref(caps);
  link_sender(*sender, source);
  std::string id = sender->id;
  senders_.push_back(std::move(sender));
  // webrtcbin asks only when its own flag turns, which a first sender may find already turned.
  emit_({{"type", "negotiationneeded"}, {"peer", id_}});
  return id;
}

void Peer::link_sender(Sender& sender, LocalSource& source) {
  bool audio = sender.kind == "audio";
  GstElement* queue = make("queue");
  g_object_set(queue, "leaky", 2, "max-size-time", guint64(200 * GST_MSECOND), nullptr);
  GstElement* pay = make(audio ? "rtpopuspay" : "rtpvp8pay");
  g_object_set(pay, "pt", audio ? 111u : 96u, nullptr);
  if (sender.ssrc) g_object_set(pay, "ssrc", sender.ssrc, nullptr);
  // A track that replaces another goes on with its numbers and times, as one source's packets do.
  if (sender.sent) {
    g_object_set(pay, "seqnum-offset", gint(sender.next_seqnum), "timestamp-offset", sender.next_timestamp, nullptr);
  }
  if (!audio) gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
  sender.elements = {queue, pay};
  add_and_link(pipeline_, sender.elements);
  GstPad* out = gst_element_get_static_pad(pay, "src");
  gst_pad_link(out, sender.webrtc_pad);
  gst_object_unref(out);
  sender.tee_pad = link_from_tee(source.encoded_tee(), queue);
  sender.source = &source;
  // A new peer wants a key frame at once; the shared encoder serves it for every peer.
  if (!audio) {
    gst_element_send_event(source.encoder(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }
}

void Peer::unlink_sender(Sender& sender) {
  if (!sender.source) return;
  // The payloader's last packet: one packet's time on (20 ms of Opus, a frame at 30 fps) the next
  // track's first one follows it.
  guint seqnum = 0;
  guint timestamp = 0;
  g_object_get(sender.elements.back(), "seqnum", &seqnum, "timestamp", &timestamp, nullptr);
  sender.sent = true;
  sender.next_seqnum = (seqnum + 1) & 0xffff;
  sender.next_timestamp = timestamp + (sender.kind == "audio" ? 960u : 3000u);
  // All ones is the payloader's "pick one at random".
  if (sender.next_timestamp == G_MAXUINT32) sender.next_timestamp = 0;
  if (GstPad* out = gst_element_get_static_pad(sender.elements.back(), "src")) {
    gst_pad_unlink(out, sender.webrtc_pad);
    gst_object_unref(out);
  }
  release_tee_branch(context_, pipeline_, sender.source->encoded_tee(), sender.tee_pad, sender.elements);
  sender.tee_pad = nullptr;
  sender.elements.clear();
  sender.source = nullptr;
}

Status Peer::remove_sender(const std::string& id) {
  for (auto& s : senders_) {
    if (s->id != id) continue;
    unlink_sender(*s);
    s->removed = true;
    emit_({{"type", "negotiationneeded"}, {"peer", id_}});
    return ok_status();
  }
  return Error("The sender is not part of this connection.");
}

Status Peer::replace_track(const std::string& id, LocalSource* source) {
  for (auto& s : senders_) {
    if (s->id != id) continue;
    if (source && source->kind() != s->kind) return Error("The track is of another kind than the sender's.");
    unlink_sender(*s);
    if (source) link_sender(*s, *source);
    return ok_status();
  }
  return Error("The sender is not part of this connection.");
}

void Peer::source_gone(const LocalSource& source) {
  for (auto& s : senders_) {
    if (s->source == &source) unlink_sender(*s);
  }
}

std::string Peer::sender_track(const std::string& id) const {
  for (auto& s : senders_) {
    if (s->id == id) return s->source ? s->source->id() : "";
  }
  return "";
}

nlohmann::json Peer::senders() const {
  nlohmann::json list = nlohmann::json::array();
  for (auto& s : senders_) {
    list.push_back({{"id", s->id}, {"kind", s->kind}, {"track", s->source ? nlohmann::json(s->source->id()) : nullptr}});
  }
  return list;
}

// --- descriptions ---

void Peer::promise(const char* signal, GstWebRTCSessionDescription* description, Answer answer,
                   std::function<Result<nlohmann::json>(const GstStructure*)> read) {
  struct Pending {
    Handle self;
    Answer answer;
    std::function<Result<nlohmann::json>(const GstStructure*)> read;
  };
  auto* pending = new Pending{self_, std::move(answer), std::move(read)};
  // The change function runs on whichever thread webrtcbin finishes on; the reply is read there
  // (it lives only as long as the promise) and the answer goes to the engine context.
  GstPromise* p = gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        Result<nlohmann::json> result = Error("The call engine could not apply the description.");
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
          const GstStructure* reply = gst_promise_get_reply(promise);
          GError* error = nullptr;
          if (reply && gst_structure_has_field(reply, "error")) {
            gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
          }
          if (error) {
            g_error_free(error);
          } else {
            result = pending->read(reply);
          }
        }
        if (pending->self->load()) {
          pending->self->context->post([self = pending->self, answer = std::move(pending->answer),
                               result = std::move(result)]() mutable {
            Peer* p = self->load();
            if (!p) return;  // the page closed the connection meanwhile
            if (result.ok() && result->is_object() && !result->contains("description")) {
              result->update(p->states());
            } else if (result.ok() && result->is_object()) {
              auto& made = (*result)["description"];
              std::string type = made.value("type", "");
              std::string sdp = p->label_streams(made["sdp"].get<std::string>());
              sdp = p->keep_dtls_role(sdp);
              sdp = p->keep_origin(sdp);
              made["sdp"] = p->state_directions(sdp, type);
            }
            answer(std::move(result));
          });
        }
        delete pending;
      },
      pending, nullptr);
  if (description) {
    g_signal_emit_by_name(webrtc_, signal, description, p);
  } else {
    g_signal_emit_by_name(webrtc_, signal, nullptr, p);
  }
  gst_promise_unref(p);
}

// webrtcbin 1.22 writes a sender's stream id into its descriptions only once a description was
// applied, and may reset it from the remote one; the engine writes the page's stream id into each
// description it makes, at the media level and on the ssrc lines, from its own senders.
std::string Peer::label_streams(const std::string& sdp) const {
  return edited_sdp(sdp, [&](GstSDPMessage* message) {
    std::map<const GstWebRTCRTPTransceiver*, guint> mline_of = placed_transceivers(gst_sdp_message_medias_len(message));
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
      auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message, i));
      for (const auto& sender : senders_) {
        auto placed = mline_of.find(sender->transceiver);
        if (placed == mline_of.end() || placed->second != i || gst_sdp_media_get_attribute_val(media, "msid") ||
            !sender->source) {
          continue;
        }
        gst_sdp_media_add_attribute(media, "msid",
                                    (sender->stream_id + " " + GST_OBJECT_NAME(sender->transceiver)).c_str());
      }
      for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
        if (std::string(attribute->key) != "ssrc" || !attribute->value) continue;
        std::string value = attribute->value;
        size_t at = value.find(" msid:");
        if (at == std::string::npos) continue;
        std::string track = value.substr(value.rfind(' ') + 1);
        for (const auto& sender : senders_) {
          if (!sender->transceiver || track != GST_OBJECT_NAME(sender->transceiver)) continue;
          std::string labelled = value.substr(0, at) + " msid:" + sender->stream_id + " " + track;
          GstSDPAttribute replaced;
          gst_sdp_attribute_set(&replaced, "ssrc", labelled.c_str());
          gst_sdp_media_replace_attribute(media, a, &replaced);
          if (!gst_sdp_media_get_attribute_val(media, "msid")) {
            gst_sdp_media_add_attribute(media, "msid", (sender->stream_id + " " + track).c_str());
          }
        }
      }
    }
  });
}

// Transceivers without an m-line yet take the free m-lines in their order, as webrtcbin does.
std::map<const GstWebRTCRTPTransceiver*, guint> Peer::placed_transceivers(guint sections) const {
  std::map<const GstWebRTCRTPTransceiver*, guint> mline_of;
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc_, "get-transceivers", &transceivers);
  std::vector<bool> taken(sections, false);
  std::vector<GstWebRTCRTPTransceiver*> unplaced;
  for (guint t = 0; transceivers && t < transceivers->len; ++t) {
    auto* trans = g_array_index(transceivers, GstWebRTCRTPTransceiver*, t);
    guint mline = G_MAXUINT;
    g_object_get(trans, "mlineindex", &mline, nullptr);
    if (mline < taken.size()) {
      taken[mline] = true;
      mline_of[trans] = mline;
    } else {
      unplaced.push_back(trans);
    }
  }
  guint next = 0;
  for (auto* trans : unplaced) {
    while (next < taken.size() && taken[next]) ++next;
    if (next < taken.size()) mline_of[trans] = next++;
  }
  if (transceivers) g_array_unref(transceivers);
  return mline_of;
}

std::string Peer::wanted_direction(const GstWebRTCRTPTransceiver* transceiver) const {
  for (const auto& s : senders_) {
    if (s->transceiver == transceiver && !s->removed) return "sendrecv";
  }
  return "recvonly";
}

// webrtcbin makes every section it keeps send and receive (see directions.hpp); the description
// the page and the other side see states what this side wants: an offer what each transceiver
// wants, an answer what that allows of the offer as the other side made it.
std::string Peer::state_directions(const std::string& sdp, const std::string& type) const {
  auto described = read_description(sdp);
  if (!described.ok()) return sdp;
  auto placed = placed_transceivers(static_cast<guint>(described->sections.size()));
  std::map<std::string, std::string> offered;
  if (type == "answer" && pending_remote_) {
    if (auto remote = read_description(pending_remote_->sdp); remote.ok()) {
      for (const auto& section : remote->sections) offered[section.mid] = section.direction;
    }
  }
  return with_directions(sdp, [&](unsigned index, const std::string& mid, const std::string& stated) {
    std::string wanted = "recvonly";
    for (const auto& [transceiver, mline] : placed) {
      if (mline == index) wanted = wanted_direction(transceiver);
    }
    if (type != "answer") return wanted;
    auto o = offered.find(mid);
    return o == offered.end() ? stated : answered(wanted, o->second);
  });
}

// Keeps the true texts as the standard's pending and current descriptions go.
void Peer::applied(bool local, Stated description) {
  bool offer = description.type == "offer";
  auto& pending = local ? pending_local_ : pending_remote_;
  auto& current = local ? current_local_ : current_remote_;
  auto& other_pending = local ? pending_remote_ : pending_local_;
  auto& other_current = local ? current_remote_ : current_local_;
  if (offer) {
    pending = std::move(description);
    return;
  }
  current = std::move(description);
  pending.reset();
  if (other_pending) other_current = std::move(other_pending);
  other_pending.reset();
}

namespace {

std::string setup_of(const GstSDPMessage* sdp) {
  if (gst_sdp_message_medias_len(sdp) > 0) {
    if (const char* v = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, 0), "setup")) return v;
  }
  const char* v = gst_sdp_message_get_attribute_val(sdp, "setup");
  return v ? v : "";
}

void set_setup(GstSDPMessage* sdp, const std::string& role) {
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      if (std::string(gst_sdp_media_get_attribute(media, a)->key) != "setup") continue;
      GstSDPAttribute replaced;
      gst_sdp_attribute_set(&replaced, "setup", role.c_str());
      gst_sdp_media_replace_attribute(media, a, &replaced);
    }
  }
  for (guint a = 0; a < gst_sdp_message_attributes_len(sdp); ++a) {
    if (std::string(gst_sdp_message_get_attribute(sdp, a)->key) != "setup") continue;
    GstSDPAttribute replaced;
    gst_sdp_attribute_set(&replaced, "setup", role.c_str());
    gst_sdp_message_replace_attribute(sdp, a, &replaced);
  }
}

}  // namespace

// webrtcbin 1.22 answers every offer "active", and offers what its last description said. Once a
// connection has its DTLS roles, every later offer and answer states this side's role, since a
// browser refuses an offer ("Offerer must use current negotiated role") or fails a connection
// whose role changes.
std::string Peer::keep_dtls_role(const std::string& sdp) const {
  GstWebRTCSessionDescription* local = nullptr;
  GstWebRTCSessionDescription* remote = nullptr;
  g_object_get(webrtc_, "current-local-description", &local, "current-remote-description", &remote, nullptr);
  std::string role;
  if (local && remote) {
    if (local->type == GST_WEBRTC_SDP_TYPE_OFFER) {
      std::string theirs = setup_of(remote->sdp);
      role = theirs == "active" ? "passive" : theirs == "passive" ? "active" : "";
    } else {
      role = setup_of(local->sdp);
    }
  }
  if (local) gst_webrtc_session_description_free(local);
  if (remote) gst_webrtc_session_description_free(remote);
  if (role != "active" && role != "passive") return sdp;
  return edited_sdp(sdp, [&](GstSDPMessage* message) { set_setup(message, role); });
}

// webrtcbin 1.22 answers with the offerer's session id and takes its next offer's from its last
// answer, so one connection's descriptions came with two sessions. A browser's call code takes a
// new session for a new connection, closes its own end and starts over; every description made
// here carries this connection's one session, its version rising with each.
std::string Peer::keep_origin(const std::string& sdp) {
  std::string version = std::to_string(++session_version_);
  return edited_sdp(sdp, [&](GstSDPMessage* message) {
    const GstSDPOrigin* origin = gst_sdp_message_get_origin(message);
    std::string address = origin && origin->addr ? origin->addr : "0.0.0.0";
    gst_sdp_message_set_origin(message, "-", session_.c_str(), version.c_str(), "IN", "IP4", address.c_str());
  });
}

void Peer::create_offer(Answer answer) {
  create_description("create-offer", "offer", "The call engine could not make an offer.", std::move(answer));
}

void Peer::create_answer(Answer answer) {
  create_description("create-answer", "answer", "The call engine could not make an answer.", std::move(answer));
}

void Peer::create_description(const char* signal, const char* field, const char* failure, Answer answer) {
  if (closed_) return answer(Error("The connection is closed."));
  std::string key = field, text = failure;
  promise(signal, nullptr, std::move(answer), [key, text](const GstStructure* reply) -> Result<nlohmann::json> {
    GstWebRTCSessionDescription* made = nullptr;
    if (!reply || !gst_structure_get(reply, key.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr)) {
      return Error(text);
    }
    nlohmann::json out = {{"description", description_json(made)}};
    gst_webrtc_session_description_free(made);
    return out;
  });
}

void Peer::set_local_description(const nlohmann::json& description, Answer answer) {
  if (closed_) return answer(Error("The connection is closed."));
  auto read_sdp = text_field(description, "sdp");
  auto read_type = text_field(description, "type");
  if (!read_sdp.ok() || !read_type.ok()) return answer(Error(!read_sdp.ok() ? read_sdp.error() : read_type.error()));
  std::string sdp = std::move(*read_sdp);
  auto d = description_from(description, sending_both_ways(sdp));
  if (!d.ok()) return answer(Error(d.error()));
  Handle self = self_;
  Stated stated{*read_type, sdp};
  promise("set-local-description", *d,
          [self, stated = std::move(stated), answer = std::move(answer)](Result<nlohmann::json> result) mutable {
            if (Peer* p = self->load(); p && result.ok()) {
              p->applied(true, std::move(stated));
              result->update(p->states());
            }
            answer(std::move(result));
          },
          [](const GstStructure*) -> Result<nlohmann::json> { return nlohmann::json::object(); });
  gst_webrtc_session_description_free(*d);
}

void Peer::set_remote_description(const nlohmann::json& description, Answer answer) {
  if (closed_) return answer(Error("The connection is closed."));
  auto read_sdp = text_field(description, "sdp");
  auto read_type = text_field(description, "type");
  if (!read_sdp.ok() || !read_type.ok()) return answer(Error(!read_sdp.ok() ? read_sdp.error() : read_type.error()));
  std::string sdp = std::move(*read_sdp);
  auto guarded = guard_remote_description(sdp);
  if (!guarded.ok()) return answer(Error(guarded.error()));
  // Sections the guard turned keep their direction: webrtcbin is not to receive on them.
  const auto& sections = guarded->sections;
  auto d = description_from(description, sending_both_ways(guarded->sdp, [&](unsigned i) {
                              return i < sections.size() && sections[i].turned;
                            }));
  if (!d.ok()) return answer(Error(d.error()));
  Handle self = self_;
  Stated stated{*read_type, guarded->sdp};
  promise("set-remote-description", *d,
          [self, stated = std::move(stated), answer = std::move(answer)](Result<nlohmann::json> result) mutable {
            if (Peer* p = self->load(); p && result.ok()) {
              p->applied(false, std::move(stated));
              ++p->remote_descriptions_;
              p->announce_tracks(false);
              p->end_silent_tracks();
              result->update(p->states());
            }
            answer(std::move(result));
          },
          [](const GstStructure*) -> Result<nlohmann::json> { return nlohmann::json::object(); });
  gst_webrtc_session_description_free(*d);
}

Status Peer::add_ice_candidate(const nlohmann::json& candidate) {
  if (closed_) return Error("The connection is closed.");
  auto mapped = candidate_from_page(candidate, remote_mids());
  if (!mapped.ok()) return Error(mapped.error());
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", mapped->mline, mapped->line ? mapped->line->c_str() : nullptr);
  return ok_status();
}

void Peer::close() {
  if (closed_) return;
  closed_ = true;
  stop_webrtcbin();
  for (auto& s : senders_) unlink_sender(*s);
  for (auto& [id, track] : remote_tracks_) end_remote_track(*track);
}

void Peer::stop_webrtcbin() {
  // A stopping webrtcbin answers every buffer with "flushing", which its sender's queue hands back
  // to the source's shared tee, and a tee that gets it stops the source for every connection. The
  // branches take nothing more from their tees first; they leave them after this.
  for (auto& s : senders_) {
    if (!s->tee_pad) continue;
    gst_pad_add_probe(
        s->tee_pad, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
  }
  // Until a transceiver is negotiated webrtcbin holds its sender's buffers, and with them the
  // streaming thread that pushes them; flushing its pads lets that thread go before anything stops.
  for (auto& s : senders_) {
    if (s->webrtc_pad) gst_pad_send_event(s->webrtc_pad, gst_event_new_flush_start());
  }
  gst_element_set_locked_state(webrtc_, TRUE);
  gst_element_set_state(webrtc_, GST_STATE_NULL);
}

nlohmann::json Peer::states() const {
  GstWebRTCSignalingState signaling = GST_WEBRTC_SIGNALING_STATE_STABLE;
  GstWebRTCPeerConnectionState connection = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc_, "signaling-state", &signaling, "connection-state", &connection, nullptr);
  auto text = [](const std::optional<Stated>& d) {
    return d ? nlohmann::json{{"type", d->type}, {"sdp", d->sdp}} : nlohmann::json(nullptr);
  };
  return {{"signalingState", closed_ ? "closed" : signaling_name(signaling)},
          {"connectionState", closed_ ? "closed" : arrival_state(connection_name(connection))},
          {"localDescription", text(local_description())},
          {"remoteDescription", text(remote_description())},
          {"negotiationNeeded", negotiation_needed()},
          {"version", ++states_version_}};
}

bool Peer::negotiation_needed() const {
  if (closed_ || senders_.empty()) return false;
  if (!current_local_ || !current_remote_) return true;
  auto local = read_description(current_local_->sdp);
  auto remote = read_description(current_remote_->sdp);
  if (!local.ok() || !remote.ok()) return true;
  auto section = [](const Description& d, const std::string& mid) -> const MediaSection* {
    for (const auto& s : d.sections) {
      if (s.mid == mid) return &s;
    }
    return nullptr;
  };
  for (const auto& s : senders_) {
    if (!s->transceiver) continue;
    gchar* mid = nullptr;
    g_object_get(s->transceiver, "mid", &mid, nullptr);
    const MediaSection* ours = mid ? section(*local, mid) : nullptr;
    const MediaSection* theirs = mid ? section(*remote, mid) : nullptr;
    g_free(mid);
    if (!ours || !theirs) return true;
    std::string wanted = wanted_direction(s->transceiver);
    std::string stated = current_local_->type == "offer" ? wanted : answered(wanted, theirs->direction);
    if (ours->direction != stated) return true;
  }
  return false;
}

namespace {

std::vector<std::string> mids_of_property(GstElement* webrtc, const char* property) {
  GstWebRTCSessionDescription* d = nullptr;
  g_object_get(webrtc, property, &d, nullptr);
  std::vector<std::string> mids;
  if (!d) return mids;
  for (guint i = 0; i < gst_sdp_message_medias_len(d->sdp); ++i) {
    const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(d->sdp, i), "mid");
    mids.push_back(mid ? mid : "");
  }
  gst_webrtc_session_description_free(d);
  return mids;
}

}  // namespace

std::vector<std::string> Peer::local_mids() const { return mids_of_property(webrtc_, "local-description"); }
std::vector<std::string> Peer::remote_mids() const { return mids_of_property(webrtc_, "remote-description"); }

// --- webrtcbin's callbacks ---

void Peer::on_negotiation_needed(GstElement*, gpointer data) {
  Handle self = *static_cast<Handle*>(data);
  if (self->load()) {
    self->context->post([self] {
      Peer* p = self->load();
      if (p && !p->closed_ && p->negotiation_needed()) p->emit_({{"type", "negotiationneeded"}, {"peer", p->id_}});
    });
  }
}

void Peer::on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  Handle self = *static_cast<Handle*>(data);
  std::string line = candidate ? candidate : "";
  if (self->load()) {
    self->context->post([self, mline, line] {
      Peer* p = self->load();
      if (!p || p->closed_) return;
      p->emit_({{"type", "icecandidate"}, {"peer", p->id_}, {"candidate", candidate_to_page(mline, line, p->local_mids())}});
    });
  }
}

void Peer::on_notify(GObject*, GParamSpec* spec, gpointer data) {
  Handle self = *static_cast<Handle*>(data);
  std::string name = spec->name;
  if (self->load()) {
    self->context->post([self, name] {
      Peer* p = self->load();
      if (!p || p->closed_) return;
      nlohmann::json states = p->states();
      if (name == "signaling-state") {
        p->emit_({{"type", "signalingstatechange"}, {"peer", p->id_}, {"states", states}});
      } else if (name == "connection-state") {
        p->emit_({{"type", "connectionstatechange"}, {"peer", p->id_}, {"states", states}});
      } else {
        GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(p->webrtc_, "ice-gathering-state", &gathering, nullptr);
        if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
          p->emit_({{"type", "icecandidate"}, {"peer", p->id_}, {"candidate", nullptr}});
        }
      }
    });
  }
}

void Peer::on_new_transceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
  // Every transceiver sends and receives as far as webrtcbin knows (see directions.hpp).
  g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
  // Transceivers that a remote offer makes answer with Opus and VP8 only, as the senders do.
  GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
  g_object_get(transceiver, "kind", &kind, nullptr);
  GstCaps* existing = nullptr;
  g_object_get(transceiver, "codec-preferences", &existing, nullptr);
  if (existing) {
    gst_caps_unref(existing);
    return;
  }
  const char* caps_text = kind == GST_WEBRTC_KIND_AUDIO ? kOpusCaps : kind == GST_WEBRTC_KIND_VIDEO ? kVp8Preferences : nullptr;
  if (!caps_text) return;
  GstCaps* caps = gst_caps_from_string(caps_text);
  g_object_set(transceiver, "codec-preferences", caps, nullptr);
  gst_caps_unref(caps);
}

void Peer::on_pad_added_cb(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  if (Peer* p = (*static_cast<Handle*>(data))->load()) p->on_pad_added(pad);
}

void Peer::on_pad_removed_cb(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  if (Peer* p = (*static_cast<Handle*>(data))->load()) p->on_pad_removed(pad);
}

void Peer::on_pad_added(GstPad* pad) {
  // Runs on a streaming thread. The decoding branch is linked here, before the pad pushes into
  // nothing; what the engine keeps of the track is recorded on its context.
  auto track = std::make_unique<RemoteTrack>();
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
  const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
  track->kind = media ? media : "";
  std::string codec = encoding ? encoding : "";
  guint ssrc = 0;
  if (s && gst_structure_get_uint(s, "ssrc", &ssrc)) track->ssrc = ssrc;
  if (caps) gst_caps_unref(caps);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid")) {
    gchar* msid = nullptr;
    g_object_get(pad, "msid", &msid, nullptr);
    if (msid) track->stream_id = msid;
    g_free(msid);
  }
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver")) {
    g_object_get(pad, "transceiver", &transceiver, nullptr);
  }
  if (transceiver) {
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    if (mid) track->mid = mid;
    g_free(mid);
    gst_object_unref(transceiver);
  }
  track->pad = GST_PAD(gst_object_ref(pad));

  track->playable = (track->kind == "audio" && codec == "OPUS") || (track->kind == "video" && codec == "VP8");
  if (track->kind == "audio" && codec == "OPUS") {
    track->audio = playout_.attach(pad);
  } else if (track->kind == "video" && codec == "VP8") {
    GstElement* depay = make("rtpvp8depay");
    // A lost packet asks the sender for a key frame. The pictures until it comes are still
    // decoded: waiting for it froze the tile for good whenever the request went unanswered.
    g_object_set(depay, "request-keyframe", TRUE, nullptr);
    GstElement* decoder = make("vp8dec");
    GstElement* convert = make("videoconvert");
    track->video_tee = make("tee");
    g_object_set(track->video_tee, "allow-not-linked", TRUE, nullptr);
    track->video_elements = {depay, decoder, convert, track->video_tee};
    add_and_link(pipeline_, track->video_elements);
    track->counts = std::make_shared<StageCounts>();
#ifdef TRELVO_TEST_HOOKS
    count_buffers(depay, "sink", &StageCounts::rtp_in, track->counts);
    count_buffers(decoder, "src", &StageCounts::decoded, track->counts);
#endif
    GstPad* in = gst_element_get_static_pad(depay, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
  } else {
    // Anything else is not played: a sink takes it so the stream goes on.
    GstElement* sink = make("fakesink");
    g_object_set(sink, "async", FALSE, nullptr);
    track->video_elements = {sink};
    add_and_link(pipeline_, track->video_elements);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
  }
  Handle self = self_;
  context_.post([self, t = std::shared_ptr<RemoteTrack>(track.release())]() mutable {
    Peer* p = self->load();
    auto owned = std::make_unique<RemoteTrack>(std::move(*t));
    if (!p || p->closed_) {
      // The peer went meanwhile: its pipeline takes the branch down with it.
      gst_object_unref(owned->pad);
      return;
    }
    p->adopt_remote_track(std::move(owned));
  });
}

// How long a track whose source no description names waits for one before the page is told of it.
constexpr unsigned kUnnamedSourceWaitMs = 3000;

// webrtcbin 1.22 gives a source it has no section for (packets that come before the description
// naming them: an answerer sends at once, its answer is still on its way) the pad of the first
// m-line, an audio section, and it does so now and then even for a source the applied offer named.
// The page would get such a camera as a track of the microphone's stream. So the engine places a
// track by the ssrc lines of the remote description. A track in a section of another kind than
// its own, whose source no description names yet, waits for the next remote description (or
// kUnnamedSourceWaitMs) and then goes to a section of its kind that sends and has no track yet.
void Peer::adopt_remote_track(std::unique_ptr<RemoteTrack> track) {
  track->id = id_ + "-pad" + std::to_string(next_pad_++);
  track->descriptions_seen = remote_descriptions_;
  track->came_at = g_get_monotonic_time();
  if (track->kind == "audio" && !track->audio.elements.empty()) {
    // Until it is placed, a new source plays (its first words are not lost while its description
    // is on its way); a peer that keeps adding sources no description names is cut off at once
    // beyond room for the sources it may send and one it is replacing.
    int playing = 0;
    for (const auto& [key, other] : remote_tracks_) {
      playing += other->kind == "audio" && !other->ended && other->playable && !other->audio.elements.empty();
    }
    if (playing >= kMaxIncomingPerKind + 1) {
      refuse_audio(*track);
    } else {
      playout_.adopt(track->audio);
    }
  }
  if (track->video_tee) track->frames = std::make_unique<FrameTap>(context_, pipeline_, track->video_tee, track->counts);
  std::string id = track->id;
  remote_tracks_[id] = std::move(track);
  announce_tracks(false);
  Handle self = self_;
  context_.post_after(kUnnamedSourceWaitMs, [self] {
    if (Peer* p = self->load(); p && !p->closed_) p->announce_tracks(true);
  });
}

void Peer::announce_tracks(bool late) {
  std::optional<Description> described;
  if (const auto& remote = remote_description()) {
    if (auto d = read_description(remote->sdp); d.ok()) described = std::move(*d);
  }
  const std::vector<MediaSection> none;
  const auto& sections = described ? described->sections : none;
  auto taken = [&](const std::string& mid) {
    for (const auto& [key, other] : remote_tracks_) {
      if (other->announced && !other->ended && other->mid == mid) return true;
    }
    return false;
  };
  std::vector<std::string> ready;
  for (auto& [key, track] : remote_tracks_) {
    if (track->announced || track->ended || !track->playable) continue;
    bool repair = false;
    for (const auto& section : sections) {
      repair = repair || lists(section.repair_ssrcs, track->ssrc);
    }
    if (repair) {
      // A retransmission source that came before the description naming it, taken for the media.
      track->playable = false;
      continue;
    }
    const MediaSection* named = nullptr;
    const MediaSection* given = nullptr;
    for (const auto& section : sections) {
      bool names = lists(section.ssrcs, track->ssrc);
      if (names && (!named || sends(section.direction))) named = &section;
      if (section.mid == track->mid) given = &section;
    }
    const MediaSection* section = named;
    if (!section) {
      bool misplaced = given && given->kind != track->kind;
      // Its own wait, not another pad's: each pad's timer looks at every pad.
      bool waited = late && g_get_monotonic_time() - track->came_at >= gint64(kUnnamedSourceWaitMs - 100) * 1000;
      if (misplaced && !waited && track->descriptions_seen == remote_descriptions_) continue;
      section = given;
      if (misplaced) {
        for (const auto& s : sections) {
          if (s.kind == track->kind && sends(s.direction) && !taken(s.mid)) {
            section = &s;
            break;
          }
        }
      }
    }
    if (section) {
      track->mid = section->mid;
      if (!section->stream_id.empty()) track->stream_id = section->stream_id;
    }
    track->listed = named != nullptr;
    ready.push_back(key);
  }
  // A browser that made an offer and rolled it back for the other side's (both offering at once)
  // sent for a moment from a source its answer then replaced: that source's pad came too, was
  // given the section by webrtcbin, and stops after a few packets. A track of a source the
  // description names takes its section from any track of a source no description named: one
  // the page has is ended first, one it has not is never announced.
  auto named_anywhere = [&](uint32_t ssrc) {
    for (const auto& section : sections) {
      if (lists(section.ssrcs, ssrc)) return true;
    }
    return false;
  };
  for (auto& [key, taker] : remote_tracks_) {
    RemoteTrack& track = *taker;
    bool coming = std::find(ready.begin(), ready.end(), key) != ready.end();
    if (!track.listed || !track.playable || track.ended || !(track.announced || coming)) continue;
    for (auto& [other_key, other] : remote_tracks_) {
      if (other.get() == &track || other->ended || other->listed || other->mid != track.mid ||
          other->kind != track.kind || named_anywhere(other->ssrc)) {
        continue;
      }
      if (other->announced) {
        end_remote_track(*other);
      } else {
        other->playable = false;
        std::erase(ready, other_key);
      }
    }
  }
  for (auto& [key, track] : remote_tracks_) {
    // A source found to be a retransmission or a replaced one carries nothing to hear.
    if (!track->playable && !track->ended && !track->audio.elements.empty()) refuse_audio(*track);
  }
  // The page keeps a peer's first kMaxIncomingPerKind tracks of a kind; the engine plays no more
  // audio than that either, whatever sources a peer sends.
  int audio_announced = 0;
  for (const auto& [key, track] : remote_tracks_) {
    audio_announced += track->announced && !track->ended && track->kind == "audio";
  }
  for (const std::string& key : ready) {
    RemoteTrack& candidate = *remote_tracks_.at(key);
    if (candidate.kind != "audio") continue;
    if (audio_announced < kMaxIncomingPerKind) {
      ++audio_announced;
    } else {
      refuse_audio(candidate);
    }
  }
  std::erase_if(ready, [&](const std::string& key) { return !remote_tracks_.at(key)->playable; });
  for (const std::string& key : ready) {
    auto node = remote_tracks_.extract(key);
    RemoteTrack& track = *node.mapped();
    std::string id = id_ + "-r" + (track.mid.empty() ? std::to_string(next_pad_++) : track.mid);
    while (remote_tracks_.count(id)) id += "x";
    track.id = id;
    track.announced = true;
    node.key() = id;
    remote_tracks_.insert(std::move(node));
    emit_({{"type", "track"},
           {"peer", id_},
           {"track", {{"id", id}, {"kind", track.kind}, {"label", track.kind}, {"readyState", "live"}}},
           {"streams", nlohmann::json::array({track.stream_id})},
           {"ssrc", track.ssrc}});
  }
}

void Peer::on_pad_removed(GstPad* pad) {
  GstPad* key = pad;
  Handle self = self_;
  context_.post([self, key] {
    Peer* p = self->load();
    if (!p) return;
    for (auto& [id, track] : p->remote_tracks_) {
      if (track->pad == key && !track->ended) p->end_remote_track(*track);
    }
  });
}

#ifdef TRELVO_TEST_HOOKS
void Peer::inject_audio_sources(int count) {
  for (int i = 0; i < count; ++i) {
    // A live tone, encoded and packed as a peer's source arrives out of webrtcbin.
    GstElement* tone = make("audiotestsrc");
    g_object_set(tone, "is-live", TRUE, "freq", 880.0, nullptr);
    GstElement* convert = make("audioconvert");
    GstElement* encoder = make("opusenc");
    GstElement* packer = make("rtpopuspay");
    guint ssrc = g_random_int();
    g_object_set(packer, "ssrc", ssrc, "pt", 111, nullptr);
    GstElement* filter = make("capsfilter");
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                        G_TYPE_STRING, "OPUS", "clock-rate", G_TYPE_INT, 48000, "payload", G_TYPE_INT,
                                        111, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    std::vector<GstElement*> source = {tone, convert, encoder, packer, filter};
    for (GstElement* e : source) gst_bin_add(pipeline_, e);
    gst_element_link_many(tone, convert, encoder, packer, filter, nullptr);
    // Linked to its branch before it plays, as webrtcbin's pads are.
    GstPad* pad = gst_element_get_static_pad(filter, "src");
    on_pad_added(pad);
    gst_object_unref(pad);
    for (auto it = source.rbegin(); it != source.rend(); ++it) gst_element_sync_state_with_parent(*it);
  }
}
#endif

void Peer::refuse_audio(RemoteTrack& track) {
  track.playable = false;
  if (track.audio.elements.empty()) return;
  playout_.detach(track.audio);
  // The source goes on arriving: a sink takes it, as for anything else the engine does not play.
  if (track.pad && track.video_elements.empty()) {
    GstElement* sink = make("fakesink");
    g_object_set(sink, "async", FALSE, nullptr);
    track.video_elements = {sink};
    add_and_link(pipeline_, track.video_elements);
    GstPad* in = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(track.pad, in);
    gst_object_unref(in);
  }
}

void Peer::end_remote_track(RemoteTrack& track) {
  if (track.ended) return;
  track.ended = true;
  track.frames.reset();
  if (!track.audio.elements.empty()) playout_.detach(track.audio);
  remove_elements(pipeline_, track.video_elements);
  track.video_elements.clear();
  if (track.pad) {
    gst_object_unref(track.pad);
    track.pad = nullptr;
  }
  if (!closed_ && track.announced) {
    emit_({{"type", "trackremoved"}, {"peer", id_}, {"track", track.id}, {"streams", nlohmann::json::array({track.stream_id})}});
  }
}

void Peer::end_silent_tracks() {
  // A section the remote side no longer sends on ends its track, as the browser's stream loses it.
  const auto& remote = remote_description();
  if (!remote) return;
  auto described = read_description(remote->sdp);
  if (!described.ok()) return;
  // A track is known by the section whose ssrc lines name its source; before any description
  // named it (its packets came first) by the section webrtcbin gave its pad to. A source that
  // was named once and is named by no sending section now has stopped.
  for (auto& [id, track] : remote_tracks_) {
    if (track->ended || !track->announced) continue;
    const MediaSection* by_ssrc = nullptr;
    const MediaSection* by_mid = nullptr;
    for (const auto& section : described->sections) {
      bool names = lists(section.ssrcs, track->ssrc);
      if (names && (!by_ssrc || sends(section.direction))) by_ssrc = &section;
      if (section.mid == track->mid) by_mid = &section;
    }
    track->listed = track->listed || by_ssrc;
    const MediaSection* section = by_ssrc ? by_ssrc : track->listed ? nullptr : by_mid;
    if (!section || !sends(section->direction)) {
      if (section || track->listed) end_remote_track(*track);
    }
  }
}

RemoteTrack* Peer::remote_track(const std::string& id) {
  auto it = remote_tracks_.find(id);
  return it == remote_tracks_.end() ? nullptr : it->second.get();
}

}  // namespace trelvo::callengine
