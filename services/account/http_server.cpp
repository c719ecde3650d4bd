/*
 * Turns each request that httplib accepts into the service's own HttpRequest, lets the hooks
 * decide what becomes of it, runs the handler and copies the answer back. Control goes from a
 * catch-all route to Impl::serve, which asks for a plan, may drop, stall or replace the answer,
 * and reports the outcome to the hooks. Requests httplib refuses by itself do not reach serve; a
 * thread-local flag tells the error handler which kind it has. bind_loopback has to succeed before
 * run, because run only listens on the socket bound earlier.
 */
#include "services/account/http_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace trelvo::account_service {
namespace {

// The lambda takes an unsigned char because std::tolower is undefined for the negative values a
// plain char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Empty segments are dropped, so "/a//b/" and "a/b" both give {"a", "b"}, and "/" gives an empty
// list.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    if (next > at) out.emplace_back(path.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it stays as it is, so "50%" and "%zz" come out unchanged.
// "%2F" gives 2 * 16 + 15 = 47, which is '/'.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::multimap<std::string, std::string> parse_query(std::string_view text) {
  std::multimap<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    // The text is cut at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays part of
    // its value. "a&&b=1=2" gives a with an empty value and b with "1=2".
    auto pair = text.substr(at, end - at);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      out.emplace(percent_decode(pair.substr(0, eq)),
                  eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    }
    at = end + 1;
  }
  return out;
}

// The comparison is exact, which works because serve stores names in lower case. A missing header
// and an empty one look the same here; has_header tells them apart.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.first == name) return true;
  return false;
}

HttpResponse HttpResponse::json(int status, const nlohmann::json& value) {
  HttpResponse r;
  r.status = status;
  r.body = value.dump();
  return r;
}

HttpResponse HttpResponse::error(int status, std::string_view text) {
  return json(status, nlohmann::json{{"error", std::string(text)}});
}

// The pattern is split by the same function as the request path, so stray slashes make no
// difference. Routes are tried in the order they were added.
void Router::add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), split_path(pattern), std::move(handler)});
}

std::optional<HttpResponse> Router::dispatch(HttpRequest& request) const {
  auto segments = split_path(request.path);
  // Only this copy is changed; the handler and the hooks still see "HEAD" in the request.
  std::string method = request.method == "HEAD" ? "GET" : request.method;
  bool path_known = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      const auto& want = route.segments[i];
      // A ":id" segment against "42" stores params["id"] = "42". The map is new for each route, so
      // values from a route that fails further on are not carried over.
      if (!want.empty() && want[0] == ':') params[want.substr(1)] = segments[i];
      else match = want == segments[i];
    }
    if (!match) continue;
    path_known = true;
    // The search goes on after a wrong method, since a later route may have the same path with the
    // right one. path_known remembers the match for the 405 below.
    if (route.method != method) continue;
    request.params = std::move(params);
    return route.handler(request);
  }
  if (path_known) return HttpResponse::error(405, "This method is not allowed here.");
  return std::nullopt;
}

// serve knows a connection only by its ports, so the process's open descriptors are searched
// through Linux's /proc/self/fd.
bool drop_connection(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool dropped = false;
  while (auto* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not numbers, such as "." and "..".
    if (end == entry->d_name || *end != '\0') continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage mine{}, peer{};
    socklen_t mine_len = sizeof mine, peer_len = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) continue;
    // A listening socket has the same local port but no peer, so it is skipped here.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    // Both ports must match, because the server's connections share one local port. A client
    // socket in the same process has the two swapped and does not match. shutdown ends the
    // connection but leaves the descriptor for its owner to close.
    if (port_of(mine) == local_port && port_of(peer) == remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      dropped = true;
    }
  }
  closedir(dir);
  return dropped;
}

// Whether this thread's current request was answered by `serve`; httplib's own refusals (a body
// over the limit, a malformed request line) are not, and get a sentence of ours instead.
thread_local bool t_answered_by_us = false;

std::string refusal_for(int status) {
  switch (status) {
    case 413: return "The request body is too large.";
    case 414: return "The request address is too long.";
    case 404: return "Not found.";
    default: return "The request could not be read.";
  }
}

struct HttpServer::Impl {
  Handler handler;
  RequestHooks* hooks;
  httplib::Server server;

