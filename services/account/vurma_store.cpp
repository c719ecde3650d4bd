/*
 * Keeps spaces, members, rooms, invites and storage tiers in SQLite tables, on the connection that
 * the account store hands out. Each public method takes that connection and runs its statements
 * through small helpers, which turn SQLite failures into errors. Changes that must read before
 * they write, or that touch several rows, go through in_transaction, so they take effect together
 * or not at all. Opening creates the tables, and must come before any other call. Rules on roles,
 * text lengths and what a tier still hosts are not checked here and belong to the caller.
 */
#include "services/account/vurma_store.hpp"

#include "services/account/sqlite_stmt.hpp"

namespace trelvo::account_service {
namespace {

// Runs on each open and leaves existing tables as they are, so editing a column here does not
// change a database already made. In vurma_invites a null expires_at means no expiry and max_uses
// 0 means no cap. Deleting a space is declared to cascade to the rows that refer to it.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS vurma_spaces (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vurma_members (
  space_id TEXT NOT NULL REFERENCES vurma_spaces(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL,
  joined_at INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (space_id, user_id)
);
CREATE INDEX IF NOT EXISTS vurma_members_by_user ON vurma_members(user_id);
CREATE TABLE IF NOT EXISTS vurma_rooms (
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES vurma_spaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  host_node_id TEXT NOT NULL,
  seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vurma_invites (
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES vurma_spaces(id) ON DELETE CASCADE,
  code_hash TEXT NOT NULL UNIQUE,
  uses INTEGER NOT NULL DEFAULT 0,
  max_uses INTEGER NOT NULL,
  expires_at INTEGER,
  revoked INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vurma_tiers (
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES vurma_spaces(id) ON DELETE CASCADE,
  node_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  position INTEGER NOT NULL
);
)sql";

// The next ordering number of a table: rows keep the order they were made in.
constexpr const char* kNextSeq = "(SELECT COALESCE(MAX(seq), 0) + 1 FROM ";

// SQLite keeps the message of the latest failed call on the connection, so this must run before
// another statement does.
Error failed(sqlite3* db) { return Error(std::string("The space store failed: ") + sqlite3_errmsg(db)); }

// Finishes a statement that returns no rows. Callers may bind without looking at ok(), because a
// failed prepare is caught here. Success does not mean that a row changed: an UPDATE that matches
// nothing also ends in SQLITE_DONE.
Status done(Stmt& s, sqlite3* db) {
  if (!s.ok() || s.step() != SQLITE_DONE) return failed(db);
  return ok_status();
}

// Reads by position, so the order must match kSpaceColumns; `at` is the column where the space's
// five begin.
VurmaSpaceRow read_space(const Stmt& s, int at = 0) {
  return {s.text(at), s.text(at + 1), s.text(at + 2), s.text(at + 3), s.i64(at + 4)};
}
VurmaRoomRow read_room(const Stmt& s) { return {s.text(0), s.text(1), s.text(2), s.text(3)}; }
VurmaTierRow read_tier(const Stmt& s) { return {s.text(0), s.text(1), s.text(2), s.text(3)}; }
// The positions follow kInviteColumns. The expiry is optional because its column may be null.
VurmaInviteRow read_invite(const Stmt& s) {
  return {s.text(0), s.text(1), s.text(2), s.i64(3), s.i64(4), s.opt_i64(5), s.i64(6) != 0};
}

// The prefix "s." obliges each query using this list to name vurma_spaces as s.
constexpr const char* kSpaceColumns = "s.id, s.owner_id, s.name, s.description, s.created_at";
constexpr const char* kInviteColumns = "id, space_id, code_hash, uses, max_uses, expires_at, revoked";

Status insert_room(sqlite3* db, const VurmaRoomRow& r) {
  Stmt s(db, std::string("INSERT INTO vurma_rooms (id, space_id, name, host_node_id, seq) VALUES (?, ?, ?, ?, ") +
                 kNextSeq + "vurma_rooms))");
  s.bind(r.id).bind(r.space_id).bind(r.name).bind(r.host_node_id);
  return done(s, db);
}

// A new tier goes last in its own space: after positions 1 and 2 it gets 3. The space id is bound
// twice, once for the row and once for the subquery.
Status insert_tier(sqlite3* db, const VurmaTierRow& t) {
  Stmt s(db, "INSERT INTO vurma_tiers (id, space_id, node_id, kind, position) VALUES (?, ?, ?, ?, "
             "(SELECT COALESCE(MAX(position), 0) + 1 FROM vurma_tiers WHERE space_id = ?))");
  s.bind(t.id).bind(t.space_id).bind(t.node_id).bind(t.kind).bind(t.space_id);
  return done(s, db);
}

// A new invite starts with no uses and not revoked, whatever the row passed in says about those
// two fields.
Status insert_invite(sqlite3* db, const VurmaInviteRow& i) {
  Stmt s(db, std::string("INSERT INTO vurma_invites (id, space_id, code_hash, uses, max_uses, expires_at, revoked, "
                         "seq) VALUES (?, ?, ?, 0, ?, ?, 0, ") +
                 kNextSeq + "vurma_invites))");
  s.bind(i.id).bind(i.space_id).bind(i.code_hash).bind(i.max_uses).bind(i.expires_at);
  return done(s, db);
}

// The primary key covers space and user, so adding an existing member fails; join looks for the
// member first.
Status insert_member(sqlite3* db, const std::string& space_id, const std::string& user_id, std::int64_t now) {
  Stmt s(db, std::string("INSERT INTO vurma_members (space_id, user_id, joined_at, seq) VALUES (?, ?, ?, ") +
                 kNextSeq + "vurma_members))");
  s.bind(space_id).bind(user_id).bind(now);
  return done(s, db);
}

Status exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The text is copied before SQLite's buffer is freed.
    std::string why = err ? err : "unknown error";
    sqlite3_free(err);
    return Error("The space store failed: " + why);
  }
  return ok_status();
}

// Runs the body between BEGIN and COMMIT and rolls back if either the body or the commit fails.
// IMMEDIATE takes the write lock at the start, so what the body reads cannot be changed by another
// writer before it writes. The body must not open a transaction itself, as SQLite does not nest
// BEGIN. Returning ok without having changed anything is fine and commits nothing.
Status in_transaction(sqlite3* db, const std::function<Status()>& body) {
  TRELVO_CHECK(exec(db, "BEGIN IMMEDIATE"));
  auto result = body();
  if (!result.ok()) {
    (void)exec(db, "ROLLBACK");
    return result;
  }
  if (auto committed = exec(db, "COMMIT"); !committed.ok()) {
    (void)exec(db, "ROLLBACK");
    return committed;
  }
  return ok_status();
}

}  // namespace

