/*
 * Keeps message deliveries and their bookkeeping in one SQLite database, reached through a single
 * connection that the store owns. A delivery starts out held and counts against its sender's byte
 * window until it is released; releasing it queues a JSON snapshot for the sender, which stays
 * queued until confirmed. Deletion notices follow the same pattern of add, list and acknowledge.
 * Listings of deliveries share one SELECT and one row reader, and paged ones continue from a
 * cursor of time and id. No store method here opens a transaction itself, so a caller that needs
 * several writes to stand or fall together wraps them in a Tx.
 */
#include <charconv>
#include <limits>

#include "services/account/morv.hpp"
#include "services/account/sqlite_stmt.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

// Pending inbox rows and held window rows have partial indexes of their own, so a page costs the
// same however many deliveries wait.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS morv_deliveries (
  id TEXT PRIMARY KEY,
  node_id TEXT NOT NULL,
  storage TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  recipient_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  preview TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  holding INTEGER NOT NULL,
  acknowledged INTEGER NOT NULL DEFAULT 0,
  evicted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS morv_inbox ON morv_deliveries(recipient_id, created_at, id)
  WHERE acknowledged = 0 AND evicted = 0;
CREATE INDEX IF NOT EXISTS morv_held ON morv_deliveries(sender_id, created_at, id) WHERE holding = 1;
CREATE INDEX IF NOT EXISTS morv_by_sender ON morv_deliveries(sender_id, recipient_id, created_at, id);
CREATE INDEX IF NOT EXISTS morv_by_recipient ON morv_deliveries(recipient_id, sender_id, created_at, id);
CREATE TABLE IF NOT EXISTS morv_windows (
  user_id TEXT PRIMARY KEY,
  selected_node_id TEXT NOT NULL,
  stack_limit_bytes INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS morv_cleanup (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  sender_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  delivery TEXT NOT NULL,
  UNIQUE (sender_id, message_id)
);
CREATE TABLE IF NOT EXISTS morv_deletions (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  UNIQUE (user_id, message_id)
);
CREATE TABLE IF NOT EXISTS morv_withdrawn (
  sender_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  PRIMARY KEY (sender_id, message_id)
);
CREATE TABLE IF NOT EXISTS morv_conversation_deletions (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  peer_id TEXT NOT NULL,
  peer_username TEXT NOT NULL,
  UNIQUE (user_id, peer_id)
);
)sql";

// Sender and recipient names come from the users table, so a renamed user shows its new name.
constexpr const char* kRowSelect =
    "SELECT d.id, d.node_id, d.storage, d.sender_id, s.username, d.recipient_id, r.username, d.created_at, "
    "d.status, d.preview, d.size_bytes, d.holding, d.acknowledged, d.evicted FROM morv_deliveries d "
    "JOIN users s ON s.id = d.sender_id JOIN users r ON r.id = d.recipient_id ";

// Columns are read by position, so the numbers here must follow the column order of kRowSelect.
// Adding or moving a column there means renumbering here.
MorvDeliveryRow read_row(const Stmt& s) {
  MorvDeliveryRow d;
  d.id = s.text(0);
  d.node_id = s.text(1);
  d.storage = s.text(2);
  d.sender_id = s.text(3);
  d.sender_name = s.text(4);
  d.recipient_id = s.text(5);
  d.recipient_name = s.text(6);
  d.created_at = s.i64(7);
  d.status = s.text(8);
  d.preview = s.text(9);
  d.size_bytes = static_cast<std::uint64_t>(s.i64(10));
  d.holding = s.i64(11) != 0;
  d.acknowledged = s.i64(12) != 0;
  d.evicted = s.i64(13) != 0;
  return d;
}

}  // namespace

nlohmann::json MorvWindow::to_json() const {
  return {{"selectedNodeId", selected_node_id}, {"stackLimitBytes", limit}, {"stackUsedBytes", used}};
}

// The holding, acknowledged and evicted flags are left out. release() adds the evicted flag itself
// when it stores this JSON as a cleanup entry.
nlohmann::json MorvDeliveryRow::to_json() const {
  return {{"id", id},
          {"nodeId", node_id},
          {"storage", storage},
          {"sender", {{"id", sender_id}, {"username", sender_name}}},
          {"recipient", {{"id", recipient_id}, {"username", recipient_name}}},
          {"createdAt", created_at},
          {"status", status},
          {"preview", preview},
          {"sizeBytes", size_bytes}};
}

