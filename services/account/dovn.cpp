/*
 * Keeps the account service's node, move, reservation, pool, like, profile and limit records as
 * JSON bodies in one SQLite table, and answers questions about nodes from them. DovnBook::open
 * fills the in-memory maps from the rows once; after that reads go to the maps, while a save or
 * drop touches only the table, so a caller changes both under the book's mutex. The later
 * functions join the stored node records with the polled InstanceState entries, which are not
 * stored, to decide who is online, how much room is left and which nodes to offer. A request
 * enters through dovn_caller, which first gives the user any missing nodes.
 */
#include "services/account/dovn.hpp"

#include <algorithm>

#include "services/account/node_instances.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

// Counted from the instance's last answer, with the end included: an answer at 100 keeps its nodes
// online at 115, and at 116 they are offline.
constexpr std::int64_t kOnlineWindowS = 15;

// An empty optional becomes JSON null, so the key is still written and from_json can tell "not
// set" from a number by its type.
nlohmann::json opt(const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

}  // namespace

// The forced values are written along with the rest, so they are still in force after a restart.
// The key names must stay the same as those from_json reads, since stored rows are matched by
// them.
nlohmann::json NodeRecord::to_json() const {
  return {{"id", id}, {"userId", user_id}, {"instance", instance}, {"deviceName", device_name},
          {"createdAt", created_at}, {"privateQuota", private_quota}, {"publicQuota", public_quota},
          {"allowDownloads", allow_downloads}, {"allowUploads", allow_uploads},
          {"chargingOnly", charging_only}, {"wifiOnly", wifi_only}, {"removed", removed},
          {"requestedAt", opt(requested_at)}, {"quickTest", quick_test ? *quick_test : nlohmann::json()},
          {"forcedOnline", forced_online ? nlohmann::json(*forced_online) : nlohmann::json()},
          {"forcedLastSeen", opt(forced_last_seen)}, {"forcedMetrics", forced_metrics},
          {"extraCandidates", extra_candidates}};
}

// The fields read with at() are required: a missing key or a wrong type throws, and DovnBook::open
// then skips the whole row.
NodeRecord NodeRecord::from_json(const nlohmann::json& j) {
  NodeRecord n;
  n.id = j.at("id");
  n.user_id = j.at("userId");
  n.instance = j.at("instance");
  n.device_name = j.at("deviceName");
  n.created_at = j.at("createdAt");
  n.private_quota = j.at("privateQuota");
  n.public_quota = j.at("publicQuota");
  n.allow_downloads = j.at("allowDownloads");
  n.allow_uploads = j.at("allowUploads");
  n.charging_only = j.at("chargingOnly");
  n.wifi_only = j.at("wifiOnly");
  n.removed = j.at("removed");
  // These optional fields are taken only when the JSON type fits; the null that to_json writes for
  // an unset one leaves the optional empty.
  if (j["requestedAt"].is_number()) n.requested_at = j["requestedAt"].get<std::int64_t>();
  if (j["quickTest"].is_object()) n.quick_test = j["quickTest"];
  if (j["forcedOnline"].is_boolean()) n.forced_online = j["forcedOnline"].get<bool>();
  if (j["forcedLastSeen"].is_number()) n.forced_last_seen = j["forcedLastSeen"].get<std::int64_t>();
  // The default applies when the key is absent, so a row without forced values still loads with an
  // empty object and an empty array.
  n.forced_metrics = j.value("forcedMetrics", nlohmann::json::object());
  n.extra_candidates = j.value("extraCandidates", nlohmann::json::array());
  return n;
}

