/*
 * Runs a node as two HTTP servers over one shared NodeContext: the API on the configured listeners
 * and a control server on a port of its own. NodeService::start checks the options, binds the
 * ports, fills both routers and only then lets requests in. An API request is planned by
 * NodeHooks, which can hang or fault it, and answered through serve_api; a control request must
 * get past control_refusal with the node's secret. A maintenance thread clears expired hosting
 * data and idle uploads until stop ends it together with the servers.
 */
#include "services/node/node_service.hpp"

#include <sys/statvfs.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "services/common/control_access.hpp"
#include "util/base64.hpp"

namespace trelvo::node_service {
namespace {

constexpr std::int64_t kIdleUploadMs = 24ll * 3600 * 1000;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The headers the node's requests use, plus origin, user-agent and expect (a client that waits for a
// 100-continue shows it); nothing else is logged.
service::RequestLogOptions log_options() {
  service::RequestLogOptions o;
  o.bodies = false;
  o.headers = std::vector<std::string>{
      "authorization",        "cache-control",           "content-length",
      "content-type",         "expect",                  "origin",                  "range",
      "tus-resumable",        "upload-length",           "upload-metadata",
      "upload-offset",        "user-agent",              "x-ostemira-chunk-length",
      "x-ostemira-public-reservation", "x-trelvo-chunk-length", "x-trelvo-storage-move",
      "x-trelvo-storage-metadata", "access-control-request-method", "access-control-request-headers",
      "x-ostemira-vurma-room", "x-ostemira-vurma-space"};
  return o;
}

// Reads /proc/meminfo as triples of name, number and unit, so it suits keys whose lines carry a kB
// unit. A line with 2048 kB gives 2,097,152 bytes; a key that is not found gives 0.
std::uint64_t meminfo(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> name >> value >> unit)
    if (name == std::string(key) + ":") return value * 1024;
  return 0;
}

class NodeHooks : public service::RequestHooks {
 public:
  explicit NodeHooks(NodeContext& c) : c_(c) {}
  service::RequestPlan plan(const HttpRequest& request) override {
    {
      // mu guards the listener states, which the control side can change while requests run. The
      // inner block releases it before faults.plan is called. A hanging listener is decided first,
      // so the fault rules are not consulted for its requests.
      std::lock_guard lock(c_.mu);
      auto it = c_.listener_states.find(request.listener);
      if (it != c_.listener_states.end() && it->second == ListenerState::hang) {
        service::RequestPlan p;
        p.never_answer = true;
        p.fault = "listener hangs";
        return p;
      }
    }
    // A preflight is never a fault's target unless a rule names OPTIONS.
    return c_.faults.plan(request);
  }
  void stall(int ms) override { c_.faults.stall(ms); }
  void finished(const HttpRequest& request, int status, const std::string& fault) override {
    c_.log.record(request, status, fault);
  }

 private:
  NodeContext& c_;
};

}  // namespace

// For "public=host:443,origin=X" the kind is "public", the address "host", the port 443 and the
// origin "X". The name stays unset here, since start gives it once it knows how many listeners
// share a kind.
Result<ListenerSpec> parse_listener(const std::string& text) {
  ListenerSpec l;
  auto eq = text.find('=');
  if (eq == std::string::npos) return Error("--listen needs <lan|public|relay>=<address>:<port>.");
  l.kind = text.substr(0, eq);
  if (l.kind != "lan" && l.kind != "public" && l.kind != "relay")
    return Error("A listener's kind is lan, public or relay.");
  std::string rest = text.substr(eq + 1);
  auto comma = rest.find(',');
  // Without a comma the position is npos, and substr then takes the whole rest.
  std::string where = rest.substr(0, comma);
  if (comma != std::string::npos) {
    std::string extra = rest.substr(comma + 1);
    if (extra.rfind("origin=", 0) != 0) return Error("After the address only origin=<url> may follow.");
    l.origin = extra.substr(7);
  }
  std::string port_text;
  // An IPv6 address has colons of its own, so brackets mark where it ends and the port's colon
  // must follow directly. Other addresses are cut at their last colon.
  if (!where.empty() && where[0] == '[') {
    auto close = where.find(']');
    if (close == std::string::npos || close + 1 >= where.size() || where[close + 1] != ':')
      return Error("An IPv6 listener is written [address]:port.");
    l.address = where.substr(1, close - 1);
    port_text = where.substr(close + 2);
  } else {
    auto colon = where.rfind(':');
    if (colon == std::string::npos) return Error("A listener needs <address>:<port>.");
    l.address = where.substr(0, colon);
    port_text = where.substr(colon + 1);
  }
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  // strtol reads empty text as 0 with end at the terminator, so emptiness needs its own test. A
  // number too big for long comes back as the largest long and fails the range check. Port 0 is
  // allowed.
  if (port_text.empty() || *end || port < 0 || port > 65535 || l.address.empty())
    return Error("A listener's port is a number from 0 to 65535.");
  l.port = static_cast<int>(port);
  return l;
}