// The time comes first and the first colon ends it, which is where parse_morv_cursor splits. A
// negative time would be written with a minus sign, which the parser refuses.
std::string MorvCursor::text() const { return std::to_string(created_at) + ":" + id; }

// Gives nullopt for text without a colon, for a time that is not plain digits or overflows 64
// bits, and for an id that is not a UUID. One leading plus or space before the digits is
// tolerated.
std::optional<MorvCursor> parse_morv_cursor(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string_view number(text.data(), colon);
  if (!number.empty() && (number.front() == '+' || number.front() == ' ')) number.remove_prefix(1);
  // The largest unsigned 64-bit value, 18446744073709551615, has 20 digits, so longer text cannot
  // fit. A 20-digit number above it passes here and is refused by from_chars through ec.
  if (number.empty() || number.size() > 20) return std::nullopt;
  for (char c : number)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // The service forms no cursor past what SQLite keeps; a larger number is past every delivery.
  auto id = Uuid::parse(std::string_view(text).substr(colon + 1));
  if (!id) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The time is capped at the signed maximum, as SQLite integers are signed: 9223372036854775808
  // becomes 9223372036854775807. Without the cap the cast would turn it negative and move the
  // cursor before every ordinary delivery.
  return MorvCursor{static_cast<std::int64_t>(std::min(v, kMax)), id->str()};
}

// Opens or creates the database and prepares its tables. The users table is not created here,
// though the delivery and prefix queries read it, so it must exist in the same database before
// they run.
Result<std::unique_ptr<MorvStore>> MorvStore::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message is copied before the
    // close because it belongs to that handle; closing a null handle does nothing.
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return Error("The message store could not be opened: " + why);
  }
  // From here the store owns the connection, so a failure in the steps below closes it through the
  // destructor.
  std::unique_ptr<MorvStore> store(new MorvStore(db));
  // Waits up to 5000 ms for another connection's lock before giving up. It is set first so that
  // the journal mode change and the schema statements wait as well.
  sqlite3_busy_timeout(db, 5000);
  TRELVO_CHECK(store->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"));
  // Every statement uses IF NOT EXISTS, so reopening leaves the data alone. It also means that a
  // column added to kSchema does not reach a table that already exists.
  TRELVO_CHECK(store->exec(kSchema));
  return store;
}

// sqlite3_close refuses to close while prepared statements remain, so every Stmt on this
// connection must be gone before the store is.
MorvStore::~MorvStore() { sqlite3_close(db_); }

// SQLite keeps only the message of the latest call on the connection, so this must be called
// straight after the failing call, before any other use of db_.
Error MorvStore::failure() const { return Error(std::string("The message store failed: ") + sqlite3_errmsg(db_)); }

// Runs one or more statements separated by semicolons and stops at the first that fails. It binds
// no values, so it suits fixed SQL only.
Status MorvStore::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The text was allocated by SQLite, so it is copied and then released with sqlite3_free.
    std::string why = err ? err : "unknown error";
    sqlite3_free(err);
    return Error("The message store failed: " + why);
  }
  return ok_status();
}

// BEGIN IMMEDIATE takes the write lock at once, so a read followed by a write cannot lose its
// place to another writer in between. Transactions do not nest: a second Tx on the same connection
// fails to begin, commit() reports that, and its destructor leaves the outer transaction alone.
MorvStore::Tx::Tx(MorvStore& s) : s_(s) { open_ = s_.exec("BEGIN IMMEDIATE").ok(); }
// Leaving the scope without commit() undoes the changes, which covers early returns on errors.
MorvStore::Tx::~Tx() {
  if (open_) (void)s_.exec("ROLLBACK");
}
Status MorvStore::Tx::commit() {
  if (!open_) return Error("The message store could not begin a change.");
  // Cleared before COMMIT runs, so the destructor issues no ROLLBACK once a commit has been
  // attempted.
  open_ = false;
  return s_.exec("COMMIT");
}

