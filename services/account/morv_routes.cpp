// The routes of the direct-message area. Every 2xx answer carries a JSON body, acknowledgements
// {"ok":true}, so a client that decodes every answer never fails on an empty one.
#include <algorithm>
#include <map>
#include <set>

#include "services/account/morv.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;

// The tests compare this text and kChooseNode word for word, so a change here is a change of the
// answers clients see.
constexpr const char* kBadCursor = "Page cursor is invalid.";
constexpr const char* kBadLimit = "Page limit is invalid.";
constexpr const char* kBadBody = "The request body is invalid.";
constexpr const char* kNotFound = "The message was not found.";
// Served with two statuses: 400 when a send names nobody, 404 when a conversation to delete names
// nobody.
constexpr const char* kUserNotFound = "The Morv user was not found.";
constexpr const char* kChooseNode = "Choose one of your Dovns.";
// The ceiling for `limit` in a query. Handlers read one row more than the page, so a store call
// sees at most 51.
constexpr int kMaxLimit = 50;
// User search has no cursor, so matches past this number are reached by typing a longer prefix.
constexpr int kSearchLimit = 20;
constexpr std::size_t kMaxPreviewBytes = 4096;

HttpResponse ok_json() { return HttpResponse::json(200, {{"ok", true}}); }

// Lower-cased ASCII, then 1 to 32 bytes of a-z, 0-9 and "_"; nothing otherwise.
std::optional<std::string> route_username(const std::string& text) {
  // The length is checked before the loop, so a long text is refused without being copied.
  if (text.empty() || text.size() > 32) return std::nullopt;
  std::string out;
  for (char c : text) {
    // Letters are folded before the check, so "ALICE" comes out as "alice", while "a-b" or any
    // byte outside ASCII is refused.
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_')) return std::nullopt;
    out += l;
  }
  return out;
}