Result<std::unique_ptr<VurmaStore>> VurmaStore::open(Store& accounts) {
  auto held = accounts.connection();
  TRELVO_CHECK(exec(held.db, kSchema));
  return std::unique_ptr<VurmaStore>(new VurmaStore(accounts));
}

// The space row goes in first because the others refer to it. The caller must set the same space
// id in the room, the tier and the invite, as it is not compared here. The owner is stored as an
// ordinary member who joined at creation, which is why membership queries need no special case for
// owners.
Status VurmaStore::create_space(const VurmaSpaceRow& space, const VurmaRoomRow& room, const VurmaTierRow& tier,
                                const VurmaInviteRow& invite) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  return in_transaction(db, [&]() -> Status {
    Stmt s(db, "INSERT INTO vurma_spaces (id, owner_id, name, description, created_at) VALUES (?, ?, ?, ?, ?)");
    s.bind(space.id).bind(space.owner_id).bind(space.name).bind(space.description).bind(space.created_at);
    TRELVO_CHECK(done(s, db));
    TRELVO_CHECK(insert_member(db, space.id, space.owner_id, space.created_at));
    TRELVO_CHECK(insert_room(db, room));
    TRELVO_CHECK(insert_tier(db, tier));
    return insert_invite(db, invite);
  });
}

