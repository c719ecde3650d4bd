// Typed reads of the page's arguments. Much of what the page passes on came from another member of
// the call (descriptions, candidates, configurations), so a field of the wrong type, or a number
// out of its range, is refused with a sentence; nothing here throws.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "util/result.hpp"

namespace trelvo::callengine {

// The sentence for a field the engine cannot read, e.g. "The call engine cannot read `sdp`."
std::string unreadable(const char* key);

// A missing field (or a null one) gives the fallback; a field of another type is refused.
Result<std::string> text_field(const nlohmann::json& object, const char* key, std::string fallback = {});
Result<bool> flag_field(const nlohmann::json& object, const char* key, bool fallback);
// A whole number within [min, max]; a fraction is rounded towards zero, a number outside is refused.
Result<long long> whole_field(const nlohmann::json& object, const char* key, long long fallback, long long min,
                              long long max);
// For traces and other best-effort reads: the text, or empty when it is missing or not text.
std::string text_or_empty(const nlohmann::json& object, const char* key);
// An object field; missing or null gives an empty object.
Result<nlohmann::json> object_field(const nlohmann::json& object, const char* key);

}  // namespace trelvo::callengine
