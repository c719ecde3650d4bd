// Profile pointers and the reservations of a profile save. A pointer says which node and which
// files of its public space make a user's current profile; the files themselves stay on the node
// and are not looked at here. A reservation holds room in that node's public space (as a pool
// reservation does, without touching the pool allowance) and the node takes its id on the save's
// uploads; a commit uses it up. A commit checks its payload more strictly than the desktop command
// does: every given file id must be usable, an id with size 0 and sizes beyond the reservation are
// refused.
#include <set>

#include "services/account/node_instances.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

// Answers which profile a user has, for the caller or for a list of names, and takes a profile
// save through reserve and then commit or cancel. The reservation route checks room and stores an
// open record; the commit route turns the client's payload into a pointer and puts it in place of
// the old one. Reservations, nodes and profiles live in the shared book, so the handlers touch
// them under its lock and save changes through it. Node instances are told when a reservation
// opens or closes.
constexpr std::size_t kMaxNames = 50;
constexpr std::uint64_t kMaxProfileFile = 32'768;
constexpr std::uint64_t kMaxAvatar = 4'194'304;
constexpr std::uint64_t kMaxBanner = 8'388'608;
// The largest profile, avatar and banner together, 12,615,680 bytes. A reservation can therefore
// cover any payload that keeps to the single limits.
constexpr std::uint64_t kMaxReservation = kMaxProfileFile + kMaxAvatar + kMaxBanner;
constexpr std::size_t kMaxFileId = 200;
constexpr const char* kBadLookup = "The public profile lookup is invalid.";
constexpr const char* kBadReservation = "Profile storage reservation is invalid.";
constexpr const char* kBadPayload = "Profile payload is invalid.";
constexpr const char* kNoReservation = "The profile reservation was not found.";

bool lower_or_digit(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); }

// Accepts 3 to 32 characters of a-z, 0-9 and underscore, with a letter or digit at both ends:
// "a_b" passes, "_ab" and "Abc" do not. Capitals are refused, not folded.
bool is_lookup_name(const std::string& n) {
  if (n.size() < 3 || n.size() > 32 || !lower_or_digit(n.front()) || !lower_or_digit(n.back())) return false;
  for (char ch : n)
    if (!lower_or_digit(ch) && ch != '_') return false;
  return true;
}

bool is_file_id(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > kMaxFileId) return false;
  // Reads bytes as unsigned so that UTF-8 bytes from 0x80 up pass. As signed chars they would be
  // negative and fall under the test for control characters and space.
  for (unsigned char ch : s)
    if (ch <= 0x20 || ch == 0x7f) return false;
  return true;
}

// A size member: absent or null is 0 where `fallback` allows it.
std::optional<std::uint64_t> size_of(const nlohmann::json& body, const char* key, bool may_be_absent) {
  if (!body.contains(key) || body[key].is_null()) return may_be_absent ? std::optional<std::uint64_t>(0) : std::nullopt;
  // The JSON library marks only whole numbers without a minus sign as unsigned, so -1, 1.0 and "5"
  // are all refused here.
  if (!body[key].is_number_unsigned()) return std::nullopt;
  return body[key].get<std::uint64_t>();
}

// One image of the payload: its id, type and size agree; nullopt when they do not.
std::optional<nlohmann::json> image(const nlohmann::json& body, const std::string& stem, std::uint64_t max,
                                    bool type_required, std::uint64_t& total) {
  // Only the banner's size may be left out. The avatar's must be given, as 0 when there is no
  // avatar.
  auto size = size_of(body, (stem + "Size").c_str(), stem == "banner");
  auto id = body.value(stem + "FileId", nlohmann::json());
  auto type = body.value(stem + "MimeType", nlohmann::json());
  if (!size || *size > max) return std::nullopt;
  // A null type passes here; whether one is needed depends on the size and on type_required,
  // tested below.
  if (!type.is_null() && (!type.is_string() || type.get<std::string>().empty() || type.get<std::string>().size() > 200))
    return std::nullopt;
  if (*size == 0) {
    if (!id.is_null()) return std::nullopt;  // a file with nothing in it
  } else if (!is_file_id(id) || (type_required && type.is_null())) {
    return std::nullopt;
  }
  // Added only once the image has passed. Each size has its own limit by now, so the sum cannot
  // overflow.
  total += *size;
  return nlohmann::json{{stem + "FileId", id}, {stem + "MimeType", type}, {stem + "Size", *size}};
}

