#pragma once
// Engine features the shell turns on by their identifiers in WebKit's own feature list, which
// changes from one engine version to the next.
#include <webkit2/webkit2.h>

#include <string_view>

namespace trelvo {

/**
 * Compositing only what changed: without it the engine's compositor redraws the whole window for
 * every new picture of any part of it, which without a GPU is Mesa's software GL blending every
 * layer over its whole area (a call tile's frame, a caret, a spinner each cost a full window).
 */
inline constexpr std::string_view kDamageCompositingFeature = "UseDamagingInformationForCompositing";

/** The feature named `identifier` (a reference the caller drops), or null when this engine has none. */
WebKitFeature* find_engine_feature(std::string_view identifier);

/** Turns on the feature named `identifier` in `settings`; false when this engine has no such feature. */
bool enable_engine_feature(WebKitSettings* settings, std::string_view identifier);

}  // namespace trelvo
