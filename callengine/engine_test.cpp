// Two call engines in one process, each as one desktop app would hold it, connected over loopback
// with generated sources: a tone on each side and SMPTE bars from one camera.
#include "callengine/engine.hpp"

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "callengine/availability.hpp"
#include "callengine/remote_description.hpp"
#include "callengine/x_errors.hpp"
#include "util/base64.hpp"

namespace trelvo::callengine {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

CallOptions options_with_tone(int hz) {
  CallOptions o;
  o.test.enabled = true;
  o.test.tone_hz = hz;
  o.peer.ice_addresses = {"127.0.0.1"};
  o.playout.test_output = true;
  return o;
}

// One side: an engine, its page load, and a pump that reads its events as the adapter would.
class Side {
 public:
  Side(int tone_hz, std::string load) : engine_(options_with_tone(tone_hz)), load_(std::move(load)) {}
  ~Side() { stop_pump(); }

  Engine& engine() { return engine_; }
  Result<json> call(const std::string& op, json args) { return call_as(load_, op, std::move(args)); }
  Result<json> call_as(const std::string& load, const std::string& op, json args) {
    auto answered = std::make_shared<std::promise<Result<json>>>();
    auto future = answered->get_future();
    engine_.call(load, op, std::move(args), [answered](Result<json> r) { answered->set_value(std::move(r)); });
    if (future.wait_for(15s) != std::future_status::ready) return Error("no answer");
    return future.get();
  }

  json ok(const std::string& op, json args = json::object()) {
    auto r = call(op, std::move(args));
    EXPECT_TRUE(r.ok()) << op << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : json();
  }

  // Candidates go straight to the other side, as the signalling would carry them.
  void pump_to(Side& other, std::string other_peer) { pump_events(&other, std::move(other_peer)); }
  // Only reads the events, for a side with no peer.
  void pump() { pump_events(nullptr, ""); }

  void pump_events(Side* other, std::string other_peer) {
    running_ = true;
    pump_ = std::thread([this, other, other_peer] {
      uint64_t after = 0;
      while (running_) {
        auto r = call("events", {{"after", after}, {"holdMs", 200}});
        if (!r.ok()) break;
        for (const auto& e : (*r)["events"]) {
          after = e["seq"].get<uint64_t>();
          if (e["type"] == "icecandidate" && other) {
            other->engine_.call(other->load_, "addIceCandidate", {{"peer", other_peer}, {"candidate", e["candidate"]}},
                               [](Result<json>) {});
          }
          std::lock_guard lock(mutex_);
          events_.push_back(e);
          changed_.notify_all();
        }
      }
    });
  }

  void stop_pump() {
    running_ = false;
    if (pump_.joinable()) pump_.join();
  }

  // Waits for an event that `match` accepts; answers it, or null after the time-out.
  json wait_event(std::function<bool(const json&)> match, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    json found;
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (match(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  Engine engine_;
  std::string load_;
  std::thread pump_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> events_;
};

// `a`'s offer applied, answered by `b`.
void negotiate_offer(Side& a, const std::string& pa, const json& offer, Side& b, const std::string& pb) {
  ASSERT_EQ(offer["type"], "offer");
  a.ok("setLocalDescription", {{"peer", pa}, {"description", offer}});
  json states = b.ok("setRemoteDescription", {{"peer", pb}, {"description", offer}});
  EXPECT_EQ(states["signalingState"], "have-remote-offer");
  json answer = b.ok("createAnswer", {{"peer", pb}})["description"];
  ASSERT_EQ(answer["type"], "answer");
  b.ok("setLocalDescription", {{"peer", pb}, {"description", answer}});
  states = a.ok("setRemoteDescription", {{"peer", pa}, {"description", answer}});
  EXPECT_EQ(states["signalingState"], "stable");
}

// The session id of a description's origin line.
std::string session_of(const json& description) {
  std::string sdp = description.value("sdp", "");
  size_t at = sdp.find("o=- ");
  if (at == std::string::npos) return "";
  return sdp.substr(at + 4, sdp.find(' ', at + 4) - at - 4);
}

// Offer from `a`, answer from `b`.
void negotiate(Side& a, const std::string& pa, Side& b, const std::string& pb) {
  negotiate_offer(a, pa, a.ok("createOffer", {{"peer", pa}})["description"], b, pb);
}

// A peer on each side, each passing its events to the other's, and each sending its microphone
// (on streams "sa" and "sb"); not yet negotiated.
struct MicrophonePeers {
  std::string pa;
  std::string pb;
  std::string b_microphone;
  std::string b_sender;
};

MicrophonePeers peers_with_microphones(Side& a, Side& b) {
  MicrophonePeers p;
  p.pa = a.ok("createPeer")["peer"];
  p.pb = b.ok("createPeer")["peer"];
  a.pump_to(b, p.pb);
  b.pump_to(a, p.pa);
  a.ok("addTrack", {{"peer", p.pa}, {"track", a.ok("capture", {{"kind", "microphone"}})["id"]}, {"stream", "sa"}});
  p.b_microphone = b.ok("capture", {{"kind", "microphone"}})["id"];
  p.b_sender = b.ok("addTrack", {{"peer", p.pb}, {"track", p.b_microphone}, {"stream", "sb"}})["sender"];
  return p;
}

// Polls the test probe until the tone on `track` is heard (or not) as asked.
json heard(Side& side, const std::string& track, std::function<bool(const json&)> until) {
  json probe;
  for (int i = 0; i < 100; ++i) {
    probe = side.ok("probe", {{"track", track}});
    if (until(probe)) break;
    std::this_thread::sleep_for(100ms);
  }
  return probe;
}

bool tone_near(const json& probe, double hz) {
  return probe["frequency"].is_number() && std::abs(probe["frequency"].get<double>() - hz) < 30 &&
         probe["peakDb"].get<double>() > -50;
}

bool silent(const json& probe) { return probe["peakDb"].is_number() && probe["peakDb"].get<double>() < -70; }

// The media tests need GStreamer's WebRTC elements; without them they fail under CI=true and are
// skipped elsewhere.
class CallEngineMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    auto missing = missing_elements();
    if (missing.empty()) return;
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "missing GStreamer element " << missing[0];
    GTEST_SKIP() << "missing GStreamer element " << missing[0];
  }
};

TEST_F(CallEngineMedia, TwoEnginesHearEachOtherSeeTheCameraAndReleaseEverything) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  ASSERT_TRUE(a.ok("available")["available"].get<bool>());

