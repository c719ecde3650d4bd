// The community spaces' routes under /api/vurma/: the caller's spaces, one space's detail and
// settings, its rooms, invites and storage tiers, the room route and the call's ICE servers.
// Desktop Bearer and browser cookie sessions alike. Only members see a space (anyone else gets
// 404 on each of its paths); only its owner changes it (403). The records live in VurmaStore;
// whatever a room's host node must know (rooms, owners, members) goes to it with the node
// instances' announcements.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "services/account/dovn.hpp"
#include "services/account/vurma_store.hpp"

namespace trelvo::account_service {

inline constexpr const char* kVurmaOwnerOnly = "Only the Space owner can change these settings.";
inline constexpr const char* kVurmaInviteInvalid = "This invite code is not valid.";
inline constexpr const char* kVurmaRoomsOnTier = "Move or delete the rooms on this node first.";

// What the control interface may change about the ICE answer.
struct VurmaIceSettings {
  std::mutex mu;
  nlohmann::json servers = nlohmann::json::array();
  std::int64_t lifetime_s = 86400;
  bool fail = false;
};

struct VurmaContext {
  DovnContext& dovn;
  VurmaStore& store;
  VurmaIceSettings ice;
};

void add_vurma_routes(Router& router, VurmaContext& ctx);
// POST /vurma/ice {iceServers?, lifetimeSeconds?, fail?}.
void add_vurma_control_routes(Router& router, VurmaContext& ctx);

// What the instance hosting `node_ids` is told: {rooms: [{roomId, spaceId, nodeId, ownerId,
// memberIds}]}. Called with the node book's lock held.
nlohmann::json vurma_announcement(VurmaContext& ctx, const std::vector<std::string>& node_ids);

// A fresh invite code: "VRM-", five characters, "-", five characters, from the 32 digits and
// upper-case letters other than I, L, O and U; 50 random bits.
std::string new_vurma_invite_code();
// The stored form of a code as typed: ASCII letters upper-cased, then SHA-256 in hex.
std::string vurma_invite_hash(const std::string& code);

}  // namespace trelvo::account_service
