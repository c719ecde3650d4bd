// The feed's likes: one like per user, node, post and space. A query answers the caller's state
// and the count of every distinct target; setting a like is idempotent and answers the new state.
// Identifiers must arrive canonical (lower-case hyphenated), as the desktop commands send them.
#include <set>

#include "services/account/dovn.hpp"

namespace trelvo::account_service {
namespace {

constexpr std::size_t kMaxTargets = 100;
constexpr const char* kTooMany = "Too many Pirn posts were requested.";
constexpr const char* kBadId = "The node identifier is invalid.";
constexpr const char* kBadSpace = "The Pirn post space is invalid.";

struct Target {
  std::string node, post, space;
};

// An identifier passes when canonical_id gives back the very text it received, so one that would
// need rewriting is refused, not repaired. The null that read_target passes for a missing member
// fails the string test.
bool is_canonical(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  auto id = canonical_id(v.get<std::string>());
  return id && *id == v.get<std::string>();
}

// The target of one object, or the 400 that refuses it.
std::variant<Target, HttpResponse> read_target(const nlohmann::json& j) {
  if (!j.is_object() || !is_canonical(j.value("nodeId", nlohmann::json())) ||
      !is_canonical(j.value("postId", nlohmann::json())))
    return HttpResponse::error(400, kBadId);
  auto space = j.value("space", nlohmann::json());
  // A missing or non-string `space` compares unequal to both words, so it ends in this 400 too.
  if (space != "public" && space != "private") return HttpResponse::error(400, kBadSpace);
  return Target{j["nodeId"], j["postId"], space};
}

// `PirnLikeState` of one target for one user (lock held).
nlohmann::json like_state(const DovnBook& b, const Target& t, const std::string& user_id) {
  LikeRecord probe{"", t.node, t.post, t.space};
  auto prefix = probe.key();  // ends with ':' when the user is empty
  std::uint64_t count = 0;
  // The map is sorted, so the keys sharing this prefix lie side by side: the walk starts at the
  // first of them and stops at the first key without it. A target with no likes counts 0.
  for (auto it = b.likes.lower_bound(prefix); it != b.likes.end() && it->first.rfind(prefix, 0) == 0; ++it) ++count;
  LikeRecord own{user_id, t.node, t.post, t.space};
  return {{"postId", t.post},
          {"nodeId", t.node},
          {"space", t.space},
          {"liked", b.likes.count(own.key()) > 0},
          {"likeCount", count}};
}

}  // namespace

void add_pirn_routes(Router& router, DovnContext& ctx) {
  auto* c = &ctx;
  router.add("POST", "/api/pirn/likes/query", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    // `body` is not const, so `body["posts"]` inserts a null for a missing member, and the array
    // test then refuses it.
    if (body.is_discarded() || !body.is_object() || !body["posts"].is_array())
      return HttpResponse::error(400, "Give `posts`, a list of posts.");
    // The limit counts the list as sent, before duplicates are dropped: 101 copies of one post are
    // refused.
    if (body["posts"].size() > kMaxTargets) return HttpResponse::error(400, kTooMany);
    std::vector<Target> targets;
    std::set<std::string> seen;
    for (const auto& j : body["posts"]) {
      auto t = read_target(j);
      if (auto* refused = std::get_if<HttpResponse>(&t)) return *refused;
      auto& target = std::get<Target>(t);
      // The first mention of a target wins and the order of the request is kept, so posts A, B, A
      // are answered with two states, A then B.
      if (seen.insert(target.space + ":" + target.node + ":" + target.post).second) targets.push_back(target);
    }
    // Taken after the parsing and held over the whole loop, so the counts in one answer belong to
    // the same moment.
    std::lock_guard lock(c->book.mu);
    auto likes = nlohmann::json::array();
    for (const auto& t : targets) likes.push_back(like_state(c->book, t, std::get<Caller>(who).user.id));
    return HttpResponse::json(200, {{"likes", likes}});
  });

  router.add("PUT", "/api/pirn/likes", [c](const HttpRequest& r) {
    auto who = dovn_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body["liked"].is_boolean())
      return HttpResponse::error(400, "Give `liked`, `nodeId`, `postId` and `space`.");
    auto t = read_target(body);
    if (auto* refused = std::get_if<HttpResponse>(&t)) return *refused;
    const auto& target = std::get<Target>(t);
    const auto& user = std::get<Caller>(who).user;
    std::lock_guard lock(c->book.mu);
    LikeRecord like{user.id, target.node, target.post, target.space};
    bool has = c->book.likes.count(like.key()) > 0;
    if (body["liked"] == true && !has) {
      // The store is written before the map. If the save fails, memory still shows the old state
      // and a retry tries the write again; the removal below keeps the same order.
      if (auto s = c->book.save(like); !s.ok()) return store_failure(s.error());
      c->book.likes[like.key()] = like;
    } else if (body["liked"] == false && has) {
      if (auto s = c->book.drop(like); !s.ok()) return store_failure(s.error());
      c->book.likes.erase(like.key());
    }
    return HttpResponse::json(200, like_state(c->book, target, user.id));
  });
}

}  // namespace trelvo::account_service
