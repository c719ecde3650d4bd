// Message envelopes: one collection in each space, "/v1/morv/envelopes" and
// "/v1/spaces/public/morv/envelopes", with POST of an envelope and GET and DELETE by message id.
// An envelope is a record of the store (kind "morv-envelope", keyed by the canonical message id)
// whose bytes are {"envelope": MorvEnvelope, "senderHolder": hex}: only the holder who posted it
// and the holder whose user name is its recipient may read or delete it. The recipient may also
// read the files it lists. The recipient is known by name, so an envelope sent before the
// recipient changed its user name can no longer be read by it.
//
// An envelope planted raw through the control interface is kept and answered exactly as it was
// given (any JSON) under the id the planter named or its own `id`; its sender is unknown, so every
// ticket holder of the node may read and delete it.
#include <fstream>
#include <set>

#include "services/node/node_service.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {
namespace {

using nlohmann::json;

constexpr const char* kEnvelopeKind = "morv-envelope";
constexpr std::size_t kMaxEnvelopeBytes = 1 << 20;
constexpr std::size_t kMaxAttachments = 12;
constexpr std::size_t kMaxBodyUnits = 16000;

HttpResponse bad(const std::string& why) { return HttpResponse::error(400, why); }

std::variant<json, std::string> parse_strict(const std::string& text) {
  bool repeated = false;
  auto value = parse_json_once(text, repeated);
  if (!value) return std::string("The envelope is not JSON.");
  if (repeated) return std::string("The envelope gives a member twice.");
  return *value;
}

// UTF-16 code units of a UTF-8 text (the parser has checked it is UTF-8).
std::size_t utf16_units(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // outside the basic plane: a surrogate pair
  }
  return n;
}

// The text of a member, or empty when it is missing or not text (a planted envelope may hold anything).
std::string text_of(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return "";
  return j[key].get<std::string>();
}

// The file ids an envelope lists, skipping entries that name none.
std::vector<std::string> listed_files(const json& envelope) {
  std::vector<std::string> out;
  if (!envelope.is_object() || !envelope.contains("attachments") || !envelope["attachments"].is_array()) return out;
  for (const auto& e : envelope["attachments"])
    if (auto id = text_of(e, "id"); !id.empty()) out.push_back(id);
  return out;
}

bool is_username(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

struct Stored {
  Item item;
  json envelope;
  std::string sender_holder;
};

std::optional<Stored> read_envelope(NodeContext& c, const std::string& node, const std::string& space,
                                    const std::string& id) {
  auto item = c.store.get(node, space, kEnvelopeKind, id);
  if (!item) return std::nullopt;
  std::ifstream in(c.store.data_path(node, *item), std::ios::binary);
  auto j = json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("envelope")) return std::nullopt;
  if (!j["envelope"].is_object() && !item->raw) return std::nullopt;
  return Stored{*item, j["envelope"], text_of(j, "senderHolder")};
}

bool is_recipient(const Access& a, const json& envelope) {
  return !a.user_name.empty() && text_of(envelope, "recipient") == a.user_name;
}

class Envelopes {
 public:
  explicit Envelopes(NodeContext& c) : c_(c) {}