nlohmann::json MoveRecord::to_json() const {
  return {{"id", id}, {"userId", user_id}, {"source", source}, {"target", target}, {"createdAt", created_at},
          {"expiresAt", expires_at}, {"completed", completed}, {"closed", closed}};
}
// The values are matched to the struct by position, so their order here must follow the order of
// the fields in MoveRecord. Two neighbours of the same type, such as source and target, could be
// swapped without a compile error.
MoveRecord MoveRecord::from_json(const nlohmann::json& j) {
  return MoveRecord{j.at("id"), j.at("userId"), j.at("source"), j.at("target"), j.at("createdAt"),
                    j.at("expiresAt"), j.at("completed"), j.at("closed")};
}
nlohmann::json ReservationRecord::to_json() const {
  return {{"id", id},       {"userId", user_id}, {"node", node}, {"bytes", bytes},
          {"expiresAt", expires_at}, {"state", state},  {"kind", kind}};
}
// Filled by position, like MoveRecord. A row without a kind loads as "pool" and so counts against
// its user's allowance in public_storage.
ReservationRecord ReservationRecord::from_json(const nlohmann::json& j) {
  return ReservationRecord{j.at("id"),        j.at("userId"), j.at("node"),
                           j.at("bytes"),     j.at("expiresAt"), j.at("state"),
                           j.value("kind", "pool")};
}
// The key is not part of the body; open works it out again from these four fields, so all of them
// are needed to find the like again.
nlohmann::json LikeRecord::to_json() const {
  return {{"userId", user_id}, {"node", node}, {"postId", post_id}, {"space", space}};
}
LikeRecord LikeRecord::from_json(const nlohmann::json& j) {
  return LikeRecord{j.at("userId"), j.at("node"), j.at("postId"), j.at("space")};
}
nlohmann::json PoolEntry::to_json() const {
  return {{"userId", user_id}, {"node", node}, {"postId", post_id}, {"bytes", bytes}};
}
PoolEntry PoolEntry::from_json(const nlohmann::json& j) {
  return PoolEntry{j.at("userId"), j.at("node"), j.at("postId"), j.at("bytes")};
}

// Opens or creates the file and loads every readable row into the maps. The book is returned only
// once loading is done, so nobody else can hold it yet and the mutex is not taken.
Result<std::unique_ptr<DovnBook>> DovnBook::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // a null one does nothing.
    sqlite3_close(db);
    return Error("The node records " + file.string() + " could not be opened.");
  }
  // From here the book owns the handle, so an early return closes it through the destructor. The
  // error text below is copied into the result before that happens.
  std::unique_ptr<DovnBook> b(new DovnBook(db));
  // The primary key is the pair of kind and id, so a node and a move may share an id without one
  // replacing the other.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS records (kind TEXT NOT NULL, "
                       "id TEXT NOT NULL, body TEXT NOT NULL, PRIMARY KEY (kind, id));",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    return Error(std::string("The node records could not be prepared: ") + sqlite3_errmsg(db));
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT kind, body FROM records", -1, &s, nullptr);
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    // The text SQLite returns is valid only until the next step, so it is copied or parsed within
    // the same turn of the loop.
    std::string kind = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    // With exceptions turned off, a body that is not valid JSON comes back as discarded, and just
    // that row is passed over.
    auto body = nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), nullptr, false);
    if (body.is_discarded()) continue;
    try {
      if (kind == "node") {
        // The record is built in full before the map is touched, so a throw in from_json leaves no
        // entry behind.
        auto n = NodeRecord::from_json(body);
        b->nodes[n.id] = n;
      } else if (kind == "move") {
        auto m = MoveRecord::from_json(body);
        b->moves[m.id] = m;
      } else if (kind == "reservation") {
        auto r = ReservationRecord::from_json(body);
        b->reservations[r.id] = r;
      } else if (kind == "pool") {
        auto e = PoolEntry::from_json(body);
        // The map key is built from the body, not read from the id column, and must have the same
        // form that save and drop use for the row.
        b->pool[e.node + "/" + e.post_id] = e;
      } else if (kind == "like") {
        auto l = LikeRecord::from_json(body);
        b->likes[l.key()] = l;
      } else if (kind == "profile") {
        b->profiles[body.at("userId")] = body.at("pointer");
      } else if (kind == "limit") {
        b->pool_limits[body.at("userId")] = body.at("limitBytes");
      }
    } catch (const std::exception&) {
      // A record an older build wrote differently is skipped, never half read.
    }
  }
  sqlite3_finalize(s);
  return b;
}

// SQLite refuses to close a connection that still has unfinished statements, which is why open,
// put and remove each finalize theirs.
DovnBook::~DovnBook() { sqlite3_close(db_); }

