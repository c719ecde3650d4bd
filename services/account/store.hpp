// The account store: users and sessions in one SQLite file, so accounts survive a restart. It keeps
// no secret in the clear: password proofs as slow salted hashes, session keys and seeds as SHA-256.
// One connection behind one lock; every call is one statement or one transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::account_service {

inline constexpr const char* kActiveStatus = "active";
inline constexpr const char* kSuspendedStatus = "suspended";
inline constexpr const char* kErasingStatus = "erasing";

struct User {
  std::string id;        // 22 base64url characters
  std::string username;  // the stored (normalised) form
  std::string role;      // "superadmin", "admin" or "user"
  std::int64_t created_at = 0;
  bool seed_issued = false;
  std::string proof_record;
  std::int64_t last_seen_at = 0;
};

struct Session {
  std::string id;  // 43 base64url characters, not the key
  std::string user_id;
  std::string client_kind;  // "desktop" or "browser"
  std::optional<std::string> device_name;
  std::int64_t created_at = 0;
  std::int64_t last_active_at = 0;
  std::int64_t expires_at = 0;
};

struct SessionWithUser {
  Session session;
  User user;
};

// Which sessions a control call acts on: exactly one field set.
struct SessionSelector {
  std::optional<std::string> session_id;
  std::optional<std::string> key_hash;
  std::optional<std::string> username;
};

class Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Nothing when the name is taken.
  Result<std::optional<User>> create_user(const std::string& username, const std::string& proof_record,
                                          std::int64_t now);
  Result<std::optional<User>> user_by_name(const std::string& username);
  Result<std::optional<User>> user_by_id(const std::string& id);
  Result<std::optional<User>> user_by_seed(const std::string& seed_hash);
  // False when the account's seed was issued before; the first issue wins.
  Result<bool> issue_seed(const std::string& user_id, const std::string& seed_hash);
  // False when another account has the name. The proof changes with the name (it salts the proof).
  Result<bool> rename_user(const std::string& user_id, const std::string& username,
                           const std::string& proof_record);
  Status set_proof(const std::string& user_id, const std::string& proof_record);
  Status touch_presence(const std::string& user_id, std::int64_t now);
  // False when no such user.
  Result<bool> set_role(const std::string& username, const std::string& role);

  Result<Session> create_session(const std::string& user_id, const std::string& key_hash,
                                 const std::string& client_kind,
                                 const std::optional<std::string>& device_name, std::int64_t now,
                                 std::int64_t lifetime_s);
  // The live session of a key, marked active now and its lifetime extended.
  Result<std::optional<SessionWithUser>> use_session(const std::string& key_hash, std::int64_t now,
                                                     std::int64_t lifetime_s);
  Result<std::vector<Session>> live_sessions(const std::string& user_id, std::int64_t now);
  // Ends one session of the user; false when the user has no such live session.
  Result<bool> end_session_of(const std::string& user_id, const std::string& session_id,
                              std::int64_t now);
  Status end_session(const std::string& session_id);
  Result<int> end_other_sessions(const std::string& user_id, const std::string& keep_session_id);

  // The connection, held under the store's lock until the answer goes: for the tables other
  // areas keep in the same file, so that every statement on the file runs one at a time.
  struct Connection {
    std::unique_lock<std::mutex> lock;
    sqlite3* db;
  };
  Connection connection() { return {std::unique_lock(mu_), db_}; }

  // Control: expiry keeps the row (the key stops working), revocation removes it.
  Result<int> expire_sessions(const SessionSelector& which, std::int64_t now);
  Result<int> revoke_sessions(const SessionSelector& which);

  // Moderation. Every account, in registration order; an account's status (kActiveStatus unless
  // moderated); ending all of an account's sessions; clearing its seed so a new one can be issued;
  // live sessions per account.
  Result<std::vector<User>> all_users();
  Result<std::string> status_of(const std::string& user_id);
  Status set_status(const std::string& user_id, const std::string& status);
  Result<int> end_sessions_of(const std::string& user_id);
  Status clear_seed(const std::string& user_id);
  Result<std::map<std::string, std::uint64_t>> live_session_counts(std::int64_t now);
  // Makes the account superadmin when it is the only one; false otherwise.
  Result<bool> promote_if_only_user(const std::string& user_id);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  Status exec(const char* sql);
  Result<int> for_selected(const SessionSelector& which, const char* by_id, const char* by_key,
                           const char* by_user, std::optional<std::int64_t> now);

  std::mutex mu_;
  sqlite3* db_;
};

}  // namespace trelvo::account_service