  json mic_a = a.ok("capture", {{"kind", "microphone"}});
  json mic_b = b.ok("capture", {{"kind", "microphone"}});
  ASSERT_EQ(mic_a["kind"], "audio");
  std::string pa = a.ok("createPeer", {{"configuration", {{"iceServers", json::array()}}}})["peer"];
  std::string pb = b.ok("createPeer", {{"configuration", {{"iceServers", json::array()}}}})["peer"];
  a.pump_to(b, pb);
  b.pump_to(a, pa);
  a.ok("addTrack", {{"peer", pa}, {"track", mic_a["id"]}, {"stream", "stream-of-a"}});
  b.ok("addTrack", {{"peer", pb}, {"track", mic_b["id"]}, {"stream", "stream-of-b"}});
  negotiate(a, pa, b, pb);

  auto connected = [](const json& e) {
    return e["type"] == "connectionstatechange" && e["states"]["connectionState"] == "connected";
  };
  ASSERT_FALSE(a.wait_event(connected).is_null()) << "a never connected";
  ASSERT_FALSE(b.wait_event(connected).is_null()) << "b never connected";

  auto audio_track = [](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "audio"; };
  json at_b = b.wait_event(audio_track);
  json at_a = a.wait_event(audio_track);
  ASSERT_FALSE(at_b.is_null());
  ASSERT_FALSE(at_a.is_null());
  // The stream ids the senders gave come through the description's msid.
  EXPECT_EQ(at_b["streams"][0], "stream-of-a");
  EXPECT_EQ(at_a["streams"][0], "stream-of-b");
  std::string a_at_b = at_b["track"]["id"], b_at_a = at_a["track"]["id"];

  EXPECT_TRUE(tone_near(heard(b, a_at_b, [](const json& p) { return tone_near(p, 523); }), 523));
  EXPECT_TRUE(tone_near(heard(a, b_at_a, [](const json& p) { return tone_near(p, 660); }), 660));

  // Levels of the sent microphone and of the remote track reach the page.
  json levels = a.wait_event([&](const json& e) {
    return e["type"] == "levels" && e["levels"].contains(mic_a["id"].get<std::string>()) &&
           e["levels"].contains(b_at_a);
  });
  ASSERT_FALSE(levels.is_null());

  // Muting a's microphone silences its tone at b; b's tone at a goes on.
  a.ok("track", {{"track", mic_a["id"]}, {"enabled", false}});
  EXPECT_TRUE(silent(heard(b, a_at_b, silent)));
  EXPECT_TRUE(tone_near(heard(a, b_at_a, [](const json& p) { return tone_near(p, 660); }), 660));
  a.ok("track", {{"track", mic_a["id"]}, {"enabled", true}});
  EXPECT_TRUE(tone_near(heard(b, a_at_b, [](const json& p) { return tone_near(p, 523); }), 523));

  // A camera added in the call renegotiates, and b's page gets its frames at the tile's size.
  json camera = a.ok("capture", {{"kind", "camera"}});
  EXPECT_EQ(camera["settings"]["width"], 1280);
  a.ok("addTrack", {{"peer", pa}, {"track", camera["id"]}, {"stream", "stream-of-a"}});
  negotiate(a, pa, b, pb);
  json video_at_b = b.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "video"; });
  ASSERT_FALSE(video_at_b.is_null());
  EXPECT_EQ(video_at_b["streams"][0], "stream-of-a");
  std::string video = video_at_b["track"]["id"];
  json frame;
  uint64_t after = 0;
  for (int i = 0; i < 40; ++i) {
    frame = b.ok("frame", {{"track", video}, {"after", after}, {"width", 640}, {"height", 640}})["frame"];
    if (frame.is_object()) {
      after = frame["seq"];
      if (frame["width"] == 640) break;
    }
  }
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["width"], 640);
  EXPECT_EQ(frame["height"], 360);
  auto jpeg = base64_decode(frame["jpeg"].get<std::string>());
  ASSERT_TRUE(jpeg && jpeg->size() > 100);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  json next = b.ok("frame", {{"track", video}, {"after", after}, {"width", 640}, {"height", 640}})["frame"];
  ASSERT_TRUE(next.is_object()) << "frames stopped";
  EXPECT_GT(next["seq"].get<uint64_t>(), after);
  // A test build stamps each frame on its way: out of the decoder, out of the JPEG encoder, handed
  // to the bridge, in that order and all within the last few seconds of this clock.
  ASSERT_TRUE(next.contains("decodedAt")) << next.dump().substr(0, 200);
  double now_ms = g_get_real_time() / 1000.0;
  double decoded = next["decodedAt"], encoded = next["encodedAt"], answered = next["answeredAt"];
  EXPECT_GT(decoded, now_ms - 5000);
  EXPECT_LE(decoded, encoded);
  EXPECT_LE(encoded, answered);
  EXPECT_LE(answered, now_ms);
  // The own tile reads the camera before it is encoded.
  json own = a.ok("frame", {{"track", camera["id"]}, {"after", 0}, {"width", 320}, {"height", 180}})["frame"];
  ASSERT_TRUE(own.is_object());

  // Leaving releases every pipeline.
  a.stop_pump();
  b.stop_pump();
  a.ok("closePeer", {{"peer", pa}});
  b.ok("closePeer", {{"peer", pb}});
  a.ok("release");
  b.ok("release");
  EXPECT_EQ(a.ok("resources")["pipelines"], 0);
  EXPECT_EQ(b.ok("resources")["pipelines"], 0);
}

