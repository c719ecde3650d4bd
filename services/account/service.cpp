/*
 * Builds the account service in one pass, serves its requests and shuts it down. start opens the
 * stores, links the parts through callbacks, binds the ports and registers the routes before a
 * server begins to answer; a failing step ends it with an Error. API requests go to the router
 * first, then to the web files, then to a 404, while control requests must pass an access check
 * before routing. The parts share one adjustable clock and reach each other through a plain
 * pointer to Impl, so the servers have to stop before Impl goes away.
 */
#include "services/account/service.hpp"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "services/account/admin_routes.hpp"
#include "services/account/auth_routes.hpp"
#include "services/account/control.hpp"
#include "services/account/dovn.hpp"
#include "services/account/node_instances.hpp"
#include "services/account/http.hpp"
#include "services/account/live_socket.hpp"
#include "services/account/morv.hpp"
#include "services/account/oxu_routes.hpp"
#include "services/account/plorimet_routes.hpp"
#include "services/account/static_files.hpp"
#include "services/account/secrets.hpp"
#include "services/account/store.hpp"
#include "services/account/vurma_routes.hpp"
#include "services/account/vurma_store.hpp"
#include "services/common/control_access.hpp"

namespace trelvo::account_service {
namespace {

constexpr std::size_t kMaxApiBody = 1 << 20;
constexpr std::size_t kMaxControlBody = 1 << 20;

ServerOptions server_options(std::size_t max_body_bytes) {
  ServerOptions o;
  o.max_body_bytes = max_body_bytes;
  o.name = "trelvo-account-service";
  o.failure_sentence = "The account service failed.";
  return o;
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Passes the server's per-request hooks on to the fault book and the request log. It holds
// references, so both must outlive it.
class ApiHooks : public RequestHooks {
 public:
  ApiHooks(FaultBook& faults, RequestLog& log) : faults_(faults), log_(log) {}
  RequestPlan plan(const HttpRequest& request) override { return faults_.plan(request); }
  void stall(int ms) override { faults_.stall(ms); }
  void finished(const HttpRequest& request, int status, const std::string& fault) override {
    log_.record(request, status, fault);
  }

 private:
  FaultBook& faults_;
  RequestLog& log_;
};

}  // namespace

// The order of the members matters. They are built from top to bottom, so store is ready when
// accounts refers to it, and faults and log are ready for control and hooks. They are destroyed
// from bottom to top, so the servers go before the routers, contexts and stores their handlers
// use.
struct AccountService::Impl {
  std::unique_ptr<Store> store;
  // Seconds the control interface has moved the service's clock ahead.
  std::atomic<std::int64_t> clock_offset{0};
  AccountContext accounts;
  OxuBook oxu;
  PlorimetBook plorimet;
  AdminBook admin;
  std::unique_ptr<DovnBook> book;
  std::unique_ptr<DovnContext> dovn;
  std::unique_ptr<NodeInstances> instances;
  std::unique_ptr<MorvStore> morv_store;
  std::unique_ptr<MorvContext> morv;
  std::unique_ptr<VurmaStore> vurma_store;
  std::unique_ptr<VurmaContext> vurma;
  std::unique_ptr<LiveSocket> live;
  FaultBook faults;
  RequestLog log;
  ControlContext control;
  ApiHooks hooks;
  Router api_router;
  Router control_router;
  std::optional<StaticFiles> web;
  std::unique_ptr<HttpServer> api;
  std::unique_ptr<HttpServer> control_server;
  int port = 0;
  std::optional<int> control_port;
  bool stopped = false;

  // The lambdas capture this, so an Impl must stay at one address for its whole life. The context
  // is built from the member store, since the parameter s has been moved from by then.
  explicit Impl(std::unique_ptr<Store> s)
      : store(std::move(s)),
        accounts{.store = *store, .now = [this] { return now_seconds() + clock_offset.load(); }},
        control{accounts, faults, log, [this](std::int64_t s) {
          // Moves the clock for every user of clock_offset at once and answers the new time. After
          // a move of 3600, accounts.now() runs an hour ahead.
          clock_offset += s;
          return accounts.now();
        }},
        hooks(faults, log) {}

  HttpResponse serve_api(HttpRequest request) {
    if (auto r = api_router.dispatch(request)) return *r;
    // Matches "/api" and "/api/x" but not "/apiary". An unknown API path thus gets the 404 below
    // and is never looked up among the web files.
    bool api_path = request.path == "/api" || request.path.rfind("/api/", 0) == 0;
    if (!api_path && web && (request.method == "GET" || request.method == "HEAD")) {
      if (auto file = web->serve(request.path)) return *file;
    }
    return HttpResponse::error(404, "Not found.");
  }

