#include "callengine/engine.hpp"
#include "callengine/screen_portal.hpp"
#include "callengine/screen_sources.hpp"
#include "callengine/x_errors.hpp"

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "callengine/availability.hpp"
#include "callengine/page_args.hpp"
#include "callengine/remote_description.hpp"
#include "util/base64.hpp"

namespace trelvo::callengine {

#ifdef TRELVO_TEST_HOOKS
namespace {

std::atomic<int> running_engines{0};

// Test builds: an engine still running when the process's exit handlers run would be stopped by
// a static destructor, when GLib and GStreamer may already be going. The process says so and ends
// with status 70 instead, so a test of the app's end sees it.
void refuse_a_running_engine_at_exit() {
  if (running_engines.load() == 0) return;
  std::fputs("call engine: still running when the process exits\n", stderr);
  std::fflush(stderr);
  std::_Exit(70);
}

}  // namespace
#endif

Engine::Engine(CallOptions options) : options_(std::move(options)) {
  // Before any capture: the filter chains to the toolkit's handler, installed by now.
  install_x_error_filter();
#ifdef TRELVO_TEST_HOOKS
  // Registered with the first engine, so it runs before the destructors of what holds it.
  static const bool exit_checked = std::atexit(refuse_a_running_engine_at_exit) == 0;
  (void)exit_checked;
  running_engines++;
  if (!options_.trace.empty()) trace_ = std::fopen(options_.trace.c_str(), "a");
#endif
  context_ = std::make_unique<EngineContext>();
  // GStreamer starts on the engine's own thread, not on the caller's (the GTK main loop), and
  // before any operation: every one is posted behind this.
  context_->post([this] {
    gst_init(nullptr, nullptr);
    available_ = missing_elements().empty();
    if (trace_) trace_stages();
  });
}

namespace {
constexpr unsigned kStagesTraceMs = 2000;
}

// While a call runs, each remote video track's counts at each stage of its receive path, so a
// trace shows where its pictures stop.
void Engine::trace_stages() {
  stages_timer_ = context_->post_after(kStagesTraceMs, [this] { trace_stages(); });
  if (!call_) return;
  for (const std::string& line : call_->stage_lines()) trace("stages " + line);
}

Engine::~Engine() {
  // A listing in progress posts its answer before the context stops.
  if (listing_.joinable()) listing_.join();
  context_->post([this] {
    if (stages_timer_) context_->cancel(std::exchange(stages_timer_, 0));
    if (available_timer_) context_->cancel(std::exchange(available_timer_, 0));
    for (auto& held : std::exchange(held_available_, {})) held(nlohmann::json{{"available", available_.load()}});
    end_call();
    for (auto& [id, wait] : std::exchange(idle_waits_, {})) {
      context_->cancel(wait.timer);
      wait.answer(nlohmann::json{{"events", nlohmann::json::array()}, {"closed", true}});
    }
  });
  // The context stays set until its thread has run that and stopped: what the calls' ending
  // answers still reaches it.
  context_->stop();
  context_.reset();
  if (trace_) std::fclose(trace_);
#ifdef TRELVO_TEST_HOOKS
  running_engines--;
#endif
}

void Engine::answer_available(Answer answer) {
#ifdef TRELVO_TEST_HOOKS
  // Held, and asked again every 50 ms, until the test's file exists.
  if (!options_.available_once.empty() && !g_file_test(options_.available_once.c_str(), G_FILE_TEST_EXISTS)) {
    held_available_.push_back(std::move(answer));
    if (!available_timer_) {
      available_timer_ = context_->post_after(50, [this] {
        available_timer_ = 0;
        for (auto& held : std::exchange(held_available_, {})) answer_available(std::move(held));
      });
    }
    return;
  }
#endif
  answer(nlohmann::json{{"available", available_.load()}});
}

void Engine::trace(const std::string& line) {
  if (!trace_) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
  std::fprintf(trace_, "%lld %s\n", static_cast<long long>(ms), line.c_str());
  std::fflush(trace_);
}

namespace {

// What the trace says of an event: its type, connection and states, never its payload.
std::string event_line(const nlohmann::json& e) {
  std::string line = "event " + std::to_string(e.value("seq", uint64_t{0})) + " " + e.value("type", std::string());
  if (e.contains("peer") && e["peer"].is_string()) line += " " + e["peer"].get<std::string>();
  if (e.contains("states") && e["states"].is_object()) {
    line += " " + e["states"].value("signalingState", std::string()) + "/" + e["states"].value("connectionState", std::string());
  }
  if (e.contains("candidate")) line += e["candidate"].is_null() ? " end" : " candidate";
  if (e.contains("track") && e["track"].is_object()) {
    line += " " + e["track"].value("kind", std::string()) + " " + e["track"].value("id", std::string());
  }
  if (e.contains("track") && e["track"].is_string()) line += " " + e["track"].get<std::string>();
  if (e.contains("ssrc") && e["ssrc"].is_number()) line += " ssrc " + std::to_string(e["ssrc"].get<uint64_t>());
  return line;
}

// A description in the trace: its type and each m-line's kind, mid, direction, stream and sources,
// which name no secret.
std::string description_line(const nlohmann::json& d) {
  if (!d.is_object() || !d.contains("sdp") || !d["sdp"].is_string()) return "";
  auto read = read_description(d["sdp"].get<std::string>());
  std::string line = " " + text_or_empty(d, "type") + " [";
  if (read.ok()) {
    for (const auto& s : read->sections) {
      line += " " + s.kind + ":" + s.mid + ":" + s.direction + (s.stream_id.empty() ? "" : ":msid");
      // The sources it names, so a trace tells which of a section's pads its sender sends on.
      for (size_t i = 0; i < s.ssrcs.size(); ++i) line += (i ? "," : ":ssrc ") + std::to_string(s.ssrcs[i]);
    }
  }
  return line + " ]";
}

}  // namespace

void Engine::call(std::string load, std::string operation, nlohmann::json args, Answer given) {
  context_->post([this, load = std::move(load), operation = std::move(operation), args = std::move(args),
                  given = std::move(given)]() mutable {
    // Answered once, whatever happens below: an operation that throws is answered with a sentence
    // and the engine thread goes on, so no page or peer can end the app with a value it sends.
    auto once = std::make_shared<Answer>(std::move(given));
    Answer answer = [once](Result<nlohmann::json> result) {
      if (!*once) return;
      Answer first = std::move(*once);
      *once = nullptr;
      first(std::move(result));
    };
    try {
      dispatch(load, operation, args, answer);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "call engine: %s failed: %s\n", operation.c_str(), e.what());
      answer(Error("The call engine could not carry out this operation."));
    }
  });
}

