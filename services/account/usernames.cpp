#include "services/account/usernames.hpp"

#include <cstdint>

namespace trelvo::account_service {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Decodes the code point at `at`; answers its length, 0 for a malformed sequence.
std::size_t decode(std::string_view s, std::size_t at, std::uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || at + len > s.size()) return 0;
  cp = len == 1 ? b : b & (0x7f >> len);
  for (std::size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[at + i]);
    if ((c >> 6) != 2) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  return len;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> normalize_username(std::string_view typed) {
  // Trim at the front.
  std::size_t begin = 0;
  while (begin < typed.size()) {
    std::uint32_t cp = 0;
    auto len = decode(typed, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  // Trim at the back: find the end of the last code point that is not white space.
  std::size_t end = begin;
  for (std::size_t at = begin; at < typed.size();) {
    std::uint32_t cp = 0;
    auto len = decode(typed, at, cp);
    if (len == 0) return std::nullopt;
    at += len;
    if (!is_white_space(cp)) end = at;
  }
  std::string name(typed.substr(begin, end - begin));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.size() < 3 || name.size() > 32) return std::nullopt;
  if (!is_alnum(name.front()) || !is_alnum(name.back())) return std::nullopt;
  for (char c : name)
    if (!is_alnum(c) && c != '_') return std::nullopt;
  return name;
}

}  // namespace trelvo::account_service