// Writes one row, replacing any with the same kind and id, so saving a changed record again needs
// no separate update. The in-memory map is left alone; that is the caller's part.
Status DovnBook::put(const char* kind, const std::string& id, const nlohmann::json& body) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO records (kind, id, body) VALUES (?, ?, ?)", -1, &s,
                         nullptr) != SQLITE_OK)
    return Error("The node records could not be written.");
  auto text = body.dump();
  // SQLITE_TRANSIENT makes SQLite take its own copy of each text, so the bindings do not depend on
  // how long the local strings live.
  sqlite3_bind_text(s, 1, kind, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(s);
  // The result code is kept first and the statement finalized before it is judged, so a failed
  // step releases the statement too.
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return Error("The node records could not be written.");
  return ok_status();
}

// Deleting a row that does not exist also ends in SQLITE_DONE, so dropping a record twice is
// reported as success.
Status DovnBook::remove(const char* kind, const std::string& id) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM records WHERE kind = ? AND id = ?", -1, &s, nullptr) != SQLITE_OK)
    return Error("The node records could not be written.");
  sqlite3_bind_text(s, 1, kind, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, id.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return Error("The node records could not be written.");
  return ok_status();
}

Status DovnBook::save(const NodeRecord& n) { return put("node", n.id, n.to_json()); }
Status DovnBook::save(const MoveRecord& m) { return put("move", m.id, m.to_json()); }
Status DovnBook::save(const ReservationRecord& r) { return put("reservation", r.id, r.to_json()); }
Status DovnBook::save(const PoolEntry& e) { return put("pool", e.node + "/" + e.post_id, e.to_json()); }
Status DovnBook::drop(const PoolEntry& e) { return remove("pool", e.node + "/" + e.post_id); }
Status DovnBook::save(const LikeRecord& l) { return put("like", l.key(), l.to_json()); }
Status DovnBook::drop(const LikeRecord& l) { return remove("like", l.key()); }
// The user id goes into the body as well as the id column because open rebuilds the map from the
// body alone.
Status DovnBook::save_profile(const std::string& user_id, const nlohmann::json& pointer) {
  return put("profile", user_id, {{"userId", user_id}, {"pointer", pointer}});
}
Status DovnBook::drop_profile(const std::string& user_id) { return remove("profile", user_id); }
Status DovnBook::save_limit(const std::string& user_id, std::uint64_t limit) {
  return put("limit", user_id, {{"userId", user_id}, {"limitBytes", limit}});
}

std::int64_t now_of(DovnContext& ctx) { return ctx.accounts.now(); }

// Parsing and printing again gives one spelling per id, so the result can be compared with stored
// ids as plain text. Text that does not parse gives nullopt.
std::optional<std::string> canonical_id(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return std::nullopt;
  return id->str();
}

// Takes the book's lock itself, and std::mutex is not recursive, so it must be called without that
// lock. The account lookup is finished before the lock is taken.
std::variant<Caller, HttpResponse> dovn_caller(DovnContext& ctx, const HttpRequest& request) {
  auto caller = find_caller(ctx.accounts, request);
  if (!caller.ok()) return store_failure(caller.error());
  if (!*caller) return auth_required(request);
  std::lock_guard lock(ctx.book.mu);
  give_missing_nodes(ctx, (*caller)->user.id, (*caller)->user.username);
  return **caller;
}

// Walks the known instances and adds a node for each one on which the user has none. Running it
// again adds nothing, so it can be called on every request.
void give_missing_nodes(DovnContext& ctx, const std::string& user_id, const std::string&) {
  auto& b = ctx.book;
  bool gave = false;
  for (const auto& [origin, inst] : b.instances) {
    // The removed flag is deliberately not looked at: a removed node still counts as had, which
    // keeps it from being handed out again.
    bool has = std::any_of(b.nodes.begin(), b.nodes.end(), [&](const auto& kv) {
      return kv.second.user_id == user_id && kv.second.instance == origin;
    });
    // An instance that has not answered yet has no name or limit to give; the next call gives it.
    if (has || !inst.answered) continue;
    NodeRecord n;
    n.id = Uuid::v7().str();
    n.user_id = user_id;
    n.instance = origin;
    n.device_name = inst.name.empty() ? "Local Dovn" : inst.name;
    n.created_at = now_of(ctx);
    // The public half is taken as the remainder so that the two always add up to the instance's
    // quota: 101 bytes give 50 private and 51 public.
    n.private_quota = inst.quota_bytes / 2;
    n.public_quota = inst.quota_bytes - n.private_quota;
    b.nodes[n.id] = n;
    (void)b.save(n);
    gave = true;
    // The pointer is null by default in DovnContext; without it the node is still recorded, only
    // not announced from here.
    if (ctx.instances) ctx.instances->announce_soon(origin);
  }
  (void)gave;
}

