/*
 * Turns the account service's JSON answers into records and builds the JSON bodies of account
 * requests. The readers collect their fields first and consult the reader's ok() once at the end,
 * so a partly read record is dropped rather than returned. The writers add their members in name
 * order and hand the JsonObjectWriter to finish(), which answers a Secret because the bodies carry
 * proofs or a seed phrase.
 */
#include "account/records.hpp"

namespace trelvo {
namespace {

#if defined(__APPLE__)
constexpr const char* kOsFamily = "macos";
#elif defined(_WIN32)
constexpr const char* kOsFamily = "windows";
#elif defined(__linux__)
constexpr const char* kOsFamily = "linux";
#else
constexpr const char* kOsFamily = "unknown";
#endif

// Takes the writer as an rvalue because finishing uses it up; callers move it in and must not
// touch it afterwards.
Secret finish(JsonObjectWriter&& w) {
  // Texts come from JSON arguments and are valid UTF-8; an invalid one yields an empty body,
  // which the request path refuses to send.
  if (!w.ok()) return Secret();
  return std::move(w).finish();
}

}  // namespace

const std::string& device_name() {
  // Built on the first call, even if several threads arrive together, and kept until the program
  // ends, so the returned reference stays valid. A Linux build answers "Trelvo on linux".
  static const std::string name = std::string("Trelvo on ") + kOsFamily;
  return name;
}

std::optional<AuthUser> AuthUser::read(ObjectReader r) {
  AuthUser u;
  u.created_at = r.int64("createdAt");
  u.id = r.text("id");
  u.role = r.text("role");
  // Read with false as its fallback, while the other four members go through accessors without
  // one.
  u.seed_issued = r.optional_boolean("seedIssued", false);
  u.username = r.text("username");
  if (!r.ok()) return std::nullopt;
  return u;
}

Json AuthUser::to_json() const {
  // nlohmann orders members by name, which is exactly the required order here.
  return Json{{"createdAt", created_at}, {"id", id}, {"role", role}, {"seedIssued", seed_issued},
              {"username", username}};
}

std::optional<DesktopAuthResponse> DesktopAuthResponse::read(ObjectReader r) {
  DesktopAuthResponse out;
  // The token goes from the reader's temporary straight into a Secret, so no named plain string
  // holds it here.
  out.session_token = Secret(r.text("sessionToken"));
  auto user = AuthUser::read(r.object("user"));
  // Both tests are needed: `r` answers for the outer object, `user` for the fields read through
  // the nested reader.
  if (!r.ok() || !user) return std::nullopt;
  out.user = std::move(*user);
  return out;
}

std::optional<UserResponse> UserResponse::read(ObjectReader r) {
  auto user = AuthUser::read(r.object("user"));
  if (!r.ok() || !user) return std::nullopt;
  return UserResponse{std::move(*user)};
}

std::optional<OkResponse> OkResponse::read(ObjectReader r) {
  // The member and the reader's state are different things: {"ok":false} is read well and gives a
  // record holding false, whereas nullopt means the answer could not be read.
  bool ok = r.boolean("ok");
  if (!r.ok()) return std::nullopt;
  return OkResponse{ok};
}

std::optional<ErrorResponse> ErrorResponse::read(ObjectReader r) {
  auto error = r.text("error");
  if (!r.ok()) return std::nullopt;
  return ErrorResponse{std::move(error)};
}

std::optional<SeedResponse> SeedResponse::read(ObjectReader r) {
  auto phrase = r.text("seedPhrase");
  if (!r.ok()) return std::nullopt;
  return SeedResponse{std::move(phrase)};
}

// The parameters follow the members' name order. They share one type, so swapped arguments would
// compile and send the proof as the user name.
Secret write_credentials(std::string_view password_proof, std::string_view username) {
  JsonObjectWriter w;
  w.text("deviceName", device_name()).text("passwordProof", password_proof).text("username", username);
  return finish(std::move(w));
}

Secret write_seed_credentials(std::string_view seed_phrase) {
  JsonObjectWriter w;
  w.text("deviceName", device_name()).text("seedPhrase", seed_phrase);
  return finish(std::move(w));
}

// Two proofs are sent, and the user name is part of a proof's salt, so a new name gives a
// different proof even for the same password.
Secret write_username_change(std::string_view new_password_proof, std::string_view password_proof,
                             std::string_view username) {
  JsonObjectWriter w;
  w.text("newPasswordProof", new_password_proof)
      .text("passwordProof", password_proof)
      .text("username", username);
  return finish(std::move(w));
}

Secret write_password_change(std::string_view current_password_proof,
                             std::string_view new_password_proof) {
  JsonObjectWriter w;
  w.text("currentPasswordProof", current_password_proof).text("newPasswordProof", new_password_proof);
  return finish(std::move(w));
}

}  // namespace trelvo
