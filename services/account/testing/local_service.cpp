/*
 * Runs the account service binary as a child process and steers it through its control port.
 * Starting makes a temporary folder, builds the command line and stores the three ports the
 * process reports; a restart hands the same ports back. Later calls for faults, sessions, users,
 * the request log and live sockets each become one control request, so they need a running
 * process. Most of them reduce the answer to a status, a count or one field.
 */
#include "services/account/testing/local_service.hpp"

#include <vector>

#ifndef TRELVO_ACCOUNT_SERVICE_BIN
#error "TRELVO_ACCOUNT_SERVICE_BIN must be set by the build"
#endif
#ifndef TRELVO_WEB_DIST
#error "TRELVO_WEB_DIST must be set by the build"
#endif

namespace trelvo::testing {
namespace {

// Fills in what the fault helpers share. The other fields keep their defaults, so a rule does only
// what its helper adds.
ServiceFault fault_for(const std::string& method, const std::string& path, int times) {
  ServiceFault f;
  f.method = method;
  f.path = path;
  f.times = times;
  return f;
}

}  // namespace

Result<std::unique_ptr<LocalAccountService>> LocalAccountService::start(LocalServiceOptions options) {
  // The constructor is private, so make_unique cannot reach it. Having the object before the
  // folder and the process exist means that its destructor cleans up when a later step fails.
  std::unique_ptr<LocalAccountService> s(new LocalAccountService());
  TRELVO_TRY(s->data_dir_, make_temp_dir("trelvo-account-service"));
  s->node_secret_ = options.node_secret;
  s->node_instances_ = options.node_instances;
  // An explicit web root wins over the build's web app. With neither, web_root_ stays empty and
  // launch passes no --web-root.
  if (options.web_root) s->web_root_ = options.web_root;
  else if (options.serve_web_app) s->web_root_ = std::filesystem::path(TRELVO_WEB_DIST);
  // Zeros leave the choice of ports to the service; launch then stores the real ones.
  TRELVO_CHECK(s->launch(0, 0, 0));
  return s;
}

LocalAccountService::~LocalAccountService() {
  // The process stops before its folder is removed, since it keeps its data there. The error_code
  // form of remove_all reports a failure without throwing, which a destructor must not do.
  process_.stop();
  std::error_code ec;
  std::filesystem::remove_all(data_dir_, ec);
}

// Useful only after a successful launch, as port_ is 0 until then.
std::string LocalAccountService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

Status LocalAccountService::launch(int port, int control_port, int live_port) {
  // The ready file lies beside the service's own "data" folder, not in it.
  auto ready = data_dir_ / "ready.json";
  std::vector<std::string> args = {TRELVO_ACCOUNT_SERVICE_BIN,
                                   "--port", std::to_string(port),
                                   "--control-port", std::to_string(control_port),
                                   "--live-port", std::to_string(live_port),
                                   "--data", (data_dir_ / "data").string(),
                                   "--ready-file", ready.string()};
  if (!node_secret_.empty()) {
    args.push_back("--node-secret");
    args.push_back(node_secret_);
  }
  // The flag is repeated for each origin: two instances give two --node-instance pairs.
  for (const auto& origin : node_instances_) {
    args.push_back("--node-instance");
    args.push_back(origin);
  }
  if (web_root_) {
    args.push_back("--web-root");
    args.push_back(web_root_->string());
  }
  TRELVO_TRY(auto j, process_.start(std::move(args), ready, "port"));
  // The ports are taken from the answer, not from the arguments, which are 0 on the first launch.
  port_ = j["port"].get<int>();
  control_port_ = j["controlPort"].get<int>();
  live_port_ = j["livePort"].get<int>();
  return ok_status();
}

Status LocalAccountService::restart() {
  // The old process has to end first, because the new one takes over its ports and data folder.
  // Origins that a test has already handed out therefore stay valid.
  process_.stop();
  return start_again([this] { return launch(port_, control_port_, live_port_); });
}

Result<nlohmann::json> LocalAccountService::control(const std::string& method, const std::string& path,
                                                    const nlohmann::json& body) {
  // Uses control_port_, which is separate from the API port that origin() names.
  return control_call("127.0.0.1", control_port_, method, path, body);
}

Status LocalAccountService::add_fault(const ServiceFault& f) {
  nlohmann::json j{{"method", f.method},
                   {"path", f.path},
                   {"times", f.times},
                   {"contentType", f.content_type},
                   {"stallBeforeStatusMs", f.stall_before_status_ms},
                   {"stallMidBodyMs", f.stall_mid_body_ms},
                   {"close", f.close_connection}};
  // Status and body are sent only when set, so that an unset one differs from a status of 0 or an
  // empty text.
  if (f.status) j["status"] = *f.status;
  if (f.body) j["bodyText"] = *f.body;
  // Only success matters here, so the answer is dropped.
  TRELVO_TRY(auto answer, control("POST", "/faults", j));
  (void)answer;
  return ok_status();
}

// For example, "GET", "/api/nodes", 503, "{}" and 2 make the next two such requests get a 503 with
// the body {}. An empty body still counts as set and is sent as an empty text.
Status LocalAccountService::force_status(const std::string& method, const std::string& path, int status,
                                         const std::string& body, int times) {
  ServiceFault f = fault_for(method, path, times);
  f.status = status;
  f.body = body;
  return add_fault(f);
}

// Status stays unset, so the real answer follows once the delay is over.
Status LocalAccountService::stall_before_status(const std::string& method, const std::string& path,
                                                int ms, int times) {
  ServiceFault f = fault_for(method, path, times);
  f.stall_before_status_ms = ms;
  return add_fault(f);
}

Status LocalAccountService::stall_mid_body(const std::string& method, const std::string& path, int ms,
                                           int times) {
  ServiceFault f = fault_for(method, path, times);
  f.stall_mid_body_ms = ms;
  return add_fault(f);
}

Status LocalAccountService::close_connection(const std::string& method, const std::string& path,
                                             int times) {
  ServiceFault f = fault_for(method, path, times);
  f.close_connection = true;
  return add_fault(f);
}

Status LocalAccountService::reset_faults() {
  TRELVO_TRY(auto answer, control("DELETE", "/faults"));
  (void)answer;
  return ok_status();
}

// The action ends the path and key names the one field of the body: expire_session("x") posts
// {"sessionId": "x"} to /sessions/expire.
Result<int> LocalAccountService::sessions_call(const std::string& action, const char* key,
                                               const std::string& value) {
  TRELVO_TRY(auto answer, control("POST", "/sessions/" + action, nlohmann::json{{key, value}}));
  // An answer without a count reads as 0.
  return answer.value("count", 0);
}

Result<int> LocalAccountService::expire_session(const std::string& id) { return sessions_call("expire", "sessionId", id); }
// The key is sent as it is, not hashed here, unlike the key_hash that the store's selector takes.
Result<int> LocalAccountService::expire_session_by_key(const std::string& key) { return sessions_call("expire", "sessionToken", key); }
Result<int> LocalAccountService::expire_sessions_of(const std::string& name) { return sessions_call("expire", "username", name); }
Result<int> LocalAccountService::revoke_session(const std::string& id) { return sessions_call("revoke", "sessionId", id); }
Result<int> LocalAccountService::revoke_session_by_key(const std::string& key) { return sessions_call("revoke", "sessionToken", key); }
Result<int> LocalAccountService::revoke_sessions_of(const std::string& name) { return sessions_call("revoke", "username", name); }

Result<nlohmann::json> LocalAccountService::set_role(const std::string& username, const std::string& role) {
  TRELVO_TRY(auto answer, control("POST", "/users/role", nlohmann::json{{"username", username}, {"role", role}}));
  // Unwraps the record. If the field were absent, this would give a JSON null, not an error.
  return answer["user"];
}

Result<nlohmann::json> LocalAccountService::user(const std::string& username) {
  // Hands back the whole answer, so the user record is one level down, under "user", unlike in
  // set_role.
  return control("GET", "/users/" + username);
}

Result<nlohmann::json> LocalAccountService::request_log() {
  TRELVO_TRY(auto answer, control("GET", "/requests"));
  return answer["requests"];
}

// Clearing just before a step lets request_log show only what came after it.
Status LocalAccountService::clear_request_log() {
  TRELVO_TRY(auto answer, control("DELETE", "/requests"));
  (void)answer;
  return ok_status();
}

}  // namespace trelvo::testing

