/*
 * Runs pick_device on hand-written entries, so no real device or monitor is involved. One test
 * walks a table of lookups that succeed, fail or fall back; the other passes an empty list.
 */
#include "callengine/device_map.hpp"

#include <gtest/gtest.h>

namespace trelvo::callengine {
namespace {

TEST(DeviceMap, PicksByLabel) {
  const std::vector<DeviceEntry> entries = {{"Built-in Audio Analog Stereo", DeviceKind::speaker},
                                            {"Built-in Audio Analog Stereo", DeviceKind::microphone},
                                            {"USB Headset Mono", DeviceKind::microphone},
                                            {"Integrated Camera", DeviceKind::camera}};
  struct Case {
    DeviceKind kind;
    std::string label;
    // Position in the entries above, counted over all kinds: the camera is at 3 although it is the
    // only one.
    std::optional<size_t> index;
    std::string error;
  } cases[] = {
      {DeviceKind::microphone, "USB Headset Mono", 2, ""},
      {DeviceKind::microphone, "Built-in Audio Analog Stereo", 1, ""},  // same name, the other kind
      {DeviceKind::speaker, "Built-in Audio Analog Stereo", 0, ""},
      {DeviceKind::microphone, "", std::nullopt, ""},
      {DeviceKind::microphone, "Unplugged Mic", std::nullopt, "The selected microphone is not connected."},
      {DeviceKind::camera, "Integrated Camera", 3, ""},
      {DeviceKind::speaker, "Gone Speaker", std::nullopt, ""},  // the default plays instead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = pick_device(entries, c.kind, c.label);
    // An empty error marks a row that must succeed. The ASSERT lines guard the reads after them
    // and end the whole test, so later rows do not run after such a failure.
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.index);
    }
  }
}

TEST(DeviceMap, NoDeviceOfAKind) {
  const std::vector<DeviceEntry> none;
  // The empty label asks for the default, which fails too when the kind has no entry.
  EXPECT_EQ(pick_device(none, DeviceKind::microphone, "").error(), "No microphone is connected.");
  EXPECT_EQ(pick_device(none, DeviceKind::camera, "").error(), "No camera is connected.");
  // Without an audio output the call still joins.
  ASSERT_TRUE(pick_device(none, DeviceKind::speaker, "").ok());
}

}  // namespace
}  // namespace trelvo::callengine
