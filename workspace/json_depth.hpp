// JSON reading for the store's document checks: one value, nesting bounded so that a hostile
// document is refused instead of exhausting the stack.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace trelvo::workspace {

inline constexpr int kJsonMaxDepth = 256;

std::optional<nlohmann::json> parse_json_bounded(std::string_view text);
// An object whose "version" is the integer 1 and whose "elements" is an array.
bool has_document_schema(const nlohmann::json& value);

}  // namespace trelvo::workspace