namespace trelvo::testing {

Status LocalAccountService::live_push(const std::string& username, const std::string& text) {
  // The text travels as a JSON string, even when it is itself JSON, so the service gets it
  // unparsed.
  TRELVO_TRY(auto j, control("POST", "/morv/live/push", {{"username", username}, {"text", text}}));
  (void)j;
  return ok_status();
}

Status LocalAccountService::live_refuse(int times, int status) {
  TRELVO_TRY(auto j, control("POST", "/morv/live/refuse", {{"times", times}, {"status", status}}));
  (void)j;
  return ok_status();
}

Status LocalAccountService::live_stall(int times) {
  TRELVO_TRY(auto j, control("POST", "/morv/live/stall", {{"times", times}}));
  (void)j;
  return ok_status();
}

Status LocalAccountService::live_drop(const std::string& username) {
  TRELVO_TRY(auto j, control("POST", "/morv/live/drop", {{"username", username}}));
  (void)j;
  return ok_status();
}

Result<int> LocalAccountService::live_sockets(const std::string& username) {
  TRELVO_TRY(auto j, control("GET", "/morv/live/sockets/" + username));
  // Unlike sessions_call, this has no default: get<int> throws if the count is absent.
  return j["count"].get<int>();
}

Status LocalAccountService::live_limits(std::optional<std::int64_t> ticket_lifetime_ms,
                                        std::optional<std::int64_t> idle_ms) {
  // Starting from an empty object makes the body {} when neither limit is given, where a plain
  // json value would be null.
  nlohmann::json body = nlohmann::json::object();
  // A limit left out is not mentioned at all: with only an idle limit of 2000 the body is
  // {"idleMs": 2000}.
  if (ticket_lifetime_ms) body["ticketLifetimeMs"] = *ticket_lifetime_ms;
  if (idle_ms) body["idleMs"] = *idle_ms;
  TRELVO_TRY(auto j, control("POST", "/morv/live/limits", body));
  (void)j;
  return ok_status();
}

Status LocalAccountService::live_reset() {
  // The empty object is passed explicitly because the default body of control is null.
  TRELVO_TRY(auto j, control("POST", "/morv/live/reset", nlohmann::json::object()));
  (void)j;
  return ok_status();
}

}  // namespace trelvo::testing
