// The engine's exchange with the desktop's screen-cast portal, against the stand-in portal of the
// tests on the session bus (tests/desktop/stand_in_portal.py): its private PipeWire daemon shows a
// solid colour, and the engine's own tile of the share must show that colour.
#include "callengine/engine.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "util/base64.hpp"

namespace trelvo::callengine {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kColour = "d02040";  // the stand-in's picture: red 0xd0, green 0x20, blue 0x40

const char* python() { return g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ? "/usr/bin/python3" : "python3"; }

// What the portal tests need that a machine may lack; empty when all is there.
std::string missing_precondition() {
  gst_init(nullptr, nullptr);
  for (const char* program : {"dbus-daemon", "pipewire", "pw-link", "pw-dump"}) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    if (!found) return std::string("no ") + program;
  }
  for (const char* element : {"pipewiresrc", "pipewiresink", "jpegdec"}) {
    GstElementFactory* factory = gst_element_factory_find(element);
    if (!factory) return std::string("no GStreamer element ") + element;
    gst_object_unref(factory);
  }
  const gchar* check[] = {python(), "-c", "import gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst, Gio",
                          nullptr};
  gint status = 1;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(check), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    return "no python3 with GObject introspection and GStreamer";
  }
  return "";
}

// The stand-in portal as a child process: its lines read on a thread of their own.
class StandIn {
 public:
  explicit StandIn(const char* answer, std::vector<std::string> more = {}) {
    std::vector<const gchar*> argv = {python(), TRELVO_STAND_IN_PORTAL, "--colour", kColour, "--answer", answer};
    for (const std::string& arg : more) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    process_ = g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                 nullptr);
    if (!process_) return;
    reader_ = std::thread([this] {
      GDataInputStream* in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
      while (gchar* line = g_data_input_stream_read_line_utf8(in, nullptr, nullptr, nullptr)) {
        json parsed = json::parse(line, nullptr, false);
        g_free(line);
        std::lock_guard lock(mutex_);
        lines_.push_back(parsed);
        changed_.notify_all();
      }
      g_object_unref(in);
    });
  }
  ~StandIn() {
    if (!process_) return;
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
    g_subprocess_wait(process_, nullptr, nullptr);
    if (reader_.joinable()) reader_.join();
    g_object_unref(process_);
  }

  void tell(const std::string& line) {
    std::string text = line + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), text.data(), text.size(), nullptr, nullptr, nullptr);
  }

  // The first line `match` accepts, waiting up to `timeout`; null when none came.
  json wait(std::function<bool(const json&)> match, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    json found;
    changed_.wait_for(lock, timeout, [&] {
      for (const json& l : lines_) {
        if (l.is_object() && match(l)) return found = l, true;
      }
      return false;
    });
    return found;
  }
  json call(const std::string& name, std::chrono::seconds timeout = 20s) {
    return wait([&](const json& l) { return l.value("call", "") == name; }, timeout);
  }
  bool ready() { return process_ && !wait([](const json& l) { return l.contains("ready"); }, 30s).is_null(); }

 private:
  GSubprocess* process_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> lines_;
};

// A session bus of the test program's own (its socket in a folder of its own): tests run side by
// side each have theirs, so one's stand-in is never another's portal. It activates nothing, so no
// portal of the machine starts.
class PrivateBus {
 public:
  PrivateBus() {
    dir_ = g_dir_make_tmp("trelvo-portal-bus-XXXXXX", nullptr);
    if (!dir_) return;
    std::string config = std::string(dir_) + "/bus.conf";
    std::string text = "<busconfig><type>session</type><listen>unix:dir=" + std::string(dir_) +
                       "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    if (!g_file_set_contents(config.c_str(), text.c_str(), -1, nullptr)) return;
    std::string config_arg = "--config-file=" + config;
    const gchar* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr};
    daemon_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (!daemon_) return;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    gchar* address = g_data_input_stream_read_line_utf8(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    if (address) g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    ok_ = address != nullptr;
    g_free(address);
  }
  ~PrivateBus() {
    if (daemon_) {
      g_subprocess_force_exit(daemon_);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
    if (dir_) {
      // The config and the bus's socket.
      if (GDir* dir = g_dir_open(dir_, 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) g_remove((std::string(dir_) + "/" + name).c_str());
        g_dir_close(dir);
      }
      g_rmdir(dir_);
      g_free(dir_);
    }
  }
  bool ok() const { return ok_; }

 private:
  gchar* dir_ = nullptr;
  GSubprocess* daemon_ = nullptr;
  bool ok_ = false;
};

// One bus for the whole program: the engine keeps the connection it first made.
PrivateBus& private_bus() {
  static PrivateBus* bus = new PrivateBus();
  return *bus;
}

class ScreenPortal : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { delete &private_bus(); }

