// The two schemes that serve files to the page: the app's own pages from the embedded web build
// (trelvo://) and the playback cache through the asset protocol (asset://), with byte ranges.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_paths.hpp"

namespace trelvo {

// Registers both schemes on `context`; the app's pages carry `page_policy`. Both must outlive it.
void register_asset_schemes(WebKitWebContext* context, const AppPaths* paths, const std::string* page_policy);

}  // namespace trelvo
