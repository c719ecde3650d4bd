// A frame tap destroyed on the engine thread while one of its callbacks (its sink's sample, its
// branch's caps) is on its way on a streaming thread, as a tile or a peer goes while its video
// plays. The callback must touch nothing of the tap once it may be going. The test build holds
// the callback in that window until the tap has been destroyed and its storage overwritten, so a
// callback that still reads the tap reads garbage on every run instead of by chance.
#include "callengine/frames.hpp"

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trelvo::callengine {
namespace {

using namespace std::chrono_literals;

// Runs `work` on the engine thread and waits for it.
void on_engine(EngineContext& context, const std::function<void()>& work) {
  std::promise<void> done;
  context.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

// Where a streaming thread's frame callback is held: the round whose tap it found alive, and the
// last round whose tap has been destroyed.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int round = 0;
  int held = 0;
  int gone = 0;
};

TEST(FrameTapLifetime, ATapDestroyedWhileItsCallbacksRunIsNotTouchedByThem) {
  gst_init(nullptr, nullptr);
  for (const char* element : {"videotestsrc", "tee", "queue", "videoconvert", "videoscale", "jpegenc", "appsink"}) {
    if (GstElementFactory* factory = gst_element_factory_find(element)) {
      gst_object_unref(factory);
      continue;
    }
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "missing GStreamer element " << element;
    GTEST_SKIP() << "missing GStreamer element " << element;
  }

  EngineContext context;
  GstElement* pipeline = nullptr;
  GstElement* tee = nullptr;
  on_engine(context, [&] {
    pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,width=160,height=90,framerate=60/1 ! tee name=t allow-not-linked=true",
        nullptr);
    tee = gst_bin_get_by_name(GST_BIN(pipeline), "t");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
  });
  ASSERT_NE(tee, nullptr);

  Gate gate;
  FrameCallback held_kind = FrameCallback::sample;
  set_frame_callback_pause([&gate, &held_kind](FrameCallback which) {
    std::unique_lock lock(gate.mutex);
    int mine = gate.round;
    if (which != held_kind || gate.gone >= mine) return;
    gate.held = mine;
    gate.changed.notify_all();
    gate.changed.wait_for(lock, 5s, [&] { return gate.gone >= mine; });
  });

  // Each tap lives in storage of its own that stays until the end, so a callback that reads a
  // destroyed tap finds the pattern written over it, never a later tap.
  struct Storage {
    alignas(FrameTap) unsigned char bytes[sizeof(FrameTap)];
  };
  std::vector<std::unique_ptr<Storage>> storages;
  constexpr int kRoundsEach = 6;
  int round = 0;
  // A JPEG sample on its way to the engine, and the caps of the branch's first picture.
  for (FrameCallback kind : {FrameCallback::sample, FrameCallback::caps}) {
    for (int i = 0; i < kRoundsEach; ++i) {
      ++round;
      SCOPED_TRACE(kind == FrameCallback::sample ? "a sample held" : "caps held");
      {
        std::lock_guard lock(gate.mutex);
        held_kind = kind;
        gate.round = round;
      }
      storages.push_back(std::make_unique<Storage>());
      unsigned char* bytes = storages.back()->bytes;
      FrameTap* tap = nullptr;
      on_engine(context, [&] { tap = new (bytes) FrameTap(context, GST_BIN(pipeline), tee); });
      {
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, 10s, [&] { return gate.held == round; }))
            << "no callback of the tap in round " << round;
      }
      // The callback is held between finding its tap alive and handing on what it got.
      on_engine(context, [&] {
        tap->~FrameTap();
        std::memset(bytes, 0xA5, sizeof(FrameTap));
      });
      {
        std::lock_guard lock(gate.mutex);
        gate.gone = round;
      }
      gate.changed.notify_all();
    }
  }

  set_frame_callback_pause(nullptr);
  // Every destroyed tap's branch leaves the pipeline (its removal is posted to the engine thread
  // once its tee pad is idle): the source, its caps and the tee are all that stay.
  guint children = 0;
  guint tee_pads = 0;
  for (int i = 0; i < 100; ++i) {
    on_engine(context, [&] {
      children = GST_BIN(pipeline)->numchildren;
      tee_pads = tee->numsrcpads;
    });
    if (children == 3 && tee_pads == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(children, 3u);
  EXPECT_EQ(tee_pads, 0u);
  on_engine(context, [&] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(tee);
    gst_object_unref(pipeline);
  });
}

}  // namespace
}  // namespace trelvo::callengine
