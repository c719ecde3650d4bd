// The calls' signalling under /v1/vurma/spaces/{space}/rooms/{room}/voice/: join, leave, peek,
// signals and sync. Calls live in memory only: a restarted node has none, and clients rejoin with
// their ids.
//
// A peer id is bound to the account that first joins with it, for the life of the node; signals,
// sync and leave need the caller's own id. A participant that has neither joined nor synced for
// 15 s is dropped with its queue. Each participant's queue holds the signals addressed to it,
// numbered from 1; `sync?after=N` acknowledges everything up to N and answers the rest, so a
// rejoin (same account, same id) keeps what was sent meanwhile.
#include <algorithm>
#include <memory>

#include "services/node/node_service.hpp"
#include "services/node/vurma.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {
namespace {

using nlohmann::json;

// A participant last seen at 10,000 ms survives a sweep at 24,999 ms and is dropped by one at
// 25,000 ms.
constexpr std::int64_t kIdleDropMs = 15'000;
constexpr std::size_t kMaxPayloadBytes = 64 * 1024;
// The extra 4096 bytes leave room for the two ids, the type and the JSON syntax around a payload
// of full size.
constexpr std::size_t kMaxBodyBytes = kMaxPayloadBytes + 4096;
// Counted per receiving queue, including signals that a sync has already answered but the receiver
// has not yet acknowledged.
constexpr std::size_t kMaxUnread = 1000;
constexpr std::size_t kMaxParticipants = 16;

struct Signal {
  std::int64_t seq = 0;
  std::string from;
  std::string type;
  std::string payload;
};

// The queue and its numbering live exactly as long as this entry. A join while the entry is still
// there keeps both; after a leave or an idle drop the next join starts with an empty queue and
// number 1.
struct Participant {
  std::string peer_id;
  std::string user_id;
  std::string user_name;
  std::deque<Signal> queue;
  std::int64_t next_seq = 1;
  std::int64_t last_seen_ms = 0;
  // Taken from the node-wide `order_`, so it only ranks participants by entry; the values within
  // one call may have gaps.
  std::int64_t joined_order = 0;
};

struct Call {
  std::map<std::string, Participant> by_peer;
};

// `mu_` guards the calls, the id bindings and the order counter. Each handler checks the caller
// and parses its input before locking, then holds the lock until its answer is built, because
// references into the maps are used up to that point. `not_own` and `swept` don't lock: they must
// be called with `mu_` held, and the mutex is not recursive.
class Calls {
 public:
  explicit Calls(NodeContext& c) : c_(c) {}

