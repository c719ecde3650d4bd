// User names as the client forms them: trimmed of Unicode white space, ASCII lower-cased, then
// 3 to 32 characters of a-z, 0-9 and inner underscores. The service keeps only this form, which is
// also the name that salts the client's password proof.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelvo::account_service {

inline constexpr const char* kUsernameRule =
    "Username must be 3–32 characters using letters, numbers, or inner underscores.";

// The stored form of a typed name, or nothing when it breaks the rule.
std::optional<std::string> normalize_username(std::string_view typed);

}  // namespace trelvo::account_service
