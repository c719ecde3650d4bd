/*
 * Turns a typed user name into its stored form or refuses it, trimming and lower-casing before the
 * length and character checks, so "  Alice_1 " becomes "alice_1".
 */
#include "services/account/usernames.hpp"

#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace trelvo::account_service {
namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::string> normalize_username(std::string_view typed) {
  if (!is_valid_utf8(typed)) return std::nullopt;
  std::string name(trim_white_space(typed));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // This check also keeps front() and back() below off an empty string.
  if (name.size() < 3 || name.size() > 32) return std::nullopt;
  if (!is_alnum(name.front()) || !is_alnum(name.back())) return std::nullopt;
  for (char c : name)
    if (!is_alnum(c) && c != '_') return std::nullopt;
  return name;
}

}  // namespace trelvo::account_service
