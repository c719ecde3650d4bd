// The community spaces on a node: the rooms it hosts, as the account service tells it with its
// announcements (each room's space, owner and members), the rooms' messages in the node's
// storage folder, and the calls' signalling in memory.
//
// Every room route wants a valid ticket for the hosting node and the two room headers equal to
// the path's ids (400), a replica heard from the service within 30 s (503), a room the node hosts
// (404) and a ticket holder who is a member of its space (403).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "services/common/http_server.hpp"
#include "util/result.hpp"

namespace trelvo::node_service {

inline constexpr const char* kVurmaRoomHeader = "x-ostemira-vurma-room";
inline constexpr const char* kVurmaSpaceHeader = "x-ostemira-vurma-space";
inline constexpr std::int64_t kVurmaReplicaFreshMs = 30'000;

struct VurmaRoomFacts {
  std::string space_id;
  std::string node_id;
  std::string owner_id;
  std::set<std::string> member_ids;
};

// What the service told of the rooms on this instance, and when it last spoke.
class VurmaReplica {
 public:
  // Takes the `vurma` part of an announcement: its room list replaces the known one. `kept`
  // receives every (space, room) it names, and `complete` whether it is the whole list.
  Status apply(const nlohmann::json& part, std::vector<std::pair<std::string, std::string>>& kept, bool& complete);
  void heard(std::int64_t now_ms);
  bool fresh(std::int64_t now_ms) const;
  std::optional<VurmaRoomFacts> room(const std::string& room_id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, VurmaRoomFacts> rooms_;
  std::optional<std::int64_t> heard_ms_;
};

struct VurmaMessage {
  std::string id;
  std::string author;     // the poster's user name when posted
  std::string author_id;  // never answered: who may delete it
  std::string body;
  std::int64_t created_at = 0;  // ms
  // A message planted raw by a test: answered exactly as this, whatever it holds; `id` and
  // `created_at` then only place it in the pages.
  std::optional<nlohmann::json> raw;
};

// The messages of each room, one file per room in the storage folder, rewritten whole (through a
// temporary file and a rename) on every change.
class VurmaMessages {
 public:
  explicit VurmaMessages(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // Newest first after the cursor's position, at most `limit`; `more` tells whether any is left.
  std::vector<VurmaMessage> page(const std::string& space, const std::string& room,
                                 std::optional<std::pair<std::int64_t, std::string>> before, std::size_t limit,
                                 bool& more);
  Status add(const std::string& space, const std::string& room, const VurmaMessage& m);
  std::optional<VurmaMessage> find(const std::string& space, const std::string& room, const std::string& id);
  Status remove(const std::string& space, const std::string& room, const std::string& id);
  // Deletes the stored messages of every room not in `kept`.
  void keep_only(const std::vector<std::pair<std::string, std::string>>& kept);

 private:
  std::filesystem::path file_of(const std::string& space, const std::string& room) const;
  std::vector<VurmaMessage>& loaded(const std::string& space, const std::string& room);
  Status save(const std::string& space, const std::string& room);
  std::mutex mu_;
  std::filesystem::path folder_;
  std::map<std::string, std::vector<VurmaMessage>> rooms_;  // key: space + "/" + room; oldest first
};

struct NodeContext;
struct Access;

// A request to a room route that passed every check.
struct RoomCaller {
  std::string space_id;
  std::string room_id;
  std::string user_id;
  std::string user_name;
  bool space_owner = false;
};
std::variant<RoomCaller, service::HttpResponse> room_caller(NodeContext& ctx, const service::HttpRequest& request);

// A request body parsed as JSON with no member given twice, or the answer refusing it.
std::variant<nlohmann::json, service::HttpResponse> strict_json_body(const service::HttpRequest& request,
                                                                     std::size_t limit);

void add_vurma_room_routes(service::Router& router, NodeContext& ctx);
void add_vurma_voice_routes(service::Router& router, NodeContext& ctx);
// The announcement's `vurma` part (control interface).
Status take_vurma_announcement(NodeContext& ctx, const nlohmann::json& part);

}  // namespace trelvo::node_service
