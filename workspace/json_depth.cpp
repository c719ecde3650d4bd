/*
 * A flat character scan measures nesting before the parser runs, so over-deep text is refused
 * before any value is built. Over-deep and malformed text both come back as nullopt.
 */
#include "workspace/json_depth.hpp"

namespace trelvo::workspace {
namespace {

// Deepest nesting of arrays and objects outside strings; stops counting past the limit.
bool within_depth(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    // Brackets inside a string are plain text and add no depth. The character after a backslash is
    // skipped, so \" does not end the string.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // With the limit at 256, the 256th open bracket passes and the 257th fails.
      if (++depth > kJsonMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // Unbalanced brackets pass here and are left to the parser.
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_json_bounded(std::string_view text) {
  if (!within_depth(text)) return std::nullopt;
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool has_document_schema(const nlohmann::json& v) {
  if (!v.is_object()) return false;
  auto version = v.find("version");
  if (version == v.end() || !version->is_number_integer()) return false;
  bool one = version->is_number_unsigned() ? version->get<std::uint64_t>() == 1 : version->get<std::int64_t>() == 1;
  if (!one) return false;
  auto elements = v.find("elements");
  return elements != v.end() && elements->is_array();
}

}  // namespace trelvo::workspace
