#include "shell/engine_features.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace trelvo {
namespace {

bool enabled(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeature* feature = find_engine_feature(identifier);
  bool on = feature && webkit_settings_get_feature_enabled(settings, feature);
  if (feature) webkit_feature_unref(feature);
  return on;
}

// The identifier is the engine's; an engine that renamed or dropped it would leave the window
// compositing whole without a word, so this engine must still know it.
TEST(EngineFeatures, TurnsOnDamageCompositingInThisEngine) {
  // The engine's settings need GTK, and GTK a display.
  if (!gtk_init_check(nullptr, nullptr)) {
    if (std::getenv("CI")) FAIL() << "no display to start GTK on";
    GTEST_SKIP() << "no display to start GTK on";
  }
  WebKitSettings* settings = webkit_settings_new();
  EXPECT_FALSE(enabled(settings, kDamageCompositingFeature));
  EXPECT_TRUE(enable_engine_feature(settings, kDamageCompositingFeature));
  EXPECT_TRUE(enabled(settings, kDamageCompositingFeature));
  EXPECT_FALSE(enable_engine_feature(settings, "NoSuchEngineFeature"));
  g_object_unref(settings);
}

}  // namespace
}  // namespace trelvo
