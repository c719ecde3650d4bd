// The password proof sent in place of a password: PBKDF2-HMAC-SHA-256 of the password, salted with
// a fixed prefix and the normalised user name, as 43 characters of base64url.
#pragma once

#include <string>
#include <string_view>

#include "account/secret.hpp"
#include "util/result.hpp"

namespace trelvo {

inline constexpr std::string_view kProofSaltPrefix = "ternobaulta:quiltmark:k7:";
inline constexpr int kProofIterations = 600'000;

enum class PasswordRule { Standard, NewPassword };

// "Password must be 6–{max} characters." unless the password has 6 to 32 (new) or 128 (standard)
// code points and at most 256 bytes of UTF-8.
Status check_password_rule(std::string_view password, PasswordRule rule);

// The user name trimmed of Unicode white space at both ends, ASCII letters lower-cased.
std::string normalize_proof_username(std::string_view username);

// The derivation itself; slow and blocking. Does not check the password rule.
Secret password_proof(std::string_view username, std::string_view password);

// Checks the rule, then derives on the blocking pool. The password is consumed and wiped.
Result<Secret> derive_password_proof(std::string username, Secret password, PasswordRule rule);

}  // namespace trelvo
