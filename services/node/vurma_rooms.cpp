// The room replica, the checks of every room route, and the rooms' messages under
// /v1/vurma/spaces/{space}/rooms/{room}/messages: pages newest first ordered by (createdAt, id)
// with the cursor "createdAt:id" of a page's last message, POST {body} and DELETE by id. The
// author is the ticket holder's user name, never the body's; only the author or the space's
// owner deletes a message.
//
// A message planted raw through the control interface is answered exactly as it was given. It
// is known by its `id` when that is a UUID (else by the id the planter gave, else a fresh one)
// and stands in the pages at its `createdAt` when that is a whole number of ms below 10^18; any
// other puts it after every other message (at 0). Its author is the user id the planter named,
// if any; the space's owner may always delete it.
#include <algorithm>
#include <fstream>

#include "services/node/node_service.hpp"
#include "services/node/vurma.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxMessageScalars = 4000;
// Large enough for a full message even when escaped: 4000 scalars as surrogate pairs of 12 bytes
// each take 48,000 of the 65,536 bytes.
constexpr std::size_t kMaxMessageBody = 64 * 1024;
constexpr const char* kNotMember = "Only members of this Space can use its rooms.";

// Parses and writes back, so that different spellings of one UUID become the same string. Ids can
// then be compared as text, used as map keys and put in file names. Anything that is not a UUID
// gives nullopt.
std::optional<std::string> canonical(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return std::nullopt;
  return id->str();
}

// The answer to an ordinary message leaves out `author_id`, which only decides who may delete it.
json message_json(const VurmaMessage& m) {
  if (m.raw) return *m.raw;
  return {{"id", m.id}, {"author", m.author}, {"body", m.body}, {"createdAt", m.created_at}};
}

// "createdAt:id" with a decimal createdAt and a UUID id.
std::optional<std::pair<std::int64_t, std::string>> parse_cursor(const std::string& text) {
  auto colon = text.find(':');
  // The colon's position is the number of digits, so 1 to 18 are allowed. The largest value,
  // 999999999999999999, is below 2^63, so the sum below cannot overflow.
  if (colon == std::string::npos || colon == 0 || colon > 18) return std::nullopt;
  std::int64_t at = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    at = at * 10 + (text[i] - '0');
  }
  // All that follows the first colon must be a UUID. It is made canonical because `before`
  // compares it as text with the stored ids.
  auto id = canonical(text.substr(colon + 1));
  if (!id) return std::nullopt;
  return std::pair{at, *id};
}

// Whether `m` stands after the cursor in a newest-first list. The comparison is strict, so the
// cursor's own message is not repeated: for (1000, "b"), both (1000, "a") and (999, "z") follow,
// while (1000, "b") and (1000, "c") do not. The cursor's message need not exist any more.
bool before(const VurmaMessage& m, const std::pair<std::int64_t, std::string>& at) {
  return m.created_at < at.first || (m.created_at == at.first && m.id < at.second);
}

}  // namespace

