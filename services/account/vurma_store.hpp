// What the account service keeps of community spaces, in tables of its SQLite file: the spaces,
// their members, rooms (each with the node that hosts its messages and calls), invites (the
// SHA-256 of each code, never the code) and storage tiers in priority order. It works on the
// account store's connection under its lock; every change is one transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/account/store.hpp"
#include "util/result.hpp"

namespace trelvo::account_service {

struct VurmaSpaceRow {
  std::string id;
  std::string owner_id;
  std::string name;
  std::string description;
  std::int64_t created_at = 0;
};

struct VurmaMemberRow {
  std::string user_id;
  std::int64_t joined_at = 0;
};

struct VurmaRoomRow {
  std::string id;
  std::string space_id;
  std::string name;
  std::string host_node_id;
};

struct VurmaInviteRow {
  std::string id;
  std::string space_id;
  std::string code_hash;
  std::int64_t uses = 0;
  std::int64_t max_uses = 0;  // 0: unlimited
  std::optional<std::int64_t> expires_at;
  bool revoked = false;
};

struct VurmaTierRow {
  std::string id;
  std::string space_id;
  std::string node_id;
  std::string kind;  // "private" or "public"
};

// A space with the caller's place in it.
struct VurmaMembership {
  VurmaSpaceRow space;
  std::int64_t joined_at = 0;
};

// What a node is told about one room it hosts.
struct VurmaHostedRoom {
  VurmaRoomRow room;
  std::string owner_id;
  std::vector<std::string> member_ids;
};

enum class VurmaJoin { Invalid, Joined, AlreadyMember };

class VurmaStore {
 public:
  // Makes the tables in the account store's file when they are missing.
  static Result<std::unique_ptr<VurmaStore>> open(Store& accounts);
  VurmaStore(const VurmaStore&) = delete;
  VurmaStore& operator=(const VurmaStore&) = delete;

  // The space with its owner as first member, its first room, tier and invite, all or nothing.
  Status create_space(const VurmaSpaceRow& space, const VurmaRoomRow& room, const VurmaTierRow& tier,
                      const VurmaInviteRow& invite);
  // The user's spaces, the most recently joined first.
  Result<std::vector<VurmaMembership>> spaces_of(const std::string& user_id);
  Result<std::optional<VurmaSpaceRow>> space(const std::string& space_id);
  Result<bool> is_member(const std::string& space_id, const std::string& user_id);
  Result<std::vector<VurmaMemberRow>> members(const std::string& space_id);
  Status update_space(const std::string& space_id, const std::string& name, const std::string& description);

  Result<std::vector<VurmaRoomRow>> rooms(const std::string& space_id);
  Status add_room(const VurmaRoomRow& room);
  // False when the room is not in the space; a space's last room is never deleted (false too).
  Result<bool> delete_room(const std::string& space_id, const std::string& room_id);

  // Invites that are not revoked, oldest first.
  Result<std::vector<VurmaInviteRow>> invites(const std::string& space_id);
  Status add_invite(const VurmaInviteRow& invite);
  // False when the space has no such live invite.
  Result<bool> revoke_invite(const std::string& space_id, const std::string& invite_id);
  // Admits the user with the code whose hash is given, counting its use in the same transaction.
  // `space_id` is set unless the code is invalid at `now`.
  Result<VurmaJoin> join(const std::string& code_hash, const std::string& user_id, std::int64_t now,
                         std::string& space_id);

  // Tiers in priority order.
  Result<std::vector<VurmaTierRow>> tiers(const std::string& space_id);
  Status add_tier(const VurmaTierRow& tier);
  // `ordered` must be exactly the current ids; the caller checks.
  Status reorder_tiers(const std::string& space_id, const std::vector<std::string>& ordered);
  Status remove_tier(const std::string& space_id, const std::string& tier_id);
  // Public tiers in spaces the user owns.
  Result<int> public_tiers_of(const std::string& owner_id);

  // Every room hosted on one of the nodes, with its space's owner and members.
  Result<std::vector<VurmaHostedRoom>> rooms_hosted_on(const std::vector<std::string>& node_ids);
  // Whether the user is a member of a space one of whose rooms the node hosts.
  Result<bool> member_hosted_on(const std::string& user_id, const std::string& node_id);

 private:
  explicit VurmaStore(Store& accounts) : accounts_(accounts) {}
  Store& accounts_;
};

}  // namespace trelvo::account_service
