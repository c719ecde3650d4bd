// The origin of the app's own pages.
#pragma once

namespace trelvo {

inline constexpr const char* kAppOrigin = "trelvo://localhost";

}  // namespace trelvo