TEST_F(CallEngineMedia, ANewPageLoadReleasesTheOldOnesCall) {
  Side a(523, "first-load");
  a.ok("capture", {{"kind", "microphone"}});
  a.ok("createPeer");
  json before = a.ok("resources");
  EXPECT_EQ(before["pipelines"], 1);
  EXPECT_EQ(before["elements"]["webrtcbin"], 1);
  EXPECT_EQ(before["elements"]["audiotestsrc"], 2);  // the tone, and the silence that keeps the mixer going

  // The old load's held events request is answered, empty, when the new load arrives.
  auto held = std::make_shared<std::promise<Result<json>>>();
  auto held_answer = held->get_future();
  a.engine().call("first-load", "events", {{"after", 1000000}},
                  [held](Result<json> r) { held->set_value(std::move(r)); });
  auto r = a.call_as("reloaded", "createPeer", json::object());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(held_answer.wait_for(5s), std::future_status::ready);
  auto got = held_answer.get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["events"], json::array());

  json after = a.ok("resources");
  EXPECT_EQ(after["elements"]["webrtcbin"], 1);
  EXPECT_EQ(after["elements"]["audiotestsrc"], 1);
}

// A reload that never asks the engine again (its page has no call screen open) still leaves
// nothing: the shell tells the engine that the document went.
TEST_F(CallEngineMedia, TheDocumentGoingReleasesItsCall) {
  Side a(523, "load");
  std::string peer = a.ok("createPeer")["peer"];
  a.ok("addTrack", {{"peer", peer}, {"track", a.ok("capture", {{"kind", "microphone"}})["id"]}, {"stream", "s"}});
  auto held = std::make_shared<std::promise<Result<json>>>();
  auto pending = held->get_future();
  a.engine().call("load", "events", {{"after", 1000000}}, [held](Result<json> r) { held->set_value(std::move(r)); });
  ASSERT_EQ(a.ok("resources")["pipelines"], 1);
  a.engine().page_gone();
  EXPECT_EQ(a.ok("resources")["pipelines"], 0);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ((*pending.get())["closed"], true);
}

// The page keeps a created offer unapplied until its answer comes. Once that answer is in,
// webrtcbin asks for negotiation again though nothing changed; a second offer then makes a
// browser that rolled its own offer back answer receive-only. The engine asks only for a change.
TEST_F(CallEngineMedia, AnAnsweredDeferredOfferIsNotAskedForAgain) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  json mic = a.ok("capture", {{"kind", "microphone"}});
  std::string pa = a.ok("createPeer")["peer"];
  std::string pb = b.ok("createPeer")["peer"];
  EXPECT_EQ(a.ok("getStates", {{"peer", pa}})["negotiationNeeded"], false);
  a.ok("addTrack", {{"peer", pa}, {"track", mic["id"]}, {"stream", "s"}});
  EXPECT_EQ(a.ok("getStates", {{"peer", pa}})["negotiationNeeded"], true);

  json offer = a.ok("createOffer", {{"peer", pa}})["description"];
  std::this_thread::sleep_for(300ms);
  a.ok("setLocalDescription", {{"peer", pa}, {"description", offer}});
  b.ok("setRemoteDescription", {{"peer", pb}, {"description", offer}});
  json answer = b.ok("createAnswer", {{"peer", pb}})["description"];
  b.ok("setLocalDescription", {{"peer", pb}, {"description", answer}});
  json seen = a.ok("events", {{"after", 0}, {"holdMs", 100}});
  uint64_t after = seen["events"].empty() ? 0 : seen["events"].back()["seq"].get<uint64_t>();
  json states = a.ok("setRemoteDescription", {{"peer", pa}, {"description", answer}});
  EXPECT_EQ(states["signalingState"], "stable");
  EXPECT_EQ(states["negotiationNeeded"], false);
  EXPECT_EQ(b.ok("getStates", {{"peer", pb}})["negotiationNeeded"], false);
  for (auto deadline = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < deadline;) {
    json next = a.ok("events", {{"after", after}, {"holdMs", 200}});
    for (const auto& e : next["events"]) {
      EXPECT_NE(e["type"], "negotiationneeded") << "asked for negotiation with nothing changed";
      after = e["seq"];
    }
  }
  a.ok("release");
  b.ok("release");
}

// A browser knows Opus only as opus/48000/2 and rejects an m-line that names it otherwise. An
// offer made before the sender's first buffer reached webrtcbin takes the codec from the engine's
// own preferences alone, so those must name the two channels too.
TEST_F(CallEngineMedia, AnOfferMadeAtOnceNamesOpusAsBrowsersKnowIt) {
  Side a(523, "load");
  json mic = a.ok("capture", {{"kind", "microphone"}});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string peer = a.ok("createPeer")["peer"];
    // The offer is asked for in the same breath as the track, as the page's negotiation does.
    a.engine().call("load", "addTrack", {{"peer", peer}, {"track", mic["id"]}, {"stream", "s"}}, [](Result<json>) {});
    json offer = a.ok("createOffer", {{"peer", peer}})["description"];
    std::string sdp = offer.value("sdp", "");
    std::string lower(sdp.size(), ' ');
    std::transform(sdp.begin(), sdp.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(lower.find("a=rtpmap:111 opus/48000/2"), std::string::npos) << "Opus is not named opus/48000/2";
  }
  a.ok("release");
}

// An offer asked for as the track is added comes before the payloader's first buffer; it still
// names each track's source, so the other side can tell the sections apart by more than the
// payload type every video section of a bundle shares.
TEST_F(CallEngineMedia, AnOfferMadeAtOnceNamesTheSourceOfEveryTrack) {
  Side a(523, "load");
  json mic = a.ok("capture", {{"kind", "microphone"}});
  json camera = a.ok("capture", {{"kind", "camera"}});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string peer = a.ok("createPeer")["peer"];
    for (const json& track : {mic, camera}) {
      a.engine().call("load", "addTrack", {{"peer", peer}, {"track", track["id"]}, {"stream", "s"}}, [](Result<json>) {});
    }
    std::string sdp = a.ok("createOffer", {{"peer", peer}})["description"].value("sdp", "");
    std::vector<std::string> sections;
    for (std::size_t at = sdp.find("\r\nm="); at != std::string::npos;) {
      std::size_t next = sdp.find("\r\nm=", at + 1);
      sections.push_back(sdp.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next;
    }
    ASSERT_EQ(sections.size(), 2u) << sdp;
    for (const std::string& section : sections) {
      EXPECT_NE(section.find("\r\na=ssrc:"), std::string::npos) << "no source named in " << section;
      EXPECT_NE(section.find(" msid:s "), std::string::npos) << "no stream named in " << section;
    }
    a.ok("closePeer", {{"peer", peer}});
  }
  a.ok("release");
}