NodeContext::NodeContext(NodeOptions o, service::RequestLogOptions lo)
    : options(std::move(o)), store(options.data_dir), log(std::move(lo)),
      now_ms([this] {
        // A frozen time of 0 or more wins over the offset; a negative one means the clock runs.
        // With the offset at 60,000 the node lives one minute ahead of the system clock.
        auto frozen = frozen_at_ms.load();
        return frozen >= 0 ? frozen : wall_ms() + clock_offset_ms.load();
      }) {
  std::uint8_t b[12];
  std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(b), sizeof b);
  boot_id = base64url_encode(b, sizeof b);
}

// Reports the port that bind returned, which can differ from the one in the options. A listener
// without an entry in listener_states counts as open, and origin is left out when none was given.
nlohmann::json NodeContext::listeners_json() {
  std::lock_guard lock(mu);
  auto out = nlohmann::json::array();
  for (const auto& l : options.listeners) {
    nlohmann::json j{{"kind", l.kind}, {"name", l.name}, {"address", l.address}, {"port", bound_ports[l.name]}};
    if (l.origin) j["origin"] = *l.origin;
    auto it = listener_states.find(l.name);
    j["state"] = it == listener_states.end() ? "open"
                 : it->second == ListenerState::refuse ? "refuse"
                 : it->second == ListenerState::hang   ? "hang"
                                                       : "open";
    out.push_back(j);
  }
  return out;
}

nlohmann::json NodeContext::telemetry() {
  struct statvfs fs {};
  std::uint64_t free_disk = 0;
  if (statvfs(options.data_dir.c_str(), &fs) == 0) free_disk = std::uint64_t(fs.f_bavail) * fs.f_frsize;
  std::lock_guard lock(mu);
  nlohmann::json t{{"appVersion", options.app_version},
                   {"androidSdk", nullptr},
                   {"batteryPercent", nullptr},
                   {"charging", nullptr},
                   {"memoryAvailableBytes", meminfo("MemAvailable")},
                   {"memoryTotalBytes", meminfo("MemTotal")},
                   {"storageAvailableBytes", free_disk},
                   {"networkType", "ethernet"},
                   {"networkMetered", false},
                   {"networkDownBps", nullptr},
                   {"networkUpBps", nullptr},
                   {"coordinatorLatencyMs", latency_ms}};
  // Applied last, so an override replaces a measured value of the same key and can also add a key
  // that is not in the list above.
  for (auto it = telemetry_overrides.begin(); it != telemetry_overrides.end(); ++it) t[it.key()] = *it;
  return t;
}

nlohmann::json NodeContext::usage(const HostedNode& node) {
  auto priv = store.used_bytes(node.id_text, "private");
  auto pub = store.used_bytes(node.id_text, "public");
  return {{"usedBytes", priv + pub},
          {"quotaBytes", node.private_quota + node.public_quota},
          {"spaces",
           {{"private", {{"quotaBytes", node.private_quota}, {"usedBytes", priv}}},
            {"public", {{"quotaBytes", node.public_quota}, {"usedBytes", pub}}}}}};
}

// ctx is declared first because hooks keeps a reference to it and the API server a pointer to
// hooks. Members are destroyed in reverse order, so the servers go before the things they use.
struct NodeService::Impl {
  NodeContext ctx;
  NodeHooks hooks;
  Router api_router;
  Router control_router;
  std::unique_ptr<service::HttpServer> api;
  std::unique_ptr<service::HttpServer> control;
  int control_port = 0;
  std::thread maintenance;
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  bool stopped = false;

  explicit Impl(NodeOptions o) : ctx(std::move(o), log_options()), hooks(ctx) {}

  HttpResponse serve_api(HttpRequest request) {
    if (request.method == "OPTIONS") return HttpResponse::empty(204);
    // A ticket given for a Space's rooms opens nothing else here (the status probe aside, which
    // the client's connection needs).
    bool room_path = request.path.rfind("/v1/vurma/", 0) == 0 || request.path == "/v1/status";
    // A rooms-only ticket is stopped here, before routing, so a new route outside the room paths
    // is closed to it without a check of its own. A request that fails to authorize is not refused
    // at this point but goes on to the router.
    if (!room_path)
      if (auto a = authorize_request(ctx, request, true); a && a->rooms_only)
        return HttpResponse::error(403, "This ticket opens only the Space rooms on this Dovn.");
    if (auto r = api_router.dispatch(request)) return *r;
    return HttpResponse::error(404, "Not found.");
  }

