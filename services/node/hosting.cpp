/*
 * Turns the account service's JSON announcements into four in-memory maps and answers lookups from
 * them. An announcement is first read into local maps and moved into the shared ones only once it
 * has all been accepted. One mutex guards the four maps; lookups take it briefly and hand back
 * copies, so a caller holds no reference into them. The class reads no clock: the caller passes
 * `now`, in the same unit as the announced `expiresAt`, and an entry counts as expired from the
 * moment the two are equal.
 */
#include "services/node/hosting.hpp"

namespace trelvo::node_service {
namespace {

// `find` gives `end()` for a value that is not an object, so a list entry such as 5 is answered as
// a missing member. `get` throws on a type it cannot convert, and the catch turns that into a
// sentence naming the member.
template <class T>
Result<T> member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return Error(std::string("`") + key + "` is missing from the announcement.");
  try {
    return it->get<T>();
  } catch (const std::exception&) {
    return Error(std::string("`") + key + "` has the wrong type in the announcement.");
  }
}

// Answers the id as `Uuid` writes it, not as it was sent, so map keys and the ids compared later
// share one spelling.
Result<std::string> uuid_member(const nlohmann::json& j, const char* key) {
  TRELVO_TRY(auto text, member<std::string>(j, key));
  auto id = Uuid::parse(text);
  if (!id) return Error(std::string("`") + key + "` is not a UUID.");
  return id->str();
}

Result<HostedNode> node_of(const nlohmann::json& j) {
  if (!j.is_object()) return Error("A hosted node is a JSON object.");
  HostedNode n;
  TRELVO_TRY(n.id_text, uuid_member(j, "id"));
  // `id_text` was just written out by `Uuid`, so this second parse is not checked for an empty
  // result.
  n.id = *Uuid::parse(n.id_text);
  TRELVO_TRY(n.owner_id, member<std::string>(j, "ownerId"));
  TRELVO_TRY(n.owner_name, member<std::string>(j, "ownerName"));
  TRELVO_TRY(n.private_quota, member<std::uint64_t>(j, "privateQuotaBytes"));
  TRELVO_TRY(n.public_quota, member<std::uint64_t>(j, "publicQuotaBytes"));
  // Without a `policy` the defaults of `Policy` stand. A policy that is present must give all four
  // members, or the whole announcement is refused.
  if (j.contains("policy")) {
    const auto& p = j["policy"];
    TRELVO_TRY(n.policy.allow_downloads, member<bool>(p, "allowDownloads"));
    TRELVO_TRY(n.policy.allow_uploads, member<bool>(p, "allowUploads"));
    TRELVO_TRY(n.policy.charging_only, member<bool>(p, "chargingOnly"));
    TRELVO_TRY(n.policy.wifi_only, member<bool>(p, "wifiOnly"));
  }
  return n;
}

}  // namespace

Status Hosting::announce(const nlohmann::json& body, std::int64_t now) {
  if (!body.is_object()) return Error("An announcement is a JSON object.");
  // An unset optional means the list was not sent and the known entries stay; a set but empty one
  // clears them. Holders need no such difference, since they are only merged in.
  std::optional<std::map<std::string, HostedNode>> nodes;
  std::optional<std::map<std::string, Move>> moves;
  std::optional<std::map<std::string, Reservation>> reservations;
  std::map<std::string, Holder> holders;
  if (body.contains("nodes")) {
    if (!body["nodes"].is_array()) return Error("`nodes` must be a list.");
    // Set before the loop, so that `"nodes": []` yields an empty map and drops every hosted node.
    // An id listed twice keeps its last entry.
    nodes.emplace();
    for (const auto& j : body["nodes"]) {
      TRELVO_TRY(auto n, node_of(j));
      (*nodes)[n.id_text] = n;
    }
  }
  if (body.contains("moves")) {
    if (!body["moves"].is_array()) return Error("`moves` must be a list.");
    moves.emplace();
    for (const auto& j : body["moves"]) {
      Move m;
      TRELVO_TRY(m.id, uuid_member(j, "moveId"));
      TRELVO_TRY(m.source, uuid_member(j, "sourceNodeId"));
      TRELVO_TRY(m.target, uuid_member(j, "targetNodeId"));
      TRELVO_TRY(m.expires_at, member<std::int64_t>(j, "expiresAt"));
      // `value` throws on anything but an object; the members read above have already shown that
      // this entry is one.
      m.closed = j.value("closed", false);
      (*moves)[m.id] = m;
    }
  }
  if (body.contains("reservations")) {
    if (!body["reservations"].is_array()) return Error("`reservations` must be a list.");
    reservations.emplace();
    for (const auto& j : body["reservations"]) {
      Reservation r;
      TRELVO_TRY(r.id, uuid_member(j, "reservationId"));
      TRELVO_TRY(r.node, uuid_member(j, "nodeId"));
      TRELVO_TRY(r.holder_id, member<std::string>(j, "userId"));
      TRELVO_TRY(r.holder_name, member<std::string>(j, "userName"));
      TRELVO_TRY(r.bytes, member<std::uint64_t>(j, "bytes"));
      TRELVO_TRY(r.expires_at, member<std::int64_t>(j, "expiresAt"));
      (*reservations)[r.id] = r;
    }
  }
  if (body.contains("holders")) {
    if (!body["holders"].is_array()) return Error("`holders` must be a list.");
    for (const auto& j : body["holders"]) {
      Holder h;
      TRELVO_TRY(auto key, member<std::string>(j, "ticketKey"));
      TRELVO_TRY(h.user_id, member<std::string>(j, "userId"));
      TRELVO_TRY(h.user_name, member<std::string>(j, "userName"));
      TRELVO_TRY(h.owner, member<bool>(j, "owner"));
      TRELVO_TRY(h.expires_at, member<std::int64_t>(j, "expiresAt"));
      h.rooms_only = j.value("roomsOnly", false);
      // A holder already expired is not taken in: with `now` at 100, an `expiresAt` of 100 is
      // skipped and 101 is kept. Moves and reservations are stored whatever their time, and the
      // lookups check it.
      if (h.expires_at > now) holders[key] = h;
    }
  }
  // Every refusal returns above this point, which is what leaves the maps unchanged after a
  // malformed announcement. Replacing them all under one lock also keeps a reader from seeing the
  // new nodes beside the old moves.
  std::lock_guard lock(mu_);
  if (nodes) nodes_ = std::move(*nodes);
  if (moves) moves_ = std::move(*moves);
  if (reservations) reservations_ = std::move(*reservations);
  // A ticket key already known gets its new entry; the other holders stay.
  for (auto& [k, h] : holders) holders_[k] = h;
  return ok_status();
}