// Another microphone picked in the middle of a call replaces the sender's track: the other side
// goes on hearing it on the same track, its packets going on with the source the descriptions
// named and with the numbers and times of the packets before.
TEST_F(CallEngineMedia, AReplacedMicrophoneGoesOnReachingTheOtherSideOnItsTrack) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  MicrophonePeers p = peers_with_microphones(a, b);
  negotiate(a, p.pa, b, p.pb);
  auto audio_track = [](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "audio"; };
  json at_a = a.wait_event(audio_track);
  ASSERT_FALSE(at_a.is_null());
  std::string b_at_a = at_a["track"]["id"];
  auto hears_b = [](const json& probe) { return tone_near(probe, 660); };
  ASSERT_TRUE(tone_near(heard(a, b_at_a, hears_b), 660));
  for (int turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    std::string next = b.ok("capture", {{"kind", "microphone"}})["id"];
    b.ok("replaceTrack", {{"peer", p.pb}, {"sender", p.b_sender}, {"track", next}});
    b.ok("stopTrack", {{"track", p.b_microphone}});
    p.b_microphone = next;
    // What the probe heard before the replacement fades first.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(tone_near(heard(a, b_at_a, hears_b), 660)) << "the replaced microphone is not heard";
  }
  a.ok("release");
  b.ok("release");
}

// The side that offered first is the DTLS server once the other answered "active". webrtcbin 1.22
// answers every later offer "active" again, and the far side then refuses the changed role (a
// browser fails the connection), so the camera the other side adds never arrives.
TEST_F(CallEngineMedia, AnAnswerToARenegotiationKeepsTheDtlsRole) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  auto [pa, pb, b_microphone, b_sender] = peers_with_microphones(a, b);
  json first = a.ok("createOffer", {{"peer", pa}})["description"];
  negotiate_offer(a, pa, first, b, pb);
  auto connected = [](const json& e) {
    return e["type"] == "connectionstatechange" && e["states"]["connectionState"] == "connected";
  };
  ASSERT_FALSE(a.wait_event(connected).is_null()) << "a never connected";
  // The far side turns its camera on and offers; the first offerer answers.
  b.ok("addTrack", {{"peer", pb}, {"track", b.ok("capture", {{"kind", "camera"}})["id"]}, {"stream", "sb"}});
  json offer = b.ok("createOffer", {{"peer", pb}})["description"];
  b.ok("setLocalDescription", {{"peer", pb}, {"description", offer}});
  a.ok("setRemoteDescription", {{"peer", pa}, {"description", offer}});
  json answer = a.ok("createAnswer", {{"peer", pa}})["description"];
  std::string sdp = answer.value("sdp", "");
  EXPECT_EQ(sdp.find("a=setup:active"), std::string::npos) << "the first offerer's answer takes the other DTLS role";
  EXPECT_NE(sdp.find("a=setup:passive"), std::string::npos);
  // A connection keeps its session: a browser's call code takes another for a new connection.
  EXPECT_FALSE(session_of(first).empty());
  EXPECT_EQ(session_of(answer), session_of(first)) << "the answer came with the offerer's session";
  EXPECT_NE(session_of(offer), session_of(first));
  a.ok("setLocalDescription", {{"peer", pa}, {"description", answer}});
  b.ok("setRemoteDescription", {{"peer", pb}, {"description", answer}});
  json video = a.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "video"; });
  EXPECT_FALSE(video.is_null()) << "the camera added by the answering side never arrived";
  // The first offerer offers again (its own camera): its offer states the role it has, which a
  // browser insists on ("Offerer must use current negotiated role for setup attribute").
  a.ok("addTrack", {{"peer", pa}, {"track", a.ok("capture", {{"kind", "camera"}})["id"]}, {"stream", "sa"}});
  offer = a.ok("createOffer", {{"peer", pa}})["description"];
  EXPECT_EQ(offer.value("sdp", "").find("a=setup:active"), std::string::npos) << "a's later offer takes the other role";
  EXPECT_EQ(session_of(offer), session_of(first)) << "the later offer came with the session of the last answer";
  negotiate_offer(a, pa, offer, b, pb);
  json failed = a.wait_event([](const json& e) {
    return e["type"] == "connectionstatechange" && e["states"]["connectionState"] == "failed";
  }, std::chrono::seconds(1));
  EXPECT_TRUE(failed.is_null()) << "the connection failed";
  a.stop_pump();
  b.stop_pump();
  a.ok("release");
  b.ok("release");
}

