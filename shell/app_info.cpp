/*
 * Matches the query exactly against three words and returns the matching constant as a quoted JSON
 * string, or nothing for other text.
 */
#include "shell/app_info.hpp"

#include <nlohmann/json.hpp>

namespace trelvo {

std::optional<std::string> app_info_answer(std::string_view query) {
  std::string_view value;
  if (query == "name")
    value = kProductName;
  else if (query == "version")
    value = kProductVersion;
  else if (query == "identifier")
    value = kProductIdentifier;
  else
    return std::nullopt;
  return nlohmann::json(std::string(value)).dump();
}

}  // namespace trelvo