Status VurmaReplica::apply(const json& part, std::vector<std::pair<std::string, std::string>>& kept, bool& complete) {
  if (!part.is_object() || !part.contains("rooms") || !part["rooms"].is_array())
    return Error("`vurma.rooms` must be a list.");
  // The new list is built aside and swapped in at the end, so one malformed entry refuses the
  // whole part and leaves the known rooms as they were.
  std::map<std::string, VurmaRoomFacts> rooms;
  for (const auto& j : part["rooms"]) {
    if (!j.is_object()) return Error("Each Vurma room is a JSON object.");
    VurmaRoomFacts f;
    std::optional<std::string> room, space, node;
    // An id of the wrong type or form just stays unset here; the check below refuses it together
    // with missing ones.
    if (j.contains("roomId") && j["roomId"].is_string()) room = canonical(j["roomId"]);
    if (j.contains("spaceId") && j["spaceId"].is_string()) space = canonical(j["spaceId"]);
    if (j.contains("nodeId") && j["nodeId"].is_string()) node = canonical(j["nodeId"]);
    if (!room || !space || !node || !j.contains("ownerId") || !j["ownerId"].is_string() ||
        !j.contains("memberIds") || !j["memberIds"].is_array())
      return Error("A Vurma room needs roomId, spaceId, nodeId, ownerId and memberIds.");
    f.space_id = *space;
    f.node_id = *node;
    // User ids are kept exactly as given, unlike the three UUIDs above, since they are compared as
    // they stand with the ticket's user id. Members that are not text are skipped.
    f.owner_id = j["ownerId"];
    for (const auto& m : j["memberIds"])
      if (m.is_string()) f.member_ids.insert(m.get<std::string>());
    kept.emplace_back(*space, *room);
    // A room id given twice keeps its last entry.
    rooms[*room] = std::move(f);
  }
  // Without the flag the list counts as partial, which protects stored messages from `keep_only`.
  // The replica's rooms are replaced either way.
  complete = part.value("complete", false);
  // Locked only for the swap, so requests do not wait while a long list is parsed.
  std::lock_guard lock(mu_);
  rooms_ = std::move(rooms);
  return ok_status();
}

// Separate from `apply`, which does not touch this time: the two must both be called when an
// announcement with rooms arrives.
void VurmaReplica::heard(std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  heard_ms_ = now_ms;
}

bool VurmaReplica::fresh(std::int64_t now_ms) const {
  std::lock_guard lock(mu_);
  // Never having heard counts as stale. The limit is exclusive: 29,999 ms is fresh, 30,000 is not.
  return heard_ms_ && now_ms - *heard_ms_ < kVurmaReplicaFreshMs;
}

// Returns a copy, because the next `apply` may replace the map as soon as the lock is released.
std::optional<VurmaRoomFacts> VurmaReplica::room(const std::string& room_id) const {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return std::nullopt;
  return it->second;
}

std::filesystem::path VurmaMessages::file_of(const std::string& space, const std::string& room) const {
  // Both ids are canonical UUIDs here, so the name is safe.
  return folder_ / (space + "_" + room + ".json");
}

// The caller holds `mu_`. A room's file is read on first use and the list then stays in `rooms_`,
// also when there is no file, which means a room without messages. The reference stays valid while
// other rooms are added, until `keep_only` erases this one.
std::vector<VurmaMessage>& VurmaMessages::loaded(const std::string& space, const std::string& room) {
  auto key = space + "/" + room;
  auto it = rooms_.find(key);
  if (it != rooms_.end()) return it->second;
  auto& list = rooms_[key];
  std::ifstream in(file_of(space, room), std::ios::binary);
  if (!in) return list;
  auto j = json::parse(in, nullptr, false);
  if (!j.is_array()) return list;
  for (const auto& m : j) {
    try {
      if (m.is_object() && m.contains("raw")) {
        // `at` throws on a missing field and the conversion on a wrong type; the catch below then
        // drops this one record and loading goes on.
        VurmaMessage planted{m.at("id"), "", m.at("authorId"), "", m.at("createdAt"), std::nullopt};
        planted.raw = m["raw"];
        list.push_back(std::move(planted));
        continue;
      }
      list.push_back({m.at("id"), m.at("author"), m.at("authorId"), m.at("body"), m.at("createdAt"), std::nullopt});
    } catch (const std::exception&) {
      // A record written differently by an older build is skipped, never half read.
    }
  }
  return list;
}