// An answerer sends at once, before its answer (which names its camera's source) reaches the
// offerer, and webrtcbin gives such a source the pad of the first m-line, the audio section. The
// camera still comes as a track of its own section and of the stream the far side named.
TEST_F(CallEngineMedia, ACameraSentBeforeItsAnswerArrivesComesInItsOwnSectionAndStream) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  auto [pa, pb, b_microphone, b_sender] = peers_with_microphones(a, b);
  negotiate(a, pa, b, pb);
  ASSERT_FALSE(a.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "audio"; }).is_null());

  // a offers its camera; b puts its own on the section a's offer made and answers.
  a.ok("addTrack", {{"peer", pa}, {"track", a.ok("capture", {{"kind", "camera"}})["id"]}, {"stream", "sa"}});
  json offer = a.ok("createOffer", {{"peer", pa}})["description"];
  a.ok("setLocalDescription", {{"peer", pa}, {"description", offer}});
  b.ok("setRemoteDescription", {{"peer", pb}, {"description", offer}});
  b.ok("addTrack", {{"peer", pb}, {"track", b.ok("capture", {{"kind", "camera"}})["id"]}, {"stream", "sb-camera"}});
  json answer = b.ok("createAnswer", {{"peer", pb}})["description"];
  b.ok("setLocalDescription", {{"peer", pb}, {"description", answer}});
  // Both ask for picture loss indications: Chromium sends a key frame only when asked.
  EXPECT_NE(offer.value("sdp", "").find("a=rtcp-fb:96 nack pli"), std::string::npos);
  EXPECT_NE(answer.value("sdp", "").find("a=rtcp-fb:96 nack pli"), std::string::npos);
  // b's camera flows for a while before a has the answer.
  std::this_thread::sleep_for(1500ms);
  a.ok("setRemoteDescription", {{"peer", pa}, {"description", answer}});
  auto described = read_description(answer.value("sdp", ""));
  ASSERT_TRUE(described.ok());
  ASSERT_EQ(described->sections.size(), 2u);
  json video = a.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "video"; });
  ASSERT_FALSE(video.is_null()) << "b's camera never arrived";
  EXPECT_EQ(video["track"]["id"], pa + "-r" + described->sections[1].mid);
  EXPECT_EQ(video["streams"], json::array({"sb-camera"}));
  json frame;
  for (int i = 0; i < 100 && frame.is_null(); ++i) {
    frame = a.ok("frame", {{"track", video["track"]["id"]}, {"after", 0}, {"width", 160}, {"height", 90}})["frame"];
  }
  ASSERT_FALSE(frame.is_null()) << "no frame of b's camera";
  // And it keeps coming: the source's early packets did not leave the decoder behind.
  json later;
  for (int i = 0; i < 20 && later.is_null(); ++i) {
    later = a.ok("frame", {{"track", video["track"]["id"]}, {"after", frame["seq"].get<uint64_t>() + 30}, {"width", 160}, {"height", 90}})["frame"];
  }
  EXPECT_FALSE(later.is_null()) << "b's camera stopped after frame " << frame["seq"];
  a.stop_pump();
  b.stop_pump();
  a.ok("release");
  b.ok("release");
}

// webrtcbin 1.22 refuses a description that changes a negotiated section's direction to anything
// but inactive, and a call changes them whenever a track is removed or a camera comes onto the
// other side's section. Both removals here would have left the offerer in have-local-offer.
TEST_F(CallEngineMedia, RemovingASenderRenegotiatesAndEndsItsTrackOnTheOtherSide) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  auto [pa, pb, b_mic, b_sender] = peers_with_microphones(a, b);
  negotiate(a, pa, b, pb);
  json from_b = a.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "audio"; });
  ASSERT_FALSE(from_b.is_null()) << "b's microphone never arrived";
  json from_a = b.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "audio"; });
  ASSERT_FALSE(from_a.is_null()) << "a's microphone never arrived";

  // b takes its microphone off the section both send on, and offers: its offer says it only
  // receives there, though webrtcbin keeps the section sending both ways.
  json removed = b.ok("removeTrack", {{"peer", pb}, {"sender", b_sender}});
  EXPECT_EQ(removed["negotiationNeeded"], true);
  json offer = b.ok("createOffer", {{"peer", pb}})["description"];
  EXPECT_NE(offer.value("sdp", "").find("a=recvonly"), std::string::npos);
  EXPECT_EQ(offer.value("sdp", "").find("a=sendrecv"), std::string::npos);
  b.ok("setLocalDescription", {{"peer", pb}, {"description", offer}});
  a.ok("setRemoteDescription", {{"peer", pa}, {"description", offer}});
  json answer = a.ok("createAnswer", {{"peer", pa}})["description"];
  EXPECT_NE(answer.value("sdp", "").find("a=sendonly"), std::string::npos);
  json applied_offer = a.ok("getStates", {{"peer", pa}});
  json states = a.ok("setLocalDescription", {{"peer", pa}, {"description", answer}});
  EXPECT_EQ(states["signalingState"], "stable");
  EXPECT_NE(states["localDescription"].value("sdp", "").find("a=sendonly"), std::string::npos);
  // Each snapshot is newer than the one before, so the page can tell an event's late one.
  EXPECT_GT(states["version"].get<std::uint64_t>(), applied_offer["version"].get<std::uint64_t>());
  states = b.ok("setRemoteDescription", {{"peer", pb}, {"description", answer}});
  EXPECT_EQ(states["signalingState"], "stable");
  EXPECT_EQ(states["negotiationNeeded"], false);
  std::string track = from_b["track"]["id"];
  EXPECT_FALSE(a.wait_event([&](const json& e) { return e["type"] == "trackremoved" && e["track"] == track; }).is_null())
      << "b's microphone did not end in a";
  // b still hears a.
  EXPECT_TRUE(tone_near(heard(b, from_a["track"]["id"], [](const json& p) { return tone_near(p, 523); }), 523));

  // b sends again, on a section of its own, and a hears it.
  b.ok("addTrack", {{"peer", pb}, {"track", b_mic}, {"stream", "sb"}});
  negotiate(b, pb, a, pa);
  json again = a.wait_event([&](const json& e) {
    return e["type"] == "track" && e["track"]["kind"] == "audio" && e["track"]["id"] != track;
  });
  ASSERT_FALSE(again.is_null()) << "b's microphone did not come back";
  EXPECT_TRUE(tone_near(heard(a, again["track"]["id"], [](const json& p) { return tone_near(p, 660); }), 660));
  a.stop_pump();
  b.stop_pump();
  a.ok("release");
  b.ok("release");
}

