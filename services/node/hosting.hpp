// What a node instance knows of the nodes it hosts, from the account service's announcements:
// each node's owner, quotas and policy, the open content moves, the pool reservations and the
// holders of the tickets it has issued. Nothing here is taken from a client's request.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {

struct Policy {
  bool allow_downloads = true;
  bool allow_uploads = true;
  bool charging_only = false;
  bool wifi_only = false;
};

struct HostedNode {
  Uuid id;
  std::string id_text;
  std::string owner_id;
  std::string owner_name;
  std::uint64_t private_quota = 0;
  std::uint64_t public_quota = 0;
  Policy policy;
};

struct Move {
  std::string id;
  std::string source;
  std::string target;
  std::int64_t expires_at = 0;
  bool closed = false;
};

struct Reservation {
  std::string id;
  std::string node;
  std::string holder_id;
  std::string holder_name;
  std::uint64_t bytes = 0;
  std::int64_t expires_at = 0;
};

struct Holder {
  std::string user_id;
  std::string user_name;
  bool owner = false;
  std::int64_t expires_at = 0;
  bool rooms_only = false;  // the ticket opens the Space room routes only
};

class Hosting {
 public:
  // Reads an announcement: each list present replaces what was known of its kind, except
  // `holders`, which are added. Answers a sentence for a malformed one, changing nothing.
  Status announce(const nlohmann::json& body, std::int64_t now);
  std::optional<HostedNode> node(const std::string& id) const;
  std::vector<HostedNode> nodes() const;
  std::vector<Uuid> node_ids() const;
  // Whether a move id opens the move paths of `node` now.
  bool move_accepted(const std::string& move_id, const std::string& node, std::int64_t now) const;
  std::optional<Reservation> reservation(const std::string& id, std::int64_t now) const;
  std::optional<Holder> holder(const std::string& ticket_key, std::int64_t now) const;
  void set_node_spaces(const std::string& id, std::uint64_t private_quota, std::uint64_t public_quota);
  void forget_expired(std::int64_t now);
  nlohmann::json to_json() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, HostedNode> nodes_;
  std::map<std::string, Move> moves_;
  std::map<std::string, Reservation> reservations_;
  std::map<std::string, Holder> holders_;
};

}  // namespace trelvo::node_service
