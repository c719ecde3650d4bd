// The leaks tracer's checkpoints as the release check reads them, in a process that runs the
// tracer, as the desktop tests start the app.
#include "callengine/leak_check.hpp"

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <memory>

#include "callengine/device_map.hpp"
#include "callengine/playout.hpp"

namespace trelvo::callengine {
namespace {

class LeakCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_setenv("GST_TRACERS", "leaks", TRUE);
    gst_init(nullptr, nullptr);
  }
};

TEST_F(LeakCheckTest, CountsWhatWasMadeSinceTheStartAndIsAliveAcrossCheckpoints) {
  GstElement* older = gst_bin_new(nullptr);
  LeakCheck check;
  ASSERT_TRUE(check.start());
  GstElement* bin = gst_bin_new(nullptr);
  GstCaps* caps = gst_caps_new_empty_simple("audio/x-raw");
  GstElement* gone = gst_bin_new(nullptr);
  gst_object_unref(gone);
  gst_object_unref(older);  // made before the start: its going counts for nothing

  nlohmann::json first = check.checkpoint();
  EXPECT_EQ(first["tracer"], true);
  EXPECT_EQ(first["alive"].value("GstBin", 0), 1);
  EXPECT_EQ(first["alive"].value("GstCaps", 0), 1);

  // What a later checkpoint sees go is taken off what an earlier one saw made.
  gst_caps_unref(caps);
  nlohmann::json second = check.checkpoint();
  EXPECT_EQ(second["alive"].value("GstBin", 0), 1);
  EXPECT_FALSE(second["alive"].contains("GstCaps"));
  gst_object_unref(bin);
  EXPECT_EQ(check.checkpoint()["alive"], nlohmann::json::object());

  // A new start forgets what was left before it.
  GstElement* left = gst_bin_new(nullptr);
  ASSERT_TRUE(check.start());
  EXPECT_EQ(check.checkpoint()["alive"], nlohmann::json::object());
  gst_object_unref(left);
}

// Caps GStreamer makes once and keeps for the process are no leak, for the tracer as here.
TEST_F(LeakCheckTest, WhatGStreamerKeepsForTheProcessIsNoLeak) {
  static GstStaticCaps once = GST_STATIC_CAPS("audio/x-leak-check-once");
  LeakCheck check;
  ASSERT_TRUE(check.start());
  GstCaps* caps = gst_static_caps_get(&once);
  gst_caps_unref(caps);  // the static caps keeps its own reference
  nlohmann::json seen = check.checkpoint();
  EXPECT_EQ(seen["alive"], nlohmann::json::object());
  EXPECT_EQ(seen["kept"].value("GstCaps", 0), 1);
}

// The echo probe keeps the latency query it makes for each latency event; the playout frees it.
TEST_F(LeakCheckTest, TheEchoProbesLatencyQueryIsFreedWithThePlayout) {
  auto run = [] {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    DeviceMap devices;
    PlayoutOptions options;
    options.test_output = true;
    auto playout = std::make_unique<Playout>(GST_BIN(pipeline), options, devices, "leak-probe");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
    g_usleep(300000);
    playout.reset();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  };
  run();  // what GStreamer makes once and keeps
  LeakCheck check;
  ASSERT_TRUE(check.start());
  run();
  EXPECT_EQ(check.checkpoint()["alive"], nlohmann::json::object());
}

}  // namespace
}  // namespace trelvo::callengine
