/*
 * Makes random tokens and seed phrases, hashes text for lookup, and turns password proofs into
 * stored records that it can check later. hash_proof writes a record of four fields split by `$`,
 * and verify_proof reads it back in the same order, taking the iteration count and salt from the
 * record instead of from the constants. Randomness comes through random_bytes, which throws when
 * OpenSSL has none to give, so no caller goes on with a weak value.
 */
#include "services/account/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "util/base64.hpp"

namespace trelvo::account_service {
namespace {

// The proof is already 600,000 PBKDF2 rounds of the password; this is the extra cost per guess
// that a copy of the database adds.
constexpr int kIterations = 100'000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::vector<unsigned char> random_bytes(std::size_t n) {
  std::vector<unsigned char> out(n);
  if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random source");
  return out;
}

// Writes exactly kHashBytes to out, so the caller's buffer must hold at least that many; false
// means OpenSSL refused the derivation.
bool pbkdf2(std::string_view proof, const std::vector<std::uint8_t>& salt, int iterations,
            unsigned char* out) {
  return PKCS5_PBKDF2_HMAC(proof.data(), static_cast<int>(proof.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(kHashBytes), out) == 1;
}

}  // namespace

std::string random_token(std::size_t bytes) {
  auto raw = random_bytes(bytes);
  auto text = base64url_encode(raw.data(), raw.size());
  // A plain memset before the buffer is freed could be optimised away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(raw.data(), raw.size());
  return text;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool is_password_proof(std::string_view proof) {
  // 43 characters carry 258 bits, two more than 32 bytes need, so the length alone doesn't settle
  // it and the text is decoded as well.
  if (proof.size() != 43) return false;
  auto bytes = base64url_decode(proof);
  return bytes && bytes->size() == 32;
}

std::string hash_proof(std::string_view proof) {
  auto salt = random_bytes(kSaltBytes);
  std::vector<std::uint8_t> salt_v(salt.begin(), salt.end());
  unsigned char hash[kHashBytes];
  if (!pbkdf2(proof, salt_v, kIterations, hash)) throw std::runtime_error("PBKDF2 failed");
  std::string record = "pbkdf2-sha256$" + std::to_string(kIterations) + "$" +
                       base64url_encode(salt_v.data(), salt_v.size()) + "$" +
                       base64url_encode(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return record;
}

bool verify_proof(std::string_view record, std::string_view proof) {
  auto next = [&record]() {
    // Cuts the next field off the front of record. Without a `$` it yields the whole rest and
    // leaves record empty, so a short record gives empty fields.
    auto at = record.find('$');
    auto part = record.substr(0, at);
    record = at == std::string_view::npos ? std::string_view{} : record.substr(at + 1);
    return part;
  };
  if (next() != "pbkdf2-sha256") return false;
  auto iter_text = next();
  int iterations = 0;
  auto [p, ec] = std::from_chars(iter_text.data(), iter_text.data() + iter_text.size(), iterations);
  // from_chars stops quietly at the first non-digit: "100x" parses as 100, and only the check on p
  // refuses it. The upper bound caps the work one record can demand.
  if (ec != std::errc{} || p != iter_text.data() + iter_text.size() || iterations < 1 ||
      iterations > 10'000'000)
    return false;
  auto salt = base64url_decode(next());
  auto expected = base64url_decode(next());
  if (!record.empty()) return false;
  // The size must be settled here, since the comparison below reads kHashBytes from expected
  // whatever its length.
  if (!salt || !expected || expected->size() != kHashBytes) return false;
  unsigned char hash[kHashBytes];
  if (!pbkdf2(proof, *salt, iterations, hash)) return false;
  bool same = CRYPTO_memcmp(hash, expected->data(), kHashBytes) == 0;
  OPENSSL_cleanse(hash, sizeof hash);
  return same;
}

void verify_against_nothing(std::string_view proof) {
  static const std::string dummy = hash_proof("dummy-proof-that-matches-no-account-000000");
  (void)verify_proof(dummy, proof);
}

std::string new_seed_phrase() {
  auto raw = random_bytes(32);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A space goes before bytes 4, 8 and so on up to 28, which makes 64 digits and 7 spaces.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += kHex[raw[i] >> 4];
    out += kHex[raw[i] & 15];
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

std::optional<std::string> normalize_seed_phrase(std::string_view text) {
  std::string out;
  std::string group;
  int groups = 0;
  // Closes the current group. An empty one passes, so leading, trailing and repeated white space
  // does no harm.
  auto flush = [&]() -> bool {
    if (group.empty()) return true;
    if (group.size() != 8) return false;
    if (!out.empty()) out += ' ';
    out += group;
    group.clear();
    ++groups;
    return true;
  };
  for (unsigned char c : text) {
    if (std::isspace(c)) {
      if (!flush()) return std::nullopt;
      continue;
    }
    char lower = static_cast<char>(std::tolower(c));
    if (!std::isxdigit(static_cast<unsigned char>(lower))) return std::nullopt;
    group += lower;
  }
  // The last group may have no white space after it, so it is closed here before the count is
  // checked.
  if (!flush() || groups != 8) return std::nullopt;
  return out;
}

void wipe(std::string& secret) {
  // Cleansing comes first because clear() sets the size to 0 and need not touch the old bytes.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace trelvo::account_service