  HttpResponse post(const HttpRequest& r, const std::string& space, const std::string& collection) {
    auto a = authorize_request(c_, r, false);
    if (!a) return unauthorized_answer();
    if (auto refused = space_write_refused(c_, r, *a, space, std::nullopt)) return *refused;
    if (!a->node.policy.allow_uploads) return HttpResponse::error(403, "This Dovn does not accept uploads now.");
    auto text = r.whole_body(kMaxEnvelopeBytes);
    if (!text) return HttpResponse::error(413, "The envelope is too large.");
    auto parsed = parse_strict(*text);
    if (auto* why = std::get_if<std::string>(&parsed)) return bad(*why);
    auto& j = std::get<json>(parsed);
    if (!j.is_object()) return bad("The envelope is a JSON object.");
    if (!j.contains("attachments") || !j["attachments"].is_array()) return bad("`attachments` must be a list.");
    if (!j.contains("body") || !j["body"].is_string()) return bad("`body` must be text.");
    if (!j.contains("id") || !j["id"].is_string()) return bad("`id` must be text.");
    if (!j.contains("recipient") || !j["recipient"].is_string()) return bad("`recipient` must be text.");
    auto id = Uuid::parse(j["id"].get<std::string>());
    if (!id) return bad("`id` must be a UUID.");
    std::string recipient = j["recipient"];
    if (!is_username(recipient)) return bad("`recipient` must be 1 to 32 of a-z, 0-9 and _.");
    std::string body = j["body"];
    if (utf16_units(body) > kMaxBodyUnits) return bad("`body` is longer than 16,000 characters.");
    if (j["attachments"].size() > kMaxAttachments) return bad("An envelope lists at most 12 attachments.");
    const auto& node = a->node.id_text;
    auto attachments = json::array();
    std::set<std::string> seen;
    for (const auto& e : j["attachments"]) {
      if (!e.is_object()) return bad("Each attachment is a JSON object.");
      for (const char* k : {"id", "mimeType", "name"})
        if (!e.contains(k) || !e[k].is_string()) return bad(std::string("An attachment's `") + k + "` must be text.");
      if (!e.contains("size") || !e["size"].is_number_unsigned()) return bad("An attachment's `size` must be a whole number.");
      std::string file_id = e["id"];
      if (!is_storable_key(file_id)) return bad("An attachment names no upload of this Dovn.");
      auto file = c_.store.get(node, space, kFileKind, file_id);
      // Only the poster's own finished uploads in the same space, at their real length.
      if (!file || file->writer != a->holder) return bad("An attachment names no upload of yours on this Dovn.");
      if (!file->completed) return bad("An attachment's upload has not finished.");
      if (file->size_bytes != e["size"].get<std::uint64_t>()) return bad("An attachment's size does not match its upload.");
      if (!seen.insert(file_id).second) return bad("An attachment is listed twice.");
      attachments.push_back({{"id", file_id}, {"mimeType", e["mimeType"]}, {"name", e["name"]}, {"size", e["size"]}});
    }
    json envelope{{"attachments", attachments}, {"body", body}, {"id", id->str()}, {"recipient", recipient}};
    std::string bytes = json{{"envelope", envelope}, {"senderHolder", a->holder}}.dump();
    std::lock_guard lock(write_mu_);
    if (c_.store.get(node, space, kEnvelopeKind, id->str()))
      return HttpResponse::error(409, "This Dovn holds an envelope with this id already.");
    auto quota = space == "private" ? a->node.private_quota : a->node.public_quota;
    if (c_.store.used_bytes(node, space) + bytes.size() > quota)
      return HttpResponse::error(413, "The envelope does not fit in this Dovn space.");
    Item item;
    item.space = space;
    item.kind = kEnvelopeKind;
    item.key = item.id = id->str();
    item.name = id->str();
    item.owner = a->user_name;
    item.writer = a->holder;
    item.mime_type = "application/json";
    item.size_bytes = bytes.size();
    item.created_at_ms = item.touched_at_ms = c_.now_ms();
    auto reservation = r.header("x-ostemira-public-reservation");
    if (space == "public" && !reservation.empty()) item.reservation = Uuid::parse(reservation)->str();
    if (auto w = c_.store.write_data(node, item, bytes); !w.ok()) return HttpResponse::error(500, w.error());
    if (auto w = c_.store.put(node, item); !w.ok()) return HttpResponse::error(500, w.error());
    auto out = HttpResponse::json(201, {{"id", id->str()}});
    out.set_header("Location", collection + "/" + id->str());
    return out;
  }

