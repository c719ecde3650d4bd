#include "callengine/frames.hpp"

#include <gtest/gtest.h>

namespace trelvo::callengine {
namespace {

TEST(FrameSize, FitsTheTileKeepingAspect) {
  struct Case {
    FrameSize source, box, want;
  } cases[] = {
      {{1280, 720}, {640, 360}, {640, 360}},
      {{1280, 720}, {640, 640}, {640, 360}},     // fits by width
      {{1280, 720}, {1000, 300}, {532, 300}},    // fits by height, even width
      {{1280, 720}, {2560, 1440}, {1280, 720}},  // never enlarged
      {{1280, 720}, {0, 0}, {1280, 720}},        // no size asked: the source's
      {{641, 361}, {0, 0}, {640, 360}},          // even dimensions
      {{7680, 4320}, {0, 0}, {3840, 2160}},      // bounded
      {{1280, 720}, {1, 1}, {2, 2}},             // at least 2 by 2
      {{0, 0}, {640, 360}, {2, 2}},              // no source size yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.source.width) + "x" + std::to_string(c.source.height) + " in " +
                 std::to_string(c.box.width) + "x" + std::to_string(c.box.height));
    EXPECT_EQ(fit_frame(c.source, c.box), c.want);
  }
}

}  // namespace
}  // namespace trelvo::callengine
