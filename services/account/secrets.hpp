// What the service keeps of its secrets: never the secret itself. Password proofs get a slow salted
// hash (a proof is a password equivalent); session keys and seeds are 256 random bits, so a plain
// SHA-256 is enough and lets the service find them by hash.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo::account_service {

// `bytes` random bytes from the system's generator, base64url without padding. 32 bytes give the
// 43-character session keys and session ids, 16 bytes the 22-character user ids.
std::string random_token(std::size_t bytes);

// Lower-case hex SHA-256 of the text.
std::string sha256_hex(std::string_view text);

// A password proof is 43 base64url characters that decode to 32 bytes.
bool is_password_proof(std::string_view proof);

// "pbkdf2-sha256$<iterations>$<salt>$<hash>" with a fresh 16-byte salt. The cost sits in the
// record, so it can be raised later without breaking stored accounts.
std::string hash_proof(std::string_view proof);
// Constant-time check of a proof against a record; a malformed record never matches.
bool verify_proof(std::string_view record, std::string_view proof);
// Spends the time of one verification, so an unknown user name answers as slowly as a wrong password.
void verify_against_nothing(std::string_view proof);

// A new seed phrase: eight groups of eight lower-case hex digits, single spaces between.
std::string new_seed_phrase();
// Trims, lower-cases and collapses white space; answers the phrase when it then has the seed form.
std::optional<std::string> normalize_seed_phrase(std::string_view text);

// Overwrites the text's bytes before it is released.
void wipe(std::string& secret);

}  // namespace trelvo::account_service