// A forced value wins outright, even for an instance that is unknown or has never answered.
// Otherwise the node is as alive as its instance's last answer.
bool node_online(DovnContext& ctx, const NodeRecord& node) {
  if (node.forced_online) return *node.forced_online;
  auto it = ctx.book.instances.find(node.instance);
  if (it == ctx.book.instances.end() || !it->second.answered) return false;
  return now_of(ctx) - it->second.last_answer_at <= kOnlineWindowS;
}

// Gives zeros when the instance is unknown or its last poll did not list the node, so a caller
// cannot tell "empty" from "not known".
NodeUsage node_usage(DovnContext& ctx, const NodeRecord& node) {
  NodeUsage u;
  auto it = ctx.book.instances.find(node.instance);
  if (it == ctx.book.instances.end()) return u;
  auto n = it->second.usage.find(node.id);
  if (n == it->second.usage.end()) return u;
  try {
    // A missing number reads as null, and converting that throws; the catch ends the reading and
    // leaves the fields not yet set at zero.
    u.private_used = n->second["spaces"]["private"]["usedBytes"];
    u.public_used = n->second["spaces"]["public"]["usedBytes"];
    u.used = u.private_used + u.public_used;
  } catch (const std::exception&) {
  }
  return u;
}

// Puts the stored record and the last poll together. An unknown instance still gives a full
// summary, with null port and addresses, and metrics that only a quick test or forced values can
// fill.
nlohmann::json node_summary(DovnContext& ctx, const NodeRecord& node) {
  const InstanceState* inst = nullptr;
  if (auto it = ctx.book.instances.find(node.instance); it != ctx.book.instances.end()) inst = &it->second;
  auto local = nlohmann::json::array();
  nlohmann::json port = nullptr, observed = nullptr;
  if (inst) {
    // Every "lan" listener adds its address, but the port comes from the first of them, and the
    // observed address from the first "public" one.
    for (const auto& l : inst->listeners) {
      if (l.value("kind", "") == "lan") {
        local.push_back(l.value("address", ""));
        if (port.is_null()) port = l.value("port", 0);
      } else if (l.value("kind", "") == "public" && observed.is_null()) {
        observed = l.value("address", "");
      }
    }
  }
  // The null entries fix which metrics are reported: telemetry and quick test values are copied
  // only for keys already here. Later layers overwrite earlier ones, in the order telemetry,
  // measured latency, quick test, forced values.
  nlohmann::json metrics{{"appVersion", nullptr}, {"androidSdk", nullptr}, {"batteryPercent", nullptr},
                         {"charging", nullptr}, {"memoryAvailableBytes", nullptr}, {"memoryTotalBytes", nullptr},
                         {"storageAvailableBytes", nullptr}, {"networkType", nullptr}, {"networkMetered", nullptr},
                         {"networkDownBps", nullptr}, {"networkUpBps", nullptr}, {"coordinatorLatencyMs", nullptr},
                         {"diskReadBps", nullptr}, {"diskWriteBps", nullptr}};
  if (inst) {
    for (auto it = inst->telemetry.begin(); it != inst->telemetry.end(); ++it)
      if (metrics.contains(it.key())) metrics[it.key()] = *it;
    metrics["coordinatorLatencyMs"] = inst->latency_ms;
  }
  if (node.quick_test)
    for (auto it = node.quick_test->begin(); it != node.quick_test->end(); ++it)
      if (metrics.contains(it.key()) && it.key() != "completedAt") metrics[it.key()] = *it;
  // Forced metrics come last and are not filtered, so they replace any value and may add keys of
  // their own.
  for (auto it = node.forced_metrics.begin(); it != node.forced_metrics.end(); ++it) metrics[it.key()] = *it;
  auto usage = node_usage(ctx, node);
  std::int64_t last_seen = node.forced_last_seen.value_or(inst ? inst->last_answer_at : 0);
  nlohmann::json j{{"id", node.id},
                   {"deviceName", node.device_name},
                   {"online", node_online(ctx, node)},
                   {"lastSeenAt", last_seen},
                   {"createdAt", node.created_at},
                   {"protocol", "http"},
                   {"localAddresses", local},
                   {"port", port},
                   {"observedAddress", observed},
                   {"quotaBytes", node.private_quota + node.public_quota},
                   {"usedBytes", usage.used},
                   {"spaces",
                    {{"private", {{"quotaBytes", node.private_quota}, {"usedBytes", usage.private_used}}},
                     {"public", {{"quotaBytes", node.public_quota}, {"usedBytes", usage.public_used}}}}},
                   {"policy",
                    {{"allowDownloads", node.allow_downloads},
                     {"allowUploads", node.allow_uploads},
                     {"chargingOnly", node.charging_only},
                     {"ownerOnly", false},
                     {"wifiOnly", node.wifi_only}}},
                   {"metrics", metrics}};
  // The fallback given to value_or is worked out even when requested_at is set, so a stored quick
  // test must carry a numeric completedAt.
  if (node.quick_test)
    j["diagnostics"] = {{"completedAt", (*node.quick_test)["completedAt"]},
                        {"requestedAt", node.requested_at.value_or((*node.quick_test)["completedAt"].get<std::int64_t>())},
                        {"running", false}};
  return j;
}