void Engine::dispatch(const std::string& load, const std::string& operation, const nlohmann::json& args, Answer answer) {
  if (!trace_ || operation == "frame" || operation == "heard" || operation == "probe") {
    return run(load, operation, args, std::move(answer));
  }
  std::string peer = text_or_empty(args, "peer");
  std::string label = operation + (peer.empty() ? "" : " " + peer);
  if (operation != "events") trace("op " + label + (args.is_object() && args.contains("description") ? description_line(args["description"]) : ""));
  run(load, operation, args, [this, label, operation, answer = std::move(answer)](Result<nlohmann::json> result) {
    if (!result.ok()) {
      trace("failed " + label + ": " + result.error());
    } else if (operation == "events") {
      for (const auto& e : result->value("events", nlohmann::json::array())) {
        if (e.value("type", "") != "levels") trace(event_line(e));
      }
    } else {
      std::string states;
      if (result->contains("signalingState")) states = " " + text_or_empty(*result, "signalingState");
      if (result->contains("description")) states += description_line((*result)["description"]);
      trace("answered " + label + states);
    }
    answer(std::move(result));
  });
}

void Engine::page_gone() {
  context_->post([this] {
    if (call_) trace("page gone");
    end_call();
    for (auto& [id, wait] : std::exchange(idle_waits_, {})) {
      context_->cancel(wait.timer);
      wait.answer(nlohmann::json{{"events", nlohmann::json::array()}, {"closed", true}});
    }
  });
}