// The page keeps one events request held for as long as it lives, in a call or not: leaving
// answers it, and asking again builds nothing until the page begins a call.
TEST_F(CallEngineMedia, AHeldEventsRequestNeitherOutlivesNorRebuildsALeftCall) {
  Side a(523, "load");
  auto held_events = [&](uint64_t after) {
    auto held = std::make_shared<std::promise<Result<json>>>();
    a.engine().call("load", "events", {{"after", after}}, [held](Result<json> r) { held->set_value(std::move(r)); });
    return held->get_future();
  };
  std::string peer = a.ok("createPeer")["peer"];
  a.ok("addTrack", {{"peer", peer}, {"track", a.ok("capture", {{"kind", "microphone"}})["id"]}, {"stream", "s"}});
  json first = a.ok("events", {{"after", 0}, {"holdMs", 5000}});
  ASSERT_FALSE(first["events"].empty());
  uint64_t seen = first["events"].back()["seq"];

  auto pending = held_events(1000000);
  a.ok("release");
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto ended = pending.get();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ((*ended)["events"], json::array());
  EXPECT_EQ((*ended)["closed"], true);

  // Asked again at once, as the page does: held, with no pipeline behind it; other late
  // operations of the left call find nothing either.
  auto idle = held_events(seen);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(idle.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(a.call("getStates", {{"peer", peer}}).ok());
  EXPECT_FALSE(a.call("frame", {{"track", "x"}}).ok());
  EXPECT_TRUE(a.call("playout", {{"speakerVolume", 50}}).ok());
  EXPECT_EQ(a.ok("resources")["pipelines"], 0);

  // A new call wakes the held request, and its events follow on from the page's place.
  std::string again = a.ok("createPeer")["peer"];
  ASSERT_EQ(idle.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(idle.get()->contains("closed"));
  a.ok("addTrack", {{"peer", again}, {"track", a.ok("capture", {{"kind", "microphone"}})["id"]}, {"stream", "s"}});
  json next = a.ok("events", {{"after", seen}, {"holdMs", 5000}});
  ASSERT_FALSE(next["events"].empty());
  EXPECT_GT(next["events"].front()["seq"].get<uint64_t>(), seen);
  bool negotiation = false;
  for (int i = 0; i < 20 && !negotiation; ++i) {
    for (const auto& e : next["events"]) negotiation = negotiation || (e["type"] == "negotiationneeded" && e["peer"] == again);
    if (!negotiation) next = a.ok("events", {{"after", next["events"].back()["seq"]}, {"holdMs", 1000}});
  }
  EXPECT_TRUE(negotiation) << "the new call's negotiation is not among the events after the page's place";
  a.ok("release");
  EXPECT_EQ(a.ok("resources")["pipelines"], 0);
}

// webrtcbin holds the sent buffers until the transceiver is negotiated: leaving before that must
// not wait on the held streaming thread.
TEST_F(CallEngineMedia, LeavingBeforeAnyNegotiationReleasesEverything) {
  Side a(523, "load");
  json mic = a.ok("capture", {{"kind", "microphone"}});
  json camera = a.ok("capture", {{"kind", "camera"}});
  std::string peer = a.ok("createPeer")["peer"];
  a.ok("addTrack", {{"peer", peer}, {"track", mic["id"]}, {"stream", "s"}});
  a.ok("addTrack", {{"peer", peer}, {"track", camera["id"]}, {"stream", "s"}});
  std::this_thread::sleep_for(300ms);  // the sources are running into the held pads
  a.ok("closePeer", {{"peer", peer}});
  std::string second = a.ok("createPeer")["peer"];
  a.ok("addTrack", {{"peer", second}, {"track", mic["id"]}, {"stream", "s"}});
  std::this_thread::sleep_for(300ms);
  a.ok("release");
  EXPECT_EQ(a.ok("resources")["pipelines"], 0);
}

// The engine's lifetime under a page that joins and leaves quickly, and an app that quits in the
// middle of a call: every round and the teardown leave nothing running, and nothing is touched
// after it went (run it in an AddressSanitizer build to see the latter).
TEST_F(CallEngineMedia, JoinsAndLeavesQuicklyAndIsTornDownInTheMiddleOfACall) {
  auto connected = [](const json& e) {
    return e["type"] == "connectionstatechange" && e["states"]["connectionState"] == "connected";
  };
  for (int round = 0; round < 6; ++round) {
    Side a(523, "load-a" + std::to_string(round));
    Side b(660, "load-b" + std::to_string(round));
    std::string pa = a.ok("createPeer")["peer"];
    std::string pb = b.ok("createPeer")["peer"];
    a.pump_to(b, pb);
    b.pump_to(a, pa);
    a.ok("addTrack", {{"peer", pa}, {"track", a.ok("capture", {{"kind", "microphone"}})["id"]}, {"stream", "sa"}});
    a.ok("addTrack", {{"peer", pa}, {"track", a.ok("capture", {{"kind", "camera"}})["id"]}, {"stream", "sa"}});
    b.ok("addTrack", {{"peer", pb}, {"track", b.ok("capture", {{"kind", "microphone"}})["id"]}, {"stream", "sb"}});
    negotiate(a, pa, b, pb);
    if (round % 2 == 0) {
      // Left at once, before the media flows.
      a.ok("release");
      b.ok("release");
      EXPECT_EQ(a.ok("resources")["pipelines"], 0);
      EXPECT_EQ(b.ok("resources")["pipelines"], 0);
      continue;
    }
    ASSERT_FALSE(b.wait_event(connected).is_null()) << "round " << round;
    json video = b.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "video"; });
    ASSERT_FALSE(video.is_null()) << "round " << round;
    // Frames are asked for and coming in when b's engine goes, as at the app's quit.
    std::string track = video["track"]["id"];
    for (int i = 0; i < 10; ++i) b.call("frame", {{"track", track}, {"after", 0}, {"width", 320}, {"height", 180}});
    b.stop_pump();
    a.stop_pump();
  }
}