// The strict twin of route_username: nothing is folded, so "Alice" is refused here although a path
// would accept it. It serves names the service itself handed out and expects back unchanged.
bool is_username(const std::string& text) {
  return !text.empty() && text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Keeps an absent key apart from one given without a value: the first yields nothing, the second
// an empty text that the caller still has to judge.
std::optional<std::string> query_value(const HttpRequest& r, const char* key) {
  auto it = r.query.find(key);
  if (it == r.query.end()) return std::nullopt;
  return it->second;
}

// The page size (1 to 50, `fallback` when absent) and the cursor under `key`, or the 400 answer.
struct Page {
  int limit = 0;
  std::optional<MorvCursor> cursor;
};
std::variant<Page, HttpResponse> page_of(const HttpRequest& r, const char* key, int fallback) {
  // `fallback` is taken as it is and not held against kMaxLimit, so callers must pass a size
  // within the range themselves.
  Page p{fallback, std::nullopt};
  if (auto l = query_value(r, "limit")) {
    // Digits and length are checked before std::stoi, which would throw on "x" and accept " 5" or
    // "+5". Three digits reach 999 at most, so the number cannot overflow and the range check
    // below decides.
    if (l->empty() || l->size() > 3 || !std::all_of(l->begin(), l->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return HttpResponse::error(400, kBadLimit);
    p.limit = std::stoi(*l);
    if (p.limit < 1 || p.limit > kMaxLimit) return HttpResponse::error(400, kBadLimit);
  }
  if (auto c = query_value(r, key)) {
    p.cursor = parse_morv_cursor(*c);
    // A cursor that cannot be read is refused. Treating it as absent would quietly send the client
    // back to the first page.
    if (!p.cursor) return HttpResponse::error(400, kBadCursor);
  }
  return p;
}

std::optional<json> object_body(const HttpRequest& r) {
  // With exceptions switched off, bad JSON gives a discarded value in place of a throw. Valid JSON
  // that is not an object, such as [] or null, is refused by the same line.
  auto j = json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A list of at most 64 texts under `key`, each passed through `check` (nothing refuses it).
std::optional<std::vector<std::string>> text_list(const json& body, const char* key,
                                                  const std::function<std::optional<std::string>(const std::string&)>& check) {
  auto it = body.find(key);
  // A list of 64 passes and one of 65 is refused whole. An empty list is accepted and leads to an
  // answer of ok with nothing changed.
  if (it == body.end() || !it->is_array() || it->size() > kMorvMaxBatch) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) return std::nullopt;
    auto v = check(e.get<std::string>());
    // One bad entry refuses the whole list, so a handler never acts on part of a request.
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// Identifiers are stored and looked up in the form Uuid::str() gives, so each one from a client
// passes through here first. Otherwise two spellings of one UUID would count as two messages.
std::optional<std::string> canonical(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return std::nullopt;
  return id->str();
}

// Holds the handlers of the area. They judge the query and body first, so a malformed one gets its
// 400 even without a session. A bad name or id in the path is settled inside with_caller, after
// the session check. What needs the message store runs in the function given to with_caller;
// live_ticket needs none and asks for the caller alone.
class Routes {
 public:
  explicit Routes(MorvContext& c) : c_(c) {}

  // The caller, or the 401 answer (or a store failure).
  std::variant<Caller, HttpResponse> caller(const HttpRequest& r) {
    auto found = find_caller(c_.accounts, r);
    if (!found.ok()) return store_failure(found.error());
    if (!*found) return auth_required(r);
    // The first star opens the Result and the second the optional inside it; both were checked
    // above.
    return **found;
  }

  // Checks the session, runs `fn` under the store lock and then sends the frames `fn` collected.
  // `fn` reports a refusal as an ordinary HttpResponse and a store error through the Result. In
  // both cases the frames are dropped, so nobody hears of a change that was refused.
  template <class Fn>
  HttpResponse with_caller(const HttpRequest& r, Fn fn) {
    auto who = caller(r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::vector<std::pair<std::string, json>> pushes;
    HttpResponse answer;
    {
      // Held for the whole of `fn`, so a check and the write that rests on it form one step for
      // others who take this lock. Two sends under one id cannot both find it free.
      std::lock_guard lock(c_.store.mu);
      auto out = fn(std::get<Caller>(who), pushes);
      if (!out.ok()) return store_failure(out.error());
      answer = std::move(*out);
    }
    // Frames go out after the change is stored and the lock is free, so a client that syncs on a
    // frame finds the change.
    if (c_.live.push && answer.status / 100 == 2)
      for (const auto& [user, frame] : pushes) c_.live.push(user, frame);
    return answer;
  }

  using Pushes = std::vector<std::pair<std::string, json>>;

  // Without a live socket everyone counts as offline.
  bool online(const std::string& user_id) { return c_.live.online && c_.live.online(user_id); }

  json user_json(const std::string& id, const std::string& name) {
    return {{"id", id}, {"username", name}, {"online", online(id)}};
  }

  // Call this after the commit, since it reads the state the client is to see. The list is not
  // limited to what the present call evicted: envelopes from earlier calls stay in it until the
  // sender confirms them through confirm_cleanup, so a client that lost one answer gets them again
  // in the next.
  Result<json> storage_change(const std::string& user_id) {
    TRELVO_TRY(auto evicted, c_.store.cleanup_list(user_id));
    TRELVO_TRY(auto w, c_.store.window(user_id));
    return json{{"evicted", evicted}, {"storage", w.to_json()}};
  }

  Result<HttpResponse> storage_answer(const std::string& user_id) {
    TRELVO_TRY(auto change, storage_change(user_id));
    return HttpResponse::json(200, change);
  }

  // with_caller already holds the store lock here, which fixes the order: store.mu first, then
  // book.mu. Code that takes them the other way round can deadlock with a send. An unknown node, a
  // removed one and another user's all give false, and the caller cannot tell which it was.
  bool owns_node(const std::string& user_id, const std::string& node_id) {
    std::lock_guard lock(c_.dovn.book.mu);
    auto it = c_.dovn.book.nodes.find(node_id);
    return it != c_.dovn.book.nodes.end() && !it->second.removed && it->second.user_id == user_id;
  }

  // --- reads --------------------------------------------------------------------------------

  HttpResponse bootstrap(const HttpRequest& r) {
    auto page = page_of(r, "before", 30);
    if (auto* refused = std::get_if<HttpResponse>(&page)) return *refused;
    auto p = std::get<Page>(page);
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      // One row more than the page is read to learn whether another page exists. With the default
      // of 30 it asks for 31; if 31 come back, the last is cut off and row 30 becomes the cursor.
      TRELVO_TRY(auto rows, c_.store.conversations(me.user.id, p.cursor, p.limit + 1));
      bool more = static_cast<int>(rows.size()) > p.limit;
      if (more) rows.resize(p.limit);
      auto list = json::array();
      for (const auto& d : rows) {
        bool mine = d.sender_id == me.user.id;
        // A row holds both sides of the message. The conversation is listed under the one who is
        // not the caller, so the choice turns on who sent the last message.
        list.push_back({{"user", mine ? user_json(d.recipient_id, d.recipient_name) : user_json(d.sender_id, d.sender_name)},
                        {"lastMessage", {{"id", d.id}, {"mine", mine}, {"preview", d.preview}, {"sentAt", d.created_at}}}});
      }
      TRELVO_TRY(auto w, c_.store.window(me.user.id));
      // Built after the resize, so it names the last row the client received and not the spare
      // one. `more` implies at least one kept row, because a limit is never below 1. Without more
      // rows the cursor is null.
      json next = more ? json(MorvCursor{rows.back().created_at, rows.back().id}.text()) : json();
      return HttpResponse::json(200, {{"conversations", list}, {"nextCursor", next}, {"storage", w.to_json()}});
    });
  }

  HttpResponse inbox(const HttpRequest& r) {
    auto page = page_of(r, "after", 24);
    if (auto* refused = std::get_if<HttpResponse>(&page)) return *refused;
    auto p = std::get<Page>(page);
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      // Pages run from the oldest delivery to the newest, hence `after`, where history and
      // bootstrap page backwards with `before`.
      TRELVO_TRY(auto rows, c_.store.inbox(me.user.id, p.cursor, p.limit + 1));
      bool more = static_cast<int>(rows.size()) > p.limit;
      if (more) rows.resize(p.limit);
      auto list = json::array();
      for (const auto& d : rows) list.push_back(d.to_json());
      // Both stay as empty arrays on later pages, so the answer has the same keys on each page.
      json deletions = json::array(), conversation_deletions = json::array();
      // Deletions travel on the first page only; a full 64 tells the client that more wait.
      if (!p.cursor) {
        TRELVO_TRY(deletions, c_.store.deletions(me.user.id, kMorvMaxBatch));
        TRELVO_TRY(conversation_deletions, c_.store.conversation_deletions(me.user.id, kMorvMaxBatch));
      }
      json next = more ? json(MorvCursor{rows.back().created_at, rows.back().id}.text()) : json();
      return HttpResponse::json(200, {{"deliveries", list},
                                      {"deletions", deletions},
                                      {"conversationDeletions", conversation_deletions},
                                      {"nextCursor", next}});
    });
  }

  HttpResponse history(const HttpRequest& r) {
    auto page = page_of(r, "before", 40);
    if (auto* refused = std::get_if<HttpResponse>(&page)) return *refused;
    auto p = std::get<Page>(page);
    // "peer" selects what the other user sent to the caller, "self" what the caller sent to them.
    // One answer never mixes the two.
    auto owner = query_value(r, "owner").value_or("peer");
    if (owner != "peer" && owner != "self") return HttpResponse::error(400, "Morv history owner is invalid.");
    auto name = route_username(r.params.at("username"));
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      json empty{{"messages", json::array()}, {"nextCursor", nullptr}};
      // A malformed name and an unknown one get the same empty page as a user without messages,
      // not a 404.
      if (!name) return HttpResponse::json(200, empty);
      TRELVO_TRY(auto peer, c_.accounts.store.user_by_name(*name));
      if (!peer) return HttpResponse::json(200, empty);
      bool self = owner == "self";
      // The first id is the sender and the second the recipient, so `owner` just swaps the two.
      // The caller is on one side either way, which keeps conversations between others out of
      // reach.
      TRELVO_TRY(auto rows, c_.store.history(self ? me.user.id : peer->id, self ? peer->id : me.user.id, p.cursor,
                                             p.limit + 1));
      bool more = static_cast<int>(rows.size()) > p.limit;
      if (more) rows.resize(p.limit);
      auto list = json::array();
      for (const auto& d : rows) list.push_back(d.to_json());
      json next = more ? json(MorvCursor{rows.back().created_at, rows.back().id}.text()) : json();
      return HttpResponse::json(200, {{"messages", list}, {"nextCursor", next}});
    });
  }

  HttpResponse users(const HttpRequest& r) {
    // A missing `q` becomes an empty text, which route_username refuses. The answer is then an
    // empty list with 200, as for a malformed prefix.
    auto q = route_username(query_value(r, "q").value_or(""));
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      auto list = json::array();
      if (q) {
        TRELVO_TRY(auto found, c_.store.users_with_prefix(*q, me.user.id, kSearchLimit));
        for (const auto& [id, name] : found) list.push_back(user_json(id, name));
      }
      return HttpResponse::json(200, {{"users", list}});
    });
  }

  HttpResponse live_ticket(const HttpRequest& r) {
    auto who = caller(r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    // A hook that is unset and one that returns no address both end in the 503 below.
    auto url = c_.live.ticket_url ? c_.live.ticket_url(std::get<Caller>(who)) : std::nullopt;
    if (!url) return HttpResponse::error(503, "The live socket is not running.");
    auto out = HttpResponse::json(200, {{"url", *url}});
    // The address is issued for this one caller, so no cache may keep it or hand it out again.
    out.set_header("Cache-Control", "no-store");
    return out;
  }

  // --- changes ------------------------------------------------------------------------------

  HttpResponse create_delivery(const HttpRequest& r) {
    auto body = object_body(r);
    if (!body) return HttpResponse::error(400, kBadBody);
    auto& b = *body;
    // The keys are tested with contains() before they are read, since operator[] on this non-const
    // object would add a missing one.
    for (const char* k : {"id", "nodeId", "preview", "recipientUsername", "storage"})
      if (!b.contains(k) || !b[k].is_string()) return HttpResponse::error(400, std::string("`") + k + "` must be text.");
    // The parser marks whole numbers without a minus sign as unsigned, so 10 passes while -1 and
    // 10.0 are refused. Zero has a check of its own.
    if (!b.contains("sizeBytes") || !b["sizeBytes"].is_number_unsigned() || b["sizeBytes"].get<std::uint64_t>() == 0)
      return HttpResponse::error(400, "`sizeBytes` must be a whole number of at least 1.");
    auto id = canonical(b["id"]);
    auto node = canonical(b["nodeId"]);
    // A node identifier is required for "public" storage too, though its ownership is not checked
    // in that case.
    if (!id || !node) return HttpResponse::error(400, "The node identifier is invalid.");
    std::string storage = b["storage"];
    if (storage != "private" && storage != "public") return HttpResponse::error(400, "Message storage is invalid.");
    std::string preview = b["preview"];
    // Counted in bytes of UTF-8: 4096 ASCII letters fit, but only 1024 characters of four bytes.
    if (preview.size() > kMaxPreviewBytes) return HttpResponse::error(400, "The message preview is too long.");
    auto size = b["sizeBytes"].get<std::uint64_t>();
    auto recipient_name = route_username(b["recipientUsername"]);
    return with_caller(r, [&](const Caller& me, Pushes& pushes) -> Result<HttpResponse> {
      std::optional<User> recipient;
      if (recipient_name) {
        TRELVO_TRY(recipient, c_.accounts.store.user_by_name(*recipient_name));
      }
      if (!recipient) return HttpResponse::error(400, kUserNotFound);
      if (recipient->id == me.user.id) return HttpResponse::error(400, "You cannot send a message to yourself.");
      if (storage == "private" && !owns_node(me.user.id, *node)) return HttpResponse::error(400, kChooseNode);
      TRELVO_TRY(auto existing, c_.store.delivery(*id));
      // A used id is taken for everyone, a withdrawn one just for the sender who withdrew it. Both
      // get the same answer, and a sender cannot reuse the id of a send they gave up on.
      TRELVO_TRY(bool withdrawn, c_.store.withdrawn(me.user.id, *id));
      if (existing || withdrawn) return HttpResponse::error(400, "A message with this identifier exists already.");
      TRELVO_TRY(auto w, c_.store.window(me.user.id));
      // A message above the whole limit could not fit even in an emptied window, so it is refused
      // before anything is evicted. One of exactly the limit is accepted.
      if (size > w.limit) return HttpResponse::error(400, "The message is larger than your transit window.");
      // The evictions and the new row share one transaction, so older messages are not pushed out
      // for one that was never stored.
      MorvStore::Tx tx(c_.store);
      TRELVO_CHECK(c_.store.evict_to_fit(me.user.id, w.limit, size));
      MorvDeliveryRow d;
      d.id = *id;
      d.node_id = *node;
      d.storage = storage;
      d.sender_id = me.user.id;
      d.recipient_id = recipient->id;
      // The time comes from the service and not from the client. Deliveries may share a
      // millisecond, which is why a cursor carries the id beside the time.
      d.created_at = c_.now_ms();
      d.preview = preview;
      d.size_bytes = size;
      TRELVO_CHECK(c_.store.insert(d));
      TRELVO_CHECK(tx.commit());
      // The frame names the message without its content; the recipient fetches the delivery
      // through the inbox.
      pushes.emplace_back(recipient->id, json{{"type", "inbox"}, {"messageId", d.id}});
      return storage_answer(me.user.id);
    });
  }

  HttpResponse acknowledge(const HttpRequest& r) {
    auto id = canonical(r.params.at("id"));
    return with_caller(r, [&](const Caller& me, Pushes& pushes) -> Result<HttpResponse> {
      if (!id) return HttpResponse::error(404, kNotFound);
      TRELVO_TRY(auto d, c_.store.delivery(*id));
      // A delivery addressed to someone else gets the same 404 as an unknown id, so the answer
      // does not reveal that it exists.
      if (!d || d->recipient_id != me.user.id) return HttpResponse::error(404, kNotFound);
      MorvStore::Tx tx(c_.store);
      // A message can be read before it is acknowledged. Writing "delivered" over that would turn
      // its status back.
      TRELVO_CHECK(c_.store.acknowledge(d->id, d->status == "read" ? "read" : "delivered"));
      if (d->holding) TRELVO_CHECK(c_.store.release(*d, false));
      TRELVO_CHECK(tx.commit());
      // `d` is the row as it was before the update. When it was read already, the sender has had
      // the stronger receipt and a "delivered" frame would contradict it.
      if (d->status != "read")
        pushes.emplace_back(d->sender_id,
                            json{{"type", "receipts"}, {"messageIds", {d->id}}, {"status", "delivered"}});
      return ok_json();
    });
  }

  HttpResponse mark_read(const HttpRequest& r) {
    auto body = object_body(r);
    auto ids = body ? text_list(*body, "messageIds", canonical) : std::nullopt;
    if (!ids) return HttpResponse::error(400, "Morv read receipts are invalid.");
    return with_caller(r, [&](const Caller& me, Pushes& pushes) -> Result<HttpResponse> {
      // Grouped so that each sender gets one frame: two messages from one user and one from
      // another make two frames, not three.
      std::map<std::string, json> by_sender;
      MorvStore::Tx tx(c_.store);
      for (const auto& id : *ids) {
        TRELVO_TRY(auto d, c_.store.delivery(id));
        // Unknown ids and other people's messages are skipped without an error. The row is fetched
        // anew for each id, so one listed twice is already read the second time and enters the
        // frame once.
        if (!d || d->recipient_id != me.user.id || d->status == "read") continue;
        // Reading changes the status alone. The delivery keeps its place until the recipient
        // acknowledges it.
        TRELVO_CHECK(c_.store.set_status(id, "read"));
        // The map creates a null value for a new sender, and push_back turns that into an array.
        by_sender[d->sender_id].push_back(id);
      }
      TRELVO_CHECK(tx.commit());
      for (auto& [sender, list] : by_sender)
        pushes.emplace_back(sender, json{{"type", "receipts"}, {"messageIds", list}, {"status", "read"}});
      return ok_json();
    });
  }

  HttpResponse confirm_cleanup(const HttpRequest& r) {
    auto body = object_body(r);
    auto ids = body ? text_list(*body, "messageIds", canonical) : std::nullopt;
    if (!ids) return HttpResponse::error(400, "Morv cleanup is invalid.");
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      // Bound to the caller's own list: ids of another sender's envelopes change nothing and still
      // get ok.
      TRELVO_CHECK(c_.store.confirm_cleanup(me.user.id, *ids));
      return ok_json();
    });
  }

  HttpResponse ack_deletions(const HttpRequest& r) {
    auto body = object_body(r);
    auto ids = body ? text_list(*body, "messageIds", canonical) : std::nullopt;
    if (!ids) return HttpResponse::error(400, "Morv deletion receipts are invalid.");
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      // Clears the caller's records only. The other side of a deletion has its own and must
      // acknowledge it separately.
      TRELVO_CHECK(c_.store.ack_deletions(me.user.id, *ids));
      return ok_json();
    });
  }

  HttpResponse ack_conversation_deletions(const HttpRequest& r) {
    auto body = object_body(r);
    auto names = body ? text_list(*body, "peerUsernames",
                                  [](const std::string& s) { return is_username(s) ? std::optional(s) : std::nullopt; })
                      : std::nullopt;
    if (!names) return HttpResponse::error(400, "Morv conversation deletion receipts are invalid.");
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      TRELVO_CHECK(c_.store.ack_conversation_deletions(me.user.id, *names));
      return ok_json();
    });
  }

  HttpResponse delete_message(const HttpRequest& r) {
    auto id = canonical(r.params.at("id"));
    auto body = object_body(r);
    std::optional<std::string> peer;
    // Without a usable name `peer` stays empty, which the check further down answers with 404.
    if (body && body->contains("peerUsername") && (*body)["peerUsername"].is_string())
      peer = route_username((*body)["peerUsername"]);
    return with_caller(r, [&](const Caller& me, Pushes& pushes) -> Result<HttpResponse> {
      if (!id) return HttpResponse::error(404, kNotFound);
      TRELVO_TRY(auto d, c_.store.delivery(*id));
      // This branch comes before the check of `peer`, so a withdrawal needs no valid body.
      // create_delivery later finds the record and refuses the id.
      if (!d) {
        // Nothing under the id yet: a send given up on may still have its report on the way.
        TRELVO_CHECK(c_.store.withdraw(me.user.id, *id, c_.now_ms()));
        return HttpResponse::error(404, kNotFound);
      }
      // Only the sender may delete, and the named peer must be the recipient, so an id paired with
      // the wrong conversation removes nothing.
      if (d->sender_id != me.user.id || !peer || d->recipient_name != *peer) return HttpResponse::error(404, kNotFound);
      MorvStore::Tx tx(c_.store);
      // Released while the row still exists, so the sender's window gets its space back.
      if (d->holding) TRELVO_CHECK(c_.store.release(*d, false));
      TRELVO_CHECK(c_.store.remove(d->id));
      // The sender's record lets its other devices remove their copy too.
      TRELVO_CHECK(c_.store.add_deletion(d->recipient_id, d->id, d->sender_id));
      TRELVO_CHECK(c_.store.add_deletion(d->sender_id, d->id, d->sender_id));
      TRELVO_CHECK(tx.commit());
      json frame{{"type", "deletions"}, {"deletions", {{{"messageId", d->id}, {"senderId", d->sender_id}}}}};
      pushes.emplace_back(d->recipient_id, frame);
      pushes.emplace_back(d->sender_id, frame);
      return storage_answer(me.user.id);
    });
  }

  HttpResponse delete_conversation(const HttpRequest& r) {
    auto name = route_username(r.params.at("username"));
    return with_caller(r, [&](const Caller& me, Pushes& pushes) -> Result<HttpResponse> {
      std::optional<User> peer;
      if (name) {
        TRELVO_TRY(peer, c_.accounts.store.user_by_name(*name));
      }
      if (!peer || peer->id == me.user.id) return HttpResponse::error(404, kUserNotFound);
      // Covers both directions, so the peer's messages and the window space they hold go as well.
      TRELVO_TRY(auto rows, c_.store.between(me.user.id, peer->id));
      MorvStore::Tx tx(c_.store);
      for (const auto& d : rows) {
        if (d.holding) TRELVO_CHECK(c_.store.release(d, false));
        TRELVO_CHECK(c_.store.remove(d.id));
      }
      // Each side's record names that side's peer.
      TRELVO_CHECK(c_.store.add_conversation_deletion(me.user.id, peer->id, peer->username));
      TRELVO_CHECK(c_.store.add_conversation_deletion(peer->id, me.user.id, me.user.username));
      TRELVO_CHECK(tx.commit());
      pushes.emplace_back(me.user.id, json{{"type", "conversation-deletions"},
                                           {"deletions", {{{"peerId", peer->id}, {"peerUsername", peer->username}}}}});
      pushes.emplace_back(peer->id, json{{"type", "conversation-deletions"},
                                         {"deletions", {{{"peerId", me.user.id}, {"peerUsername", me.user.username}}}}});
      return storage_answer(me.user.id);
    });
  }

  HttpResponse update_storage(const HttpRequest& r) {
    auto body = object_body(r);
    if (!body || !body->contains("selectedNodeId") || !(*body)["selectedNodeId"].is_string())
      return HttpResponse::error(400, kChooseNode);
    std::string selected = (*body)["selectedNodeId"];
    // The type is tested before the value is read. The upper bound keeps the limit within a signed
    // 64-bit number.
    if (!body->contains("stackLimitBytes") || !(*body)["stackLimitBytes"].is_number_unsigned() ||
        (*body)["stackLimitBytes"].get<std::uint64_t>() < kMorvSmallestWindow ||
        (*body)["stackLimitBytes"].get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return HttpResponse::error(400, "The transit window must be at least 1 MiB.");
    auto limit = (*body)["stackLimitBytes"].get<std::uint64_t>();
    return with_caller(r, [&](const Caller& me, Pushes&) -> Result<HttpResponse> {
      if (selected != "public") {
        auto id = canonical(selected);
        if (!id || !owns_node(me.user.id, *id)) return HttpResponse::error(400, kChooseNode);
        // Saved in the canonical form, whatever spelling the client used. "public" is the one
        // value that is not a node id.
        selected = *id;
      }
      MorvStore::Tx tx(c_.store);
      MorvWindow w;
      w.selected_node_id = selected;
      w.limit = limit;
      TRELVO_CHECK(c_.store.save_window(me.user.id, w));
      // A size of 0 means no message is waiting and the window must just fit its new limit. With
      // 80 MiB held in two messages and a limit of 50 MiB, the older one goes and 40 MiB remain.
      TRELVO_CHECK(c_.store.evict_to_fit(me.user.id, limit, 0));
      TRELVO_CHECK(tx.commit());
      return storage_answer(me.user.id);
    });
  }

 private:
  // Not owned: the context must outlive the router, whose handlers reach it through this
  // reference.
  MorvContext& c_;
};

}  // namespace

