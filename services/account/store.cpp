/*
 * Keeps users, sessions and moderation status in one SQLite file behind a single connection. The
 * methods that run after open take mu_ before they prepare a statement and hold it until the
 * result is read, so the error text and change count they read belong to their own statement.
 * Lookups tell three outcomes apart: a row, no row (an empty optional) and a store error. A
 * session is live while expires_at is greater than the caller's now; expired rows stay in the
 * table until something deletes them.
 */
#include "services/account/store.hpp"

#include "services/account/secrets.hpp"
#include "services/account/sqlite_stmt.hpp"

namespace trelvo::account_service {
namespace {

// Stored in the file's user_version; open refuses a file that carries a higher number.
constexpr int kSchemaVersion = 1;

// Runs on every open, so each statement must be harmless when its table already exists. The ON
// DELETE CASCADE clauses take effect only because open turns foreign_keys on. UNIQUE on seed_hash
// still lets many accounts have none, since SQLite treats NULLs as distinct.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL DEFAULT 'user',
  created_at INTEGER NOT NULL,
  proof_record TEXT NOT NULL,
  seed_hash TEXT UNIQUE,
  seed_issued INTEGER NOT NULL DEFAULT 0,
  last_seen_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  key_hash TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  client_kind TEXT NOT NULL,
  device_name TEXT,
  created_at INTEGER NOT NULL,
  last_active_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
-- Moderation: an account without a row is active.
CREATE TABLE IF NOT EXISTS user_status (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  status TEXT NOT NULL
);
)sql";

// The order is a contract with read_user, which reads by position: seed_issued must stay at 4 and
// proof_record at 5. A column added or moved here has to change there too.
constexpr const char* kUserColumns =
    "id, username, role, created_at, seed_issued, proof_record, last_seen_at";
// Same order as read_session expects, counted from its start column.
constexpr const char* kSessionColumns =
    "id, user_id, client_kind, device_name, created_at, last_active_at, expires_at";

// sqlite3_errmsg describes the connection's latest call, so this must run before any other SQLite
// call on db.
Error store_error(sqlite3* db) {
  return Error(std::string("The account store failed: ") + sqlite3_errmsg(db));
}

User read_user(const Stmt& s) {
  return User{s.text(0), s.text(1), s.text(2), s.i64(3), s.i64(4) != 0, s.text(5), s.i64(6)};
}

// The start column lets the same reader serve a plain session query and the joined row in
// use_session.
Session read_session(const Stmt& s, int at = 0) {
  return Session{s.text(at), s.text(at + 1), s.text(at + 2), s.opt_text(at + 3),
                 s.i64(at + 4), s.i64(at + 5), s.i64(at + 6)};
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite may hand back a handle even when opening fails. The message belongs to that handle,
    // so it is copied before the close.
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Error("The account store could not be opened: " + why);
  }
  // From here the Store owns the connection, and each early return below closes it.
  std::unique_ptr<Store> store(new Store(db));
  // Waits up to 5000 ms for a lock held by another connection before giving up with a busy error.
  sqlite3_busy_timeout(db, 5000);
  // foreign_keys is a setting of the connection, not of the file, so it has to be set on every
  // open.
  TRELVO_CHECK(store->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"));
  Stmt version(db, "PRAGMA user_version");
  // A new file reports 0 and passes. The check stands before kSchema runs, so the tables of a
  // newer file are not touched.
  if (!version.ok() || version.step() != SQLITE_ROW) return store_error(db);
  auto found = version.i64(0);
  if (found > kSchemaVersion)
    return Error("The account store was written by a newer service (schema " + std::to_string(found) + ").");
  TRELVO_CHECK(store->exec(kSchema));
  TRELVO_CHECK(store->exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()));
  return store;
}

// sqlite3_close refuses while statements are open; here each Stmt is local to a method and is gone
// by then.
Store::~Store() { sqlite3_close(db_); }