// The engine going while the page's events request is held, as at the app's quit in the middle of
// a call: that request is answered as closed while the engine's thread stops, and the engine ends.
TEST_F(CallEngineMedia, GoingWhileThePagesEventsRequestIsHeldAnswersItAsClosed) {
  for (int round = 0; round < 5; ++round) {
    auto answered = std::make_shared<std::promise<Result<json>>>();
    {
      Side a(523, "load");
      a.ok("capture", {{"kind", "microphone"}});
      json events = a.ok("events", {{"after", 0}, {"holdMs", 0}})["events"];
      uint64_t after = events.empty() ? 0 : events.back()["seq"].get<uint64_t>();
      a.engine().call("load", "events", {{"after", after}, {"holdMs", kEventsHoldMs}},
                      [answered](Result<json> r) { answered->set_value(std::move(r)); });
      // Operations run in turn on the engine thread: once this one is answered, the request is held.
      EXPECT_EQ(a.ok("resources")["pipelines"], 1);
    }
    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready) << "round " << round;
    Result<json> r = future.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["closed"], true);
    EXPECT_EQ((*r)["events"], json::array());
  }
}

// webrtcbin keeps a connection `connected` when nothing comes any more (a roam, a sleep, the other
// side gone); the engine says `disconnected` after kQuietMs without a packet and `failed` after
// kLostMs, which the page answers by making the connection anew, and `connected` once packets come again.
TEST_F(CallEngineMedia, AConnectionThatReceivesNothingReadsDisconnectedThenFailed) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  MicrophonePeers p = peers_with_microphones(a, b);
  negotiate(a, p.pa, b, p.pb);
  auto state_is = [](const char* state) {
    return [state](const json& e) { return e["type"] == "connectionstatechange" && e["states"]["connectionState"] == state; };
  };
  ASSERT_FALSE(a.wait_event(state_is("connected")).is_null());
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(a.ok("getStates", {{"peer", p.pa}})["connectionState"], "connected");
  auto cut_at = std::chrono::steady_clock::now();
  a.ok("cutArrivals", {{"peer", p.pa}, {"cut", true}});
  auto since_cut = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut_at).count();
  };
  ASSERT_FALSE(a.wait_event(state_is("disconnected"), 10s).is_null());
  EXPECT_GE(since_cut(), kQuietMs);
  EXPECT_LE(since_cut(), kQuietMs + 2500);
  ASSERT_FALSE(a.wait_event(state_is("failed"), 40s).is_null());
  EXPECT_GE(since_cut(), kLostMs);
  EXPECT_LE(since_cut(), kLostMs + 2500);
  // The other side still receives, so it stays connected.
  EXPECT_EQ(b.ok("getStates", {{"peer", p.pb}})["connectionState"], "connected");
  a.ok("cutArrivals", {{"peer", p.pa}, {"cut", false}});
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(a.ok("getStates", {{"peer", p.pa}})["connectionState"], "connected");
  a.stop_pump();
  b.stop_pump();
}

// A peer may send sources no description announces (webrtcbin gives each its own pad). The engine
// plays no more of a peer's audio than the page keeps of it, two tracks, and the peer's own
// microphone goes on being heard.
TEST_F(CallEngineMedia, PlaysNoMoreOfAPeersAudioThanThePageKeeps) {
  Side a(523, "load-a");
  Side b(660, "load-b");
  MicrophonePeers p = peers_with_microphones(a, b);
  negotiate(a, p.pa, b, p.pb);
  auto audio_track = [](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "audio"; };
  json at_a = a.wait_event(audio_track);
  ASSERT_FALSE(at_a.is_null());
  std::string b_at_a = at_a["track"]["id"];
  ASSERT_TRUE(tone_near(heard(a, b_at_a, [](const json& probe) { return tone_near(probe, 660); }), 660));
  auto decoders = [&] { return a.ok("resources")["elements"].value("opusdec", 0); };
  int before = decoders();

  a.ok("injectAudioSources", {{"peer", p.pa}, {"count", 4}});
  // Past the engine's 3 s wait for a description naming them, each source is placed or refused.
  std::this_thread::sleep_for(3500ms);
  std::vector<std::string> tracks;
  json heard_now = a.ok("heard");
  for (const auto& t : heard_now["tracks"]) tracks.push_back(t["track"]);
  EXPECT_EQ(tracks.size(), 2u) << "audio tracks played of one peer: " << heard_now.dump();
  EXPECT_EQ(decoders(), before + 1) << "decoding branches beyond the peer's first two";
  EXPECT_TRUE(tone_near(heard(a, b_at_a, [](const json& probe) { return tone_near(probe, 660); }), 660));
  a.stop_pump();
  b.stop_pump();
}