  void serve(const httplib::Request& in, httplib::Response& out) {
    // Set before anything else, so that the error handler leaves an error answer of the handler's,
    // such as a 404 with its own JSON, as it is.
    t_answered_by_us = true;
    HttpRequest request;
    request.method = in.method;
    request.path = in.path;
    // From the target only: httplib also puts the fields of a form body into its params.
    auto q = in.target.find('?');
    if (q != std::string::npos) request.query = parse_query(std::string_view(in.target).substr(q + 1));
    for (const auto& [k, v] : in.headers) {
      auto name = lower(k);
      // httplib files the connection's addresses among the headers.
      if (name == "local_addr" || name == "local_port" || name == "remote_addr" || name == "remote_port")
        continue;
      request.headers.emplace_back(std::move(name), v);
    }
    request.body = in.body;
    request.local_port = in.local_port;
    request.remote_port = in.remote_port;

    RequestPlan plan = hooks ? hooks->plan(request) : RequestPlan{};
    if (plan.close_connection) {
      // Status 0 stands for no answer. The hook is told before the peer can see the connection
      // end. The 500 set below would reach the peer only if no socket was found to shut down.
      if (hooks) hooks->finished(request, 0, plan.fault);
      drop_connection(request.local_port, request.remote_port);
      out.status = 500;
      out.set_header("Connection", "close");
      return;
    }
    if (plan.stall_before_status_ms > 0 && hooks) hooks->stall(plan.stall_before_status_ms);

    HttpResponse response;
    if (plan.answer) {
      response = std::move(*plan.answer);
    } else {
      // The exception's text goes to stderr only; the client gets a general sentence.
      try {
        response = handler(request);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "trelvo-account-service: %s %s failed: %s\n", request.method.c_str(),
                     request.path.c_str(), e.what());
        response = HttpResponse::error(500, "The account service failed.");
      }
    }
    // Reported before httplib sends anything, so the status is the one chosen, not proof of
    // delivery, and a stall in the middle of the body comes later.
    if (hooks) hooks->finished(request, response.status, plan.fault);

    out.status = response.status;
    for (const auto& [k, v] : response.headers) out.set_header(k, v);
    if (plan.stall_mid_body_ms > 0 && hooks && response.body.size() >= 2) {
      // A length-based provider: the header promises the whole body, half of it arrives, then
      // nothing until the stall ends.
      auto body = std::make_shared<std::string>(std::move(response.body));
      std::size_t half = body->size() / 2;
      int ms = plan.stall_mid_body_ms;
      RequestHooks* h = hooks;
      out.set_content_provider(
          body->size(), response.content_type,
          [body, half, ms, h](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // A 5-byte body sends 2 bytes at offset 0; the next call comes with offset 2, waits,
            // and sends the other 3. A body under 2 bytes would have an empty first half, hence
            // the size check above.
            if (offset == 0) return sink.write(body->data(), half);
            h->stall(ms);
            return sink.write(body->data() + offset, body->size() - offset);
          });
    } else if (!response.body.empty() || !response.content_type.empty()) {
      out.set_content(std::move(response.body), response.content_type);
    }
  }
};

HttpServer::HttpServer(Handler handler, RequestHooks* hooks, std::size_t max_body_bytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->hooks = hooks;
  auto& s = impl_->server;
  // Stalled requests hold a thread each; keep enough for tests that stall several at once.
  s.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would let a second service
  // bind the same port and share its connections.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_payload_max_length(max_body_bytes);
  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        // httplib calls this handler for the service's own error statuses too; Unhandled keeps the
        // body that serve set.
        if (t_answered_by_us) return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(nlohmann::json{{"error", refusal_for(res.status)}}.dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Called once per request after its answer: the next request on this thread starts clean.
  s.set_logger([](const httplib::Request&, const httplib::Response&) { t_answered_by_us = false; });
  s.set_keep_alive_max_count(1000);
  s.set_read_timeout(30, 0);
  s.set_write_timeout(30, 0);
  // The lambda holds the Impl's address, which stays the same on the heap, and it is stored in a
  // server that is itself part of that Impl.
  auto route = [impl = impl_.get()](const httplib::Request& in, httplib::Response& out) {
    impl->serve(in, out);
  };
  // Each path matches, so unknown ones also reach serve and its hooks. HEAD needs no line of its
  // own because httplib gives it to the Get handlers.
  const std::string any = "/.*";
  s.Get(any, route);
  s.Post(any, route);
  s.Put(any, route);
  s.Patch(any, route);
  s.Delete(any, route);
  s.Options(any, route);
}

HttpServer::~HttpServer() { stop(); }

Result<int> HttpServer::bind_loopback(int port) {
  auto& s = impl_->server;
  if (port == 0) {
    int picked = s.bind_to_any_port("127.0.0.1");
    if (picked <= 0) return Error("No free loopback port could be bound.");
    return picked;
  }
  if (!s.bind_to_port("127.0.0.1", port))
    return Error("Port " + std::to_string(port) + " on 127.0.0.1 could not be bound.");
  return port;
}

bool HttpServer::run() { return impl_->server.listen_after_bind(); }

bool HttpServer::running() const { return impl_->server.is_running(); }

// This ends the listening; the thread inside run() returns by itself, and its owner still has to
// join it.
void HttpServer::stop() {
  if (impl_) impl_->server.stop();
}

}  // namespace trelvo::account_service
