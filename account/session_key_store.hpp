// The session key in the credential store: one item (service "io.trelvo.editor.auth", account
// "session.v1"), with a key left under the former product's service moved over once on load.
//
// A generation counts the sessions stored or removed in this process. Changes of the session flag
// that follow a keychain change are made together with it under one lock, so that a late 401 or a
// sign-out that overlaps a new sign-in never removes the newer session's key or flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "account/credential_store.hpp"
#include "account/secret.hpp"
#include "util/result.hpp"

namespace trelvo {

inline const CredentialItem kSessionItem{"io.trelvo.editor.auth", "session.v1"};
inline const CredentialItem kLegacySessionItem{"io.ostemira.editor.auth", "session.v1"};

inline constexpr const char* kStoreUnavailable =
    "The operating system's secure session storage is unavailable.";
inline constexpr const char* kStoreTaskFailed = "The secure session storage task failed.";

// The stored key (none when no item exists) and the generation it was read in.
struct LoadedKey {
  std::optional<Secret> key;
  std::uint64_t generation = 0;
};

// What a conditional removal did.
enum class Revoke { Removed, Superseded };

class SessionKeyStore {
 public:
  explicit SessionKeyStore(std::unique_ptr<CredentialStore> backend) : backend_(std::move(backend)) {}

  Result<LoadedKey> load_session_token();
  // Stores the key (taken over and wiped) and starts a new generation.
  Status store_session_token(Secret key);
  // Stores the key, starts a new generation and sets `flag`, as one step.
  Status store_and_activate(Secret key, std::atomic<bool>& flag);
  // Removes the current and the former product's item.
  Status delete_session_token();
  // When no other session was stored or removed since `generation`: clears `flag` and removes
  // both items. Otherwise leaves flag and keychain to the newer session.
  Result<Revoke> revoke(std::uint64_t generation, std::atomic<bool>& flag);
  // Sets `flag` to `value` unless the session changed since `generation`; answers whether it did.
  bool set_flag_if_current(std::uint64_t generation, std::atomic<bool>& flag, bool value);

  std::uint64_t generation() const { return generation_.load(); }
  CredentialStore& backend() { return *backend_; }

 private:
  Result<std::optional<Secret>> load_locked();
  bool remove_locked();

  std::unique_ptr<CredentialStore> backend_;
  std::mutex mu_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace trelvo
