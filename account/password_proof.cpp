/*
 * Derives the proof in two stages: derive_password_proof() checks the password's length on the
 * calling thread, then hands the slow work to password_proof() through run_blocking(). The salt,
 * the raw key and the password are each wiped once they have served.
 */
#include "account/password_proof.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "util/base64.hpp"
#include "util/unicode_text.hpp"
#include "util/task_pool.hpp"

namespace trelvo {

Status check_password_rule(std::string_view password, PasswordRule rule) {
  std::size_t max = rule == PasswordRule::NewPassword ? 32 : 128;
  std::size_t count = scalar_count(password);
  // The byte limit is separate from the character limit: 100 three-byte characters are within 128
  // but take 300 bytes, so they are refused.
  if (count < 6 || count > max || password.size() > 256)
    return Error("Password must be 6\u2013" + std::to_string(max) + " characters.");
  return ok_status();
}

std::string normalize_proof_username(std::string_view name) {
  std::string out(trim_white_space(name));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Secret password_proof(std::string_view username, std::string_view password) {
  std::string salt(kProofSaltPrefix);
  // "Ann " and "ann" give the same salt and so the same proof; changing the normalisation would
  // change the proofs of existing users.
  salt += normalize_proof_username(username);
  std::array<std::uint8_t, 32> key{};
  int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), kProofIterations, EVP_sha256(),
                             static_cast<int>(key.size()), key.data());
  wipe(salt);
  if (ok != 1) {
    // The array has no destructor that wipes it, so the key must be erased on this path as well
    // before the exception leaves.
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
  // Shared ownership keeps both inputs alive for as long as a copy of the task exists.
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