  void SetUp() override {
    std::string missing = missing_precondition();
    if (missing.empty() && !private_bus().ok()) missing = "no session bus of the test's own";
    if (missing.empty()) return;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  static CallOptions options() {
    CallOptions o;
    o.test.enabled = true;
    o.playout.test_output = true;
    o.portal.choice_ms = 2000;  // the stand-in that keeps silent is given up on soon
    return o;
  }

  Result<json> call(Engine& engine, const std::string& op, json args = json::object()) {
    auto answered = std::make_shared<std::promise<Result<json>>>();
    auto future = answered->get_future();
    engine.call("load-1", op, std::move(args), [answered](Result<json> r) { answered->set_value(std::move(r)); });
    if (future.wait_for(30s) != std::future_status::ready) return Error("no answer");
    return future.get();
  }
};

// The middle of a JPEG picture as red, green and blue, decoded by GStreamer.
std::vector<int> middle_colour(const std::string& jpeg_base64) {
  auto jpeg = base64_decode(jpeg_base64);
  if (!jpeg) return {};
  GstElement* pipeline =
      gst_parse_launch("appsrc name=in ! jpegdec ! videoconvert ! video/x-raw,format=RGB ! appsink name=out", nullptr);
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBuffer* buffer = gst_buffer_new_memdup(jpeg->data(), jpeg->size());
  GstCaps* caps = gst_caps_from_string("image/jpeg");
  g_object_set(in, "caps", caps, nullptr);
  gst_caps_unref(caps);
  gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
  gst_app_src_end_of_stream(GST_APP_SRC(in));
  std::vector<int> rgb;
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND)) {
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    GstMapInfo map;
    if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
      size_t at = static_cast<size_t>(height / 2) * stride + static_cast<size_t>(width / 2) * 3;
      if (at + 3 <= map.size) rgb = {map.data[at], map.data[at + 1], map.data[at + 2]};
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(in);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return rgb;
}

TEST_F(ScreenPortal, ThePickOfTheSystemsChooserIsCapturedAndItsSessionClosedWithTheTrack) {
  StandIn portal("granted");
  ASSERT_TRUE(portal.ready());
  Engine engine(options());

  // The system's chooser asks: the page offers none of its own.
  json offer = *call(engine, "screenSources");
  EXPECT_EQ(offer, (json{{"sources", json::array()}, {"chooser", "system"}}));

  auto captured = call(engine, "capture", {{"kind", "screen"}, {"source", "portal"}, {"constraints", {{"frameRate", 30}}}});
  ASSERT_TRUE(captured.ok()) << captured.error();
  EXPECT_EQ((*captured)["kind"], "video");
  EXPECT_EQ((*captured)["settings"]["displaySurface"], "monitor");
  json selected = portal.call("SelectSources");
  EXPECT_EQ(selected["types"], 3) << "the screen or a window";
  EXPECT_EQ(selected["multiple"], false);
  EXPECT_EQ(selected["cursor_mode"], 2) << "the pointer drawn in, as the X11 capture shows it";
  ASSERT_FALSE(portal.call("OpenPipeWireRemote").is_null());

  // The own tile of the share shows the stand-in's colour.
  std::string track = (*captured)["id"];
  std::vector<int> rgb;
  uint64_t after = 0;
  for (int i = 0; i < 40 && rgb.empty(); ++i) {
    auto frame = call(engine, "frame", {{"track", track}, {"after", after}, {"width", 320}, {"height", 180}});
    ASSERT_TRUE(frame.ok()) << frame.error();
    if (!(*frame)["frame"].is_object()) continue;
    after = (*frame)["frame"]["seq"];
    rgb = middle_colour((*frame)["frame"]["jpeg"]);
  }
  ASSERT_EQ(rgb.size(), 3u) << "no frame of the share";
  EXPECT_NEAR(rgb[0], 0xd0, 24);
  EXPECT_NEAR(rgb[1], 0x20, 24);
  EXPECT_NEAR(rgb[2], 0x40, 24);
  // And the frames keep coming.
  for (int i = 0; i < 10; ++i) {
    auto frame = call(engine, "frame", {{"track", track}, {"after", after}, {"width", 320}, {"height", 180}});
    ASSERT_TRUE(frame.ok()) << frame.error();
    ASSERT_TRUE((*frame)["frame"].is_object()) << "the share's frames stopped after " << after;
    EXPECT_GT((*frame)["frame"]["seq"].get<uint64_t>(), after);
    after = (*frame)["frame"]["seq"];
  }

  // Stopping the track closes the portal's session.
  ASSERT_TRUE(call(engine, "stopTrack", {{"track", track}}).ok());
  EXPECT_FALSE(portal.call("Close").is_null());
  EXPECT_EQ((*call(engine, "resources"))["elements"].value("pipewiresrc", 0), 0);
  ASSERT_TRUE(call(engine, "release").ok());
}