// Needs `mu_` held and the room already loaded: it writes what `rooms_` holds, so for a room not
// yet loaded it would find an empty list and delete the file.
Status VurmaMessages::save(const std::string& space, const std::string& room) {
  auto& list = rooms_[space + "/" + room];
  auto path = file_of(space, room);
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // A room without messages has no file, which `loaded` reads back as an empty list.
  if (list.empty()) {
    std::filesystem::remove(path, ec);
    return ok_status();
  }
  json all = json::array();
  for (const auto& m : list) {
    if (m.raw) {
      all.push_back({{"id", m.id}, {"authorId", m.author_id}, {"createdAt", m.created_at}, {"raw", *m.raw}});
      continue;
    }
    all.push_back({{"id", m.id}, {"author", m.author}, {"authorId", m.author_id}, {"body", m.body},
                   {"createdAt", m.created_at}});
  }
  // The temporary file lies beside the real one, so the rename stays within one file system. Until
  // then the old file is untouched, and a failed write loses nothing that was stored.
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << all.dump();
    // Flushed before the check, so that an error in writing buffered data shows in the stream's
    // state. The block closes the file before it is renamed.
    out.flush();
    if (!out) return Error("The room's messages could not be written.");
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) return Error("The room's messages could not be written.");
  return ok_status();
}

std::vector<VurmaMessage> VurmaMessages::page(const std::string& space, const std::string& room,
                                              std::optional<std::pair<std::int64_t, std::string>> at,
                                              std::size_t limit, bool& more) {
  std::lock_guard lock(mu_);
  // Sorts a copy. The stored list must keep its order of arrival, as `add` takes its own message
  // back from the end.
  auto list = loaded(space, room);
  // This must be the same order that `before` uses, with the id deciding between equal times;
  // otherwise pages would skip or repeat messages.
  std::sort(list.begin(), list.end(), [](const VurmaMessage& a, const VurmaMessage& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
  });
  std::vector<VurmaMessage> out;
  more = false;
  for (const auto& m : list) {
    if (at && !before(m, *at)) continue;
    // `more` is set only on meeting a further message that qualifies: with limit 3 and three left
    // it stays false, with four left it becomes true.
    if (out.size() == limit) {
      more = true;
      break;
    }
    out.push_back(m);
  }
  return out;
}

Status VurmaMessages::add(const std::string& space, const std::string& room, const VurmaMessage& m) {
  std::lock_guard lock(mu_);
  loaded(space, room).push_back(m);
  auto saved = save(space, room);
  // Memory must not show a message the file lacks. The lock has been held since the push, so the
  // last element is still this one.
  if (!saved.ok()) loaded(space, room).pop_back();
  return saved;
}

std::optional<VurmaMessage> VurmaMessages::find(const std::string& space, const std::string& room,
                                                const std::string& id) {
  std::lock_guard lock(mu_);
  for (const auto& m : loaded(space, room))
    if (m.id == id) return m;
  return std::nullopt;
}

Status VurmaMessages::remove(const std::string& space, const std::string& room, const std::string& id) {
  std::lock_guard lock(mu_);
  auto& list = loaded(space, room);
  // The whole list is copied so that a failed save can restore it, positions included.
  auto before_removal = list;
  // Erases every record with this id. An unknown id erases nothing, and the call still succeeds.
  std::erase_if(list, [&](const VurmaMessage& m) { return m.id == id; });
  auto saved = save(space, room);
  if (!saved.ok()) list = std::move(before_removal);
  return saved;
}