Status Store::exec(const char* sql) {
  char* err = nullptr;
  // Takes no lock: open calls it before the store is handed to anyone. SQLite allocates the
  // message, so it is copied and then freed.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : "unknown error";
    sqlite3_free(err);
    return Error("The account store failed: " + why);
  }
  return ok_status();
}

Result<std::optional<User>> Store::create_user(const std::string& username,
                                               const std::string& proof_record, std::int64_t now) {
  // Declared before the statement, so the statement is finalised first and the mutex released
  // last. The other methods follow the same order.
  std::lock_guard lock(mu_);
  // A new account counts as seen at its creation, and has no seed yet.
  User user{random_token(16), username, "user", now, false, proof_record, now};
  Stmt s(db_, "INSERT INTO users (id, username, role, created_at, proof_record, last_seen_at) "
              "VALUES (?, ?, ?, ?, ?, ?)");
  if (!s.ok()) return store_error(db_);
  s.bind(user.id).bind(user.username).bind(user.role).bind(now).bind(proof_record).bind(now);
  int rc = s.step();
  // A username already taken breaks the UNIQUE rule and comes back as an empty optional, so the
  // caller can tell it from a failing store. Leaving the clash to the database avoids a gap
  // between a check and the insert.
  if (rc == SQLITE_CONSTRAINT) return std::optional<User>{};
  if (rc != SQLITE_DONE) return store_error(db_);
  return std::optional<User>{user};
}

