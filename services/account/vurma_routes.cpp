/*
 * Serves the space routes in one pattern: settle the caller and the space, check the body, read or
 * change the store, then shape the JSON answer. in_space, owned_space and new_tier return either
 * their result or a finished HttpResponse, which the handler passes on unchanged. The node book's
 * lock guards the node records and pool limits; helpers noted as needing it do not take it
 * themselves, so their callers must. Changes to a space's rooms or members end in tell_nodes,
 * while vurma_announcement builds the room records that the nodes are told.
 */
#include "services/account/vurma_routes.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <set>

#include "services/account/node_instances.hpp"
#include "services/account/secrets.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;

// In seconds: 300. Both a user's last_seen_at and a session's last_active_at are measured against
// it.
constexpr std::int64_t kOnlineWithinS = 5 * 60;
constexpr std::int64_t kFirstInviteDays = 7;
constexpr std::int64_t kMaxInviteDays = 365;
constexpr const char* kSpaceMissing = "The Space was not found.";

HttpResponse space_missing() { return HttpResponse::error(404, kSpaceMissing); }
HttpResponse bad(std::string_view why) { return HttpResponse::error(400, why); }
HttpResponse conflict(std::string_view why) { return HttpResponse::error(409, why); }
HttpResponse failure(const std::string& why) { return store_failure(why); }

