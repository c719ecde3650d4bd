/*
 * Runs one background thread per node instance, which reads the instance's `/status` into the
 * shared book and posts to `/announce` a snapshot built from that same book. `ctx_.book.mu` guards
 * the book; `mu_` guards the worker list, the dirty flags and the stop flag. The node routes ask
 * for announcements while they hold the book's lock, so nothing here may take that lock while
 * holding `mu_`. Background requests only set a flag and wake the threads, whereas `announce_now`
 * sends on the caller's own thread, in turn with the worker.
 */
#include "services/account/node_instances.hpp"

#include <httplib.h>

#include <chrono>
#include <set>

namespace trelvo::account_service {
namespace {

constexpr int kTimeoutS = 2;
constexpr auto kPollEvery = std::chrono::seconds(5);

struct Endpoint {
  std::string host;
  int port = 0;
};

std::optional<Endpoint> endpoint_of(const std::string& origin) {
  std::string rest = origin;
  if (rest.rfind("http://", 0) == 0) rest = rest.substr(7);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  Endpoint e;
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    e.host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    // The last colon splits, so an unbracketed `::1:8431` also gives host `::1`; `add` puts the
    // brackets back when it writes the canonical origin.
    auto colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    e.host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  // `*end` refuses trailing text such as `80x`. A number too large for `long` comes back from
  // `strtol` as its limit and fails the range test.
  if (e.host.empty() || port.empty() || *end || p <= 0 || p > 65535) return std::nullopt;
  e.port = static_cast<int>(p);
  return e;
}

std::unique_ptr<httplib::Client> client_for(const std::string& origin) {
  auto e = endpoint_of(origin);
  if (!e) return nullptr;
  auto c = std::make_unique<httplib::Client>(e->host, e->port);
  c->set_connection_timeout(kTimeoutS, 0);
  c->set_read_timeout(kTimeoutS, 0);
  c->set_write_timeout(kTimeoutS, 0);
  return c;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<std::string> NodeInstances::add(const std::string& text) {
  auto e = endpoint_of(text);
  if (!e) return Error("A node instance is given as http://<address>:<port>.");
  std::string origin = "http://" + (e->host.find(':') != std::string::npos ? "[" + e->host + "]" : e->host) + ":" +
                       std::to_string(e->port);
  {
    std::lock_guard lock(ctx_.book.mu);
    // Different spellings of one address meet here under the same canonical key, so a repeated
    // `add` starts no second worker.
    if (ctx_.book.instances.count(origin)) return origin;
    InstanceState s;
    s.origin = origin;
    ctx_.book.instances[origin] = s;
  }
  std::lock_guard lock(mu_);
  // Tested under the same lock that adds the worker, so `stop` either sees the new thread in its
  // list or prevents its start.
  if (stopping_) return Error("The service is stopping.");
  auto w = std::make_unique<Worker>();
  w->origin = origin;
  // The worker sits on the heap and is never taken out of the list, so this pointer stays valid
  // when the vector grows.
  auto* raw = w.get();
  workers_.push_back(std::move(w));
  raw->thread = std::thread([this, raw] { run(raw); });
  return origin;
}

void NodeInstances::stop() {
  std::vector<Worker*> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Only pointers are taken under the lock. Joining with `mu_` held would deadlock, because each
    // worker needs it to see `stopping_`.
    for (auto& w : workers_) all.push_back(w.get());
  }
  wake_.notify_all();
  // The workers themselves stay until the end: a route still answering may be telling one.
  for (auto* w : all)
    if (w->thread.joinable()) w->thread.join();
}

// Requests made before the worker reads its flag merge into one announcement, and an unknown
// origin changes nothing.
void NodeInstances::announce_soon(const std::string& origin) {
  {
    std::lock_guard lock(mu_);
    for (auto& w : workers_)
      if (w->origin == origin) w->dirty = true;
  }
  wake_.notify_all();
}

void NodeInstances::announce_all_soon() {
  {
    std::lock_guard lock(mu_);
    for (auto& w : workers_) w->dirty = true;
  }
  wake_.notify_all();
}

NodeInstances::Worker* NodeInstances::worker(const std::string& origin) {
  std::lock_guard lock(mu_);
  for (auto& w : workers_)
    if (w->origin == origin) return w.get();
  return nullptr;
}

// Builds the snapshot on this thread and so locks the book; the caller must have released that
// lock, as the access route does.
bool NodeInstances::announce_now(const std::string& origin) {
  auto* w = worker(origin);
  return w && tell(*w, std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutS));
}

bool NodeInstances::tell(Worker& w, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock told(w.telling, std::defer_lock);
  if (!told.try_lock_until(deadline)) return false;
  // Measured after the wait for `telling`: if that took 1.5 s of 2 s, each time-out below is 0.5
  // s.
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  auto c = client_for(w.origin);
  if (!c || left.count() <= 0) return false;
  c->set_connection_timeout(left);
  c->set_read_timeout(left);
  c->set_write_timeout(left);
  auto body = announcement(w.origin);
  auto r = c->Post("/announce", {{"Authorization", "Bearer " + ctx_.settings.secret}}, body.dump(),
                   "application/json");
  return r && r->status == 200;
}

nlohmann::json NodeInstances::announcement(const std::string& origin) {
  auto now = ctx_.accounts.now();
  std::lock_guard lock(ctx_.book.mu);
  auto& b = ctx_.book;
  auto nodes = nlohmann::json::array();
  // The ids of this instance's nodes, gathered first because they decide which moves and
  // reservations follow. A move counts when either end is here, so the instances of both ends hear
  // of it.
  std::set<std::string> here;
  for (const auto& [id, n] : b.nodes) {
    if (n.removed || n.instance != origin) continue;
    here.insert(id);
    auto user = ctx_.accounts.store.user_by_id(n.user_id);
    std::string owner_name = user.ok() && *user ? (*user)->username : "";
    nodes.push_back({{"id", n.id},
                     {"ownerId", n.user_id},
                     {"ownerName", owner_name},
                     {"privateQuotaBytes", n.private_quota},
                     {"publicQuotaBytes", n.public_quota},
                     {"policy",
                      {{"allowDownloads", n.allow_downloads},
                       {"allowUploads", n.allow_uploads},
                       {"chargingOnly", n.charging_only},
                       {"wifiOnly", n.wifi_only}}}});
  }
  auto moves = nlohmann::json::array();
  for (const auto& [id, m] : b.moves)
    if (!m.closed && m.expires_at > now && (here.count(m.source) || here.count(m.target)))
      moves.push_back({{"moveId", m.id}, {"sourceNodeId", m.source}, {"targetNodeId", m.target},
                       {"expiresAt", m.expires_at}, {"closed", false}});
  auto reservations = nlohmann::json::array();
  for (const auto& [id, r] : b.reservations) {
    if (r.state != "open" || r.expires_at <= now || !here.count(r.node)) continue;
    auto user = ctx_.accounts.store.user_by_id(r.user_id);
    reservations.push_back({{"reservationId", r.id}, {"nodeId", r.node}, {"userId", r.user_id},
                            {"userName", user.ok() && *user ? (*user)->username : ""},
                            {"bytes", r.bytes}, {"expiresAt", r.expires_at}});
  }
  // Drops the expired holders of every instance, not just this one, which keeps the list from
  // growing with each ticket.
  std::erase_if(b.holders, [now](const TicketHolderNote& h) { return h.expires_at <= now; });
  auto holders = nlohmann::json::array();
  for (const auto& h : b.holders)
    if (h.instance == origin)
      holders.push_back({{"ticketKey", h.ticket_key}, {"userId", h.user_id}, {"userName", h.user_name},
                         {"owner", h.owner}, {"roomsOnly", h.rooms_only}, {"expiresAt", h.expires_at}});
  std::int64_t latency = 0;
  if (auto it = b.instances.find(origin); it != b.instances.end()) latency = it->second.latency_ms;
  nlohmann::json answer{{"nodes", nodes}, {"moves", moves}, {"reservations", reservations}, {"holders", holders},
                        {"latencyMs", latency}};
  if (ctx_.vurma_announcement)
    answer["vurma"] = ctx_.vurma_announcement(std::vector<std::string>(here.begin(), here.end()));
  return answer;
}

// Returns true when the reported `bootId` differs from the stored one, which makes `run` announce
// everything. A failed poll returns false and leaves the last known values in place.
bool NodeInstances::poll(const std::string& origin) {
  auto c = client_for(origin);
  if (!c) return false;
  auto started = steady_ms();
  auto r = c->Get("/status", {{"Authorization", "Bearer " + ctx_.settings.secret}});
  auto rtt = steady_ms() - started;
  auto j = r && r->status == 200 ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  bool restarted = false;
  // Taken only after the request has ended, so a slow instance does not hold up whoever needs the
  // book.
  std::lock_guard lock(ctx_.book.mu);
  auto& s = ctx_.book.instances[origin];
  if (j.is_discarded() || !j.is_object()) {
    s.answered = false;
    return false;
  }
  s.answered = true;
  s.last_answer_at = ctx_.accounts.now();
  s.latency_ms = rtt;
  s.name = j.value("name", "");
  s.quota_bytes = j.value("quotaBytes", std::uint64_t(0));
  s.listeners = j.value("listeners", nlohmann::json::array());
  s.telemetry = j.value("telemetry", nlohmann::json::object());
  auto boot = j.value("bootId", "");
  restarted = boot != s.boot_id;
  s.boot_id = boot;
  // Replaced as a whole, so a node the instance no longer reports loses its old usage.
  s.usage.clear();
  for (const auto& n : j.value("nodes", nlohmann::json::array()))
    if (n.contains("id") && n["id"].is_string()) s.usage[n["id"].get<std::string>()] = n;
  return restarted;
}

void NodeInstances::run(Worker* w) {
  auto next_poll = std::chrono::steady_clock::now();
  bool owed = false;  // an announcement that did not get through, tried again after the next poll
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    bool announce = false;
    if (std::chrono::steady_clock::now() >= next_poll) {
      // An instance seen for the first time, or again after a restart, is told everything.
      announce = poll(w->origin) || owed;
      next_poll = std::chrono::steady_clock::now() + kPollEvery;
    }
    {
      std::lock_guard lock(mu_);
      announce = announce || w->dirty;
      // Cleared before `tell` takes its snapshot. A change made while the announcement is under
      // way sets the flag again and causes another one.
      w->dirty = false;
    }
    if (announce) owed = !tell(*w, std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutS));
    std::unique_lock lock(mu_);
    // The condition is tested under `mu_`, so a flag set since the last check is not missed. A
    // dirty flag ends the wait early without bringing the next poll forward.
    wake_.wait_until(lock, next_poll, [&] { return stopping_ || w->dirty; });
  }
}

}  // namespace trelvo::account_service