void add_morv_routes(Router& router, MorvContext& ctx) {
  // Each handler keeps a copy of this pointer, so the object lives as long as the routes do.
  auto routes = std::make_shared<Routes>(ctx);
  auto add = [&](const char* method, const char* path, HttpResponse (Routes::*fn)(const HttpRequest&)) {
    router.add(method, path, [routes, fn](const HttpRequest& r) { return ((*routes).*fn)(r); });
  };
  add("GET", "/api/morv/bootstrap", &Routes::bootstrap);
  add("GET", "/api/morv/inbox", &Routes::inbox);
  add("GET", "/api/morv/history/:username", &Routes::history);
  add("GET", "/api/morv/users", &Routes::users);
  add("POST", "/api/morv/live-ticket", &Routes::live_ticket);
  add("POST", "/api/morv/deliveries", &Routes::create_delivery);
  // DELETE on a delivery is the recipient's acknowledgement and keeps the message in the history.
  // The sender's real deletion is DELETE on /messages/:id below.
  add("DELETE", "/api/morv/deliveries/:id", &Routes::acknowledge);
  add("POST", "/api/morv/read", &Routes::mark_read);
  add("POST", "/api/morv/cloud-cleanup", &Routes::confirm_cleanup);
  add("POST", "/api/morv/deletions/ack", &Routes::ack_deletions);
  add("POST", "/api/morv/conversation-deletions/ack", &Routes::ack_conversation_deletions);
  add("DELETE", "/api/morv/messages/:id", &Routes::delete_message);
  add("DELETE", "/api/morv/conversations/:username", &Routes::delete_conversation);
  add("PATCH", "/api/morv/storage", &Routes::update_storage);
}

}  // namespace trelvo::account_service
