// The service's HTTP layer: cpp-httplib as transport, our own requests, router and hooks on top, so
// that every request (API, static file or unknown) passes the fault injection and the request log.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace trelvo::account_service {

struct HttpRequest {
  std::string method;  // upper case; HEAD is routed as GET
  std::string path;    // percent-decoded, without the query
  std::multimap<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::map<std::string, std::string> params;  // route parameters (":id")
  int local_port = -1;
  int remote_port = -1;

  // The first value of a header (name in lower case), or empty.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse json(int status, const nlohmann::json& value);
  // A failure with the service's user-facing sentence: {"error": text}.
  static HttpResponse error(int status, std::string_view text);
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

class Router {
 public:
  // `pattern` is a path whose segments may be ":name" parameters.
  void add(std::string method, std::string pattern, Handler handler);
  // Nothing when no route has the path; 405 when only other methods have it.
  std::optional<HttpResponse> dispatch(HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// What the hooks decide for one request before it is handled.
struct RequestPlan {
  bool close_connection = false;         // drop the connection, answering nothing
  int stall_before_status_ms = 0;        // wait before anything is sent
  std::optional<HttpResponse> answer;    // answer this instead of the handler
  int stall_mid_body_ms = 0;             // send half the body, wait, send the rest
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

class HttpServer {
 public:
  // `hooks` may be null; it must outlive the server.
  HttpServer(Handler handler, RequestHooks* hooks, std::size_t max_body_bytes);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1; port 0 picks a free one. Answers the port.
  Result<int> bind_loopback(int port);
  // Serves until stop(); returns false when serving failed.
  bool run();
  bool running() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "a=1&b=x%20y" as its decoded pairs.
std::multimap<std::string, std::string> parse_query(std::string_view text);

// Shuts down the process's socket of one TCP connection, found by its two ports, so that the
// peer sees the connection end without an answer.
bool drop_connection(int local_port, int remote_port);

}  // namespace trelvo::account_service