std::optional<json> object_body(const HttpRequest& r) {
  // With exceptions switched off, malformed or empty text comes back as a discarded value instead
  // of throwing. A valid array or number is refused too, so callers can look up members without
  // checking the type again.
  auto j = json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A text member, trimmed of White_Space, of `min` to `max` characters; nothing otherwise.
std::optional<std::string> trimmed_text(const json& body, const char* key, std::size_t min, std::size_t max) {
  // A missing member and one of another type are both nothing, even when `min` is 0: a description
  // of "" is accepted, but leaving it out is not.
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  std::string trimmed(trim_white_space(it->get_ref<const std::string&>()));
  // Counted after trimming, so " a " has one character and fails a minimum of 2.
  if (!scalar_count_within(trimmed, min, max)) return std::nullopt;
  return trimmed;
}

std::optional<std::int64_t> count_member(const json& body, const char* key, std::int64_t max) {
  auto it = body.find(key);
  // The parser marks only whole numbers without a minus sign as unsigned, so -1, 7.5 and "7" are
  // all refused here; 0 passes.
  if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
  auto v = it->get<std::uint64_t>();
  // Compared as unsigned before the cast, so a number too large for int64 is refused rather than
  // turning negative.
  if (v > static_cast<std::uint64_t>(max)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The request's caller and the space of the path, which the caller is a member of.
struct InSpace {
  Caller caller;
  VurmaSpaceRow space;
  // True when the caller's id equals the space's owner_id; owned_space relies on it.
  bool owner = false;
};

// Runs the checks in order: caller, id format, space, membership. A malformed id, an unknown space
// and a space the caller is not in all give the same 404, so the answer does not reveal whether
// the space exists. Store errors go through failure() instead, so an outage is not mistaken for a
// missing space.
std::variant<InSpace, HttpResponse> in_space(VurmaContext& ctx, const HttpRequest& r) {
  auto who = dovn_caller(ctx.dovn, r);
  if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
  auto& caller = std::get<Caller>(who);
  auto id = canonical_id(r.params.at("space"));
  if (!id) return space_missing();
  auto space = ctx.store.space(*id);
  if (!space.ok()) return failure(space.error());
  if (!*space) return space_missing();
  auto member = ctx.store.is_member(*id, caller.user.id);
  if (!member.ok()) return failure(member.error());
  if (!*member) return space_missing();
  // Ownership is read off the space row only after the membership check, which the owner has to
  // pass as well.
  bool owner = (*space)->owner_id == caller.user.id;
  return InSpace{caller, **space, owner};
}

// The same for the changes only the owner may make.
std::variant<InSpace, HttpResponse> owned_space(VurmaContext& ctx, const HttpRequest& r) {
  auto found = in_space(ctx, r);
  // `in` is null when in_space already refused, and that refusal is returned as it is. The 403
  // therefore reaches members only; others have already got the 404.
  if (auto* in = std::get_if<InSpace>(&found); in && !in->owner) return HttpResponse::error(403, kVurmaOwnerOnly);
  return found;
}

// `key` must be a parameter named in the route's pattern. A malformed id gives nothing, which the
// handlers answer like an id that matches no record.
std::optional<std::string> path_id(const HttpRequest& r, const char* key) { return canonical_id(r.params.at(key)); }

// A node marked removed counts as absent, like an unknown id, so callers need a single null check.
// The pointer leads into the book's own map: use it only while the book lock is held.
const NodeRecord* node_of(VurmaContext& ctx, const std::string& id) {
  auto it = ctx.dovn.book.nodes.find(id);
  return it == ctx.dovn.book.nodes.end() || it->second.removed ? nullptr : &it->second;
}

// Book lock held.
std::uint64_t tier_limit(VurmaContext& ctx, const VurmaTierRow& tier, const std::string& owner_id) {
  // Public storage is limited by the space owner's pool limit, whichever node holds it; private
  // storage by the quota of its node. For a private tier whose node is gone the limit is 0.
  if (tier.kind == "public") {
    auto& limits = ctx.dovn.book.pool_limits;
    // The count comes first because operator[] would add an entry for an owner without a limit of
    // their own.
    return limits.count(owner_id) ? limits[owner_id] : kDefaultPoolLimit;
  }
  const NodeRecord* n = node_of(ctx, tier.node_id);
  return n ? n->private_quota : 0;
}

// `VurmaTier` (book lock held). The stand-in's nodes report no usage per space.
json tier_json(VurmaContext& ctx, const VurmaTierRow& tier, const std::string& owner_id) {
  // A tier can outlast its node. It is still listed then, with a null deviceName and online false,
  // so the owner can see it and remove it.
  const NodeRecord* n = node_of(ctx, tier.node_id);
  return {{"id", tier.id},
          {"nodeId", tier.node_id},
          {"kind", tier.kind},
          {"deviceName", n ? json(n->device_name) : json()},
          {"online", n ? node_online(ctx.dovn, *n) : false},
          {"usedBytes", 0},
          {"limitBytes", tier_limit(ctx, tier, owner_id)}};
}

// `VurmaSpace` as the bootstrap lists it (book lock held).
Result<json> space_json(VurmaContext& ctx, const VurmaSpaceRow& space, const std::string& user_id) {
  TRELVO_TRY(auto tiers, ctx.store.tiers(space.id));
  // The summary shows the first tier only, so reordering the tiers can change the kind and limit
  // listed for a space. Without tiers it stays private with a limit of 0.
  json storage = {{"kind", "private"}, {"usedBytes", 0}, {"limitBytes", 0}};
  if (!tiers.empty())
    storage = {{"kind", tiers[0].kind}, {"usedBytes", 0}, {"limitBytes", tier_limit(ctx, tiers[0], space.owner_id)}};
  return json{{"id", space.id},
              {"name", space.name},
              {"description", space.description},
              {"role", space.owner_id == user_id ? "owner" : "member"},
              {"storage", storage}};
}

// The node a new free public tier goes on: the pool's first candidate, the caller's own first.
std::optional<std::string> public_node_for(VurmaContext& ctx, const std::string& user_id) {
  // Nothing is reserved here: the caller has to store the tier under the same hold of the book
  // lock for the choice to count.
  auto pool = public_storage(ctx.dovn, user_id);
  const auto& candidates = pool["nodeCandidates"];
  if (candidates.empty()) return std::nullopt;
  return candidates[0]["nodeId"].get<std::string>();
}

// `VurmaPublicOption` (book lock held).
Result<json> public_option(VurmaContext& ctx, const std::string& user_id) {
  TRELVO_TRY(int used, ctx.store.public_tiers_of(user_id));
  auto& limits = ctx.dovn.book.pool_limits;
  std::uint64_t limit = limits.count(user_id) ? limits[user_id] : kDefaultPoolLimit;
  // Each user gets one public tier across all their spaces. Once it is used, `available` is false
  // without searching the pool; before that it also depends on a candidate node being there now.
  return json{{"alreadyCreated", used > 0},
              {"available", used == 0 && public_node_for(ctx, user_id).has_value()},
              {"limitBytes", limit}};
}

// The node of a new tier: the caller's own node for a private one, a pool node for the one free
// public tier. Book lock held.
std::variant<VurmaTierRow, HttpResponse> new_tier(VurmaContext& ctx, const std::string& space_id,
                                                  const std::string& user_id, const json& body) {
  auto storage = body.find("storage");
  if (storage == body.end() || !storage->is_string() || (*storage != "private" && *storage != "public"))
    return bad("Choose a storage location.");
  // The node id stays blank until one of the branches below fills it. The row is only built here;
  // created_space or the nodes route stores it.
  VurmaTierRow tier{Uuid::v7().str(), space_id, "", storage->get<std::string>()};
  if (tier.kind == "public") {
    auto used = ctx.store.public_tiers_of(user_id);
    if (!used.ok()) return failure(used.error());
    // Counted per user, not per space. Both callers keep the book lock from this count until the
    // tier is stored, so two requests at once cannot both see 0 and both take the free tier.
    if (*used > 0) return conflict("Your free public storage is already used by a Space.");
    auto node = public_node_for(ctx, user_id);
    if (!node) return conflict("No public storage is online right now.");
    tier.node_id = *node;
    return tier;
  }
  auto node_id = body.find("nodeId");
  std::optional<std::string> id;
  if (node_id != body.end() && node_id->is_string()) id = canonical_id(node_id->get<std::string>());
  // A missing, malformed, unknown or removed node leaves `n` null and gets the same answer as
  // somebody else's node, so nothing is learnt about other users' nodes.
  const NodeRecord* n = id ? node_of(ctx, *id) : nullptr;
  if (!n || n->user_id != user_id) return bad("Choose one of your own Dovns for private storage.");
  tier.node_id = *id;
  return tier;
}

// A user is online if they were seen, or one of their live sessions was active, at most 300
// seconds ago. With now at 1000, a time of 700 counts and 699 does not. Failed reads do not fail
// the request: without the user row the sessions still decide, and without the sessions the user
// shows as offline.
bool is_online(VurmaContext& ctx, const std::string& user_id, std::int64_t now) {
  auto& store = ctx.dovn.accounts.store;
  auto user = store.user_by_id(user_id);
  if (user.ok() && *user && (*user)->last_seen_at >= now - kOnlineWithinS) return true;
  auto sessions = store.live_sessions(user_id, now);
  if (!sessions.ok()) return false;
  return std::any_of(sessions->begin(), sessions->end(),
                     [&](const Session& s) { return s.last_active_at >= now - kOnlineWithinS; });
}

// Empty when the user is missing or cannot be read, so one such member does not spoil the whole
// space detail.
std::string user_name(VurmaContext& ctx, const std::string& user_id) {
  auto user = ctx.dovn.accounts.store.user_by_id(user_id);
  return user.ok() && *user ? (*user)->username : "";
}

// Builds the full view of one space from an InSpace, so the caller's membership is already
// settled. Any of the four list reads failing fails the whole answer, rather than showing a space
// with part of its content gone.
Result<json> detail_json(VurmaContext& ctx, const InSpace& in) {
  // Taken once, so all members and invites are judged against the same moment.
  auto now = now_of(ctx.dovn);
  const auto& space = in.space;
  TRELVO_TRY(auto members, ctx.store.members(space.id));
  TRELVO_TRY(auto rooms, ctx.store.rooms(space.id));
  TRELVO_TRY(auto invites, ctx.store.invites(space.id));
  TRELVO_TRY(auto tiers, ctx.store.tiers(space.id));
  auto member_list = json::array();
  for (const auto& m : members)
    member_list.push_back({{"id", m.user_id},
                           {"username", user_name(ctx, m.user_id)},
                           {"online", is_online(ctx, m.user_id, now)},
                           {"self", m.user_id == in.caller.user.id},
                           {"role", m.user_id == space.owner_id ? "owner" : "member"}});
  auto room_list = json::array();
  for (const auto& r : rooms) room_list.push_back({{"id", r.id}, {"name", r.name}});
  // The codes themselves are not kept; members see no invites at all.
  auto invite_list = json::array();
  if (in.owner)
    for (const auto& i : invites) {
      // An invite is left out from the very second it expires; one without an expiry is not
      // dropped here.
      if (i.expires_at && *i.expires_at <= now) continue;
      invite_list.push_back({{"id", i.id}, {"code", nullptr}, {"uses", i.uses}, {"maxUses", i.max_uses},
                             {"expiresAt", i.expires_at ? json(*i.expires_at) : json()}});
    }
  // tier_json reads the node book. The lock is taken only now, so the store reads and the online
  // checks above do not hold it.
  std::lock_guard lock(ctx.dovn.book.mu);
  auto tier_list = json::array();
  for (const auto& t : tiers) tier_list.push_back(tier_json(ctx, t, space.owner_id));
  // Only the first tier decides whether the space's storage is online. The emptiness test must
  // stay first, since an empty list has no entry 0 to read.
  bool online = !tier_list.empty() && tier_list[0]["online"].get<bool>();
  return json{{"id", space.id},
              {"name", space.name},
              {"description", space.description},
              {"role", in.owner ? "owner" : "member"},
              {"owner", {{"username", user_name(ctx, space.owner_id)}}},
              {"members", member_list},
              {"rooms", room_list},
              {"invites", invite_list},
              {"nodes", tier_list},
              {"storage", {{"online", online}}}};
}

// The plain code leaves through `code` and the row carries its hash alone, so the caller must put
// the code in its answer: it cannot be recovered from the row afterwards.
VurmaInviteRow new_invite(const std::string& space_id, std::int64_t max_uses, std::optional<std::int64_t> expires,
                          std::string& code) {
  code = new_vurma_invite_code();
  return {Uuid::v7().str(), space_id, vurma_invite_hash(code), 0, max_uses, expires, false};
}

// Every node whose room records changed hears of it with the next announcement.
void tell_nodes(VurmaContext& ctx) {
  // Without node instances there is nobody to tell, and the call does nothing.
  if (ctx.dovn.instances) ctx.dovn.instances->announce_all_soon();
}

// Creates a space together with its first room, tier and invite. All four rows are prepared first
// and handed to the store in one call, and the nodes are told only after it has succeeded.
HttpResponse created_space(VurmaContext& ctx, const Caller& caller, const json& body) {
  auto name = trimmed_text(body, "name", 2, 48);
  if (!name) return bad("A Space name is 2 to 48 characters.");
  auto description = trimmed_text(body, "description", 0, 180);
  if (!description) return bad("A Space description is at most 180 characters.");
  auto now = now_of(ctx.dovn);
  VurmaSpaceRow space{Uuid::v7().str(), caller.user.id, *name, *description, now};
  // Held to the end: new_tier and space_json read the book, and the count of public tiers must
  // still be true when create_space stores the new one.
  std::lock_guard lock(ctx.dovn.book.mu);
  auto tier = new_tier(ctx, space.id, caller.user.id, body);
  if (auto* refused = std::get_if<HttpResponse>(&tier)) return *refused;
  const auto& t = std::get<VurmaTierRow>(tier);
  // The first room lives on the node of the first tier, so a new space has a room and a host for
  // it from the start.
  VurmaRoomRow room{Uuid::v7().str(), space.id, "general", t.node_id};
  std::string code;
  // The first invite lasts 7 * 86400 = 604800 seconds from the moment the space was created.
  auto invite = new_invite(space.id, 0, now + kFirstInviteDays * 86400, code);
  if (auto s = ctx.store.create_space(space, room, t, invite); !s.ok()) return failure(s.error());
  auto shown = space_json(ctx, space, caller.user.id);
  if (!shown.ok()) return failure(shown.error());
  tell_nodes(ctx);
  return HttpResponse::json(200, {{"space", *shown}, {"inviteCode", code}});
}

}  // namespace

std::string new_vurma_invite_code() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";  // 32 signs: 5 bits each
  unsigned char bytes[7];
  // Seven bytes are 56 bits, enough for the ten signs of 5 bits each; the top 6 bits go unused.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no code at all beats a guessable one
  std::uint64_t bits = 0;
  for (unsigned char b : bytes) bits = (bits << 8) | b;
  std::string code = "VRM-";
  for (int i = 0; i < 10; ++i) {
    if (i == 5) code += '-';
    // Takes 5 bits at a time from the low end: the first sign uses bits 0 to 4, the tenth bits 45
    // to 49. If the number ends in the byte 42, the first sign is 42 & 31 = 10, which is 'A'. As
    // 256 is a multiple of 32, every sign is equally likely.
    code += kAlphabet[(bits >> (5 * i)) & 31];
  }
  return code;
}

std::string vurma_invite_hash(const std::string& code) {
  // Only letter case is evened out: "vrm-" and "VRM-" hash alike, but a left-out hyphen or an
  // added space gives another hash. Creating and joining must both go through this function, or
  // stored hashes would stop matching typed codes.
  std::string upper = code;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return sha256_hex(upper);
}

json vurma_announcement(VurmaContext& ctx, const std::vector<std::string>& node_ids) {
  auto rooms = json::array();
  auto hosted = ctx.store.rooms_hosted_on(node_ids);
  // An empty list with `complete` false means the rooms could not be read, which keeps it apart
  // from nodes that really host none.
  if (!hosted.ok()) return {{"rooms", rooms}, {"complete", false}};
  for (const auto& h : *hosted)
    rooms.push_back({{"roomId", h.room.id}, {"spaceId", h.room.space_id}, {"nodeId", h.room.host_node_id},
                     {"ownerId", h.owner_id}, {"memberIds", h.member_ids}});
  return {{"rooms", rooms}, {"complete", true}};
}

void add_vurma_routes(Router& router, VurmaContext& ctx) {
  // The handlers keep this pointer, so the context must live as long as the router may call them.
  auto* c = &ctx;

  router.add("GET", "/api/vurma/bootstrap", [c](const HttpRequest& r) {
    auto who = dovn_caller(c->dovn, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& caller = std::get<Caller>(who);
    auto memberships = c->store.spaces_of(caller.user.id);
    if (!memberships.ok()) return failure(memberships.error());
    // Covers everything below: space_json, the walk over the nodes and public_option all read the
    // book.
    std::lock_guard lock(c->dovn.book.mu);
    auto spaces = json::array();
    for (const auto& m : *memberships) {
      auto shown = space_json(*c, m.space, caller.user.id);
      if (!shown.ok()) return failure(shown.error());
      spaces.push_back(*shown);
    }
    auto nodes = json::array();
    for (const auto& [id, n] : c->dovn.book.nodes) {
      // Only the caller's own nodes are offered, matching what new_tier accepts for private
      // storage.
      if (n.removed || n.user_id != caller.user.id) continue;
      auto used = node_usage(c->dovn, n).private_used;
      // Usage can exceed the quota, and the test keeps the difference from going below zero: a
      // quota of 10 with 4 used leaves 6, with 12 used 0.
      nodes.push_back({{"nodeId", id},
                       {"deviceName", n.device_name},
                       {"online", node_online(c->dovn, n)},
                       {"availableBytes", n.private_quota > used ? n.private_quota - used : 0}});
    }
    auto option = public_option(*c, caller.user.id);
    if (!option.ok()) return failure(option.error());
    return HttpResponse::json(200, {{"spaces", spaces}, {"privateNodes", nodes}, {"publicOption", *option}});
  });

  router.add("POST", "/api/vurma/spaces", [c](const HttpRequest& r) {
    auto who = dovn_caller(c->dovn, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto body = object_body(r);
    if (!body) return bad("The Space is a JSON object.");
    return created_space(*c, std::get<Caller>(who), *body);
  });

  router.add("POST", "/api/vurma/join", [c](const HttpRequest& r) {
    auto who = dovn_caller(c->dovn, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& caller = std::get<Caller>(who);
    auto body = object_body(r);
    // On a missing key, operator[] adds a null, which is not a string, so no separate test is
    // needed. `!body` must come first, as there is nothing to look into otherwise.
    if (!body || !(*body)["inviteCode"].is_string()) return bad(kVurmaInviteInvalid);
    std::string space_id;
    // The store is asked by hash, since it holds no plain codes. On success it fills in
    // `space_id`.
    auto joined = c->store.join(vurma_invite_hash((*body)["inviteCode"].get<std::string>()), caller.user.id,
                                now_of(c->dovn), space_id);
    if (!joined.ok()) return failure(joined.error());
    // The same answer as for a malformed request, with no hint of why the code failed.
    if (*joined == VurmaJoin::Invalid) return bad(kVurmaInviteInvalid);
    auto space = c->store.space(space_id);
    if (!space.ok() || !*space) return failure(space.ok() ? "the joined space is gone" : space.error());
    std::lock_guard lock(c->dovn.book.mu);
    auto shown = space_json(*c, **space, caller.user.id);
    if (!shown.ok()) return failure(shown.error());
    // The nodes are told only when membership really changed. Any other accepted outcome still
    // returns the space, so the client can open it either way.
    if (*joined == VurmaJoin::Joined) tell_nodes(*c);
    return HttpResponse::json(200, {{"space", *shown}});
  });

  router.add("GET", "/api/vurma/spaces/:space", [c](const HttpRequest& r) {
    auto found = in_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto detail = detail_json(*c, std::get<InSpace>(found));
    if (!detail.ok()) return failure(detail.error());
    return HttpResponse::json(200, {{"detail", *detail}});
  });

  router.add("PATCH", "/api/vurma/spaces/:space", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& in = std::get<InSpace>(found);
    auto body = object_body(r);
    if (!body) return bad("The Space is a JSON object.");
    // Both members are required, even if only one changes: leaving out the description is refused,
    // while "" clears it.
    auto name = trimmed_text(*body, "name", 2, 48);
    if (!name) return bad("A Space name is 2 to 48 characters.");
    auto description = trimmed_text(*body, "description", 0, 180);
    if (!description) return bad("A Space description is at most 180 characters.");
    // No announcement follows, because what the nodes are told holds ids only, not the name or
    // description.
    if (auto s = c->store.update_space(in.space.id, *name, *description); !s.ok()) return failure(s.error());
    return HttpResponse::json(200, {{"space", {{"id", in.space.id}, {"name", *name}, {"description", *description}}}});
  });

  router.add("POST", "/api/vurma/spaces/:space/rooms", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& in = std::get<InSpace>(found);
    auto body = object_body(r);
    auto name = body ? trimmed_text(*body, "name", 1, 48) : std::nullopt;
    if (!name) return bad("A room name is 1 to 48 characters.");
    auto tiers = c->store.tiers(in.space.id);
    if (!tiers.ok()) return failure(tiers.error());
    if (tiers->empty()) return conflict("Add a storage node to the Space first.");
    // New rooms go to the node of the first tier, so the order set through the PATCH on nodes
    // decides where later rooms are hosted.
    VurmaRoomRow room{Uuid::v7().str(), in.space.id, *name, (*tiers)[0].node_id};
    if (auto s = c->store.add_room(room); !s.ok()) return failure(s.error());
    tell_nodes(*c);
    return HttpResponse::json(200, {{"room", {{"id", room.id}, {"name", room.name}}}});
  });

  router.add("DELETE", "/api/vurma/spaces/:space/rooms/:room", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& in = std::get<InSpace>(found);
    auto id = path_id(r, "room");
    auto rooms = c->store.rooms(in.space.id);
    if (!rooms.ok()) return failure(rooms.error());
    // The room is looked up in this space's own list, so an owner cannot name a room of another
    // space. `id` is tested first because a malformed one is empty.
    bool known = id && std::any_of(rooms->begin(), rooms->end(), [&](const VurmaRoomRow& x) { return x.id == *id; });
    if (!known) return HttpResponse::error(404, "The room was not found.");
    if (rooms->size() == 1) return conflict("A Space keeps at least one room.");
    auto deleted = c->store.delete_room(in.space.id, *id);
    if (!deleted.ok()) return failure(deleted.error());
    // The rooms may have changed since the list was read above, so the store's own answer is
    // checked too before success is reported.
    if (!*deleted) return conflict("A Space keeps at least one room.");
    tell_nodes(*c);
    return HttpResponse::json(200, {{"ok", true}});
  });

  // Open to every member, not just the owner. It names the node that hosts the room and takes this
  // from the room row, without looking at whether the node is online.
  router.add("GET", "/api/vurma/spaces/:space/rooms/:room/route", [c](const HttpRequest& r) {
    auto found = in_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto id = path_id(r, "room");
    auto rooms = c->store.rooms(std::get<InSpace>(found).space.id);
    if (!rooms.ok()) return failure(rooms.error());
    for (const auto& room : *rooms)
      if (id && room.id == *id) return HttpResponse::json(200, {{"nodeId", room.host_node_id}});
    return HttpResponse::error(404, "The room was not found.");
  });

  router.add("POST", "/api/vurma/spaces/:space/invites", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& in = std::get<InSpace>(found);
    auto body = object_body(r);
    // Both numbers must be given. A body that is not an object fails the first check, so it is
    // answered with the message about days.
    auto days = body ? count_member(*body, "expiresInDays", kMaxInviteDays) : std::nullopt;
    auto uses = body ? count_member(*body, "maxUses", 4294967295LL) : std::nullopt;
    if (!days) return bad("An invite lasts 0 to 365 days.");
    if (!uses) return bad("The most uses of an invite is a whole number.");
    std::optional<std::int64_t> expires;
    // 0 days leaves `expires` empty, so the invite has no end date; 30 days gives now + 2592000
    // seconds.
    if (*days > 0) expires = now_of(c->dovn) + *days * 86400;
    std::string code;
    auto invite = new_invite(in.space.id, *uses, expires, code);
    if (auto s = c->store.add_invite(invite); !s.ok()) return failure(s.error());
    // This answer is the owner's one chance to see the code: the space detail lists the invite
    // with a null code.
    return HttpResponse::json(200, {{"invite",
                                     {{"id", invite.id}, {"code", code}, {"uses", 0}, {"maxUses", *uses},
                                      {"expiresAt", expires ? json(*expires) : json()}}}});
  });

  router.add("DELETE", "/api/vurma/spaces/:space/invites/:invite", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto id = path_id(r, "invite");
    // A malformed id becomes a plain false without asking the store, and so ends in the same 404
    // as an unknown invite. The space id goes along with the invite's, tying the request to the
    // space whose ownership was checked.
    auto revoked = id ? c->store.revoke_invite(std::get<InSpace>(found).space.id, *id) : Result<bool>(false);
    if (!revoked.ok()) return failure(revoked.error());
    if (!*revoked) return HttpResponse::error(404, "The invite was not found.");
    return HttpResponse::json(200, {{"ok", true}});
  });

  router.add("POST", "/api/vurma/spaces/:space/nodes", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& in = std::get<InSpace>(found);
    auto body = object_body(r);
    if (!body) return bad("The storage is a JSON object.");
    auto tiers = c->store.tiers(in.space.id);
    if (!tiers.ok()) return failure(tiers.error());
    // Held from new_tier through add_tier, for the same reason as in created_space: the public
    // tier counted as free must still be free when it is stored.
    std::lock_guard lock(c->dovn.book.mu);
    auto tier = new_tier(*c, in.space.id, in.caller.user.id, *body);
    if (auto* refused = std::get_if<HttpResponse>(&tier)) return *refused;
    const auto& t = std::get<VurmaTierRow>(tier);
    // A private tier is refused on any node the space already uses. A public one is not, so two
    // tiers can share a node; the DELETE route below allows for that.
    for (const auto& existing : *tiers)
      if (t.kind == "private" && existing.node_id == t.node_id) return conflict("This Dovn already stores the Space.");
    if (auto s = c->store.add_tier(t); !s.ok()) return failure(s.error());
    return HttpResponse::json(200, {{"node", tier_json(*c, t, in.space.owner_id)}});
  });

  router.add("PATCH", "/api/vurma/spaces/:space/nodes", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& in = std::get<InSpace>(found);
    auto tiers = c->store.tiers(in.space.id);
    if (!tiers.ok()) return failure(tiers.error());
    auto body = object_body(r);
    std::vector<std::string> ordered;
    bool fine = body && (*body)["tierIds"].is_array();
    if (fine)
      for (const auto& id : (*body)["tierIds"]) {
        auto canonical = id.is_string() ? canonical_id(id.get<std::string>()) : std::nullopt;
        // One bad id spoils the whole list. The loop goes on, but `fine` stays false and nothing
        // is stored.
        if (!canonical) fine = false;
        else ordered.push_back(*canonical);
      }
    std::set<std::string> given(ordered.begin(), ordered.end()), current;
    for (const auto& t : *tiers) current.insert(t.id);
    // The list must be a rearrangement of the current tiers. With tiers a and b, [b, a] passes;
    // [a, a] fails as the set is smaller than the list, and [a] or [a, b, c] as the sets differ.
    // Otherwise a reorder could drop or invent a tier.
    if (!fine || given.size() != ordered.size() || given != current)
      return bad("List every storage tier of the Space once.");
    if (auto s = c->store.reorder_tiers(in.space.id, ordered); !s.ok()) return failure(s.error());
    // Read again, so the answer shows the order the store now holds rather than the one asked for.
    auto now_ordered = c->store.tiers(in.space.id);
    if (!now_ordered.ok()) return failure(now_ordered.error());
    std::lock_guard lock(c->dovn.book.mu);
    auto list = json::array();
    for (const auto& t : *now_ordered) list.push_back(tier_json(*c, t, in.space.owner_id));
    return HttpResponse::json(200, {{"nodes", list}});
  });

  router.add("DELETE", "/api/vurma/spaces/:space/nodes/:tier", [c](const HttpRequest& r) {
    auto found = owned_space(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& in = std::get<InSpace>(found);
    auto id = path_id(r, "tier");
    auto tiers = c->store.tiers(in.space.id);
    auto rooms = c->store.rooms(in.space.id);
    if (!tiers.ok() || !rooms.ok()) return failure(tiers.ok() ? rooms.error() : tiers.error());
    auto it = std::find_if(tiers->begin(), tiers->end(), [&](const VurmaTierRow& t) { return id && t.id == *id; });
    if (it == tiers->end()) return HttpResponse::error(404, "The storage tier was not found.");
    // Space creation gives a space its first tier, and keeping one means new rooms have a node to
    // go to.
    if (tiers->size() == 1) return conflict("A Space keeps at least one storage tier.");
    // Rooms on the tier's node stay reachable while another tier keeps that node.
    bool node_stays = std::any_of(tiers->begin(), tiers->end(),
                                  [&](const VurmaTierRow& t) { return t.id != it->id && t.node_id == it->node_id; });
    // Rooms name their host node, not a tier. Removing the last tier on a node that still hosts a
    // room would leave the room on a node outside the space's storage, so the owner has to clear
    // those rooms first.
    for (const auto& room : *rooms)
      if (!node_stays && room.host_node_id == it->node_id) return conflict(kVurmaRoomsOnTier);
    if (auto s = c->store.remove_tier(in.space.id, it->id); !s.ok()) return failure(s.error());
    return HttpResponse::json(200, {{"ok", true}});
  });

  // Needs a signed-in caller but no space. The settings have their own lock, so this route does
  // not wait for the node book.
  router.add("GET", "/api/vurma/voice/ice", [c](const HttpRequest& r) {
    auto who = dovn_caller(c->dovn, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(c->ice.mu);
    if (c->ice.fail) return HttpResponse::error(503, "The call servers are unavailable.");
    // `expiresAt` is worked out for each request: now plus the lifetime, 86400 seconds unless the
    // control route changed it.
    return HttpResponse::json(200, {{"iceServers", c->ice.servers}, {"expiresAt", now_of(c->dovn) + c->ice.lifetime_s}});
  });
}

void add_vurma_control_routes(Router& router, VurmaContext& ctx) {
  auto* c = &ctx;
  router.add("POST", "/vurma/ice", [c](const HttpRequest& r) {
    auto body = object_body(r);
    if (!body) return bad("Give the ICE settings as a JSON object.");
    // Held across all three settings, so a call to the ICE route sees them either before or after
    // this request, not in between.
    std::lock_guard lock(c->ice.mu);
    // Each setting is optional and an absent one keeps its value. contains() is asked before
    // operator[], which would otherwise add a null member and make an absent setting look like a
    // wrong one.
    if (body->contains("iceServers")) {
      if (!(*body)["iceServers"].is_array()) return bad("`iceServers` is a list.");
      c->ice.servers = (*body)["iceServers"];
    }
    if (body->contains("lifetimeSeconds")) {
      if (!(*body)["lifetimeSeconds"].is_number_integer()) return bad("`lifetimeSeconds` is a whole number.");
      c->ice.lifetime_s = (*body)["lifetimeSeconds"];
    }
    if (body->contains("fail")) {
      if (!(*body)["fail"].is_boolean()) return bad("`fail` is true or false.");
      c->ice.fail = (*body)["fail"];
    }
    return HttpResponse::json(200, {{"ok", true}});
  });
}

}  // namespace trelvo::account_service