// The pointer a commit makes, or nullopt when the payload is refused.
std::optional<nlohmann::json> pointer_of(const nlohmann::json& body, const ReservationRecord& res, std::int64_t now) {
  // The member lookups with defaults below throw on anything but an object, so this test must come
  // first.
  if (!body.is_object()) return std::nullopt;
  std::uint64_t total = 0;
  auto profile_size = size_of(body, "profileSize", false);
  if (!is_file_id(body.value("profileFileId", nlohmann::json())) || !profile_size || *profile_size < 1 ||
      *profile_size > kMaxProfileFile)
    return std::nullopt;
  total += *profile_size;
  auto avatar = image(body, "avatar", kMaxAvatar, false, total);
  auto banner = image(body, "banner", kMaxBanner, true, total);
  // The sizes are compared with the reservation as a sum: profile 2,000 and avatar 90,000 fit in
  // 100,000 reserved bytes, but a banner of 9,000 more makes 101,000 and the payload is refused.
  if (!avatar || !banner || total > res.bytes) return std::nullopt;
  // The node comes from the reservation and not from the payload, so a commit cannot point at a
  // node where no room was reserved.
  nlohmann::json p{{"nodeId", res.node}, {"profileFileId", body["profileFileId"]}, {"profileSize", *profile_size}};
  p.update(*avatar);
  p.update(*banner);
  p["updatedAt"] = now;
  return p;
}

// The caller's open, unexpired profile reservation of that id (lock held).
ReservationRecord* open_reservation(DovnContext& c, const std::string& raw_id, const std::string& user_id) {
  auto id = canonical_id(raw_id);
  if (!id) return nullptr;
  auto it = c.book.reservations.find(*id);
  if (it == c.book.reservations.end()) return nullptr;
  auto& r = it->second;
  // A reservation ends at its expiry second: with expires_at 1000 it is already closed at 1000.
  // The result points into the book's map, so it may be used only while the lock is held. Callers
  // get the same null for an unknown, foreign, used or expired reservation.
  if (r.kind != "profile" || r.user_id != user_id || r.state != "open" || r.expires_at <= now_of(c)) return nullptr;
  return &r;
}

}  // namespace

