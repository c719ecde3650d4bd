// The HTTP layer of the local services: cpp-httplib as transport, our own requests, router and hooks
// on top, so that every request (API, static file or unknown) passes the fault injection and the
// request log. One server may listen on several addresses; request bodies may be streamed to the
// handler as they arrive, and answers may be streamed from a file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace trelvo::service {

// Takes the next piece of a request body; answers false to stop reading.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

struct HttpRequest {
  std::string method;  // upper case
  std::string path;    // percent-decoded, without the query
  std::vector<std::string> segments;  // the path's segments, each decoded on its own
  std::multimap<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // The whole body; empty on a server that streams bodies (read them with `read_body`).
  std::string body;
  std::map<std::string, std::string> params;  // route parameters (":id")
  std::string listener;  // the name of the listener the request came in on
  int local_port = -1;
  int remote_port = -1;
  // On a server that streams bodies: feeds the body to `sink` as it arrives; answers false when the
  // connection ended (or a fault cut it) before the whole body came. Call it at most once.
  std::function<bool(const BodySink& sink)> read_body;
  // Bytes of the body that reached the handler (for the log).
  std::shared_ptr<std::uint64_t> body_bytes = std::make_shared<std::uint64_t>(0);

  // The first value of a header (name in lower case), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The whole body, streamed or not; nothing when it is over `limit` bytes or did not all arrive.
  std::optional<std::string> whole_body(std::size_t limit) const;
};

// Bytes of a file sent as the answer's body.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::optional<FileBody> file;  // sent instead of `body` when set
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse json(int status, const nlohmann::json& value);
  // A failure with the service's user-facing sentence: {"error": text}.
  static HttpResponse error(int status, std::string_view text);
  // An answer without a body (204, a HEAD of an upload).
  static HttpResponse empty(int status);
  void set_header(std::string name, std::string value);
  std::uint64_t body_size() const { return file ? file->length : body.size(); }
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

class Router {
 public:
  // `pattern` is a path whose segments may be ":name" parameters. A HEAD without a HEAD route of
  // its own is handled by the GET route.
  void add(std::string method, std::string pattern, Handler handler);
  // Nothing when no route has the path; 405 when only other methods have it.
  std::optional<HttpResponse> dispatch(HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  const Route* find(const std::vector<std::string>& segments, const std::string& method,
                    std::map<std::string, std::string>& params) const;
  std::vector<Route> routes_;
};

// What the hooks decide for one request before it is handled.
struct RequestPlan {
  bool close_connection = false;         // drop the connection, answering nothing
  int stall_before_status_ms = 0;        // wait before anything is sent
  std::optional<HttpResponse> answer;    // answer this instead of the handler
  int stall_mid_body_ms = 0;             // send half the body, wait, send the rest
  int stall_after_request_body_ms = 0;   // wait once the whole request body has arrived
  std::optional<std::uint64_t> drop_after_request_bytes;  // hand on k body bytes, then drop
  std::optional<std::uint64_t> cut_body_after;            // send k answer bytes, then close
  std::vector<std::pair<std::string, std::string>> set_headers;  // after the handler
  std::vector<std::string> drop_headers;                          // after the handler
  bool never_answer = false;             // hold the request until the faults are reset
  bool lose_answer = false;              // run the handler, then drop the connection unanswered
  int stall_after_handler_ms = 0;        // run the handler, then wait before the status line
  std::string fault;                     // what was forced, for the log ("" = nothing)
};

class RequestHooks {
 public:
  virtual ~RequestHooks() = default;
  virtual RequestPlan plan(const HttpRequest& request) = 0;
  // Waits up to `ms`; returns early when the faults are reset or the service stops.
  virtual void stall(int ms) = 0;
  virtual void finished(const HttpRequest& request, int status, const std::string& fault) = 0;
};

struct ServerOptions {
  std::size_t max_body_bytes = 1 << 20;
  // Bodies reach the handler through `read_body` instead of `body`.
  bool stream_bodies = false;
  // Called on every answer, the server's own refusals and forced faults included (CORS).
  std::function<void(const HttpRequest&, HttpResponse&)> decorate;
  // The service's name in its own log lines, and its answer when a handler fails.
  std::string name = "trelvo-service";
  std::string failure_sentence = "The service failed.";
};

class HttpServer {
 public:
  // `hooks` may be null; it must outlive the server.
  HttpServer(Handler handler, RequestHooks* hooks, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds one more listener on `address` (IPv4 or IPv6 text); port 0 picks a free one. Answers
  // the port. Every listener serves the same handler.
  Result<int> bind(const std::string& name, const std::string& address, int port);
  // Binds 127.0.0.1.
  Result<int> bind_loopback(int port) { return bind("loopback", "127.0.0.1", port); }
  // Serves every listener on threads of its own until stop(); waits until they listen.
  void start();
  bool running() const;
  // Closes one listener's socket (connections are then refused) or binds it again on its port.
  Status set_listener_open(const std::string& name, bool open);
  std::vector<std::string> listener_names() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "a=1&b=x%20y" as its decoded pairs.
std::multimap<std::string, std::string> parse_query(std::string_view text);
// %XX decoded; '+' stays itself (paths, not forms).
std::string percent_decode_path(std::string_view text);

// Shuts down the process's socket of one TCP connection, found by its two ports, so that the
// peer sees the connection end without an answer.
bool drop_connection(int local_port, int remote_port);

}  // namespace trelvo::service