void Engine::end_call() {
  if (!call_) return;
  last_seq_ = call_->events().last_seq();
  // Reset first: the answers the ending call gives its held requests see no call any more.
  call_.reset();
}

Call* Engine::call_for(const std::string& load, bool begin) {
  if (call_ && call_->load() != load) end_call();
  if (call_ || !begin) return call_.get();
  call_ = std::make_unique<Call>(*context_, options_, load);
  call_->events().continue_after(last_seq_);
  if (!playout_.empty()) (void)call_->playout(playout_);
  // Held requests ask again at once and find the call; those of other loads are over.
  for (auto& [id, wait] : std::exchange(idle_waits_, {})) {
    context_->cancel(wait.timer);
    nlohmann::json empty = {{"events", nlohmann::json::array()}};
    if (wait.load != load) empty["closed"] = true;
    wait.answer(std::move(empty));
  }
  return call_.get();
}

void Engine::run(const std::string& load, const std::string& op, const nlohmann::json& given, Answer answer) {
  const nlohmann::json args = given.is_object() ? given : nlohmann::json::object();
  if (op == "available") return answer_available(std::move(answer));
  if (op == "release") {
    if (call_ && call_->load() == load) end_call();
    for (auto it = idle_waits_.begin(); it != idle_waits_.end();) {
      if (it->second.load != load) {
        ++it;
        continue;
      }
      context_->cancel(it->second.timer);
      Answer held = std::move(it->second.answer);
      it = idle_waits_.erase(it);
      held(nlohmann::json{{"events", nlohmann::json::array()}, {"closed", true}});
    }
    return answer(nlohmann::json::object());
  }
  // What the user may share: the display and its windows, for the page's chooser; where the
  // session bus offers the desktop's screen-cast portal, its own chooser asks instead.
  if (op == "screenSources") {
    return portal_offer(kPortalProbeMs, [this, answer = std::move(answer)](PortalOffer offer) mutable {
      if (offer.source_types) return answer(nlohmann::json{{"sources", nlohmann::json::array()}, {"chooser", "system"}});
      list_sources(std::move(answer));
    });
  }
  if (op == "resources") {
    nlohmann::json out = {{"pipelines", call_ ? 1 : 0}};
    if (call_) out["elements"] = call_->resources();
    return answer(out);
  }
#ifdef TRELVO_TEST_HOOKS
  // What the current call hears, whichever load it belongs to: a test reads it beside the page.
  if (op == "heard") return answer(call_ ? call_->heard() : nlohmann::json{{"tracks", nlohmann::json::array()}});
  // Cuts (or lets in again) what arrives on a peer's connection of the current call, as a lost path would.
  if (op == "cutArrivals") return answer(call_ ? call_->cut_arrivals(args) : Result<nlohmann::json>(Error("There is no call.")));
  // Feeds a peer's connection sources it never announced, as a misbehaving peer would send them.
  if (op == "injectAudioSources") {
    return answer(call_ ? call_->inject_audio_sources(args) : Result<nlohmann::json>(Error("There is no call.")));
  }
  // The leaks tracer's objects made since `start` and still alive (with GST_TRACERS=leaks only).
  if (op == "leaks") {
    auto start = args.find("start");
    bool starting = start != args.end() && (start->is_boolean() ? start->get<bool>() : start->is_number() && *start != 0);
    if (starting && !leaks_.start()) return answer(Error("The leaks tracer is not running."));
    return answer(leaks_.checkpoint());
  }
#endif
  if (!available_) return answer(Error(kNoWebrtcMedia));
  if (load.empty()) return answer(Error("The call engine needs the page's load."));

  // Only capture and a peer begin a call. The page's held events request, a frame request or a
  // late operation of a call that was left must not build a pipeline again.
  const bool begins = op == "capture" || op == "createPeer";
  Call* found = call_for(load, begins);
  if (op == "playout") {
    for (const char* key : {"speakerVolume", "deafened"}) {
      if (args.contains(key)) playout_[key] = args[key];
    }
    return answer(found ? found->playout(args) : Result<nlohmann::json>(nlohmann::json::object()));
  }
  if (op == "events") {
    if (found) return events(*found, args, std::move(answer));
    return hold_events(load, args, std::move(answer));
  }
  if (!found) return answer(Error(op == "frame" ? "The track has no frames." : "The call has ended."));
  Call& call = *found;
  if (op == "frame") return frame(call, args, std::move(answer));
  // The page shares through the desktop's portal where screenSources said it is there.
  auto says = [&args](const char* key, const char* value) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() && *it == value;
  };
  if (op == "capture" && says("kind", "screen") && says("source", "portal")) {
    return call.capture_portal(args, std::move(answer));
  }
  using Async = void (Call::*)(const nlohmann::json&, Answer);
  static const std::pair<const char*, Async> kAsync[] = {
      {"createOffer", &Call::create_offer},
      {"createAnswer", &Call::create_answer},
      {"setLocalDescription", &Call::set_local_description},
      {"setRemoteDescription", &Call::set_remote_description},
  };
  for (const auto& [name, method] : kAsync) {
    if (op == name) return (call.*method)(args, std::move(answer));
  }

  using Sync = Result<nlohmann::json> (Call::*)(const nlohmann::json&);
  static const std::pair<const char*, Sync> kSync[] = {
      {"capture", &Call::capture},
      {"track", &Call::track},
      {"stopTrack", &Call::stop_track},
      {"createPeer", &Call::create_peer},
      {"getStates", &Call::states},
      {"setConfiguration", &Call::set_configuration},
      {"addTrack", &Call::add_track},
      {"removeTrack", &Call::remove_track},
      {"replaceTrack", &Call::replace_track},
      {"setParameters", &Call::set_parameters},
      {"addIceCandidate", &Call::add_ice_candidate},
      {"closePeer", &Call::close_peer},
  };
  for (const auto& [name, method] : kSync) {
    if (op == name) return answer((call.*method)(args));
  }
  if (op == "probe") return answer(call.probe(text_or_empty(args, "track")));
  answer(Error("The call engine does not know this operation."));
}