Result<std::optional<User>> Store::user_by_name(const std::string& username) {
  std::lock_guard lock(mu_);
  Stmt s(db_, std::string("SELECT ") + kUserColumns + " FROM users WHERE username = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(username);
  int rc = s.step();
  // The username is unique, so one step is enough: a row is the user, SQLITE_DONE means there is
  // none.
  if (rc == SQLITE_ROW) return std::optional<User>{read_user(s)};
  if (rc != SQLITE_DONE) return store_error(db_);
  return std::optional<User>{};
}

Result<std::optional<User>> Store::user_by_id(const std::string& id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return std::optional<User>{read_user(s)};
  if (rc != SQLITE_DONE) return store_error(db_);
  return std::optional<User>{};
}

// An account without a seed cannot match, because comparing NULL with = is never true in SQL.
Result<std::optional<User>> Store::user_by_seed(const std::string& seed_hash) {
  std::lock_guard lock(mu_);
  Stmt s(db_, std::string("SELECT ") + kUserColumns + " FROM users WHERE seed_hash = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(seed_hash);
  int rc = s.step();
  if (rc == SQLITE_ROW) return std::optional<User>{read_user(s)};
  if (rc != SQLITE_DONE) return store_error(db_);
  return std::optional<User>{};
}

Result<bool> Store::issue_seed(const std::string& user_id, const std::string& seed_hash) {
  std::lock_guard lock(mu_);
  // The seed_issued = 0 condition makes check and write one statement. Of two calls for the same
  // user the first changes one row and returns true; the second changes none and returns false,
  // until clear_seed resets the flag. An unknown user also gives false.
  Stmt s(db_, "UPDATE users SET seed_hash = ?, seed_issued = 1 WHERE id = ? AND seed_issued = 0");
  if (!s.ok()) return store_error(db_);
  s.bind(seed_hash).bind(user_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return sqlite3_changes(db_) == 1;
}

Result<bool> Store::rename_user(const std::string& user_id, const std::string& username,
                                const std::string& proof_record) {
  std::lock_guard lock(mu_);
  // Name and proof change in one statement, so no reader sees the new name with the old proof.
  Stmt s(db_, "UPDATE users SET username = ?, proof_record = ? WHERE id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(username).bind(proof_record).bind(user_id);
  int rc = s.step();
  // False means another account holds the name; nothing was changed.
  if (rc == SQLITE_CONSTRAINT) return false;
  if (rc != SQLITE_DONE) return store_error(db_);
  return true;
}

Status Store::set_proof(const std::string& user_id, const std::string& proof_record) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "UPDATE users SET proof_record = ? WHERE id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(proof_record).bind(user_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return ok_status();
}

Status Store::touch_presence(const std::string& user_id, std::int64_t now) {
  std::lock_guard lock(mu_);
  // Presence belongs to the user row and is separate from a session's last_active_at, which
  // use_session keeps.
  Stmt s(db_, "UPDATE users SET last_seen_at = ? WHERE id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(now).bind(user_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return ok_status();
}

Result<bool> Store::set_role(const std::string& username, const std::string& role) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "UPDATE users SET role = ? WHERE username = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(role).bind(username);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  // SQLite counts the rows matched, not the values altered: giving a user the role they already
  // have returns true, and false means the username is unknown.
  return sqlite3_changes(db_) == 1;
}

Result<Session> Store::create_session(const std::string& user_id, const std::string& key_hash,
                                      const std::string& client_kind,
                                      const std::optional<std::string>& device_name,
                                      std::int64_t now, std::int64_t lifetime_s) {
  std::lock_guard lock(mu_);
  // The session id is its own random token, unrelated to the key, so it can name a session without
  // revealing the key. The returned Session carries no key hash either.
  Session session{random_token(32), user_id, client_kind, device_name, now, now, now + lifetime_s};
  Stmt s(db_, "INSERT INTO sessions (id, key_hash, user_id, client_kind, device_name, created_at, "
              "last_active_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!s.ok()) return store_error(db_);
  s.bind(session.id).bind(key_hash).bind(user_id).bind(client_kind).bind(device_name)
      .bind(now).bind(now).bind(session.expires_at);
  // A user_id without a users row breaks the foreign key and ends as a store error.
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return session;
}

Result<std::optional<SessionWithUser>> Store::use_session(const std::string& key_hash,
                                                          std::int64_t now, std::int64_t lifetime_s) {
  // Held over both the read and the update, so no other call on this Store can end the session in
  // between.
  std::lock_guard lock(mu_);
  // Columns 0 to 6 are the session and 7 to 13 the user, matching the positions read below. The
  // expiry test is strict: a session with expires_at 1000 is already dead when now is 1000.
  std::string sql = "SELECT s.id, s.user_id, s.client_kind, s.device_name, s.created_at, "
                    "s.last_active_at, s.expires_at, u.id, u.username, u.role, u.created_at, "
                    "u.seed_issued, u.proof_record, u.last_seen_at FROM sessions s "
                    "JOIN users u ON u.id = s.user_id WHERE s.key_hash = ? AND s.expires_at > ?";
  std::optional<SessionWithUser> read;
  {
    // The read ends before the write below: a read still open on this connection would have to be
    // upgraded, and SQLite refuses that at once ("database is locked") when another connection to
    // the file (the message store's) has written since it began.
    Stmt s(db_, sql);
    if (!s.ok()) return store_error(db_);
    s.bind(key_hash).bind(now);
    int rc = s.step();
    // An unknown key and an expired session look the same to the caller.
    if (rc == SQLITE_DONE) return std::optional<SessionWithUser>{};
    if (rc != SQLITE_ROW) return store_error(db_);
    read = SessionWithUser{read_session(s, 0),
                           User{s.text(7), s.text(8), s.text(9), s.i64(10), s.i64(11) != 0, s.text(12), s.i64(13)}};
  }
  SessionWithUser found = std::move(*read);
  // Each use moves the expiry forward. With the default lifetime of 2592000 seconds, a use at 1000
  // sets expires_at to 2593000, so a session ends only after a full lifetime without use.
  Stmt touch(db_, "UPDATE sessions SET last_active_at = ?, expires_at = ? WHERE id = ?");
  if (!touch.ok()) return store_error(db_);
  touch.bind(now).bind(now + lifetime_s).bind(found.session.id);
  if (touch.step() != SQLITE_DONE) return store_error(db_);
  // The row was read before the update, so the copy is brought in line with what is now stored.
  found.session.last_active_at = now;
  found.session.expires_at = now + lifetime_s;
  return std::optional<SessionWithUser>{found};
}

Result<std::vector<Session>> Store::live_sessions(const std::string& user_id, std::int64_t now) {
  std::lock_guard lock(mu_);
  // The most recently used session comes first; the id settles ties, so the order stays the same
  // between calls.
  Stmt s(db_, std::string("SELECT ") + kSessionColumns +
                  " FROM sessions WHERE user_id = ? AND expires_at > ? "
                  "ORDER BY last_active_at DESC, created_at DESC, id");
  if (!s.ok()) return store_error(db_);
  s.bind(user_id).bind(now);
  std::vector<Session> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(read_session(s));
  // The loop also stops on an error, and a partial list must not pass for a complete one.
  if (rc != SQLITE_DONE) return store_error(db_);
  return out;
}

Result<bool> Store::end_session_of(const std::string& user_id, const std::string& session_id,
                                   std::int64_t now) {
  std::lock_guard lock(mu_);
  // All three conditions must hold, so a session of another user, an expired one and an unknown id
  // all return false, and another user's session is left in place.
  Stmt s(db_, "DELETE FROM sessions WHERE id = ? AND user_id = ? AND expires_at > ?");
  if (!s.ok()) return store_error(db_);
  s.bind(session_id).bind(user_id).bind(now);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return sqlite3_changes(db_) == 1;
}

// Succeeds as well when the session is already gone, so signing out twice is no error.
Status Store::end_session(const std::string& session_id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "DELETE FROM sessions WHERE id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(session_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return ok_status();
}

Result<int> Store::end_other_sessions(const std::string& user_id, const std::string& keep_session_id) {
  std::lock_guard lock(mu_);
  // No test on expires_at: expired rows go too and are included in the returned count.
  Stmt s(db_, "DELETE FROM sessions WHERE user_id = ? AND id <> ?");
  if (!s.ok()) return store_error(db_);
  s.bind(user_id).bind(keep_session_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return sqlite3_changes(db_);
}

Result<int> Store::for_selected(const SessionSelector& which, const char* by_id, const char* by_key,
                                const char* by_user, std::optional<std::int64_t> now) {
  std::lock_guard lock(mu_);
  // The first selector that is set wins, in the order session id, key hash, username. The value
  // below must be chosen in the same order, or the statement would compare the wrong column. With
  // neither of the first two set, username is dereferenced and so must be present.
  const char* sql = which.session_id ? by_id : which.key_hash ? by_key : by_user;
  const std::string& value =
      which.session_id ? *which.session_id : which.key_hash ? *which.key_hash : *which.username;
  Stmt s(db_, sql);
  if (!s.ok()) return store_error(db_);
  // With a time, it becomes ?1 and the value ?2; without one, the value is the first placeholder.
  // The SQL passed in must fit the case.
  if (now) s.bind(*now);
  s.bind(value);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return sqlite3_changes(db_);
}

// Ends sessions but keeps their rows. The time bound as ?1 is now - 1, so the condition ?1 + 1 is
// now itself: at 1000, sessions with expires_at above 1000 are set to 999. Those already expired
// keep their old time and are not counted.
Result<int> Store::expire_sessions(const SessionSelector& which, std::int64_t now) {
  return for_selected(
      which, "UPDATE sessions SET expires_at = ?1 WHERE expires_at > ?1 + 1 AND id = ?2",
      "UPDATE sessions SET expires_at = ?1 WHERE expires_at > ?1 + 1 AND key_hash = ?2",
      "UPDATE sessions SET expires_at = ?1 WHERE expires_at > ?1 + 1 AND "
      "user_id = (SELECT id FROM users WHERE username = ?2)",
      now - 1);
}

// Deletes the rows outright, live or expired, where expire_sessions only dates them back.
Result<int> Store::revoke_sessions(const SessionSelector& which) {
  return for_selected(which, "DELETE FROM sessions WHERE id = ?",
                      "DELETE FROM sessions WHERE key_hash = ?",
                      "DELETE FROM sessions WHERE user_id = (SELECT id FROM users WHERE username = ?)",
                      std::nullopt);
}

Result<std::vector<User>> Store::all_users() {
  std::lock_guard lock(mu_);
  // created_at has a resolution of one second, so rowid orders accounts made within the same
  // second.
  Stmt s(db_, std::string("SELECT ") + kUserColumns + " FROM users ORDER BY created_at, rowid");
  if (!s.ok()) return store_error(db_);
  std::vector<User> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(read_user(s));
  if (rc != SQLITE_DONE) return store_error(db_);
  return out;
}

Result<std::string> Store::status_of(const std::string& user_id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "SELECT status FROM user_status WHERE user_id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(user_id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return s.text(0);
  if (rc != SQLITE_DONE) return store_error(db_);
  // No row means active, the rule set_status keeps from the other side.
  return std::string(kActiveStatus);
}

Status Store::set_status(const std::string& user_id, const std::string& status) {
  std::lock_guard lock(mu_);
  // Active is stored as the absence of a row, so returning to it deletes the row, and doing so
  // twice is harmless. Another status inserts a row or overwrites the existing one.
  Stmt s(db_, status == kActiveStatus ? "DELETE FROM user_status WHERE user_id = ?"
                                      : "INSERT INTO user_status (user_id, status) VALUES (?, ?) "
                                        "ON CONFLICT(user_id) DO UPDATE SET status = excluded.status");
  if (!s.ok()) return store_error(db_);
  s.bind(user_id);
  // Only the INSERT has a second placeholder; the user id comes first in both statements.
  if (status != kActiveStatus) s.bind(status);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return ok_status();
}

Result<int> Store::end_sessions_of(const std::string& user_id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "DELETE FROM sessions WHERE user_id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(user_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return sqlite3_changes(db_);
}

Status Store::clear_seed(const std::string& user_id) {
  std::lock_guard lock(mu_);
  // Both columns are reset together: the old seed stops matching in user_by_seed, and issue_seed
  // can succeed again.
  Stmt s(db_, "UPDATE users SET seed_hash = NULL, seed_issued = 0 WHERE id = ?");
  if (!s.ok()) return store_error(db_);
  s.bind(user_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return ok_status();
}

Result<std::map<std::string, std::uint64_t>> Store::live_session_counts(std::int64_t now) {
  std::lock_guard lock(mu_);
  // A user without live sessions gets no entry in the map, so callers must read a missing key as
  // zero.
  Stmt s(db_, "SELECT user_id, COUNT(*) FROM sessions WHERE expires_at > ? GROUP BY user_id");
  if (!s.ok()) return store_error(db_);
  s.bind(now);
  std::map<std::string, std::uint64_t> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out[s.text(0)] = static_cast<std::uint64_t>(s.i64(1));
  if (rc != SQLITE_DONE) return store_error(db_);
  return out;
}

Result<bool> Store::promote_if_only_user(const std::string& user_id) {
  std::lock_guard lock(mu_);
  // The count and the change are one statement, so no account can be added between them. With one
  // user whose id matches, the role changes and the result is true; with two users no row matches
  // and it is false.
  Stmt s(db_, "UPDATE users SET role = 'superadmin' WHERE id = ? AND (SELECT COUNT(*) FROM users) = 1");
  if (!s.ok()) return store_error(db_);
  s.bind(user_id);
  if (s.step() != SQLITE_DONE) return store_error(db_);
  return sqlite3_changes(db_) == 1;
}

}  // namespace trelvo::account_service
