#include "account/password_proof.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "util/base64.hpp"
#include "util/task_pool.hpp"

namespace trelvo {
namespace {

// Counts code points of (already valid) UTF-8 text: every byte that does not continue a character.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Decodes the code point starting at `i`; `len` receives its byte length (1 for a stray byte).
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
  if (n == 0 || s.size() - i <= n) {
    len = 1;
    return c;
  }
  std::uint32_t cp = c & (0x3F >> n);
  for (std::size_t k = 1; k <= n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n + 1;
  return cp;
}

}  // namespace

Status check_password_rule(std::string_view password, PasswordRule rule) {
  std::size_t max = rule == PasswordRule::NewPassword ? 32 : 128;
  std::size_t count = code_points(password);
  if (count < 6 || count > max || password.size() > 256)
    return Error("Password must be 6\u2013" + std::to_string(max) + " characters.");
  return ok_status();
}

std::string normalize_proof_username(std::string_view name) {
  std::size_t begin = 0, end = name.size();
  while (begin < end) {
    std::size_t len;
    std::uint32_t cp = decode_at(name, begin, len);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  // Trim from the back by walking forward and remembering where the last non-space ended.
  std::size_t last = begin;
  for (std::size_t i = begin; i < end;) {
    std::size_t len;
    std::uint32_t cp = decode_at(name, i, len);
    i += len;
    if (!is_white_space(cp)) last = i;
  }
  std::string out(name.substr(begin, last - begin));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Secret password_proof(std::string_view username, std::string_view password) {
  std::string salt(kProofSaltPrefix);
  salt += normalize_proof_username(username);
  std::array<std::uint8_t, 32> key{};
  int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), kProofIterations, EVP_sha256(),
                             static_cast<int>(key.size()), key.data());
  wipe(salt);
  if (ok != 1) {
    OPENSSL_cleanse(key.data(), key.size());
    throw std::runtime_error("PBKDF2 failed");
  }
  Secret proof(base64url_encode(key.data(), key.size()));
  OPENSSL_cleanse(key.data(), key.size());
  return proof;
}

Result<Secret> derive_password_proof(std::string username, Secret password, PasswordRule rule) {
  auto rule_ok = check_password_rule(password.view(), rule);
  if (!rule_ok) return Error(rule_ok.error());  // `password` is wiped as it goes out of scope
  auto shared = std::make_shared<std::pair<std::string, Secret>>(std::move(username), std::move(password));
  return run_blocking(
      [shared]() -> Result<Secret> {
        Secret proof = password_proof(shared->first, shared->second.view());
        shared->second.clear();
        return proof;
      },
      "The password protection task failed.");
}

}  // namespace trelvo