nlohmann::json public_storage(DovnContext& ctx, const std::string& user_id) {
  auto& b = ctx.book;
  auto now = now_of(ctx);
  // The count check comes first because operator[] alone would add a limit of zero for a user who
  // has none.
  std::uint64_t limit = b.pool_limits.count(user_id) ? b.pool_limits[user_id] : kDefaultPoolLimit;
  std::uint64_t used = 0, reserved = 0;
  for (const auto& [k, e] : b.pool)
    if (e.user_id == user_id) used += e.bytes;
  std::map<std::string, std::uint64_t> reserved_on;
  for (const auto& [k, r] : b.reservations) {
    // Expiry is judged here at reading time, so a lapsed reservation stops counting even while its
    // state is still "open". One that expires exactly now is already out.
    if (r.state != "open" || r.expires_at <= now) continue;
    if (r.user_id == user_id && r.kind == "pool") reserved += r.bytes;
    // Room on a node is held by reservations of any user and either kind, unlike the user's own
    // total above, which takes only that user's "pool" ones.
    reserved_on[r.node] += r.bytes;
  }
  struct Candidate {
    std::string id;
    std::uint64_t available;
    bool own;
  };
  std::vector<Candidate> candidates;
  for (const auto& [id, n] : b.nodes) {
    if (n.removed || !n.allow_uploads || n.public_quota == 0 || !node_online(ctx, n)) continue;
    // With a public quota of 1000, 600 used and 300 reserved, taken is 900 and 100 bytes are
    // offered. The check below also keeps the unsigned subtraction from wrapping when taken is
    // above the quota.
    auto taken = node_usage(ctx, n).public_used + reserved_on[id];
    if (taken >= n.public_quota) continue;
    candidates.push_back({id, n.public_quota - taken, n.user_id == user_id});
  }
  // The user's own nodes come first whatever their room, then those with more room. An own node
  // with 10 bytes goes ahead of another's with 500; equal ones stay in id order, from the map.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& c) {
    if (a.own != c.own) return a.own;
    return a.available > c.available;
  });
  auto list = nlohmann::json::array();
  for (const auto& c : candidates) list.push_back({{"nodeId", c.id}, {"availableBytes", c.available}});
  return {{"limitBytes", limit}, {"usedBytes", used}, {"reservedBytes", reserved}, {"nodeCandidates", list}};
}

// Unlike public_storage, this ignores allow_uploads and how full a node is, since a node that
// takes no more uploads can still have posts to read. Within each group the ids keep the map's
// order.
nlohmann::json feed_node_ids(DovnContext& ctx, const std::string& user_id) {
  auto own = nlohmann::json::array(), others = nlohmann::json::array();
  for (const auto& [id, n] : ctx.book.nodes) {
    if (n.removed || n.public_quota == 0 || !node_online(ctx, n)) continue;
    (n.user_id == user_id ? own : others).push_back(id);
  }
  for (auto& id : others) own.push_back(id);
  return own;
}

}  // namespace trelvo::account_service