  HttpResponse serve_control(HttpRequest request) {
    if (auto refused = service::control_refusal(request, {.secret = ctx.options.secret})) return *refused;
    if (auto r = control_router.dispatch(request)) return *r;
    return HttpResponse::error(404, "Not found.");
  }

  // The first pass runs at once, later ones about every 30 seconds of real time. Expiry follows
  // ctx.now_ms, so a moved or frozen test clock changes what is removed but not how often it is
  // looked for. The lock is given up during the work so that stop can set its flag meanwhile.
  void maintain() {
    std::unique_lock lock(stop_mu);
    while (!stopping) {
      lock.unlock();
      auto now = ctx.now_ms();
      ctx.hosting.forget_expired(now / 1000);
      for (const auto& n : ctx.hosting.nodes()) ctx.store.remove_idle_uploads(n.id_text, now - kIdleUploadMs);
      lock.lock();
      // The predicate is checked under stop_mu, so a stop that comes between the work and this
      // wait is not missed.
      stop_cv.wait_for(lock, std::chrono::seconds(30), [this] { return stopping; });
    }
  }
};

NodeService::NodeService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NodeService::~NodeService() { stop(); }

Result<std::unique_ptr<NodeService>> NodeService::start(NodeOptions options) {
  if (options.secret.empty()) return Error("The node needs --secret.");
  if (options.listeners.empty()) return Error("The node needs at least one --listen.");
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) return Error("The data folder " + options.data_dir.string() + " could not be made: " + ec.message());
  std::map<std::string, int> seen;
  for (auto& l : options.listeners) {
    // The first listener of a kind bears the plain kind and later ones a number: two lan listeners
    // become "lan" and "lan-2". States and bound ports are looked up by these names, so they must
    // be set before the options move into Impl.
    int n = ++seen[l.kind];
    l.name = n == 1 ? l.kind : l.kind + "-" + std::to_string(n);
  }
  auto impl = std::make_unique<Impl>(std::move(options));
  // The handlers below keep this raw pointer. It stays good when impl moves into the NodeService,
  // because the Impl itself does not move.
  auto* i = impl.get();
  service::ServerOptions api_options;
  api_options.stream_bodies = true;
  api_options.decorate = add_cors;
  api_options.name = "trelvo-node-service";
  api_options.failure_sentence = "The Dovn failed.";
  impl->api = std::make_unique<service::HttpServer>([i](const HttpRequest& r) { return i->serve_api(r); },
                                                    &impl->hooks, api_options);
  for (const auto& l : i->ctx.options.listeners) {
    TRELVO_TRY(int port, impl->api->bind(l.name, l.address, l.port));
    i->ctx.bound_ports[l.name] = port;
  }
  service::ServerOptions control_options;
  control_options.name = "trelvo-node-service";
  // Planted raw records may be a few MB.
  control_options.max_body_bytes = 32u << 20;
  impl->control = std::make_unique<service::HttpServer>(
      [i](const HttpRequest& r) { return i->serve_control(r); }, nullptr, control_options);
  TRELVO_TRY(impl->control_port,
             impl->control->bind("control", i->ctx.options.control_address, i->ctx.options.control_port));
  // The routers are filled before either server starts, since request threads read them without a
  // lock. The control routes also take the API server, which therefore has to exist by now.
  add_node_routes(impl->api_router, impl->ctx);
  add_node_control_routes(impl->control_router, impl->ctx, *impl->api);
  impl->api->start();
  impl->control->start();
  // Started last: no step after it returns an error, so an Impl is not dropped on an error path
  // with this thread still running.
  impl->maintenance = std::thread([i] { i->maintain(); });
  return std::unique_ptr<NodeService>(new NodeService(std::move(impl)));
}

nlohmann::json NodeService::listeners() const { return impl_->ctx.listeners_json(); }
int NodeService::control_port() const { return impl_->control_port; }

void NodeService::stop() {
  // The destructor calls stop as well, so a second call has to do nothing.
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  {
    std::lock_guard lock(impl_->stop_mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  // Request threads may be waiting in faults.stall through the hooks, so the faults are shut down
  // before the servers are stopped. The maintenance thread is joined at the end, while the ctx it
  // works on is still alive.
  impl_->ctx.faults.shut_down();
  impl_->api->stop();
  impl_->control->stop();
  if (impl_->maintenance.joinable()) impl_->maintenance.join();
}

}  // namespace trelvo::node_service