Result<std::vector<VurmaMembership>> VurmaStore::spaces_of(const std::string& user_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  // The space's columns take positions 0 to 4, so joined_at is column 5. Equal join times are
  // ordered by seq, newest first.
  Stmt s(db, std::string("SELECT ") + kSpaceColumns +
                  ", m.joined_at FROM vurma_members m JOIN vurma_spaces s ON s.id = m.space_id "
                  "WHERE m.user_id = ? ORDER BY m.joined_at DESC, m.seq DESC");
  if (!s.ok()) return failed(db);
  s.bind(user_id);
  std::vector<VurmaMembership> out;
  while (s.step() == SQLITE_ROW) out.push_back({read_space(s), s.i64(5)});
  return out;
}

Result<std::optional<VurmaSpaceRow>> VurmaStore::space(const std::string& space_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, std::string("SELECT ") + kSpaceColumns + " FROM vurma_spaces s WHERE s.id = ?");
  if (!s.ok()) return failed(db);
  s.bind(space_id);
  // An unknown id gives an empty optional, which callers can tell from an error.
  if (s.step() != SQLITE_ROW) return std::optional<VurmaSpaceRow>{};
  return std::optional<VurmaSpaceRow>{read_space(s)};
}

Result<bool> VurmaStore::is_member(const std::string& space_id, const std::string& user_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "SELECT 1 FROM vurma_members WHERE space_id = ? AND user_id = ?");
  if (!s.ok()) return failed(db);
  s.bind(space_id).bind(user_id);
  return s.step() == SQLITE_ROW;
}

Result<std::vector<VurmaMemberRow>> VurmaStore::members(const std::string& space_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "SELECT user_id, joined_at FROM vurma_members WHERE space_id = ? ORDER BY joined_at, seq");
  if (!s.ok()) return failed(db);
  s.bind(space_id);
  std::vector<VurmaMemberRow> out;
  while (s.step() == SQLITE_ROW) out.push_back({s.text(0), s.i64(1)});
  return out;
}

// An id that matches no space changes nothing and still reports success, so the caller must have
// looked the space up first.
Status VurmaStore::update_space(const std::string& space_id, const std::string& name, const std::string& description) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "UPDATE vurma_spaces SET name = ?, description = ? WHERE id = ?");
  s.bind(name).bind(description).bind(space_id);
  return done(s, db);
}

Result<std::vector<VurmaRoomRow>> VurmaStore::rooms(const std::string& space_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  // In order of creation, so the room made with the space comes first for as long as it exists.
  Stmt s(db, "SELECT id, space_id, name, host_node_id FROM vurma_rooms WHERE space_id = ? ORDER BY seq");
  if (!s.ok()) return failed(db);
  s.bind(space_id);
  std::vector<VurmaRoomRow> out;
  while (s.step() == SQLITE_ROW) out.push_back(read_room(s));
  return out;
}

Status VurmaStore::add_room(const VurmaRoomRow& room) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  return insert_room(db, room);
}

Result<bool> VurmaStore::delete_room(const std::string& space_id, const std::string& room_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  bool deleted = false;
  auto run = in_transaction(db, [&]() -> Status {
    // The count is part of the DELETE itself, so the check and the removal cannot drift apart.
    // With one room left, 1 > 1 is false and no row goes; with two, the named one does. ?1 is used
    // twice but bound once.
    Stmt s(db, "DELETE FROM vurma_rooms WHERE space_id = ?1 AND id = ?2 AND "
                "(SELECT COUNT(*) FROM vurma_rooms WHERE space_id = ?1) > 1");
    s.bind(space_id).bind(room_id);
    TRELVO_CHECK(done(s, db));
    // False covers both an unknown room and the last room of the space.
    deleted = sqlite3_changes(db) == 1;
    return ok_status();
  });
  if (!run.ok()) return Error(run.error());
  return deleted;
}