// Combines the saved settings with a usage figure computed on each call. A user without a saved
// row gets the defaults of MorvWindow.
Result<MorvWindow> MorvStore::window(const std::string& user_id) {
  MorvWindow w;
  {
    Stmt s(db_, "SELECT selected_node_id, stack_limit_bytes FROM morv_windows WHERE user_id = ?");
    if (!s.ok()) return failure();
    s.bind(user_id);
    if (s.step() == SQLITE_ROW) {
      w.selected_node_id = s.text(0);
      w.limit = static_cast<std::uint64_t>(s.i64(1));
    }
  }
  // Usage is summed from the held rows rather than kept as a counter, so it follows every insert,
  // release and removal. SUM over no rows is NULL, which COALESCE turns into 0. An aggregate query
  // yields a row even then, so any other result is a failure.
  Stmt s(db_, "SELECT COALESCE(SUM(size_bytes), 0) FROM morv_deliveries WHERE sender_id = ? AND holding = 1");
  if (!s.ok()) return failure();
  s.bind(user_id);
  if (s.step() != SQLITE_ROW) return failure();
  w.used = static_cast<std::uint64_t>(s.i64(0));
  return w;
}

// Creates the user's row or overwrites both settings. The used figure is not stored, since
// window() derives it.
Status MorvStore::save_window(const std::string& user_id, const MorvWindow& w) {
  Stmt s(db_, "INSERT INTO morv_windows (user_id, selected_node_id, stack_limit_bytes) VALUES (?, ?, ?) "
              "ON CONFLICT(user_id) DO UPDATE SET selected_node_id = excluded.selected_node_id, "
              "stack_limit_bytes = excluded.stack_limit_bytes");
  if (!s.ok()) return failure();
  s.bind(user_id).bind(w.selected_node_id).bind(static_cast<std::int64_t>(w.limit));
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

// The sql argument continues kRowSelect, so it starts at WHERE and names columns through the
// aliases d, s and r. The joins are inner: a delivery whose sender or recipient has no users row
// is not returned. An error partway discards the rows already read.
Result<std::vector<MorvDeliveryRow>> MorvStore::rows(const std::string& sql,
                                                     const std::function<void(Stmt&)>& bind) {
  Stmt s(db_, kRowSelect + sql);
  if (!s.ok()) return failure();
  bind(s);
  std::vector<MorvDeliveryRow> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(read_row(s));
  if (rc != SQLITE_DONE) return failure();
  return out;
}

// An unknown id gives an empty optional, not an error.
Result<std::optional<MorvDeliveryRow>> MorvStore::delivery(const std::string& id) {
  TRELVO_TRY(auto found, rows("WHERE d.id = ?", [&](Stmt& s) { s.bind(id); }));
  if (found.empty()) return std::optional<MorvDeliveryRow>{};
  return std::optional<MorvDeliveryRow>{found.front()};
}

// A new row is held, unacknowledged and not evicted whatever the flags in d say, and the names in
// d are not stored. An id that already exists fails on the primary key.
Status MorvStore::insert(const MorvDeliveryRow& d) {
  Stmt s(db_, "INSERT INTO morv_deliveries (id, node_id, storage, sender_id, recipient_id, created_at, status, "
              "preview, size_bytes, holding) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
  if (!s.ok()) return failure();
  s.bind(d.id).bind(d.node_id).bind(d.storage).bind(d.sender_id).bind(d.recipient_id).bind(d.created_at)
      .bind(d.status).bind(d.preview).bind(static_cast<std::int64_t>(d.size_bytes));
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

// Stops a delivery counting against its sender's window and queues a cleanup entry. Both writes
// belong in one transaction, or a failure between them leaves a released row with no entry.
// Passing false keeps an evicted mark that is already set.
Status MorvStore::release(const MorvDeliveryRow& d, bool evicted) {
  {
    Stmt s(db_, evicted ? "UPDATE morv_deliveries SET holding = 0, evicted = 1 WHERE id = ?"
                        : "UPDATE morv_deliveries SET holding = 0 WHERE id = ?");
    if (!s.ok()) return failure();
    s.bind(d.id);
    if (s.step() != SQLITE_DONE) return failure();
  }
  // The entry holds its own copy of the delivery, so it outlives remove(). If one is already
  // queued for this message, the earlier copy stays.
  Stmt s(db_, "INSERT OR IGNORE INTO morv_cleanup (sender_id, message_id, delivery) VALUES (?, ?, ?)");
  if (!s.ok()) return failure();
  auto j = d.to_json();
  j["evicted"] = evicted;
  s.bind(d.sender_id).bind(d.id).bind(j.dump());
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

// Releases the sender's oldest held deliveries until extra more bytes fit. With a limit of 100,
// held sizes 40, 30 and 20 and extra 35, the total is 125; releasing the 40 brings it to 85 and
// the loop stops. If extra alone exceeds the limit, everything held is released and the status is
// still ok, so the caller must check that case.
Status MorvStore::evict_to_fit(const std::string& sender_id, std::uint64_t limit, std::uint64_t extra) {
  TRELVO_TRY(auto w, window(sender_id));
  if (w.used + extra <= limit) return ok_status();
  // All held rows are read before any is released, so the updates do not change the set while it
  // is being walked.
  TRELVO_TRY(auto held, rows("WHERE d.sender_id = ? AND d.holding = 1 ORDER BY d.created_at, d.id",
                             [&](Stmt& s) { s.bind(sender_id); }));
  auto used = w.used;
  for (const auto& d : held) {
    if (used + extra <= limit) break;
    TRELVO_CHECK(release(d, true));
    used -= d.size_bytes;
  }
  return ok_status();
}

// Takes the delivery out of inbox() but leaves holding alone, so it still counts against the
// window until release(). An id that matches no row also succeeds, as it does in set_status() and
// remove().
Status MorvStore::acknowledge(const std::string& id, const std::string& status) {
  Stmt s(db_, "UPDATE morv_deliveries SET acknowledged = 1, status = ? WHERE id = ?");
  if (!s.ok()) return failure();
  s.bind(status).bind(id);
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

Status MorvStore::set_status(const std::string& id, const std::string& status) {
  Stmt s(db_, "UPDATE morv_deliveries SET status = ? WHERE id = ?");
  if (!s.ok()) return failure();
  s.bind(status).bind(id);
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

// Deletes the delivery row alone. Cleanup entries, deletion notices and withdrawal marks for the
// same message stay.
Status MorvStore::remove(const std::string& id) {
  Stmt s(db_, "DELETE FROM morv_deliveries WHERE id = ?");
  if (!s.ok()) return failure();
  s.bind(id);
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

// Returns both directions, oldest first, including acknowledged and evicted deliveries. The
// numbered parameters are reused, so two binds fill all four places.
Result<std::vector<MorvDeliveryRow>> MorvStore::between(const std::string& a, const std::string& b) {
  return rows("WHERE (d.sender_id = ?1 AND d.recipient_id = ?2) OR (d.sender_id = ?2 AND d.recipient_id = ?1) "
              "ORDER BY d.created_at, d.id",
              [&](Stmt& s) { s.bind(a).bind(b); });
}

Result<std::vector<MorvDeliveryRow>> MorvStore::inbox(const std::string& user_id,
                                                      const std::optional<MorvCursor>& after, int limit) {
  // Without a cursor the page starts at the smallest time and an empty id, which sort before every
  // delivery.
  MorvCursor from = after.value_or(MorvCursor{std::numeric_limits<std::int64_t>::min(), ""});
  // The pair compares time first and id on a tie, in the same order as the sort, so deliveries
  // with equal times are neither skipped nor repeated across pages. After (1000, "b"), a row
  // (1000, "c") is next while (1000, "a") is already past.
  return rows("WHERE d.recipient_id = ? AND d.acknowledged = 0 AND d.evicted = 0 AND (d.created_at, d.id) > (?, ?) "
              "ORDER BY d.created_at, d.id LIMIT ?",
              [&](Stmt& s) { s.bind(user_id).bind(from.created_at).bind(from.id).bind(std::int64_t(limit)); });
}

// Pages backwards through one direction only, from sender to recipient, and includes acknowledged
// and evicted deliveries. The cursor is the last row of the previous page, which the strict
// comparison leaves out.
Result<std::vector<MorvDeliveryRow>> MorvStore::history(const std::string& sender_id,
                                                        const std::string& recipient_id,
                                                        const std::optional<MorvCursor>& before, int limit) {
  // "~" sorts after every hyphenated UUID, so the first page starts past the newest delivery.
  MorvCursor from = before.value_or(MorvCursor{std::numeric_limits<std::int64_t>::max(), "~"});
  return rows("WHERE d.sender_id = ? AND d.recipient_id = ? AND (d.created_at, d.id) < (?, ?) "
              "ORDER BY d.created_at DESC, d.id DESC LIMIT ?",
              [&](Stmt& s) {
                s.bind(sender_id).bind(recipient_id).bind(from.created_at).bind(from.id).bind(std::int64_t(limit));
              });
}

// Gives the newest delivery for each peer, whichever side sent it, with the latest conversation
// first.
Result<std::vector<MorvDeliveryRow>> MorvStore::conversations(const std::string& user_id,
                                                              const std::optional<MorvCursor>& before, int limit) {
  MorvCursor from = before.value_or(MorvCursor{std::numeric_limits<std::int64_t>::max(), "~"});
  // The newest row per peer is chosen before the cursor applies. Suppose peer A has deliveries at
  // 10 and 30 and peer B one at 20: after a page ending at 30, the next gives B's 20 and not A's
  // 10. Filtering inside the subquery would list A again.
  return rows(
      "WHERE d.id IN (SELECT id FROM (SELECT id, created_at, ROW_NUMBER() OVER (PARTITION BY "
      "CASE WHEN sender_id = ?1 THEN recipient_id ELSE sender_id END ORDER BY created_at DESC, id DESC) AS rn "
      "FROM morv_deliveries WHERE sender_id = ?1 OR recipient_id = ?1) WHERE rn = 1) "
      "AND (d.created_at, d.id) < (?2, ?3) ORDER BY d.created_at DESC, d.id DESC LIMIT ?4",
      [&](Stmt& s) { s.bind(user_id).bind(from.created_at).bind(from.id).bind(std::int64_t(limit)); });
}

// UNION drops duplicates, so a peer who both sent and received appears once. The order is
// unspecified.
Result<std::vector<std::string>> MorvStore::peers(const std::string& user_id) {
  Stmt s(db_, "SELECT recipient_id FROM morv_deliveries WHERE sender_id = ?1 UNION "
              "SELECT sender_id FROM morv_deliveries WHERE recipient_id = ?1");
  if (!s.ok()) return failure();
  s.bind(user_id);
  std::vector<std::string> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.text(0));
  if (rc != SQLITE_DONE) return failure();
  return out;
}

// One matching row settles the answer. Acknowledged and evicted deliveries count too, since the
// query looks only at recipient and node.
Result<bool> MorvStore::awaits_on_node(const std::string& node_id, const std::string& user_id) {
  Stmt s(db_, "SELECT 1 FROM morv_deliveries WHERE recipient_id = ? AND node_id = ? LIMIT 1");
  if (!s.ok()) return failure();
  s.bind(user_id).bind(node_id);
  int rc = s.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
  return rc == SQLITE_ROW;
}

Result<nlohmann::json> MorvStore::cleanup_list(const std::string& sender_id) {
  Stmt s(db_, "SELECT delivery FROM morv_cleanup WHERE sender_id = ? ORDER BY seq");
  if (!s.ok()) return failure();
  s.bind(sender_id);
  auto out = nlohmann::json::array();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    // Parsing runs without exceptions, so an entry that is not valid JSON is skipped instead of
    // failing the whole list. Its row stays in the table.
    auto j = nlohmann::json::parse(s.text(0), nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  if (rc != SQLITE_DONE) return failure();
  return out;
}

namespace {
// Runs sql once per key, binding the owner first and the key second, so the statement must have
// its placeholders in that order. A key with no row is not an error, which lets a confirmation be
// repeated. A failure stops the loop, and earlier deletions stand unless the caller's transaction
// undoes them.
Status delete_each(sqlite3* db, const char* sql, const std::string& owner, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    Stmt s(db, sql);
    if (!s.ok()) return Error(std::string("The message store failed: ") + sqlite3_errmsg(db));
    s.bind(owner).bind(k);
    if (s.step() != SQLITE_DONE) return Error(std::string("The message store failed: ") + sqlite3_errmsg(db));
  }
  return ok_status();
}
}  // namespace

Status MorvStore::confirm_cleanup(const std::string& sender_id, const std::vector<std::string>& ids) {
  return delete_each(db_, "DELETE FROM morv_cleanup WHERE sender_id = ? AND message_id = ?", sender_id, ids);
}

// A repeated notice is ignored and keeps its first place in the queue, unlike a conversation
// deletion, which moves to the end.
Status MorvStore::add_deletion(const std::string& user_id, const std::string& message_id,
                               const std::string& sender_id) {
  Stmt s(db_, "INSERT OR IGNORE INTO morv_deletions (user_id, message_id, sender_id) VALUES (?, ?, ?)");
  if (!s.ok()) return failure();
  s.bind(user_id).bind(message_id).bind(sender_id);
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

// Marks a message as withdrawn, after first dropping expired marks of all senders so the table
// does not grow without end. A mark exactly kMorvWithdrawnKeepMs old survives, as the comparison
// is strict. Withdrawing again renews the time.
Status MorvStore::withdraw(const std::string& sender_id, const std::string& message_id, std::int64_t now_ms) {
  {
    Stmt s(db_, "DELETE FROM morv_withdrawn WHERE at_ms < ?");
    if (!s.ok()) return failure();
    s.bind(now_ms - kMorvWithdrawnKeepMs);
    if (s.step() != SQLITE_DONE) return failure();
  }
  Stmt s(db_, "INSERT OR REPLACE INTO morv_withdrawn (sender_id, message_id, at_ms) VALUES (?, ?, ?)");
  if (!s.ok()) return failure();
  s.bind(sender_id).bind(message_id).bind(now_ms);
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

// Does not look at the age of a mark, so an expired one still counts until the next withdraw()
// drops it.
Result<bool> MorvStore::withdrawn(const std::string& sender_id, const std::string& message_id) {
  Stmt s(db_, "SELECT 1 FROM morv_withdrawn WHERE sender_id = ? AND message_id = ?");
  if (!s.ok()) return failure();
  s.bind(sender_id).bind(message_id);
  return s.step() == SQLITE_ROW;
}

// Returns the oldest notices first and removes nothing. The same ones come back until
// ack_deletions() clears them, which then lets later ones into the limit.
Result<nlohmann::json> MorvStore::deletions(const std::string& user_id, std::size_t limit) {
  Stmt s(db_, "SELECT message_id, sender_id FROM morv_deletions WHERE user_id = ? ORDER BY seq LIMIT ?");
  if (!s.ok()) return failure();
  s.bind(user_id).bind(static_cast<std::int64_t>(limit));
  auto out = nlohmann::json::array();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back({{"messageId", s.text(0)}, {"senderId", s.text(1)}});
  if (rc != SQLITE_DONE) return failure();
  return out;
}

Status MorvStore::ack_deletions(const std::string& user_id, const std::vector<std::string>& ids) {
  return delete_each(db_, "DELETE FROM morv_deletions WHERE user_id = ? AND message_id = ?", user_id, ids);
}

Status MorvStore::add_conversation_deletion(const std::string& user_id, const std::string& peer_id,
                                            const std::string& peer_name) {
  // A later deletion of the same conversation moves it to the end with the peer's current name.
  Stmt s(db_, "INSERT OR REPLACE INTO morv_conversation_deletions (user_id, peer_id, peer_username) VALUES (?, ?, ?)");
  if (!s.ok()) return failure();
  s.bind(user_id).bind(peer_id).bind(peer_name);
  if (s.step() != SQLITE_DONE) return failure();
  return ok_status();
}

Result<nlohmann::json> MorvStore::conversation_deletions(const std::string& user_id, std::size_t limit) {
  Stmt s(db_, "SELECT peer_id, peer_username FROM morv_conversation_deletions WHERE user_id = ? ORDER BY seq LIMIT ?");
  if (!s.ok()) return failure();
  s.bind(user_id).bind(static_cast<std::int64_t>(limit));
  auto out = nlohmann::json::array();
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back({{"peerId", s.text(0)}, {"peerUsername", s.text(1)}});
  if (rc != SQLITE_DONE) return failure();
  return out;
}

// Matches the name stored with the deletion, so callers must pass back peerUsername as
// conversation_deletions() listed it, even if the peer has since been renamed.
Status MorvStore::ack_conversation_deletions(const std::string& user_id, const std::vector<std::string>& names) {
  return delete_each(db_, "DELETE FROM morv_conversation_deletions WHERE user_id = ? AND peer_username = ?", user_id,
                     names);
}

// Compares the leading characters with substr instead of LIKE, so % and _ in the prefix are
// ordinary characters and case matters. An empty prefix matches every user but the excepted one.
Result<std::vector<std::pair<std::string, std::string>>> MorvStore::users_with_prefix(const std::string& prefix,
                                                                                      const std::string& except,
                                                                                      int limit) {
  Stmt s(db_, "SELECT id, username FROM users WHERE substr(username, 1, length(?1)) = ?1 AND id <> ?2 "
              "ORDER BY username LIMIT ?3");
  if (!s.ok()) return failure();
  s.bind(prefix).bind(except).bind(std::int64_t(limit));
  std::vector<std::pair<std::string, std::string>> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.emplace_back(s.text(0), s.text(1));
  if (rc != SQLITE_DONE) return failure();
  return out;
}

}  // namespace trelvo::account_service