// The id is matched as text, so it must be in the spelling `Uuid::str` gives; it is not parsed
// here.
std::optional<HostedNode> Hosting::node(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

// Copies, ordered by id text. A caller can loop over them and call back into this class, which
// would deadlock if the mutex were still held.
std::vector<HostedNode> Hosting::nodes() const {
  std::lock_guard lock(mu_);
  std::vector<HostedNode> out;
  for (const auto& [k, n] : nodes_) out.push_back(n);
  return out;
}

std::vector<Uuid> Hosting::node_ids() const {
  std::lock_guard lock(mu_);
  std::vector<Uuid> out;
  for (const auto& [k, n] : nodes_) out.push_back(n.id);
  return out;
}

// The move id may come in any spelling `Uuid::parse` takes, but `node` is compared as it stands.
// Either end of the move is accepted. A move with `expires_at` 100 is open at 99 and shut at 100.
bool Hosting::move_accepted(const std::string& move_id, const std::string& node, std::int64_t now) const {
  auto id = Uuid::parse(move_id);
  if (!id) return false;
  std::lock_guard lock(mu_);
  auto it = moves_.find(id->str());
  if (it == moves_.end()) return false;
  const auto& m = it->second;
  return !m.closed && m.expires_at > now && (m.source == node || m.target == node);
}

// Unknown, unreadable and expired ids all answer nothing. The reservation's node is not compared
// here; the answer carries it in `node`.
std::optional<Reservation> Hosting::reservation(const std::string& id, std::int64_t now) const {
  auto parsed = Uuid::parse(id);
  if (!parsed) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = reservations_.find(parsed->str());
  if (it == reservations_.end() || it->second.expires_at <= now) return std::nullopt;
  return it->second;
}

std::optional<Holder> Hosting::holder(const std::string& ticket_key, std::int64_t now) const {
  std::lock_guard lock(mu_);
  auto it = holders_.find(ticket_key);
  if (it == holders_.end() || it->second.expires_at <= now) return std::nullopt;
  return it->second;
}

// Changes the quotas in place and ignores an unknown node. The next announcement with a `nodes`
// list replaces these values.
void Hosting::set_node_spaces(const std::string& id, std::uint64_t private_quota, std::uint64_t public_quota) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  it->second.private_quota = private_quota;
  it->second.public_quota = public_quota;
}

// Holders are the one kind that announcements only add to, so they need clearing out. The test
// matches the one in `holder`, so nothing is dropped that a lookup at the same `now` would return.
void Hosting::forget_expired(std::int64_t now) {
  std::lock_guard lock(mu_);
  std::erase_if(holders_, [now](const auto& kv) { return kv.second.expires_at <= now; });
}

nlohmann::json Hosting::to_json() const {
  std::lock_guard lock(mu_);
  auto nodes = nlohmann::json::array();
  for (const auto& [k, n] : nodes_)
    nodes.push_back({{"id", n.id_text},
                     {"ownerId", n.owner_id},
                     {"ownerName", n.owner_name},
                     {"privateQuotaBytes", n.private_quota},
                     {"publicQuotaBytes", n.public_quota},
                     {"policy",
                      {{"allowDownloads", n.policy.allow_downloads},
                       {"allowUploads", n.policy.allow_uploads},
                       {"chargingOnly", n.policy.charging_only},
                       {"wifiOnly", n.policy.wifi_only}}}});
  auto moves = nlohmann::json::array();
  for (const auto& [k, m] : moves_)
    moves.push_back({{"moveId", m.id}, {"sourceNodeId", m.source}, {"targetNodeId", m.target},
                     {"expiresAt", m.expires_at}, {"closed", m.closed}});
  auto reservations = nlohmann::json::array();
  for (const auto& [k, r] : reservations_)
    reservations.push_back({{"reservationId", r.id}, {"nodeId", r.node}, {"userId", r.holder_id},
                            {"userName", r.holder_name}, {"bytes", r.bytes}, {"expiresAt", r.expires_at}});
  // Holders appear only as a count, which includes expired ones not yet forgotten, and their
  // ticket keys stay out of the answer.
  return {{"nodes", nodes}, {"moves", moves}, {"reservations", reservations}, {"holders", holders_.size()}};
}

}  // namespace trelvo::node_service