Result<std::vector<VurmaInviteRow>> VurmaStore::invites(const std::string& space_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  // Only revoked invites are left out; expired and used-up ones are still listed.
  Stmt s(db, std::string("SELECT ") + kInviteColumns +
                  " FROM vurma_invites WHERE space_id = ? AND revoked = 0 ORDER BY seq");
  if (!s.ok()) return failed(db);
  s.bind(space_id);
  std::vector<VurmaInviteRow> out;
  while (s.step() == SQLITE_ROW) out.push_back(read_invite(s));
  return out;
}

Status VurmaStore::add_invite(const VurmaInviteRow& invite) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  return insert_invite(db, invite);
}

// The row is kept and marked, and join then refuses its code. Revoking a second time matches no
// row and answers false.
Result<bool> VurmaStore::revoke_invite(const std::string& space_id, const std::string& invite_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "UPDATE vurma_invites SET revoked = 1 WHERE space_id = ? AND id = ? AND revoked = 0");
  s.bind(space_id).bind(invite_id);
  TRELVO_CHECK(done(s, db));
  return sqlite3_changes(db) == 1;
}

// Answers Invalid for a code that is unknown, revoked, expired or used up, without telling which.
// `space_id` is written only for Joined and AlreadyMember, so callers must not read it after
// Invalid. The code arrives already hashed, and the hash must be made the same way as when the
// invite was added.
Result<VurmaJoin> VurmaStore::join(const std::string& code_hash, const std::string& user_id, std::int64_t now,
                                   std::string& space_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  VurmaJoin outcome = VurmaJoin::Invalid;
  auto run = in_transaction(db, [&]() -> Status {
    Stmt find(db, std::string("SELECT ") + kInviteColumns + " FROM vurma_invites WHERE code_hash = ?");
    if (!find.ok()) return failed(db);
    find.bind(code_hash);
    if (find.step() != SQLITE_ROW) return ok_status();
    auto invite = read_invite(find);
    // A code is dead from the very second it expires: with expires_at 100 it works at 99 and not
    // at 100.
    if (invite.revoked || (invite.expires_at && *invite.expires_at <= now)) return ok_status();
    Stmt member(db, "SELECT 1 FROM vurma_members WHERE space_id = ? AND user_id = ?");
    member.bind(invite.space_id).bind(user_id);
    // Checked after expiry but before the use count. A member therefore gets the space back from a
    // used-up code, yet not from an expired or revoked one.
    if (member.step() == SQLITE_ROW) {
      space_id = invite.space_id;
      outcome = VurmaJoin::AlreadyMember;
      return ok_status();
    }
    // The use is counted only while one is left, in the transaction that admits the member.
    Stmt use(db, "UPDATE vurma_invites SET uses = uses + 1 WHERE id = ? AND (max_uses = 0 OR uses < max_uses)");
    use.bind(invite.id);
    TRELVO_CHECK(done(use, db));
    // With max_uses 1 the first join moves uses from 0 to 1; for the next, 1 < 1 is false, no row
    // changes and the outcome stays Invalid.
    if (sqlite3_changes(db) != 1) return ok_status();
    // If this insert fails, the rollback also takes back the use counted above.
    TRELVO_CHECK(insert_member(db, invite.space_id, user_id, now));
    space_id = invite.space_id;
    outcome = VurmaJoin::Joined;
    return ok_status();
  });
  if (!run.ok()) return Error(run.error());
  return outcome;
}

Result<std::vector<VurmaTierRow>> VurmaStore::tiers(const std::string& space_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "SELECT id, space_id, node_id, kind FROM vurma_tiers WHERE space_id = ? ORDER BY position");
  if (!s.ok()) return failed(db);
  s.bind(space_id);
  std::vector<VurmaTierRow> out;
  while (s.step() == SQLITE_ROW) out.push_back(read_tier(s));
  return out;
}

