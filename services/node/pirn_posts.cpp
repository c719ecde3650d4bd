// Posts: one collection in each space, "/v1/pirn/posts" and "/v1/spaces/public/pirn/posts", read
// in pages newest first, written by POST and removed by DELETE, and "/v1/pirn/state" with each
// space's post count and state hash. A post is a record of the store (kind "pirn-post", keyed by
// its id) holding the post as answered. The node alone sets `id`, `createdAt` and `author` (the
// ticket's user name; an `author` in the body is ignored). Deleting a post removes the record
// only: its media stay until the space is cleared, so quotes of the post keep theirs.
//
// Order: larger `createdAt` first, then larger `id`. A cursor names the last post handed out
// (base64url of "createdAt:id"), so a page goes on right after it however many posts arrive
// meanwhile.
//
// A record planted raw through the control interface is served exactly as it was given, whatever
// it holds. It is keyed by its `id` when that is a UUID (else by the id the planter gave, else by
// a fresh one) and stands in the order at its `createdAt` when that is a whole number of ms from
// 0 to 10^18; any other `createdAt` puts it after every other post (at 0).
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "services/node/node_service.hpp"
#include "util/base64.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {
namespace {

using nlohmann::json;

constexpr const char* kPostKind = "pirn-post";
constexpr std::size_t kMaxPostRequestBytes = 1 << 20;
constexpr std::size_t kMaxBodyChars = 5000;
constexpr std::size_t kMaxQuoteBytes = 64 * 1024;
constexpr std::size_t kMaxVisual = 4;
constexpr std::size_t kMaxAudio = 5;
constexpr int kDefaultLimit = 20;
constexpr int kMaxLimit = 50;

HttpResponse bad(const std::string& why) { return HttpResponse::error(400, why); }
HttpResponse no_space() { return HttpResponse::error(404, "This Dovn has no public space."); }

std::string lowered_trimmed(const std::string& s) {
  std::string out(trim_white_space(s));
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Newest first: larger createdAt, then larger id.
bool newer(const Item& a, const Item& b) {
  if (a.created_at_ms != b.created_at_ms) return a.created_at_ms > b.created_at_ms;
  return a.id > b.id;
}

std::string cursor_of(const Item& last) {
  std::string text = std::to_string(last.created_at_ms) + ":" + last.id;
  return base64url_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// What a listing of the space shows of a post: its text on one line, runs of white space made one
// blank, cut to 160 characters; nothing for a post without text.
std::optional<std::string> post_preview(std::string_view body) {
  std::string line;
  bool gap = false;
  for (std::size_t i = 0; i < body.size();) {
    std::size_t length = 1;
    char32_t c = decode_scalar(body, i, length);
    if (is_white_space(c)) {
      gap = !line.empty();
    } else {
      if (gap) line += ' ';
      gap = false;
      line.append(body.substr(i, length));
    }
    i += length;
  }
  if (line.empty()) return std::nullopt;
  return std::string(scalar_prefix(line, 160));
}

// The position a cursor names, or nothing when it is not one of ours.
std::optional<Item> position_of(const std::string& cursor) {
  auto bytes = base64url_decode(cursor);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 18) return std::nullopt;
  Item at;
  for (std::size_t i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    at.created_at_ms = at.created_at_ms * 10 + (text[i] - '0');
  }
  auto id = Uuid::parse(text.substr(colon + 1));
  if (!id || id->str() != text.substr(colon + 1)) return std::nullopt;
  at.id = id->str();
  return at;
}

std::string random_cursor() { return base64url_encode(Uuid::v4().bytes.data(), 16); }

class Posts {
 public:
  explicit Posts(NodeContext& c) : c_(c) {}

  PirnFeedFaults faults() {
    std::lock_guard lock(c_.mu);
    return c_.pirn_faults;
  }

  // A public path on a node without a public space answers as a path that is not there.
  bool missing(const Access& a, const std::string& space) {
    return space == "public" && (a.node.public_quota == 0 || faults().no_public_space);
  }

  std::vector<Item> posts_of(const std::string& node, const std::string& space) {
    std::vector<Item> out;
    for (auto& item : c_.store.list(node, space))
      if (item.kind == kPostKind) out.push_back(std::move(item));
    std::sort(out.begin(), out.end(), newer);
    return out;
  }

  std::optional<json> record_of(const std::string& node, const Item& item) {
    std::ifstream in(c_.store.data_path(node, item), std::ios::binary);
    auto j = json::parse(in, nullptr, false);
    // A planted record is served whatever it is; one of ours that is not an object is damage.
    if (j.is_discarded() || (!j.is_object() && !item.raw)) return std::nullopt;
    return j;
  }

  HttpResponse list(const HttpRequest& r, const std::string& space) {
    auto a = authorize_request(c_, r, false);
    if (!a) return unauthorized_answer();
    if (missing(*a, space)) return no_space();
    auto f = faults();
    int limit = kDefaultLimit;
    if (auto it = r.query.find("limit"); it != r.query.end()) {
      try {
        limit = std::stoi(it->second);
      } catch (const std::exception&) {
        return bad("`limit` must be a number.");
      }
    }
    limit = std::clamp(limit, 1, kMaxLimit);
    std::optional<Item> after;
    std::string given_cursor;
    if (auto it = r.query.find("cursor"); it != r.query.end() && !it->second.empty()) {
      given_cursor = it->second;
      after = position_of(given_cursor);
      if (!after) return bad("The page cursor is not valid.");
    }
    if (f.empty_pages) return HttpResponse::json(200, {{"posts", json::array()}, {"nextCursor", random_cursor()}});
    std::optional<std::string> author;
    if (auto it = r.query.find("author"); it != r.query.end() && !f.ignore_author) author = lowered_trimmed(it->second);
    const auto& node = a->node.id_text;
    auto page = json::array();
    const Item* last = nullptr;
    bool more = false;
    auto all = posts_of(node, space);
    for (const auto& item : all) {
      if (after && !newer(*after, item)) continue;
      if (author && lowered_trimmed(item.owner) != *author) continue;
      if (static_cast<int>(page.size()) == limit) {
        more = true;
        break;
      }
      auto post = record_of(node, item);
      if (!post) continue;
      page.push_back(std::move(*post));
      last = &item;
    }
    json next = more && last ? json(cursor_of(*last)) : json();
    if (f.repeat_cursor && !given_cursor.empty()) next = given_cursor;
    return HttpResponse::json(200, {{"posts", page}, {"nextCursor", next}});
  }

  // The attachment list as stored, or the sentence that refuses the post.
  std::variant<json, std::string> attachments(const json& list, const Access& a, const std::string& space) {
    if (!list.is_array()) return std::string("`attachments` must be a list.");
    std::size_t visual = 0, audio = 0;
    std::set<std::string> seen;
    auto out = json::array();
    for (const auto& e : list) {
      if (!e.is_object() || !e.contains("id") || !e["id"].is_string())
        return std::string("Each attachment names its upload by `id`.");
      std::string kind = e.value("kind", "");
      if (kind == "audio") ++audio;
      else if (kind == "image" || kind == "gif" || kind == "video") ++visual;
      else return std::string("An attachment's `kind` is audio, gif, image or video.");
      for (const char* k : {"mimeType", "name"})
        if (!e.contains(k) || !e[k].is_string()) return std::string("An attachment's `") + k + "` must be text.";
      if (!e.contains("size") || !e["size"].is_number_unsigned())
        return std::string("An attachment's `size` must be a whole number.");
      for (const char* k : {"width", "height"})
        if (e.contains(k) && !e[k].is_null() && !e[k].is_number_unsigned())
          return std::string("An attachment's `") + k + "` must be a whole number.";
      std::string id = e["id"];
      if (!is_storable_key(id)) return std::string("An attachment names no upload of yours on this Dovn.");
      auto file = c_.store.get(a.node.id_text, space, kFileKind, id);
      // Only the poster's own finished uploads in the same space.
      if (!file || file->writer != a.holder || !file->completed)
        return std::string("An attachment names no upload of yours on this Dovn.");
      if (!seen.insert(id).second) return std::string("An attachment is listed twice.");
      json kept{{"id", id}, {"kind", kind}, {"mimeType", e["mimeType"]}, {"name", e["name"]}, {"size", e["size"]}};
      for (const char* k : {"width", "height"})
        if (e.contains(k) && !e[k].is_null()) kept[k] = e[k];
      out.push_back(std::move(kept));
    }
    if (visual > kMaxVisual) return std::string("A post carries at most 4 images, GIFs or videos.");
    if (audio > kMaxAudio) return std::string("A post carries at most 5 audio files.");
    return out;
  }

  HttpResponse post(const HttpRequest& r, const std::string& space) {
    auto a = authorize_request(c_, r, false);
    if (!a) return unauthorized_answer();
    if (missing(*a, space)) return no_space();
    if (r.header("content-type").rfind("application/json", 0) != 0)
      return HttpResponse::error(415, "A post is sent as application/json.");
    // Public posts always ride on a reservation, the owner's too: the pool counts every byte.
    if (space == "public" && r.header("x-ostemira-public-reservation").empty())
      return HttpResponse::error(403, "Posting into the public space needs a reservation.");
    if (auto refused = space_write_refused(c_, r, *a, space, std::nullopt)) return *refused;
    if (!a->node.policy.allow_uploads) return HttpResponse::error(403, "This Dovn does not accept uploads now.");
    if (a->user_name.empty()) return HttpResponse::error(403, "This Dovn does not know who holds the ticket.");
    auto text = r.whole_body(kMaxPostRequestBytes);
    if (!text) return HttpResponse::error(413, "The post is too large.");
    bool repeated = false;
    auto j = parse_json_once(*text, repeated);
    if (!j || !j->is_object()) return bad("The post is a JSON object.");
    if (repeated) return bad("The post gives a member twice.");
    if (!j->contains("body") || !(*j)["body"].is_string()) return bad("`body` must be text.");
    std::string body = (*j)["body"];
    if (scalar_count(body) > kMaxBodyChars) return bad("`body` is longer than 5,000 characters.");
    auto listed = attachments(j->value("attachments", json::array()), *a, space);
    if (auto* why = std::get_if<std::string>(&listed)) return bad(*why);
    json post{{"attachments", std::get<json>(listed)}, {"author", a->user_name}, {"body", body}};
    if (j->contains("quote") && !(*j)["quote"].is_null()) {
      if (!(*j)["quote"].is_object()) return bad("`quote` must be an object.");
      if ((*j)["quote"].dump().size() > kMaxQuoteBytes) return bad("`quote` is larger than 64 KiB.");
      post["quote"] = (*j)["quote"];
    }
    const auto& node = a->node.id_text;
    std::lock_guard lock(write_mu_);
    Item item;
    item.space = space;
    item.kind = kPostKind;
    item.key = item.id = item.name = Uuid::v4().str();
    item.preview = post_preview(body);
    item.owner = a->user_name;
    item.writer = a->holder;
    item.mime_type = "application/json";
    // Strictly increasing within the node, so "newest first" never ties on a post of its own.
    item.created_at_ms = item.touched_at_ms = std::max(c_.now_ms(), last_created_ms_ + 1);
    post["createdAt"] = item.created_at_ms;
    post["id"] = item.id;
    std::string bytes = post.dump();
    item.size_bytes = bytes.size();
    auto quota = space == "private" ? a->node.private_quota : a->node.public_quota;
    if (c_.store.used_bytes(node, space) + bytes.size() > quota)
      return HttpResponse::error(413, "The post does not fit in this Dovn space.");
    auto reservation = r.header("x-ostemira-public-reservation");
    if (space == "public") item.reservation = Uuid::parse(reservation)->str();
    if (auto w = c_.store.write_data(node, item, bytes); !w.ok()) return HttpResponse::error(500, w.error());
    if (auto w = c_.store.put(node, item); !w.ok()) return HttpResponse::error(500, w.error());
    last_created_ms_ = item.created_at_ms;
    if (faults().unknown_attachment) post["attachments"].push_back({{"id", "never-uploaded"}, {"kind", "image"}});
    return HttpResponse::json(201, {{"post", post}});
  }

  HttpResponse remove(const HttpRequest& r, const std::string& space) {
    auto a = authorize_request(c_, r, false);
    if (!a) return unauthorized_answer();
    if (missing(*a, space)) return no_space();
    auto id = Uuid::parse(r.params.at("id"));
    auto item = id ? c_.store.get(a->node.id_text, space, kPostKind, id->str()) : std::nullopt;
    if (!item) return HttpResponse::error(404, "The post was not found.");
    bool author = item->writer == a->holder || (!a->user_name.empty() && a->user_name == item->owner);
    if (!author && !(space == "private" && a->owner))
      return HttpResponse::error(403, "Only the post's author may delete it.");
    c_.store.remove(a->node.id_text, *item);
    return HttpResponse::json(200, {{"ok", true}});
  }

  // {postCount, stateHash}: SHA-256 over the space's post ids and times, so any post written or
  // deleted changes it and reads never do.
  json space_state(const std::string& node, const std::string& space) {
    auto posts = posts_of(node, space);
    std::string text;
    for (const auto& p : posts) text += p.id + ":" + std::to_string(p.created_at_ms) + "\n";
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string h;
    for (auto b : digest) {
      h += hex[b >> 4];
      h += hex[b & 15];
    }
    return {{"postCount", posts.size()}, {"stateHash", h}};
  }

  HttpResponse state(const HttpRequest& r) {
    auto a = authorize_request(c_, r, false);
    if (!a) return unauthorized_answer();
    const auto& node = a->node.id_text;
    json pub = missing(*a, "public") ? json{{"postCount", 0}, {"stateHash", nullptr}} : space_state(node, "public");
    return HttpResponse::json(200, {{"spaces", {{"private", space_state(node, "private")}, {"public", pub}}}});
  }

 private:
  NodeContext& c_;
  std::mutex write_mu_;  // one post at a time, so the quota check does not race
  std::int64_t last_created_ms_ = 0;
};

}  // namespace

bool post_lists_file(NodeContext& ctx, const Access& access, const std::string& space, const std::string& file_id) {
  for (const auto& item : ctx.store.list(access.node.id_text, space)) {
    if (item.kind != kPostKind) continue;
    std::ifstream in(ctx.store.data_path(access.node.id_text, item), std::ios::binary);
    auto j = json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("attachments") || !j["attachments"].is_array()) continue;
    for (const auto& e : j["attachments"])
      if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get<std::string>() == file_id)
        return true;
  }
  return false;
}

