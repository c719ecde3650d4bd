/*
 * Checks identifiers and cursors against narrow alphabets before they are joined to a path or
 * query. Page cursors and node identifiers share is_uuid_text(), but a cursor is passed on as
 * given while a node identifier is rewritten in canonical form. Free text goes through
 * query_escape() instead, which encodes and never refuses.
 */
#include "account/paths.hpp"

#include "util/uuid.hpp"

namespace trelvo {
namespace {

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_identifier(std::string_view id, std::size_t length) {
  if (id.size() != length) return false;
  for (char c : id)
    if (!is_id_char(c)) return false;
  return true;
}

// One or more decimal digits after an optional "+", at most the largest unsigned 64-bit value.
bool is_position(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return false;
  std::uint64_t value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. At
    // 1844674407370955161 a final 5 still fits; with a final 6 the bound drops to
    // 1844674407370955160 and the position is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

// 45 characters are the 9 of the prefix and the 36 of a hyphenated UUID; other lengths go straight
// to the parser.
bool is_uuid_text(std::string_view text) {
  // The URN prefix must be in lower case; the shared parser is more lenient.
  if (text.size() == 45 && text.substr(0, 9) != "urn:uuid:") return false;
  return Uuid::parse(text).has_value();
}

Result<std::string> paged_path(std::string_view path, std::string_view query_key, std::uint32_t limit,
                               const std::optional<std::string>& cursor) {
  if (limit < 1 || limit > 50) return Error("Page limit is invalid.");
  std::string out(path);
  out += "?limit=";
  out += std::to_string(limit);
  if (!cursor) return out;
  // The first colon splits the cursor, so the colons in "7:urn:uuid:..." stay with the identifier.
  auto colon = cursor->find(':');
  if (colon == std::string::npos) return Error("Page cursor is invalid.");
  std::string_view position(cursor->data(), colon);
  std::string_view id = std::string_view(*cursor).substr(colon + 1);
  if (!is_position(position) || !is_uuid_text(id)) return Error("Page cursor is invalid.");
  out += '&';
  out += query_key;
  out += '=';
  out += *cursor;
  return out;
}

Result<std::string> node_id_path(std::string_view id) {
  if (!is_uuid_text(id)) return Error("The node identifier is invalid.");
  // The check above has already parsed this text, so the result holds a value and can be
  // dereferenced.
  return Uuid::parse(id)->str();
}

std::string query_escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Where char is signed, a byte above 127 is negative and its shifted value would index before
    // the table. As unsigned, 0xC3 splits into 12 and 3 and gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (is_id_char(ch) || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> user_id_path(std::string_view id) {
  if (!is_identifier(id, 22)) return Error("The user identifier is invalid.");
  return std::string(id);
}

Result<std::string> session_id_path(std::string_view id) {
  if (!is_identifier(id, 43)) return Error("The session identifier is invalid.");
  return "/api/auth/sessions/" + std::string(id);
}

}  // namespace trelvo