void Engine::list_sources(Answer answer) {
  listing_answers_.push_back(std::move(answer));
  // One listing answers every request made while it runs.
  if (listing_answers_.size() > 1) return;
  // The one before has posted its answer by now, so this waits for no reading of windows.
  if (listing_.joinable()) listing_.join();
  listing_ = std::thread([this] {
    ThumbnailBounds bounds;
    std::vector<ScreenSource> listed = list_screen_sources(&bounds);
    context_->post([this, listed = std::move(listed)] {
      nlohmann::json sources = nlohmann::json::array();
      for (const ScreenSource& s : listed) {
        nlohmann::json entry = {{"id", s.id}, {"kind", s.kind}, {"name", s.name}};
        if (!s.thumbnail.empty()) entry["thumbnail"] = s.thumbnail;
        sources.push_back(std::move(entry));
      }
      for (Answer& waiting : std::exchange(listing_answers_, {})) waiting(nlohmann::json{{"sources", sources}});
    });
  });
}

void Engine::events(Call& call, const nlohmann::json& args, Answer answer) {
  auto after_field = whole_field(args, "after", 0, 0, std::numeric_limits<long long>::max());
  auto hold_field = whole_field(args, "holdMs", kEventsHoldMs, 0, kEventsHoldMs);
  if (!after_field.ok() || !hold_field.ok()) return answer(Error(!after_field.ok() ? after_field.error() : hold_field.error()));
  uint64_t after = static_cast<uint64_t>(*after_field);
  unsigned hold = static_cast<unsigned>(*hold_field);
  struct Wait {
    guint timer = 0;
    uint64_t ticket = 0;
    bool answered = false;
  };
  auto wait = std::make_shared<Wait>();
  Call* c = &call;
  wait->ticket = call.events().when_after(after, [this, wait, c, answer](nlohmann::json list) {
    wait->answered = true;
    context_->cancel(wait->timer);
    nlohmann::json out = {{"events", std::move(list)}};
    // Answered while the call ends: the page learns that nothing more comes from it.
    if (call_.get() != c) out["closed"] = true;
    answer(std::move(out));
  });
  if (wait->answered) return;
  std::string load = call.load();
  wait->timer = context_->post_after(hold, [this, wait, c, load] {
    wait->timer = 0;
    if (call_.get() == c && c->load() == load) c->events().withdraw(wait->ticket);
  });
}

