// The account service's side of storage nodes: the node records of every account, content moves,
// the public pool's reservations and entries, and the node instances it knows. Records live in
// their own SQLite file beside the accounts, so they survive a restart; the instances are polled
// and told what they host in the background (node_instances.hpp).
#pragma once

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/account/http.hpp"
#include "services/account/session_auth.hpp"
#include "util/result.hpp"

namespace trelvo::account_service {

inline constexpr const char* kNodesDatabaseFile = "nodes.sqlite3";
inline constexpr std::uint64_t kDefaultPoolLimit = std::uint64_t(1) << 30;

struct NodeRecord {
  std::string id;
  std::string user_id;
  std::string instance;  // the control origin of the instance that hosts it
  std::string device_name;
  std::int64_t created_at = 0;
  std::uint64_t private_quota = 0;
  std::uint64_t public_quota = 0;
  bool allow_downloads = true;
  bool allow_uploads = true;
  bool charging_only = false;
  bool wifi_only = false;
  bool removed = false;
  std::optional<std::int64_t> requested_at;  // of the last quick test asked for
  std::optional<nlohmann::json> quick_test;  // the last stored NodeQuickTest
  // Set through the control interface (tests): laid over what the polls tell.
  std::optional<bool> forced_online;
  std::optional<std::int64_t> forced_last_seen;
  nlohmann::json forced_metrics = nlohmann::json::object();
  nlohmann::json extra_candidates = nlohmann::json::array();

  nlohmann::json to_json() const;
  static NodeRecord from_json(const nlohmann::json& j);
};

struct MoveRecord {
  std::string id;
  std::string user_id;
  std::string source;
  std::string target;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  bool completed = false;
  bool closed = false;
  nlohmann::json to_json() const;
  static MoveRecord from_json(const nlohmann::json& j);
};

struct ReservationRecord {
  std::string id;
  std::string user_id;
  std::string node;
  std::uint64_t bytes = 0;
  std::int64_t expires_at = 0;
  std::string state = "open";  // "open", "committed", "cancelled"
  // "pool" counts against the user's pool allowance; "profile" only against the node's public
  // room. The node takes both on its public uploads.
  std::string kind = "pool";
  nlohmann::json to_json() const;
  static ReservationRecord from_json(const nlohmann::json& j);
};

struct PoolEntry {
  std::string user_id;
  std::string node;
  std::string post_id;
  std::uint64_t bytes = 0;
  nlohmann::json to_json() const;
  static PoolEntry from_json(const nlohmann::json& j);
};

// One user's like of one post in one space of one node.
struct LikeRecord {
  std::string user_id;
  std::string node;
  std::string post_id;
  std::string space;
  // "space:node:post:user": the likes of one post sit together.
  std::string key() const { return space + ":" + node + ":" + post_id + ":" + user_id; }
  nlohmann::json to_json() const;
  static LikeRecord from_json(const nlohmann::json& j);
};

// What the last poll of an instance told.
struct InstanceState {
  std::string origin;  // "http://127.0.0.1:8431"
  std::string name;
  std::string boot_id;
  bool answered = false;
  std::int64_t last_answer_at = 0;
  std::int64_t latency_ms = 0;
  std::uint64_t quota_bytes = 0;
  nlohmann::json listeners = nlohmann::json::array();
  nlohmann::json telemetry = nlohmann::json::object();
  std::map<std::string, nlohmann::json> usage;  // node id → {usedBytes, spaces}
};

struct TicketHolderNote {
  std::string instance;
  std::string ticket_key;
  std::string user_id;
  std::string user_name;
  bool owner = false;
  std::int64_t expires_at = 0;
  // Given only because the holder is a member of a space with a room on the node: the ticket
  // opens that node's room routes and nothing else.
  bool rooms_only = false;
};

// The records, in memory and written through to SQLite; one lock.
class DovnBook {
 public:
  static Result<std::unique_ptr<DovnBook>> open(const std::filesystem::path& file);
  ~DovnBook();