std::optional<std::int64_t> sortable_time(const json& record) {
  if (!record.is_object() || !record.contains("createdAt") || !record["createdAt"].is_number()) return std::nullopt;
  const auto& t = record["createdAt"];
  if (t.is_number_unsigned()) {
    auto v = t.get<std::uint64_t>();
    if (v >= kRawTimeLimit) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (t.is_number_integer()) return std::nullopt;  // negative
  double v = t.get<double>();
  if (!(v >= 0 && v < static_cast<double>(kRawTimeLimit)) || v != static_cast<double>(static_cast<std::int64_t>(v)))
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<std::string> raw_record_id(const json& record, const std::optional<std::string>& given) {
  if (given) {
    if (auto id = Uuid::parse(*given)) return id->str();
    return std::nullopt;
  }
  if (record.is_object() && record.contains("id") && record["id"].is_string())
    if (auto id = Uuid::parse(record["id"].get<std::string>())) return id->str();
  return std::nullopt;
}

Result<std::string> plant_raw_post(NodeContext& ctx, const std::string& node, const std::string& space,
                                   const json& record, const std::optional<std::string>& given_id) {
  if (given_id && !Uuid::parse(*given_id)) return Error("`id` must be a UUID.");
  Item item;
  item.space = space;
  item.kind = kPostKind;
  item.key = item.id = item.name = raw_record_id(record, given_id).value_or(Uuid::v4().str());
  item.raw = true;
  if (record.is_object() && record.contains("author") && record["author"].is_string()) item.owner = record["author"];
  item.mime_type = "application/json";
  item.created_at_ms = sortable_time(record).value_or(0);
  item.touched_at_ms = ctx.now_ms();
  std::string bytes = record.dump();
  item.size_bytes = bytes.size();
  TRELVO_CHECK(ctx.store.write_data(node, item, bytes));
  TRELVO_CHECK(ctx.store.put(node, item));
  return item.key;
}

void add_pirn_post_routes(Router& router, NodeContext& ctx) {
  auto posts = std::make_shared<Posts>(ctx);
  for (auto [collection, space] :
       {std::pair{"/v1/pirn/posts", "private"}, std::pair{"/v1/spaces/public/pirn/posts", "public"}}) {
    std::string coll = collection, sp = space;
    router.add("GET", coll, [posts, sp](const HttpRequest& r) { return posts->list(r, sp); });
    router.add("POST", coll, [posts, sp](const HttpRequest& r) { return posts->post(r, sp); });
    router.add("DELETE", coll + "/:id", [posts, sp](const HttpRequest& r) { return posts->remove(r, sp); });
  }
  router.add("GET", "/v1/pirn/state", [posts](const HttpRequest& r) { return posts->state(r); });
}

void add_pirn_post_control_routes(Router& router, NodeContext& ctx) {
  auto* c = &ctx;
  router.add("PUT", "/pirn-faults", [c](const HttpRequest& r) {
    auto body = json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return HttpResponse::error(400, "The body must be a JSON object.");
    PirnFeedFaults f;
    f.repeat_cursor = body.value("repeatCursor", false);
    f.empty_pages = body.value("emptyPages", false);
    f.ignore_author = body.value("ignoreAuthor", false);
    f.unknown_attachment = body.value("unknownAttachment", false);
    f.no_public_space = body.value("noPublicSpace", false);
    std::lock_guard lock(c->mu);
    c->pirn_faults = f;
    return HttpResponse::json(200, {{"ok", true}});
  });
}

}  // namespace trelvo::node_service
