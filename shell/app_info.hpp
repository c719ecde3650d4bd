// The application's identity as the page may ask for it: the product name, the version and the
// identifier (also the name of the cache and data folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelvo {

inline constexpr std::string_view kProductName = "Trelvo";
inline constexpr std::string_view kProductVersion = "0.2.6";
inline constexpr std::string_view kProductIdentifier = "io.trelvo.editor";

// The JSON answer to the page's query `name`, `version` or `identifier`; none for any other.
std::optional<std::string> app_info_answer(std::string_view query);

}  // namespace trelvo