  // The envelope the path names and the caller's right to it, or the refusal.
  std::variant<Stored, HttpResponse> named(const HttpRequest& r, const std::string& space, Access& a) {
    auto id = Uuid::parse(r.params.at("id"));
    if (!id) return HttpResponse::error(404, "The envelope was not found.");
    auto stored = read_envelope(c_, a.node.id_text, space, id->str());
    if (!stored) return HttpResponse::error(404, "The envelope was not found.");
    if (!stored->item.raw && stored->sender_holder != a.holder && !is_recipient(a, stored->envelope))
      return HttpResponse::error(403, "Only the sender and the recipient may open this envelope.");
    return *stored;
  }

  HttpResponse get(const HttpRequest& r, const std::string& space) {
    auto a = authorize_request(c_, r, false);
    if (!a) return unauthorized_answer();
    auto found = named(r, space, *a);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto out = HttpResponse::json(200, {{"envelope", std::get<Stored>(found).envelope}});
    out.set_header("Cache-Control", "no-store");
    return out;
  }

  HttpResponse remove(const HttpRequest& r, const std::string& space) {
    auto a = authorize_request(c_, r, false);
    if (!a) return unauthorized_answer();
    auto found = named(r, space, *a);
    if (auto* refused = std::get_if<HttpResponse>(&found)) return *refused;
    auto& stored = std::get<Stored>(found);
    const auto& node = a->node.id_text;
    for (const auto& file_id : listed_files(stored.envelope))
      if (auto file = c_.store.get(node, space, kFileKind, file_id)) c_.store.remove(node, *file);
    c_.store.remove(node, stored.item);
    return HttpResponse::json(200, {{"ok", true}});
  }

 private:
  NodeContext& c_;
  std::mutex write_mu_;  // one envelope at a time, so the id and quota checks do not race
};

}  // namespace

bool envelope_lets_read(NodeContext& ctx, const Access& access, const std::string& space, const std::string& file_id) {
  if (access.user_name.empty()) return false;
  for (const auto& item : ctx.store.list(access.node.id_text, space)) {
    if (item.kind != kEnvelopeKind) continue;
    auto stored = read_envelope(ctx, access.node.id_text, space, item.key);
    if (!stored || !is_recipient(access, stored->envelope)) continue;
    for (const auto& listed : listed_files(stored->envelope))
      if (listed == file_id) return true;
  }
  return false;
}

Result<std::string> plant_raw_envelope(NodeContext& ctx, const std::string& node, const std::string& space,
                                       const json& record, const std::optional<std::string>& given_id) {
  auto id = raw_record_id(record, given_id);
  if (!id) return Error("A planted envelope needs a UUID: `id`, or the record's own `id`.");
  Item item;
  item.space = space;
  item.kind = kEnvelopeKind;
  item.key = item.id = item.name = *id;
  item.raw = true;
  item.mime_type = "application/json";
  item.created_at_ms = item.touched_at_ms = ctx.now_ms();
  std::string bytes = json{{"envelope", record}, {"senderHolder", ""}}.dump();
  item.size_bytes = bytes.size();
  TRELVO_CHECK(ctx.store.write_data(node, item, bytes));
  TRELVO_CHECK(ctx.store.put(node, item));
  return item.key;
}

void add_morv_envelope_routes(Router& router, NodeContext& ctx) {
  auto envelopes = std::make_shared<Envelopes>(ctx);
  for (auto [collection, space] : {std::pair{"/v1/morv/envelopes", "private"},
                                   std::pair{"/v1/spaces/public/morv/envelopes", "public"}}) {
    std::string coll = collection, sp = space;
    router.add("POST", coll, [envelopes, coll, sp](const HttpRequest& r) { return envelopes->post(r, sp, coll); });
    router.add("GET", coll + "/:id", [envelopes, sp](const HttpRequest& r) { return envelopes->get(r, sp); });
    router.add("DELETE", coll + "/:id", [envelopes, sp](const HttpRequest& r) { return envelopes->remove(r, sp); });
  }
}

}  // namespace trelvo::node_service