void Engine::hold_events(const std::string& load, const nlohmann::json& args, Answer answer) {
  auto hold_field = whole_field(args, "holdMs", kEventsHoldMs, 0, kEventsHoldMs);
  if (!hold_field.ok()) return answer(Error(hold_field.error()));
  unsigned hold = static_cast<unsigned>(*hold_field);
  uint64_t id = next_idle_wait_++;
  guint timer = context_->post_after(hold, [this, id] {
    auto it = idle_waits_.find(id);
    if (it == idle_waits_.end()) return;
    Answer held = std::move(it->second.answer);
    idle_waits_.erase(it);
    held(nlohmann::json{{"events", nlohmann::json::array()}, {"closed", true}});
  });
  idle_waits_[id] = IdleWait{load, timer, std::move(answer)};
}

void Engine::frame(Call& call, const nlohmann::json& args, Answer answer) {
  std::string track = text_or_empty(args, "track");
  auto width = whole_field(args, "width", 0, 0, 8192);
  auto height = whole_field(args, "height", 0, 0, 8192);
  auto after = whole_field(args, "after", 0, 0, std::numeric_limits<long long>::max());
  if (!width.ok() || !height.ok() || !after.ok()) return answer(Error("The call engine cannot read this frame request."));
  FrameTap* tap = call.frames(track);
  if (!tap) return answer(Error("The track has no frames."));
  tap->request_size({static_cast<int>(*width), static_cast<int>(*height)});
  struct Wait {
    guint timer = 0;
    uint64_t ticket = 0;
    bool answered = false;
  };
  auto wait = std::make_shared<Wait>();
  auto reply = [this, wait, answer, counts = tap->counts()](const Frame* frame) {
    if (wait->answered) return;
    wait->answered = true;
    context_->cancel(wait->timer);
    if (!frame) {
      counts->timed_out++;
      return answer(nlohmann::json{{"frame", nullptr}});
    }
    counts->answered++;
    counts->last_answered_ms = g_get_monotonic_time() / 1000;
    nlohmann::json out = {{"seq", frame->seq},
                          {"width", frame->size.width},
                          {"height", frame->size.height},
                          {"jpeg", base64_encode(reinterpret_cast<const uint8_t*>(frame->jpeg.data()), frame->jpeg.size())}};
#ifdef TRELVO_TEST_HOOKS
    // The frame path's moments for the benchmarks: decoded, encoded, and handed to the bridge.
    if (frame->encoded_at_ms > 0) {
      out["decodedAt"] = frame->decoded_at_ms;
      out["encodedAt"] = frame->encoded_at_ms;
      out["answeredAt"] = g_get_real_time() / 1000.0;
    }
#endif
    answer(nlohmann::json{{"frame", std::move(out)}});
  };
  wait->ticket = tap->when_after(static_cast<uint64_t>(*after), reply);
  if (wait->answered) return;
  Call* c = &call;
  wait->timer = context_->post_after(kFrameHoldMs, [this, wait, c, track, reply] {
    wait->timer = 0;
    if (call_.get() != c) return;
    if (FrameTap* t = c->frames(track)) t->withdraw(wait->ticket);
    reply(nullptr);
  });
}

}  // namespace trelvo::callengine
