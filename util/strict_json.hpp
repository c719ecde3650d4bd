// The strict JSON parser: one complete JSON text, and the JSON pointer of every member given more
// than once (nlohmann keeps the last one silently). The account layer reads the service's answers
// with it, and the command layer the page's call bodies.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trelvo {

using Json = nlohmann::json;

// A parsed text: its value and the JSON pointers of every member that was given more than once.
struct StrictDocument {
  Json value;
  std::set<std::string> repeated;
};

// Parses one complete JSON text; nullopt when it is not JSON (an empty text included).
std::optional<StrictDocument> parse_strict(std::string_view text);

// JSON pointer tokens (RFC 6901): "~" written "~0" and "/" written "~1".
std::string json_pointer_token(std::string_view key);
std::string json_pointer_unescape(std::string_view token);

// The reader's words for a member given twice, from its pointer: "duplicate field `name`".
std::string duplicate_member_detail(std::string_view pointer);

}  // namespace trelvo