TEST_F(CallEngineMedia, RefusesHostileInput) {
  Side a(523, "load");
  std::string peer = a.ok("createPeer")["peer"];
  std::string big(kMaxRemoteDescriptionBytes + 1, 'a');
  auto r = a.call("setRemoteDescription", {{"peer", peer}, {"description", {{"type", "offer"}, {"sdp", big}}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The remote description is too large.");
  r = a.call("setRemoteDescription", {{"peer", peer}, {"description", {{"type", "rollback"}, {"sdp", ""}}}});
  ASSERT_FALSE(r.ok());
  r = a.call("capture", {{"kind", "file"}, {"location", "/etc/passwd"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The call engine cannot capture this kind of media.");
  r = a.call("addIceCandidate", {{"peer", peer}, {"candidate", {{"candidate", "x\r\na=y"}, {"sdpMLineIndex", 0}}}});
  ASSERT_FALSE(r.ok());
  for (size_t i = 1; i < kMaxPeersPerCall; ++i) a.ok("createPeer");
  r = a.call("createPeer", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The call has too many participants.");
  // A participant who left gives the place back.
  a.ok("closePeer", {{"peer", peer}});
  EXPECT_TRUE(a.call("createPeer", json::object()).ok());
}

// What the page passes on may come from another member of the call: a value of the wrong type in
// any field is refused with a sentence, and the engine and its call go on.
TEST_F(CallEngineMedia, RefusesWronglyTypedFieldsAndGoesOn) {
  Side a(523, "load");
  std::string peer = a.ok("createPeer")["peer"];
  json mic = a.ok("capture", {{"kind", "microphone"}});
  struct Case {
    const char* op;
    json args;
  };
  const json big = 1e300;
  const Case cases[] = {
      {"setRemoteDescription", {{"peer", peer}, {"description", {{"type", "offer"}, {"sdp", 5}}}}},
      {"setRemoteDescription", {{"peer", peer}, {"description", {{"type", "offer"}, {"sdp", {{"a", 1}}}}}}},
      {"setRemoteDescription", {{"peer", peer}, {"description", {{"type", "offer"}, {"sdp", true}}}}},
      {"setRemoteDescription", {{"peer", peer}, {"description", {{"type", 1}, {"sdp", "v=0"}}}}},
      {"setRemoteDescription", {{"peer", peer}, {"description", "v=0"}}},
      {"setLocalDescription", {{"peer", peer}, {"description", {{"type", "offer"}, {"sdp", json::array()}}}}},
      {"addIceCandidate", {{"peer", peer}, {"candidate", 5}}},
      {"addIceCandidate", {{"peer", peer}, {"candidate", {{"candidate", 7}, {"sdpMLineIndex", "0"}}}}},
      {"setConfiguration", {{"peer", peer}, {"configuration", "relay"}}},
      {"capture", {{"kind", "microphone"}, {"microphoneVolume", "loud"}}},
      {"capture", {{"kind", "microphone"}, {"microphoneVolume", big}}},
      {"capture", {{"kind", "microphone"}, {"echoCancellation", "yes"}}},
      {"track", {{"track", mic["id"]}, {"microphoneVolume", big}}},
      {"setParameters", {{"peer", peer}, {"sender", "s"}, {"parameters", "fast"}}},
      {"events", {{"after", "later"}}},
      {"events", {{"holdMs", -1}}},
      {"frame", {{"track", "t"}, {"width", "wide"}}},
      {"playout", {{"speakerVolume", big}}},
  };
  for (const auto& c : cases) {
    auto r = a.call(c.op, c.args);
    EXPECT_FALSE(r.ok()) << c.op << " " << c.args;
  }
  // Servers the engine cannot read are left out; the configuration itself is taken.
  EXPECT_TRUE(a.call("setConfiguration", {{"peer", peer},
                                          {"configuration", {{"iceServers", json::array({5, {{"urls", 1}},
                                                                                          {{"urls", "stun:127.0.0.1:3478"}, {"username", 9}}})}}}})
                  .ok());
  // The call goes on: the peer still negotiates and the engine still answers.
  EXPECT_TRUE(a.ok("available")["available"].get<bool>());
  a.ok("addTrack", {{"peer", peer}, {"track", mic["id"]}, {"stream", "s"}});
  auto offer = a.call("createOffer", {{"peer", peer}});
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_TRUE((*offer)["description"]["sdp"].is_string());
  a.ok("release");
  EXPECT_EQ(a.ok("resources")["pipelines"], 0);
}

// A window shared to a peer that is closed, or unmapped, ends its share: the page hears that the
// track ended within kShareEndBound, no new picture of it reaches the peer, and the engine, whose
// capture element may still read the gone window, goes on. Needs the test display.
TEST_F(CallEngineMedia, ASharedWindowThatIsClosedOrUnmappedEndsItsShare) {
  constexpr auto kShareEndBound = 2000ms;
  // The engine's own way in, which tries again when a busy server refuses for a moment.
  Display* display = open_display();
  if (!display) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "no X display";
    GTEST_SKIP() << "no X display";
  }
  for (const char* how : {"closed", "unmapped"}) {
    SCOPED_TRACE(how);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 320, 200, 0, 0, 0x20c040);
    XStoreName(display, window, "A window to share");
    XMapWindow(display, window);
    XSync(display, False);

    Side a(523, "load-a");
    Side b(660, "load-b");
    std::string pa = a.ok("createPeer")["peer"];
    std::string pb = b.ok("createPeer")["peer"];
    a.pump_to(b, pb);
    b.pump_to(a, pa);
    json share = a.ok("capture", {{"kind", "screen"}, {"source", "window:" + std::to_string(window)}});
    ASSERT_EQ(share["readyState"], "live");
    std::string track = share["id"];
    a.ok("addTrack", {{"peer", pa}, {"track", track}, {"stream", "sa"}});
    negotiate(a, pa, b, pb);
    json video = b.wait_event([](const json& e) { return e["type"] == "track" && e["track"]["kind"] == "video"; });
    ASSERT_FALSE(video.is_null()) << "the share never reached the peer";
    std::string remote = video["track"]["id"];
    auto frame_after = [&](uint64_t after) {
      return b.ok("frame", {{"track", remote}, {"after", after}, {"width", 160}, {"height", 100}})["frame"];
    };
    json frame;
    for (int i = 0; i < 30 && frame.is_null(); ++i) frame = frame_after(0);
    ASSERT_FALSE(frame.is_null()) << "no picture of the window at the peer";

    auto went_at = std::chrono::steady_clock::now();
    if (std::string(how) == "closed") XDestroyWindow(display, window);
    else XUnmapWindow(display, window);
    XSync(display, False);
    json ended = a.wait_event([&](const json& e) { return e["type"] == "trackended" && e["track"] == track; }, 10s);
    ASSERT_FALSE(ended.is_null()) << "the share did not end";
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - went_at);
    std::printf("# the share ended %lld ms after the window was %s\n", static_cast<long long>(took.count()), how);
    EXPECT_LT(took, kShareEndBound);

    // What was on its way has arrived; after that the peer gets no new picture.
    std::this_thread::sleep_for(500ms);
    json last = frame_after(0);
    ASSERT_FALSE(last.is_null());
    EXPECT_TRUE(frame_after(last["seq"].get<uint64_t>()).is_null()) << "the peer still gets pictures of the share";
    EXPECT_EQ(a.ok("track", {{"track", track}})["readyState"], "ended");

    // The page lets go of the ended track as it does of a stopped one: its capture goes.
    a.ok("stopTrack", {{"track", track}});
    EXPECT_FALSE(a.ok("resources")["elements"].contains("ximagesrc"));
    EXPECT_TRUE(a.ok("getStates", {{"peer", pa}}).is_object());
    if (std::string(how) == "unmapped") XDestroyWindow(display, window);
    XSync(display, False);
    a.stop_pump();
    b.stop_pump();
    a.ok("release");
    b.ok("release");
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace trelvo::callengine