void add_profile_routes(Router& router, DovnContext& ctx) {
  // The handlers keep this pointer, so the context must outlive the router.
  auto* c = &ctx;
  router.add("GET", "/api/profile", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(c->book.mu);
    auto it = c->book.profiles.find(std::get<Caller>(who).user.id);
    return HttpResponse::json(200, {{"profile", it == c->book.profiles.end() ? nlohmann::json() : it->second}});
  });

  router.add("GET", "/api/profile/directory", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::size_t asked = 0;
    for (auto [it, end] = r.query.equal_range("username"); it != end; ++it) {
      // Counts every name asked for, repeats included, so 51 copies of one name are refused. One
      // bad name refuses the whole request.
      if (++asked > kMaxNames || !is_lookup_name(it->second)) return HttpResponse::error(400, kBadLookup);
      if (seen.insert(it->second).second) names.push_back(it->second);
    }
    auto profiles = nlohmann::json::array();
    for (const auto& name : names) {
      auto user = c->accounts.store.user_by_name(name);
      if (!user.ok()) return store_failure(user.error());
      // Names without a user, and users without a profile, are left out of the answer, so it can
      // be shorter than the question.
      if (!*user) continue;
      // The lock is taken anew for each name, after the account lookup, so the book is not held
      // while the account store is read.
      std::lock_guard lock(c->book.mu);
      auto it = c->book.profiles.find((*user)->id);
      if (it == c->book.profiles.end()) continue;
      auto entry = it->second;
      entry["username"] = (*user)->username;
      profiles.push_back(std::move(entry));
    }
    return HttpResponse::json(200, {{"profiles", profiles}});
  });

  router.add("POST", "/api/profile/reservations", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& user = std::get<Caller>(who).user;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    // Reading a missing member of this non-const object adds a null, which then fails the type
    // test. The object test has to come before that, as an array would throw.
    if (body.is_discarded() || !body.is_object() || !body["nodeId"].is_string())
      return HttpResponse::error(400, "The node identifier is invalid.");
    auto node = canonical_id(body["nodeId"].get<std::string>());
    if (!node) return HttpResponse::error(400, "The node identifier is invalid.");
    if (!body["bytes"].is_number_unsigned() || body["bytes"].get<std::uint64_t>() < 1 ||
        body["bytes"].get<std::uint64_t>() > kMaxReservation)
      return HttpResponse::error(400, kBadReservation);
    auto bytes = body["bytes"].get<std::uint64_t>();
    ReservationRecord res;
    std::string instance;
    {
      std::lock_guard lock(c->book.mu);
      auto n = c->book.nodes.find(*node);
      // An unknown node, a removed one and someone else's get the same answer.
      if (n == c->book.nodes.end() || n->second.removed || n->second.user_id != user.id)
        return HttpResponse::error(403, "A profile is saved on one of your own Dovns.");
      if (n->second.public_quota == 0) return HttpResponse::error(409, "That Dovn has no public space.");
      std::uint64_t taken = node_usage(*c, n->second).public_used;
      auto now = now_of(*c);
      // Counts open, unexpired reservations on this node of either kind and from any user, since
      // they all draw on the same public room. With a quota of 1000, 600 used and 300 reserved,
      // 100 more bytes fit and 101 do not. The check and the new record share one lock, so two
      // requests cannot both take the last room.
      for (const auto& [id, other] : c->book.reservations)
        if (other.node == *node && other.state == "open" && other.expires_at > now) taken += other.bytes;
      if (taken + bytes > n->second.public_quota)
        return HttpResponse::error(409, "That Dovn has no public room for this profile now.");
      res.id = Uuid::v7().str();
      res.user_id = user.id;
      res.node = *node;
      res.bytes = bytes;
      // Keeps the record away from the pool routes, which accept only "pool".
      res.kind = "profile";
      res.expires_at = now + c->settings.profile_reservation_lifetime_s;
      c->book.reservations[res.id] = res;
      if (auto s = c->book.save(res); !s.ok()) return store_failure(s.error());
      instance = n->second.instance;
    }
    // Called after the lock's block has ended, because the answer step may take the same lock.
    return reservation_answer(*c, res, instance);
  });

  router.add("PATCH", "/api/profile/reservations/:id", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    const auto& user = std::get<Caller>(who).user;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    std::lock_guard lock(c->book.mu);
    auto* res = open_reservation(*c, r.params.at("id"), user.id);
    if (!res) return HttpResponse::error(404, kNoReservation);
    std::optional<nlohmann::json> pointer;
    // The reservation is looked up before the payload is judged, so 404 wins over 400. A refused
    // payload leaves the reservation open, and the client may send a corrected one until it
    // expires.
    if (!body.is_discarded()) pointer = pointer_of(body, *res, now_of(*c));
    if (!pointer) return HttpResponse::error(400, kBadPayload);
    auto old = c->book.profiles.find(user.id);
    // Copied before the pointer is replaced, so the answer can name the earlier profile; null on a
    // first save.
    nlohmann::json previous = old == c->book.profiles.end() ? nlohmann::json() : old->second;
    res->state = "committed";
    if (auto s = c->book.save(*res); !s.ok()) return store_failure(s.error());
    if (auto s = c->book.save_profile(user.id, *pointer); !s.ok()) return store_failure(s.error());
    // Changed in memory only after the save succeeded, so readers keep getting the old pointer
    // when it fails.
    c->book.profiles[user.id] = *pointer;
    if (c->instances) c->instances->announce_soon(c->book.nodes[res->node].instance);
    return HttpResponse::json(200, {{"profile", *pointer}, {"previous", previous}});
  });

  router.add("DELETE", "/api/profile/reservations/:id", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(c->book.mu);
    auto* res = open_reservation(*c, r.params.at("id"), std::get<Caller>(who).user.id);
    // Cancelling a second time ends here with 404, because the record is no longer open.
    if (!res) return HttpResponse::error(404, kNoReservation);
    res->state = "cancelled";
    if (auto s = c->book.save(*res); !s.ok()) return store_failure(s.error());
    if (c->instances) c->instances->announce_soon(c->book.nodes[res->node].instance);
    return HttpResponse::json(200, nlohmann::json::object());
  });
}

// PUT /profile-reservations {lifetimeSeconds}: how long new profile reservations live.
void add_profile_control_routes(Router& router, DovnContext& ctx) {
  auto* c = &ctx;
  router.add("PUT", "/profile-reservations", [c](const HttpRequest& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body["lifetimeSeconds"].is_number_unsigned() || body["lifetimeSeconds"] == 0)
      return HttpResponse::error(400, "Give `lifetimeSeconds`, a whole number above 0.");
    std::lock_guard lock(c->book.mu);
    // Read when a reservation is made, under the same lock, so those already open keep the expiry
    // they were given.
    c->settings.profile_reservation_lifetime_s = body["lifetimeSeconds"];
    return HttpResponse::json(200, {{"lifetimeSeconds", c->settings.profile_reservation_lifetime_s}});
  });
}

}  // namespace trelvo::account_service