  std::mutex mu;  // held by callers around every read and change below
  std::map<std::string, NodeRecord> nodes;
  std::map<std::string, MoveRecord> moves;
  std::map<std::string, ReservationRecord> reservations;
  std::map<std::string, PoolEntry> pool;  // key: node + "/" + post id
  std::map<std::string, std::uint64_t> pool_limits;
  std::map<std::string, LikeRecord> likes;            // by LikeRecord::key
  std::map<std::string, nlohmann::json> profiles;     // user id → `ProfilePointer`
  std::map<std::string, InstanceState> instances;
  std::vector<TicketHolderNote> holders;

  Status save(const NodeRecord& n);
  Status save(const MoveRecord& m);
  Status save(const ReservationRecord& r);
  Status save(const PoolEntry& e);
  Status drop(const PoolEntry& e);
  Status save_limit(const std::string& user_id, std::uint64_t limit);
  Status save(const LikeRecord& like);
  Status drop(const LikeRecord& like);
  Status save_profile(const std::string& user_id, const nlohmann::json& pointer);
  Status drop_profile(const std::string& user_id);

 private:
  explicit DovnBook(sqlite3* db) : db_(db) {}
  Status put(const char* kind, const std::string& id, const nlohmann::json& body);
  Status remove(const char* kind, const std::string& id);
  sqlite3* db_;
};

struct DovnSettings {
  std::string secret;  // shared with the node instances: tickets and control calls
  std::int64_t ticket_lifetime_s = 300;
  std::int64_t reservation_lifetime_s = 600;
  std::int64_t move_lifetime_s = 24 * 3600;
  std::int64_t profile_reservation_lifetime_s = 600;
};

class NodeInstances;

struct DovnContext {
  AccountContext& accounts;
  DovnBook& book;
  DovnSettings settings;
  NodeInstances* instances = nullptr;
  // Whether another area lets a user open a node it neither owns nor finds in the pool (the
  // recipient of a message whose envelope waits there). Called without the book's lock.
  std::function<bool(const std::string& node_id, const std::string& user_id)> grants_access;
  // The community spaces' part of an instance's announcement, for the nodes it hosts (book lock
  // held), and whether a user is a member of a space that has a room on a node (without the lock).
  std::function<nlohmann::json(const std::vector<std::string>& node_ids)> vurma_announcement;
  std::function<bool(const std::string& user_id, const std::string& node_id)> vurma_member_on;
};

// The caller, or the answer that ends the request (401, or a store failure).
std::variant<Caller, HttpResponse> dovn_caller(DovnContext& ctx, const HttpRequest& request);
// Gives the user one node on each known instance that it has never had (a removed one stays
// removed). Call with the book's lock held.
void give_missing_nodes(DovnContext& ctx, const std::string& user_id, const std::string& user_name);
// `NodeSummary` of one node (lock held).
nlohmann::json node_summary(DovnContext& ctx, const NodeRecord& node);
bool node_online(DovnContext& ctx, const NodeRecord& node);
// {usedBytes, private used, public used} as last polled (lock held).
struct NodeUsage {
  std::uint64_t used = 0, private_used = 0, public_used = 0;
};
NodeUsage node_usage(DovnContext& ctx, const NodeRecord& node);
// `PublicStorage` of a user (lock held).
nlohmann::json public_storage(DovnContext& ctx, const std::string& user_id);
// The ids of the feed's nodes, the caller's own first (lock held).
nlohmann::json feed_node_ids(DovnContext& ctx, const std::string& user_id);
// Any textual UUID form to the lower-case hyphenated one.
std::optional<std::string> canonical_id(const std::string& text);
std::int64_t now_of(DovnContext& ctx);

// A new reservation told to its node's instance at once and answered {reservationId, expiresAt,
// nodeId, bytes}; cancelled with a 503 when the instance does not answer.
HttpResponse reservation_answer(DovnContext& ctx, const ReservationRecord& res, const std::string& instance);

void add_node_routes(Router& router, DovnContext& ctx);
void add_storage_move_routes(Router& router, DovnContext& ctx);
void add_public_pool_routes(Router& router, DovnContext& ctx);
void add_feed_node_routes(Router& router, DovnContext& ctx);
void add_pirn_routes(Router& router, DovnContext& ctx);
void add_profile_routes(Router& router, DovnContext& ctx);
void add_profile_control_routes(Router& router, DovnContext& ctx);
void add_dovn_control_routes(Router& router, DovnContext& ctx);

}  // namespace trelvo::account_service
