// The fixed records exchanged with the account service: answers read strictly, request bodies
// written byte-exactly in their member order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/secret.hpp"
#include "account/strict_json.hpp"

namespace trelvo {

// "Trelvo on " and the operating-system family the program is built for.
const std::string& device_name();

struct AuthUser {
  std::int64_t created_at = 0;
  std::string id;
  std::string role;
  bool seed_issued = false;
  std::string username;

  static std::optional<AuthUser> read(ObjectReader r);
  // The five members, in the order createdAt, id, role, seedIssued, username.
  Json to_json() const;
  bool operator==(const AuthUser&) const = default;
};

struct DesktopAuthResponse {
  Secret session_token;
  AuthUser user;
  static std::optional<DesktopAuthResponse> read(ObjectReader r);
};

struct UserResponse {
  AuthUser user;
  static std::optional<UserResponse> read(ObjectReader r);
};

struct OkResponse {
  bool ok = false;
  static std::optional<OkResponse> read(ObjectReader r);
};

struct ErrorResponse {
  std::string error;
  static std::optional<ErrorResponse> read(ObjectReader r);
};

struct SeedResponse {
  std::string seed_phrase;
  static std::optional<SeedResponse> read(ObjectReader r);
};

// Decodes a whole body as the record T; nullopt when it is not JSON of T's shape.
template <class T>
std::optional<T> read_record(std::string_view body) {
  auto doc = parse_strict(body);
  if (!doc) return std::nullopt;
  auto record = T::read(ObjectReader::root(*doc));
  wipe_json(doc->value);
  return record;
}

// Request bodies.
Secret write_credentials(std::string_view password_proof, std::string_view username);
Secret write_seed_credentials(std::string_view seed_phrase);
Secret write_username_change(std::string_view new_password_proof, std::string_view password_proof,
                             std::string_view username);
Secret write_password_change(std::string_view current_password_proof,
                             std::string_view new_password_proof);

}  // namespace trelvo