Status VurmaStore::add_tier(const VurmaTierRow& tier) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  return insert_tier(db, tier);
}

// Numbers the tiers 1, 2, 3 in the order given. An id that is not in the space is passed over
// without error, and a tier left out keeps its old position, so the caller must pass exactly the
// current tiers. The transaction keeps a failure from leaving half the new order.
Status VurmaStore::reorder_tiers(const std::string& space_id, const std::vector<std::string>& ordered) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  return in_transaction(db, [&]() -> Status {
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      Stmt s(db, "UPDATE vurma_tiers SET position = ? WHERE space_id = ? AND id = ?");
      s.bind(static_cast<std::int64_t>(i + 1)).bind(space_id).bind(ordered[i]);
      TRELVO_CHECK(done(s, db));
    }
    return ok_status();
  });
}

// Deletes without asking whether the tier is the space's last or its node still hosts rooms; the
// caller decides that beforehand. The remaining positions may have a gap, which does not affect
// their order.
Status VurmaStore::remove_tier(const std::string& space_id, const std::string& tier_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "DELETE FROM vurma_tiers WHERE space_id = ? AND id = ?");
  s.bind(space_id).bind(tier_id);
  return done(s, db);
}

// Counts over all spaces the account owns, not those it merely joined.
Result<int> VurmaStore::public_tiers_of(const std::string& owner_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "SELECT COUNT(*) FROM vurma_tiers t JOIN vurma_spaces s ON s.id = t.space_id "
              "WHERE s.owner_id = ? AND t.kind = 'public'");
  if (!s.ok()) return failed(db);
  s.bind(owner_id);
  // COUNT gives one row even when nothing matches, so having no row here is a failure and not a
  // zero.
  if (s.step() != SQLITE_ROW) return failed(db);
  return static_cast<int>(s.i64(0));
}

// Works in two passes: first the rooms of each node, in the order the nodes were given, then the
// members of each room's space. An empty node list gives an empty result, and a node named twice
// has its rooms listed twice.
Result<std::vector<VurmaHostedRoom>> VurmaStore::rooms_hosted_on(const std::vector<std::string>& node_ids) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  std::vector<VurmaHostedRoom> out;
  for (const auto& node : node_ids) {
    Stmt s(db, "SELECT r.id, r.space_id, r.name, r.host_node_id, s.owner_id FROM vurma_rooms r "
                "JOIN vurma_spaces s ON s.id = r.space_id WHERE r.host_node_id = ? ORDER BY r.seq");
    if (!s.ok()) return failed(db);
    s.bind(node);
    while (s.step() == SQLITE_ROW) out.push_back({read_room(s), s.text(4), {}});
  }
  // The owner appears among the member ids too, because create_space adds the owner as a member.
  for (auto& hosted : out) {
    Stmt m(db, "SELECT user_id FROM vurma_members WHERE space_id = ? ORDER BY seq");
    if (!m.ok()) return failed(db);
    m.bind(hosted.room.space_id);
    while (m.step() == SQLITE_ROW) hosted.member_ids.push_back(m.text(0));
  }
  return out;
}

// Tells whether the user belongs to some space with a room on this node. One matching row is
// enough, hence the LIMIT.
Result<bool> VurmaStore::member_hosted_on(const std::string& user_id, const std::string& node_id) {
  auto held = accounts_.connection();
  sqlite3* db = held.db;
  Stmt s(db, "SELECT 1 FROM vurma_rooms r JOIN vurma_members m ON m.space_id = r.space_id "
              "WHERE r.host_node_id = ? AND m.user_id = ? LIMIT 1");
  if (!s.ok()) return failed(db);
  s.bind(node_id).bind(user_id);
  return s.step() == SQLITE_ROW;
}

}  // namespace trelvo::account_service