// The system ends a share by closing its session (its own stop control): the track ends.
TEST_F(ScreenPortal, TheSystemEndingTheShareEndsTheTrack) {
  StandIn portal("granted");
  ASSERT_TRUE(portal.ready());
  Engine engine(options());
  auto captured = call(engine, "capture", {{"kind", "screen"}, {"source", "portal"}});
  ASSERT_TRUE(captured.ok()) << captured.error();
  std::string track = (*captured)["id"];
  // Frames first: the stream is up before it goes.
  json frame;
  for (int i = 0; i < 20 && !frame.is_object(); ++i) {
    frame = (*call(engine, "frame", {{"track", track}, {"after", 0}, {"width", 160}, {"height", 90}}))["frame"];
  }
  ASSERT_TRUE(frame.is_object());
  portal.tell("close");
  json ended;
  uint64_t after = 0;
  for (int i = 0; i < 20 && ended.is_null(); ++i) {
    auto events = call(engine, "events", {{"after", after}, {"holdMs", 500}});
    ASSERT_TRUE(events.ok());
    for (const json& e : (*events)["events"]) {
      after = e["seq"];
      if (e["type"] == "trackended") ended = e;
    }
  }
  ASSERT_FALSE(ended.is_null()) << "no trackended event";
  EXPECT_EQ(ended["track"], track);
  // The page then stops the track; a session the system closed is not closed again.
  ASSERT_TRUE(call(engine, "stopTrack", {{"track", track}}).ok());
  EXPECT_TRUE(portal.call("Close", 1s).is_null());
  ASSERT_TRUE(call(engine, "release").ok());
}

// How the system's chooser ends, and what the page gets for it. A cancel shares nothing and is
// no error; every exchange that did not share closes the session it made.
TEST_F(ScreenPortal, AChooserThatDoesNotShareLeavesNothingAndSaysWhy) {
  struct Row {
    const char* answer;
    bool cancelled;
    const char* error;
  };
  for (const Row& row : {Row{"cancelled", true, nullptr}, Row{"failed", false, kPortalFailed},
                         Row{"silent", false, kPortalSilent}}) {
    SCOPED_TRACE(row.answer);
    StandIn portal(row.answer);
    ASSERT_TRUE(portal.ready());
    Engine engine(options());
    auto captured = call(engine, "capture", {{"kind", "screen"}, {"source", "portal"}});
    if (row.cancelled) {
      ASSERT_TRUE(captured.ok()) << captured.error();
      EXPECT_EQ(*captured, (json{{"cancelled", true}}));
    } else {
      ASSERT_FALSE(captured.ok());
      EXPECT_EQ(captured.error(), row.error);
    }
    EXPECT_TRUE(portal.call("OpenPipeWireRemote", 1s).is_null());
    EXPECT_FALSE(portal.call("Close").is_null());
    json resources = *call(engine, "resources");
    EXPECT_EQ(resources["elements"].value("pipewiresrc", 0), 0) << resources.dump();
  }
}

// What the engine asks for follows what the portal offers: a window only where it can share one,
// the pointer drawn in only where it can draw it and knows cursor modes (version 2 on).
TEST_F(ScreenPortal, TheSourcesAskedForFollowWhatThePortalOffers) {
  struct Row {
    int source_types, cursor_modes, version;
    int asked_types;
    json cursor_mode;
  };
  for (const Row& row : {Row{3, 7, 4, 3, 2}, Row{1, 1, 4, 1, nullptr}, Row{2, 2, 4, 2, 2}, Row{3, 3, 1, 3, nullptr}}) {
    SCOPED_TRACE(testing::Message() << row.source_types << "/" << row.cursor_modes << "/" << row.version);
    StandIn portal("cancelled", {"--source-types", std::to_string(row.source_types), "--cursor-modes",
                                 std::to_string(row.cursor_modes), "--version", std::to_string(row.version)});
    ASSERT_TRUE(portal.ready());
    Engine engine(options());
    auto captured = call(engine, "capture", {{"kind", "screen"}, {"source", "portal"}});
    ASSERT_TRUE(captured.ok()) << captured.error();
    json selected = portal.call("SelectSources");
    EXPECT_EQ(selected["types"], row.asked_types);
    EXPECT_EQ(selected["cursor_mode"], row.cursor_mode);
  }
}

TEST_F(ScreenPortal, WithoutThePortalThePagesChooserStays) {
  Engine engine(options());
  json offer = *call(engine, "screenSources");
  EXPECT_FALSE(offer.contains("chooser"));
  EXPECT_TRUE(offer["sources"].is_array());
  // A page that asks for the portal anyway hears that there is none.
  auto captured = call(engine, "capture", {{"kind", "screen"}, {"source", "portal"}});
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(captured.error(), "Screen sharing is not available on this system.");
}

}  // namespace
}  // namespace trelvo::callengine