void VurmaMessages::keep_only(const std::vector<std::pair<std::string, std::string>>& kept) {
  std::lock_guard lock(mu_);
  std::set<std::string> names;
  // Both the files and the lists in memory are matched by the name `file_of` gives, so a change of
  // naming there reaches all three places.
  for (const auto& [space, room] : kept) names.insert(file_of(space, room).filename().string());
  std::error_code ec;
  // The error_code forms do not throw: a folder that does not exist yet simply ends the loop.
  for (auto it = std::filesystem::directory_iterator(folder_, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto name = it->path().filename().string();
    // Whatever has another name is removed, leftover .tmp files included.
    if (names.count(name)) continue;
    std::error_code gone;
    std::filesystem::remove(it->path(), gone);
  }
  // The lists in memory must go too, or a room announced again later would show its old messages
  // and write them back. UUIDs hold no slash, so the first one splits the key.
  std::erase_if(rooms_, [&](const auto& kv) {
    auto slash = kv.first.find('/');
    return !names.count(file_of(kv.first.substr(0, slash), kv.first.substr(slash + 1)).filename().string());
  });
}

std::variant<json, HttpResponse> strict_json_body(const HttpRequest& r, std::size_t limit) {
  auto text = r.whole_body(limit);
  if (!text) return HttpResponse::error(413, "The request body is too large.");
  bool repeated = false;
  auto value = parse_json_once(*text, repeated);
  if (!value || !value->is_object()) return HttpResponse::error(400, "The body must be a JSON object.");
  if (repeated) return HttpResponse::error(400, "The body gives a member twice.");
  return *value;
}

std::variant<RoomCaller, HttpResponse> room_caller(NodeContext& c, const HttpRequest& r) {
  auto a = authorize_request(c, r, false);
  if (!a) return unauthorized_answer();
  auto space = canonical(r.params.at("space")), room = canonical(r.params.at("room"));
  auto space_header = canonical(r.header(kVurmaSpaceHeader)), room_header = canonical(r.header(kVurmaRoomHeader));
  // A header that is not a UUID gives nullopt, which cannot equal the path's id, so it is refused
  // like a wrong one.
  if (!space || !room || space_header != space || room_header != room)
    return HttpResponse::error(400, "The room headers must name the room and the Space of the path.");
  // Asked before the lookup, because an old list cannot tell who is still a member.
  if (!c.vurma.fresh(c.now_ms())) return HttpResponse::error(503, "The Space service could not be reached.");
  auto facts = c.vurma.room(*room);
  // An unknown room, a room of another space and a room hosted by another node than the ticket's
  // all get the same answer.
  if (!facts || facts->space_id != *space || facts->node_id != a->node.id_text)
    return HttpResponse::error(404, "The room was not found on this Dovn.");
  // An empty user id is never the owner, even if the announced owner id were empty too. The owner
  // passes without being listed among the members, and every RoomCaller returned has a user id.
  bool owner = !a->user_id.empty() && a->user_id == facts->owner_id;
  if (!owner && (a->user_id.empty() || !facts->member_ids.count(a->user_id))) return HttpResponse::error(403, kNotMember);
  return RoomCaller{*space, *room, a->user_id, a->user_name, owner};
}

Status take_vurma_announcement(NodeContext& c, const json& part) {
  std::vector<std::pair<std::string, std::string>> kept;
  bool complete = false;
  // `kept` may be half filled when the part is refused, so it must not reach `keep_only` then.
  TRELVO_CHECK(c.vurma.apply(part, kept, complete));
  // A room the service no longer names here was deleted or moved: its history goes with it.
  if (complete) c.vurma_messages.keep_only(kept);
  return ok_status();
}

Result<std::string> plant_raw_room_message(NodeContext& ctx, const std::string& space_id, const std::string& room_id,
                                           const json& record, const std::optional<std::string>& given_id,
                                           const std::string& author_id) {
  if (given_id && !canonical(*given_id)) return Error("`id` must be a UUID.");
  auto space = canonical(space_id), room = canonical(room_id);
  if (!space || !room) return Error("`spaceId` and `roomId` must be UUIDs.");
  // Author name and body stay empty, because `message_json` answers the raw record alone. The id
  // and time chosen here serve for paging, finding and deleting.
  VurmaMessage m{raw_record_id(record, given_id).value_or(Uuid::v7().str()), "", author_id, "",
                 sortable_time(record).value_or(0), std::nullopt};
  m.raw = record;
  TRELVO_CHECK(ctx.vurma_messages.add(*space, *room, m));
  return m.id;
}

void add_vurma_room_routes(Router& router, NodeContext& ctx) {
  // The handlers keep this pointer, so the context must outlive the router.
  auto* c = &ctx;
  const std::string base = "/v1/vurma/spaces/:space/rooms/:room/messages";

  router.add("GET", base, [c](const HttpRequest& r) {
    auto who = room_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto& in = std::get<RoomCaller>(who);
    auto limit_it = r.query.find("limit");
    // Stays 0 when the limit is missing, empty, longer than two characters or not all digits, so
    // the range check refuses all of these. Two digits at most also keep `stoul` from throwing.
    std::size_t limit = 0;
    if (limit_it != r.query.end() && !limit_it->second.empty() && limit_it->second.size() <= 2 &&
        std::all_of(limit_it->second.begin(), limit_it->second.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      limit = std::stoul(limit_it->second);
    if (limit < 1 || limit > 50) return HttpResponse::error(400, "The page limit is 1 to 50.");
    std::optional<std::pair<std::int64_t, std::string>> at;
    // Without a cursor the newest page is read; a cursor that is present but malformed, even
    // empty, is refused.
    if (auto cursor = r.query.find("cursor"); cursor != r.query.end()) {
      at = parse_cursor(cursor->second);
      if (!at) return HttpResponse::error(400, "The page cursor is invalid.");
    }
    bool more = false;
    auto page = c->vurma_messages.page(in.space_id, in.room_id, at, limit, more);
    json messages = json::array();
    for (const auto& m : page) messages.push_back(message_json(m));
    json next = nullptr;
    // Built from the position the store uses, not from the answered record, so a planted message
    // with no usable time still gives a valid cursor, "0:" and its id.
    if (more && !page.empty()) next = std::to_string(page.back().created_at) + ":" + page.back().id;
    auto out = HttpResponse::json(200, {{"messages", messages}, {"nextCursor", next}});
    out.set_header("Cache-Control", "no-store");
    return out;
  });

  router.add("POST", base, [c](const HttpRequest& r) {
    auto who = room_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto& in = std::get<RoomCaller>(who);
    auto parsed = strict_json_body(r, kMaxMessageBody);
    if (auto* refused = std::get_if<HttpResponse>(&parsed)) return *refused;
    auto& body = std::get<json>(parsed);
    if (!body.contains("body") || !body["body"].is_string()) return HttpResponse::error(400, "`body` must be text.");
    // Trimmed before counting: "  mine  " is stored as "mine", and text of spaces alone has length
    // 0 and is refused.
    std::string text(trim_white_space(body["body"].get<std::string>()));
    if (!scalar_count_within(text, 1, kMaxMessageScalars))
      return HttpResponse::error(400, "A message is 1 to 4000 characters.");
    // Name and id come from the ticket. A v7 UUID starts with its creation time, so ids roughly
    // follow the order of posting when `created_at` is equal.
    VurmaMessage m{Uuid::v7().str(), in.user_name, in.user_id, text, c->now_ms(), std::nullopt};
    if (auto s = c->vurma_messages.add(in.space_id, in.room_id, m); !s.ok()) return HttpResponse::error(500, s.error());
    return HttpResponse::json(200, {{"message", message_json(m)}});
  });

  router.add("DELETE", base + "/:id", [c](const HttpRequest& r) {
    auto who = room_caller(*c, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto& in = std::get<RoomCaller>(who);
    auto id = canonical(r.params.at("id"));
    // Looked up first, since the permission check needs the author. An id that is not a UUID is
    // answered like an unknown one.
    auto m = id ? c->vurma_messages.find(in.space_id, in.room_id, *id) : std::nullopt;
    if (!m) return HttpResponse::error(404, "The message was not found.");
    // A message planted without an author has an empty `author_id`, which no caller's user id
    // equals, so only the space's owner gets past this.
    if (!in.space_owner && m->author_id != in.user_id)
      return HttpResponse::error(403, "Only the author or the Space owner can delete this message.");
    if (auto s = c->vurma_messages.remove(in.space_id, in.room_id, *id); !s.ok())
      return HttpResponse::error(500, s.error());
    return HttpResponse::json(200, {{"ok", true}});
  });
}

}  // namespace trelvo::node_service
