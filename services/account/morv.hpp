// The direct-message area under /api/morv/: who sent which message to whom and where its envelope
// waits, delivery statuses, each sender's transit window, pending deletions and the envelopes a
// sender still has to clean from its nodes. The messages themselves never pass through here; they
// are envelopes on storage nodes. Tables live in the service's SQLite file beside the accounts.
#pragma once

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/account/dovn.hpp"
#include "services/account/http.hpp"
#include "services/account/session_auth.hpp"
#include "util/result.hpp"

namespace trelvo::account_service {

class Stmt;

inline constexpr std::uint64_t kMorvDefaultWindow = 104'857'600;
inline constexpr std::uint64_t kMorvSmallestWindow = 1'048'576;
inline constexpr std::size_t kMorvMaxBatch = 64;
/// How long a withdrawn message id stays refused: far longer than any report takes to arrive.
inline constexpr std::int64_t kMorvWithdrawnKeepMs = 24LL * 60 * 60 * 1000;

struct MorvWindow {
  std::string selected_node_id = "public";
  std::uint64_t limit = kMorvDefaultWindow;
  std::uint64_t used = 0;
  nlohmann::json to_json() const;
};

struct MorvDeliveryRow {
  std::string id;
  std::string node_id;
  std::string storage;  // "private" or "public"
  std::string sender_id, sender_name;
  std::string recipient_id, recipient_name;
  std::int64_t created_at = 0;  // ms
  std::string status = "queued";
  std::string preview;
  std::uint64_t size_bytes = 0;
  bool holding = true;       // counts against the sender's window
  bool acknowledged = false;
  bool evicted = false;
  nlohmann::json to_json() const;  // `MorvDelivery`
};

// A page position: strictly after (or before) this delivery.
struct MorvCursor {
  std::int64_t created_at = 0;
  std::string id;
  std::string text() const;
};
// "{createdAt}:{uuid}"; nothing for any other text. The number may carry a "+" (or, when the
// query was form-decoded, a space in its place), as a client's copy of the cursor may.
std::optional<MorvCursor> parse_morv_cursor(const std::string& text);

// Every call expects `mu` held; a transaction is opened with `Tx`.
class MorvStore {
 public:
  static Result<std::unique_ptr<MorvStore>> open(const std::filesystem::path& file);
  ~MorvStore();
  MorvStore(const MorvStore&) = delete;
  MorvStore& operator=(const MorvStore&) = delete;

  std::mutex mu;

  class Tx {
   public:
    explicit Tx(MorvStore& s);
    ~Tx();  // rolls back unless committed
    Status commit();

   private:
    MorvStore& s_;
    bool open_ = false;
  };

  Result<MorvWindow> window(const std::string& user_id);
  Status save_window(const std::string& user_id, const MorvWindow& w);
  Result<std::optional<MorvDeliveryRow>> delivery(const std::string& id);
  Status insert(const MorvDeliveryRow& d);
  // Evicts the sender's oldest held deliveries until `extra` more bytes fit its window.
  Status evict_to_fit(const std::string& sender_id, std::uint64_t limit, std::uint64_t extra);
  // Stops a delivery holding window space and lists its envelope for the sender to clean.
  Status release(const MorvDeliveryRow& d, bool evicted);
  Status acknowledge(const std::string& id, const std::string& status);
  Status set_status(const std::string& id, const std::string& status);
  Status remove(const std::string& id);
  // Deliveries between two users, either way.
  Result<std::vector<MorvDeliveryRow>> between(const std::string& a, const std::string& b);

  Result<std::vector<MorvDeliveryRow>> inbox(const std::string& user_id, const std::optional<MorvCursor>& after,
                                             int limit);
  Result<std::vector<MorvDeliveryRow>> history(const std::string& sender_id, const std::string& recipient_id,
                                               const std::optional<MorvCursor>& before, int limit);
  // The newest delivery of each conversation, newest first.
  Result<std::vector<MorvDeliveryRow>> conversations(const std::string& user_id,
                                                     const std::optional<MorvCursor>& before, int limit);
  Result<std::vector<std::string>> peers(const std::string& user_id);
  // Whether a delivery to the user has its envelope on the node.
  Result<bool> awaits_on_node(const std::string& node_id, const std::string& user_id);

  Result<nlohmann::json> cleanup_list(const std::string& sender_id);
  Status confirm_cleanup(const std::string& sender_id, const std::vector<std::string>& ids);

  // A sender deleting an id the service does not hold (a send it gave up on, whose report may still
  // be on its way): a report under that id that arrives later is refused. Kept for a day.
  Status withdraw(const std::string& sender_id, const std::string& message_id, std::int64_t now_ms);
  Result<bool> withdrawn(const std::string& sender_id, const std::string& message_id);
  Status add_deletion(const std::string& user_id, const std::string& message_id, const std::string& sender_id);
  Result<nlohmann::json> deletions(const std::string& user_id, std::size_t limit);
  Status ack_deletions(const std::string& user_id, const std::vector<std::string>& ids);
  Status add_conversation_deletion(const std::string& user_id, const std::string& peer_id,
                                   const std::string& peer_name);
  Result<nlohmann::json> conversation_deletions(const std::string& user_id, std::size_t limit);
  Status ack_conversation_deletions(const std::string& user_id, const std::vector<std::string>& names);

  // Names beginning with `prefix`, without `except`, sorted: {id, username}.
  Result<std::vector<std::pair<std::string, std::string>>> users_with_prefix(const std::string& prefix,
                                                                             const std::string& except,
                                                                             int limit);

 private:
  explicit MorvStore(sqlite3* db) : db_(db) {}
  Status exec(const char* sql);
  Error failure() const;
  Result<std::vector<MorvDeliveryRow>> rows(const std::string& sql,
                                            const std::function<void(Stmt&)>& bind);
  sqlite3* db_;
};

// What the area needs of the live socket.
struct MorvLive {
  std::function<void(const std::string& user_id, const nlohmann::json& frame)> push;
  std::function<bool(const std::string& user_id)> online;
  // The socket's address with a fresh ticket for this session; nothing when no socket is served.
  std::function<std::optional<std::string>(const Caller& caller)> ticket_url;
};

struct MorvContext {
  AccountContext& accounts;
  DovnContext& dovn;
  MorvStore& store;
  MorvLive live;
  std::function<std::int64_t()> clock_ms;  // the service's clock
  // Held by the control interface (tests): every delivery then gets this time. 0: not held.
  std::atomic<std::int64_t> frozen_ms{0};

  std::int64_t now_ms() const {
    auto held = frozen_ms.load();
    return held ? held : clock_ms();
  }
};

void add_morv_routes(Router& router, MorvContext& ctx);
// Control calls of the area (see morv_control.cpp).
class LiveSocket;
void add_morv_control_routes(Router& router, MorvContext& ctx, LiveSocket& live);

}  // namespace trelvo::account_service