  HttpResponse serve_control(HttpRequest request) {
    // Comes before dispatch so that a refused request runs no handler. It compares against
    // control.control_port, which start must set before the control server runs.
    if (auto refused = service::control_refusal(request, {.loopback_port = control.control_port})) return *refused;
    if (auto r = control_router.dispatch(request)) return *r;
    return HttpResponse::error(404, "Not found.");
  }
};

AccountService::AccountService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AccountService::~AccountService() { stop(); }

Result<std::unique_ptr<AccountService>> AccountService::start(const ServiceOptions& options) {
  // With an error_code the filesystem calls report failure through ec instead of throwing; a
  // folder that already exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(options.data_dir, ec);
  if (ec) return Error("The data folder " + options.data_dir.string() + " could not be made: " + ec.message());
  TRELVO_TRY(auto store, Store::open(options.data_dir / kDatabaseFile));
  auto impl = std::make_unique<Impl>(std::move(store));
  // The callbacks below capture this plain pointer because impl is moved into the service at the
  // end. The move leaves the Impl itself where it is on the heap, so the pointer stays good.
  auto* i = impl.get();
  if (options.web_root) {
    if (!std::filesystem::is_directory(*options.web_root, ec))
      return Error("The web root " + options.web_root->string() + " is not a folder.");
    impl->web.emplace(*options.web_root);
  }
  TRELVO_TRY(impl->book, DovnBook::open(options.data_dir / kNodesDatabaseFile));
  impl->dovn = std::make_unique<DovnContext>(DovnContext{impl->accounts, *impl->book, {}, nullptr, {}, {}, {}});
  // Without a given secret each start makes a new one, and nothing here saves it for the next run.
  impl->dovn->settings.secret = options.node_secret.empty() ? random_token(32) : options.node_secret;
  impl->instances = std::make_unique<NodeInstances>(*impl->dovn);
  // The context and the instances need each other, so the context is built first and gets its
  // pointer once the instances exist.
  impl->dovn->instances = impl->instances.get();
  impl->accounts.on_account_created = [i](const User& user) {
    std::lock_guard lock(i->book->mu);
    give_missing_nodes(*i->dovn, user.id, user.username);
  };
  impl->accounts.first_user_superadmin = options.first_user_superadmin;
  impl->admin.database_file = options.data_dir / kDatabaseFile;
  // An erased account's cards, planner, likes and profile pointer go; its content on nodes stays.
  impl->accounts.on_account_erased = {
      [i](const std::string& id) { i->oxu.forget(id); },
      [i](const std::string& id) { i->plorimet.forget(id); },
      [i](const std::string& id) {
        std::lock_guard lock(i->book->mu);
        // A like leaves the map only after drop has succeeded; a failed one stays and the loop
        // steps past it. erase invalidates the iterator, so the loop goes on from the one it
        // returns.
        for (auto it = i->book->likes.begin(); it != i->book->likes.end();) {
          if (it->second.user_id == id && i->book->drop(it->second).ok()) it = i->book->likes.erase(it);
          else ++it;
        }
        if (i->book->profiles.erase(id)) (void)i->book->drop_profile(id);
      },
  };
  // Opens the same database file as the account store above, not one of its own.
  TRELVO_TRY(impl->morv_store, MorvStore::open(options.data_dir / kDatabaseFile));
  // This clock counts in milliseconds while clock_offset holds seconds: an offset of 60 adds
  // 60,000.
  impl->morv.reset(new MorvContext{impl->accounts, *impl->dovn, *impl->morv_store, {},
                                   [i] { return wall_ms() + i->clock_offset.load() * 1000; }});
  LiveHooks hooks;
  hooks.peers = [i](const std::string& user_id) {
    std::lock_guard lock(i->morv_store->mu);
    auto peers = i->morv_store->peers(user_id);
    // A failed read counts as having no peers.
    return peers.ok() ? *peers : std::vector<std::string>{};
  };
  hooks.live_sessions = [i](const std::string& user_id) -> std::optional<std::set<std::string>> {
    auto sessions = i->store->live_sessions(user_id, i->accounts.now());
    // nullopt says the lookup failed, while an empty set says the user has no live session.
    // Merging the two would make a store error look like a sign-out everywhere.
    if (!sessions.ok()) return std::nullopt;
    std::set<std::string> ids;
    for (const auto& s : *sessions) ids.insert(s.id);
    return ids;
  };
  LiveOptions live_options;
  live_options.port = options.live_port;
  TRELVO_TRY(impl->live, LiveSocket::start(live_options, std::move(hooks)));
  // The callbacks from here on use live, so they are set only once the socket has started.
  impl->accounts.on_sign_out = [i](const std::string& session_id) { i->live->signed_out(session_id); };
  impl->morv->live.push = [i](const std::string& user_id, const nlohmann::json& frame) {
    i->live->push(user_id, frame.dump());
  };
  impl->morv->live.online = [i](const std::string& user_id) { return i->live->online(user_id); };
  impl->morv->live.ticket_url = [i](const Caller& caller) -> std::optional<std::string> {
    return i->live->url_for(i->live->issue_ticket(caller.session.id, caller.user.id));
  };
  impl->dovn->grants_access = [i](const std::string& node_id, const std::string& user_id) {
    std::lock_guard lock(i->morv_store->mu);
    auto waiting = i->morv_store->awaits_on_node(node_id, user_id);
    // Access needs a successful read that says yes; a store error grants nothing.
    return waiting.ok() && *waiting;
  };
  TRELVO_TRY(impl->vurma_store, VurmaStore::open(*impl->store));
  impl->vurma = std::make_unique<VurmaContext>(*impl->dovn, *impl->vurma_store);
  impl->dovn->vurma_announcement = [i](const std::vector<std::string>& ids) { return vurma_announcement(*i->vurma, ids); };
  impl->dovn->vurma_member_on = [i](const std::string& user, const std::string& node) {
    auto member = i->vurma_store->member_hosted_on(user, node);
    return member.ok() && *member;
  };
  for (const auto& origin : options.node_instances) {
    auto added = impl->instances->add(origin);
    // One instance that can't be added fails the whole start.
    if (!added.ok()) return Error(added.error());
  }
  // Routes go in before the server starts, so no request can meet a half-filled router.
  add_auth_routes(impl->api_router, impl->accounts);
  add_oxu_routes(impl->api_router, impl->accounts, impl->oxu);
  add_admin_routes(impl->api_router, impl->accounts, impl->admin);
  add_plorimet_routes(impl->api_router, impl->accounts, impl->plorimet);
  add_node_routes(impl->api_router, *impl->dovn);
  add_storage_move_routes(impl->api_router, *impl->dovn);
  add_public_pool_routes(impl->api_router, *impl->dovn);
  add_feed_node_routes(impl->api_router, *impl->dovn);
  add_morv_routes(impl->api_router, *impl->morv);
  add_vurma_routes(impl->api_router, *impl->vurma);
  add_pirn_routes(impl->api_router, *impl->dovn);
  add_profile_routes(impl->api_router, *impl->dovn);
  impl->api = std::make_unique<HttpServer>(
      [i](const HttpRequest& r) { return i->serve_api(r); }, &impl->hooks, server_options(kMaxApiBody));
  // Binding is separate from serving, so a taken port fails the start before any API request is
  // answered. For port 0 this stores the port actually picked.
  TRELVO_TRY(impl->port, impl->api->bind_loopback(options.port));
  if (options.control_port) {
    // The null hooks keep control requests out of the fault book and the request log.
    impl->control_server = std::make_unique<HttpServer>(
        [i](const HttpRequest& r) { return i->serve_control(r); }, nullptr,
        server_options(kMaxControlBody));
    TRELVO_TRY(int control_port, impl->control_server->bind_loopback(*options.control_port));
    impl->control_port = control_port;
    impl->control.control_port = control_port;
    add_control_routes(impl->control_router, impl->control);
    add_admin_control_routes(impl->control_router, impl->admin);
    add_dovn_control_routes(impl->control_router, *impl->dovn);
    add_morv_control_routes(impl->control_router, *impl->morv, *impl->live);
    add_vurma_control_routes(impl->control_router, *impl->vurma);
    add_profile_control_routes(impl->control_router, *impl->dovn);
    impl->control_server->start();
  }
  impl->api->start();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<AccountService>(new AccountService(std::move(impl)));
}

int AccountService::port() const { return impl_->port; }
std::optional<int> AccountService::control_port() const { return impl_->control_port; }
int AccountService::live_port() const { return impl_->live->port(); }

void AccountService::stop() {
  // Makes a second call do nothing, which the destructor relies on after an explicit stop().
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  // Stalls end first, because a request still held in one would keep the API server's stop
  // waiting.
  impl_->faults.shut_down();
  if (impl_->live) impl_->live->stop();
  if (impl_->instances) impl_->instances->stop();
  impl_->api->stop();
  if (impl_->control_server) impl_->control_server->stop();
}

}  // namespace trelvo::account_service