  HttpResponse join(const HttpRequest& r) {
    auto who = room_caller(c_, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto& in = std::get<RoomCaller>(who);
    auto parsed = strict_json_body(r, 4096);
    if (auto* refused = std::get_if<HttpResponse>(&parsed)) return *refused;
    auto& body = std::get<json>(parsed);
    // A missing or non-text `peerId` becomes an empty string, so it takes the same 400 path as
    // text that doesn't parse.
    auto peer = peer_of(body.contains("peerId") && body["peerId"].is_string() ? body["peerId"].get<std::string>() : "");
    if (!peer) return HttpResponse::error(400, "`peerId` must be a UUID.");
    std::lock_guard lock(mu_);
    if (auto refused = not_own(*peer, in, true)) return *refused;
    auto& call = swept(in);
    auto it = call.by_peer.find(*peer);
    // Only a newcomer is measured against the limit; a participant already listed can rejoin a
    // full call and keeps its place, queue and numbering.
    if (it == call.by_peer.end()) {
      if (call.by_peer.size() >= kMaxParticipants) return HttpResponse::error(409, "This call is full.");
      Participant p{*peer, in.user_id, in.user_name, {}, 1, 0, ++order_};
      it = call.by_peer.emplace(*peer, std::move(p)).first;
    }
    // A new entry is created with 0 here, so it must be stamped before the lock is released, or
    // the next sweep would drop it.
    it->second.last_seen_ms = c_.now_ms();
    it->second.user_name = in.user_name;
    // Numbers start at 1, so acknowledging 0 removes nothing and a rejoin gets every signal still
    // queued.
    return HttpResponse::json(200, sync_answer(call, it->second, 0));
  }

  HttpResponse leave(const HttpRequest& r) {
    auto who = room_caller(c_, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto& in = std::get<RoomCaller>(who);
    auto peer = peer_of(query(r, "peerId"));
    if (!peer) return HttpResponse::error(400, "`peerId` must be a UUID.");
    std::lock_guard lock(mu_);
    if (auto refused = not_own(*peer, in, false)) return *refused;
    // Erasing an absent peer does nothing, so repeating a leave still answers ok. The id stays
    // bound to its account.
    swept(in).by_peer.erase(*peer);
    return HttpResponse::json(200, {{"ok", true}});
  }

  HttpResponse peek(const HttpRequest& r) {
    auto who = room_caller(c_, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    std::lock_guard lock(mu_);
    return HttpResponse::json(200, {{"participants", participants(swept(std::get<RoomCaller>(who)))}});
  }

  HttpResponse signal(const HttpRequest& r) {
    auto who = room_caller(c_, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto& in = std::get<RoomCaller>(who);
    auto parsed = strict_json_body(r, kMaxBodyBytes);
    if (auto* refused = std::get_if<HttpResponse>(&parsed)) {
      if (refused->status == 413) return HttpResponse::error(413, "A signal's payload is at most 64 KiB.");
      return *refused;
    }
    auto& body = std::get<json>(parsed);
    // Checking presence and type first lets the string conversions below run without throwing.
    for (const char* k : {"payload", "peerId", "toPeerId", "type"})
      if (!body.contains(k) || !body[k].is_string()) return HttpResponse::error(400, std::string("`") + k + "` must be text.");
    std::string type = body["type"];
    if (type != "offer" && type != "answer" && type != "ice")
      return HttpResponse::error(400, "`type` is offer, answer or ice.");
    const std::string& payload = body["payload"].get_ref<const std::string&>();
    if (payload.size() > kMaxPayloadBytes) return HttpResponse::error(413, "A signal's payload is at most 64 KiB.");
    auto from = peer_of(body["peerId"]), to = peer_of(body["toPeerId"]);
    if (!from || !to) return HttpResponse::error(400, "`peerId` and `toPeerId` must be UUIDs.");
    std::lock_guard lock(mu_);
    // The sweep comes before both lookups, so an idle sender is refused and an idle target counts
    // as gone. Sending doesn't refresh `last_seen_ms`; a client has to keep syncing to stay in the
    // call.
    auto& call = swept(in);
    auto sender = call.by_peer.find(*from);
    // Membership in this room's call is required, not just ownership of the id: a peer that joined
    // another room can't send here.
    if (sender == call.by_peer.end() || sender->second.user_id != in.user_id)
      return HttpResponse::error(403, "Send signals as your own participant in this call.");
    auto target = call.by_peer.find(*to);
    // A peer that left is dropped silently: the sender learns it from the participant list.
    if (target == call.by_peer.end()) return HttpResponse::json(200, {{"ok", true}});
    auto& queue = target->second.queue;
    // Refused before a number is taken, so the receiver's sequence has no gap.
    if (queue.size() >= kMaxUnread) return HttpResponse::error(429, "That participant has too many unread signals.");
    queue.push_back({target->second.next_seq++, *from, type, payload});
    return HttpResponse::json(200, {{"ok", true}});
  }

  HttpResponse sync(const HttpRequest& r) {
    auto who = room_caller(c_, r);
    if (auto* refused = std::get_if<HttpResponse>(&who)) return *refused;
    auto& in = std::get<RoomCaller>(who);
    auto after_text = query(r, "after");
    std::int64_t after = 0;
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 bits, so `stoll`
    // can't throw. Signs and spaces are refused too.
    bool number = !after_text.empty() && after_text.size() <= 18 &&
                  std::all_of(after_text.begin(), after_text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (!number) return HttpResponse::error(400, "`after` must be a whole number.");
    after = std::stoll(after_text);
    auto peer = peer_of(query(r, "peerId"));
    if (!peer) return HttpResponse::error(400, "`peerId` must be a UUID.");
    std::lock_guard lock(mu_);
    if (auto refused = not_own(*peer, in, false)) return *refused;
    auto& call = swept(in);
    auto it = call.by_peer.find(*peer);
    // The sweep ran before the time stamp below, so a sync that comes 15 s or more after the last
    // one can't revive the entry; the client has to join again.
    if (it == call.by_peer.end()) return HttpResponse::error(404, "You are not in this call.");
    it->second.last_seen_ms = c_.now_ms();
    return HttpResponse::json(200, sync_answer(call, it->second, after));
  }

 private:
  static std::string query(const HttpRequest& r, const char* key) {
    auto it = r.query.find(key);
    return it == r.query.end() ? "" : it->second;
  }
  // Map keys use the parsed id written back as text, not the client's own spelling.
  static std::optional<std::string> peer_of(const std::string& text) {
    auto id = Uuid::parse(text);
    if (!id) return std::nullopt;
    return id->str();
  }

  // Refuses a peer id bound to another account; binds a free one when `bind` is set.
  std::optional<HttpResponse> not_own(const std::string& peer, const RoomCaller& in, bool bind) {
    auto it = bound_.find(peer);
    if (it == bound_.end()) {
      // Bindings are keyed by peer id alone, so one id belongs to the same account in all rooms.
      if (bind) bound_[peer] = in.user_id;
      else return HttpResponse::error(403, "This call id is not yours.");
      return std::nullopt;
    }
    if (it->second != in.user_id) return HttpResponse::error(403, "This call id is not yours.");
    return std::nullopt;
  }

  // The room's call without the participants that stopped polling.
  Call& swept(const RoomCaller& in) {
    // Creates an empty call on first use, so even a peek at an unused room gets a valid reference.
    auto& call = calls_[in.space_id + "/" + in.room_id];
    auto now = c_.now_ms();
    // No timer runs: idle participants go only when a request touches their room.
    std::erase_if(call.by_peer, [&](const auto& kv) { return now - kv.second.last_seen_ms >= kIdleDropMs; });
    return call;
  }

  static json participants(const Call& call) {
    std::vector<const Participant*> list;
    for (const auto& [id, p] : call.by_peer) list.push_back(&p);
    // The map is ordered by peer id, so the list is sorted to show participants in the order they
    // entered.
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->joined_order < b->joined_order; });
    json out = json::array();
    for (const auto* p : list) out.push_back({{"peerId", p->peer_id}, {"username", p->user_name}});
    return out;
  }

  // With 3, 4 and 5 queued, `after` = 4 removes 3 and 4, answers 5 and returns cursor 5. Signal 5
  // stays queued until a later sync acknowledges it, so a lost answer can be fetched again.
  static json sync_answer(const Call& call, Participant& p, std::int64_t after) {
    while (!p.queue.empty() && p.queue.front().seq <= after) p.queue.pop_front();
    json signals = json::array();
    // With nothing left to send, the client gets its own `after` back.
    std::int64_t cursor = after;
    for (const auto& s : p.queue) {
      signals.push_back({{"fromPeerId", s.from}, {"type", s.type}, {"payload", s.payload}});
      cursor = s.seq;
    }
    return {{"cursor", cursor}, {"participants", participants(call)}, {"signals", signals}};
  }

  NodeContext& c_;
  std::mutex mu_;
  std::map<std::string, Call> calls_;
  std::map<std::string, std::string> bound_;  // peer id → user id
  std::int64_t order_ = 0;
};

}  // namespace

void add_vurma_voice_routes(Router& router, NodeContext& ctx) {
  // The handlers share one `Calls`, kept alive by their copies of the pointer. It holds `ctx` by
  // reference, so the context must outlive the routes.
  auto calls = std::make_shared<Calls>(ctx);
  const std::string base = "/v1/vurma/spaces/:space/rooms/:room/voice/";
  router.add("POST", base + "join", [calls](const HttpRequest& r) { return calls->join(r); });
  router.add("DELETE", base + "leave", [calls](const HttpRequest& r) { return calls->leave(r); });
  router.add("GET", base + "peek", [calls](const HttpRequest& r) { return calls->peek(r); });
  router.add("POST", base + "signals", [calls](const HttpRequest& r) { return calls->signal(r); });
  router.add("GET", base + "sync", [calls](const HttpRequest& r) { return calls->sync(r); });
}

}  // namespace trelvo::node_service
