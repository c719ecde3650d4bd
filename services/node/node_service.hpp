// A local storage node instance: the node API on one or more listeners (lan, public, relay), each
// answering the same handler with CORS on every answer, and the control interface on its own
// address for the account service and for tests.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/common/faults.hpp"
#include "services/common/http_server.hpp"
#include "services/common/request_log.hpp"
#include "services/node/hosting.hpp"
#include "services/node/store.hpp"
#include "services/node/vurma.hpp"
#include "util/result.hpp"

namespace trelvo::node_service {

using service::HttpRequest;
using service::HttpResponse;
using service::Router;

inline constexpr std::uint64_t kDefaultQuotaBytes = std::uint64_t(4) << 30;

struct ListenerSpec {
  std::string kind;  // "lan", "public" or "relay"
  std::string address;
  int port = 0;
  std::optional<std::string> origin;
  std::string name;  // the kind, or kind-N for a second listener of one kind
};

struct NodeOptions {
  std::string name = "Local Dovn";
  std::filesystem::path data_dir;
  std::string secret;
  std::vector<ListenerSpec> listeners;
  std::string control_address = "127.0.0.1";
  int control_port = 0;
  std::uint64_t quota_bytes = kDefaultQuotaBytes;
  std::string app_version = "0.3.0";
};

// "lan=127.0.0.1:8421" or "public=[::1]:0,origin=http://host:1/"; answers a sentence when malformed.
Result<ListenerSpec> parse_listener(const std::string& text);

// What a request's ticket says: which hosted node, and who holds it.
struct Access {
  HostedNode node;
  bool owner = false;
  std::string holder;     // hex of the ticket's holder
  std::string user_id;    // known for the owner and for announced holders
  std::string user_name;
  bool rooms_only = false;
};

// One diagnostic's forced answer values and delay (tests).
struct DiagnosticOverride {
  nlohmann::json values = nlohmann::json::object();
  int delay_ms = 0;
};

enum class ListenerState { open, refuse, hang };

// Feed faults a test switches on through the control interface: the post routes misbehave the
// ways a client must survive.
struct PirnFeedFaults {
  bool repeat_cursor = false;       // a page answers the cursor it was given as its next cursor
  bool empty_pages = false;         // every page is empty, with a fresh cursor each time
  bool ignore_author = false;       // the author filter is not applied
  bool unknown_attachment = false;  // a POST answer names an attachment that was not uploaded
  bool no_public_space = false;     // the public post paths answer as on a node without that space
};

struct NodeContext {
  NodeOptions options;
  NodeStore store;
  Hosting hosting;
  service::FaultBook faults;
  service::RequestLog log;
  std::function<std::int64_t()> now_ms;
  std::string boot_id;
  // How far the control interface has moved the node's clock ahead (tests of timed rules).
  std::atomic<std::int64_t> clock_offset_ms{0};
  std::atomic<std::int64_t> frozen_at_ms{-1};  // the clock stands here while set (>= 0)
  VurmaReplica vurma;
  VurmaMessages vurma_messages{options.data_dir / "vurma-rooms"};

  std::mutex mu;  // guards what follows
  std::map<std::string, DiagnosticOverride> diagnostics;
  std::map<std::string, ListenerState> listener_states;
  std::map<std::string, int> bound_ports;
  bool invalid_usage = false;
  std::int64_t latency_ms = 0;  // the round trip of the account service's last poll
  nlohmann::json telemetry_overrides = nlohmann::json::object();
  std::set<std::string> uploads_in_write;  // "<node>/<space>/<id>" of PATCHes being written
  PirnFeedFaults pirn_faults;

  NodeContext(NodeOptions o, service::RequestLogOptions log_options);
  std::int64_t now_s() const { return now_ms() / 1000; }
  nlohmann::json listeners_json();
  nlohmann::json telemetry();
  nlohmann::json usage(const HostedNode& node);
};

void add_node_routes(Router& router, NodeContext& ctx);
// The ticket check of every node route: who holds the request's ticket, for which hosted node;
// nothing for a missing, expired or foreign ticket. `query_token_allowed` takes `access_token`.
std::optional<Access> authorize_request(NodeContext& ctx, const HttpRequest& request, bool query_token_allowed);
HttpResponse unauthorized_answer();
// Why the holder may not write into `space` (the public space needs the owner or a reservation of
// this node for the holder, of at least `bytes` when given); nothing when it may.
std::optional<HttpResponse> space_write_refused(NodeContext& ctx, const HttpRequest& request, const Access& access,
                                                const std::string& space, std::optional<std::uint64_t> bytes);

// A request body parsed as JSON, noting in `repeated` a member given twice (the plain parser
// would keep the last one silently); nothing when it is not JSON.
std::optional<nlohmann::json> parse_json_once(const std::string& text, bool& repeated);

// Message envelopes (morv_envelopes.cpp): their routes, and whether an envelope on the node lets
// the holder read the file `file_id` of `space` (its recipient may read what it lists).
void add_morv_envelope_routes(Router& router, NodeContext& ctx);
bool envelope_lets_read(NodeContext& ctx, const Access& access, const std::string& space, const std::string& file_id);
// Posts (pirn_posts.cpp): their routes, the control route of the feed faults, and whether a post
// of `space` lists the file `file_id` (a private post's media is read by every reader of the feed).
void add_pirn_post_routes(Router& router, NodeContext& ctx);
void add_pirn_post_control_routes(Router& router, NodeContext& ctx);
bool post_lists_file(NodeContext& ctx, const Access& access, const std::string& space, const std::string& file_id);
void add_node_control_routes(Router& router, NodeContext& ctx, service::HttpServer& api);

// Records planted raw by tests (the control route /raw-records): kept as `record` gives them,
// served by the node API among the ones it wrote itself, with no check at all. A planted
// record's `createdAt` orders it when it is a whole number from 0 to below this (the page
// cursors' reach); any other puts it after every other record, at 0.
inline constexpr std::uint64_t kRawTimeLimit = 1'000'000'000'000'000'000ULL;
std::optional<std::int64_t> sortable_time(const nlohmann::json& record);
// The record's key: `given` (when it is a UUID) or the record's own `id` (when it is one); nothing
// when neither is.
std::optional<std::string> raw_record_id(const nlohmann::json& record, const std::optional<std::string>& given);
// Each answers the key the record was stored under.
Result<std::string> plant_raw_post(NodeContext& ctx, const std::string& node, const std::string& space,
                                   const nlohmann::json& record, const std::optional<std::string>& given_id);
Result<std::string> plant_raw_envelope(NodeContext& ctx, const std::string& node, const std::string& space,
                                       const nlohmann::json& record, const std::optional<std::string>& given_id);
Result<std::string> plant_raw_room_message(NodeContext& ctx, const std::string& space_id, const std::string& room_id,
                                           const nlohmann::json& record, const std::optional<std::string>& given_id,
                                           const std::string& author_id);
// CORS on every answer of the node API.
void add_cors(const HttpRequest& request, HttpResponse& response);

class NodeService {
 public:
  static Result<std::unique_ptr<NodeService>> start(NodeOptions options);
  ~NodeService();
  // The listeners as bound: [{kind, address, port, origin?}].
  nlohmann::json listeners() const;
  int control_port() const;
  void stop();

 private:
  struct Impl;
  explicit NodeService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo::node_service
