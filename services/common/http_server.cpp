/*
 * Runs HTTP listeners on cpp-httplib and gives their requests to one handler, with hooks that may
 * delay, alter or drop the answer. Impl::serve is the centre: it builds the HttpRequest, asks the
 * hooks for a plan, runs the handler unless the plan closes the connection or brings its own
 * answer, then shapes what goes out. An open listener has its own httplib server and thread pool,
 * and one mutex guards the list of listeners. A closed listener keeps its entry, so it can be
 * opened again on the same port. Router stands apart and picks a handler by method and path
 * segments.
 */
#include "services/common/http_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "util/hex.hpp"

namespace trelvo::service {
namespace {

constexpr std::uint64_t kStreamedBodyLimit = std::uint64_t(1) << 40;
// What is read and thrown away of a body the handler left unread, so the answer reaches a client
// that is still sending; past this the connection is closed instead.
constexpr std::uint64_t kDrainLimit = 16u << 20;
// Ten minutes; the connection is closed afterwards, or sooner if the hooks end the stall.
constexpr int kNeverAnswerMs = 600'000;

// The cast to unsigned char matters: tolower is undefined for a negative char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Empty segments vanish, so "/api//x/" and "/api/x" both give api, x and reach the same route.
std::vector<std::string> split_raw(std::string_view path) {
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

// Other families, such as Unix sockets, give -1, which equals no real port.
int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// "%2F" becomes 2 * 16 + 15 = 47, a slash. A % without two hex digits after it is kept as it
// stands, so malformed text does not fail.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_is_space) {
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

bool is_header(const std::string& a, const char* b) { return lower(a) == b; }

}  // namespace

std::string percent_decode_path(std::string_view text) { return percent_decode(text, false); }

// The text is cut at & and at the first = before decoding, so an encoded %26 or %3D stays inside
// its value. "a=1&b&a=2" gives a twice and b with an empty value; empty pairs are skipped.
std::multimap<std::string, std::string> parse_query(std::string_view text) {
  std::multimap<std::string, std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('&', at);
    if (end == std::string_view::npos) end = text.size();
    auto pair = text.substr(at, end - at);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      out.emplace(percent_decode(pair.substr(0, eq), true),
                  eq == std::string_view::npos ? std::string()
                                               : percent_decode(pair.substr(eq + 1), true));
    }
    at = end + 1;
  }
  return out;
}

// Names compare exactly and request_of stores them in lower case, so callers pass lower case. A
// missing header and an empty one both give ""; has_header tells them apart.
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

// A nullopt means the body is over the limit or did not arrive whole. A streamed body is read only
// once: after a complete read, a second call finds no bytes and returns an empty text.
std::optional<std::string> HttpRequest::whole_body(std::size_t limit) const {
  if (!read_body) return body.size() <= limit ? std::optional(body) : std::nullopt;
  std::string out;
  bool over = false;
  bool complete = read_body([&](const char* data, std::size_t size) {
    if (out.size() + size > limit) {
      over = true;
      return false;
    }
    out.append(data, size);
    return true;
  });
  if (over || !complete) return std::nullopt;
  return out;
}

// dump() throws on text that is not valid UTF-8; inside a handler, serve turns that into its 500.
HttpResponse HttpResponse::json(int status, const nlohmann::json& value) {
  HttpResponse r;
  r.status = status;
  r.body = value.dump();
  return r;
}

HttpResponse HttpResponse::error(int status, std::string_view text) {
  return json(status, nlohmann::json{{"error", std::string(text)}});
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  r.content_type.clear();
  return r;
}

// Replaces a header of the same name in any case. A name that has to repeat, as Set-Cookie may,
// goes straight into `headers`; serve passes each entry on.
void HttpResponse::set_header(std::string name, std::string value) {
  auto key = lower(name);
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return lower(h.first) == key; }),
                headers.end());
  headers.emplace_back(std::move(name), std::move(value));
}

void Router::add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), split_raw(pattern), std::move(handler)});
}

// The first route added wins, so a literal pattern such as /rooms/new has to be added before
// /rooms/:id. Parameters collect in `found` and reach the caller only on a full match, which keeps
// a half-matched route from leaving its values behind.
const Router::Route* Router::find(const std::vector<std::string>& segments, const std::string& method,
                                  std::map<std::string, std::string>& params) const {
  for (const auto& route : routes_) {
    if (route.method != method || route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> found;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      const auto& want = route.segments[i];
      if (!want.empty() && want[0] == ':') found[want.substr(1)] = segments[i];
      else match = want == segments[i];
    }
    if (!match) continue;
    params = std::move(found);
    return &route;
  }
  return nullptr;
}

std::optional<HttpResponse> Router::dispatch(HttpRequest& request) const {
  std::map<std::string, std::string> params;
  const Route* route = find(request.segments, request.method, params);
  // A HEAD request without its own route runs the GET handler; httplib leaves the body out.
  if (!route && request.method == "HEAD") route = find(request.segments, "GET", params);
  if (route) {
    request.params = std::move(params);
    return route->handler(request);
  }
  // Reached when no route took the method: a path known under another method is a 405, while an
  // unknown path gives nullopt and is the caller's to answer.
  for (const auto& r : routes_) {
    if (r.segments.size() != request.segments.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < r.segments.size() && match; ++i)
      match = (!r.segments[i].empty() && r.segments[i][0] == ':') || r.segments[i] == request.segments[i];
    if (match) return HttpResponse::error(405, "This method is not allowed here.");
  }
  return std::nullopt;
}

// Finds the socket by walking the process's open descriptors and comparing both port numbers. It
// shuts the socket down but does not close it: the descriptor belongs to httplib, and closing it
// here would free its number for reuse while httplib still holds it.
bool drop_connection(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool dropped = false;
  while (auto* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage mine{}, peer{};
    socklen_t mine_len = sizeof mine, peer_len = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (port_of(mine) == local_port && port_of(peer) == remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      dropped = true;
    }
  }
  closedir(dir);
  return dropped;
}

namespace {

// Whether this thread's current request was answered by `serve`; httplib's own refusals (a body
// over the limit, a malformed request line) are not, and get a sentence of ours instead.
thread_local bool t_answered_by_us = false;

std::string refusal_for(int status) {
  switch (status) {
    case 413: return "The request body is too large.";
    case 414: return "The request address is too long.";
    case 416: return "The requested range cannot be satisfied.";
    case 404: return "Not found.";
    default: return "The request could not be read.";
  }
}

// Where the answer's bytes come from: a text or a range of a file.
class BodySource {
 public:
  // Moves the text out of the response, so `r.body` is not to be used afterwards. A file range has
  // the length the handler gave; if the file is shorter or did not open, write() fails and the
  // answer ends early.
  explicit BodySource(HttpResponse& r) {
    if (r.file) {
      fd_ = ::open(r.file->path.c_str(), O_RDONLY | O_CLOEXEC);
      offset_ = r.file->offset;
      size_ = r.file->length;
    } else {
      text_ = std::move(r.body);
      size_ = text_.size();
    }
  }
  ~BodySource() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint64_t size() const { return size_; }
  // Writes bytes [from, to) to the sink in pieces.
  bool write(httplib::DataSink& sink, std::uint64_t from, std::uint64_t to) {
    if (fd_ < 0 && !text_.empty()) return sink.write(text_.data() + from, to - from);
    if (fd_ < 0) return to == from;
    std::vector<char> buf(256 * 1024);
    while (from < to) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - from));
      auto got = ::pread(fd_, buf.data(), want, static_cast<off_t>(offset_ + from));
      if (got <= 0) return false;
      if (!sink.write(buf.data(), static_cast<std::size_t>(got))) return false;
      from += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;
  std::string text_;
};

// What read_body and serve share about one request's body. `used` marks that reading began,
// `complete` that the whole body reached the sink, and `dropped` that the connection is to end
// without an answer.
struct BodyState {
  const httplib::ContentReader* reader = nullptr;
  bool used = false;
  bool complete = false;
  bool dropped = false;
  std::optional<std::uint64_t> drop_after;
  int stall_after_ms = 0;
  RequestHooks* hooks = nullptr;
};

// The threads that serve a listener's connections. A keep-alive connection holds its thread while
// it waits for its next request, and a client that polls more often than the keep-alive timeout
// (a call syncing every 800 ms) never lets go of it, so a fixed pool stalls every client past its
// size until an earlier one leaves. This one adds a thread whenever none is idle, up to a ceiling,
// and keeps the threads it made until the listener closes.
class GrowingPool : public httplib::TaskQueue {
 public:
  static constexpr std::size_t kFirstThreads = 8;
  static constexpr std::size_t kMaxThreads = 1024;

  GrowingPool() {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < kFirstThreads; ++i) add_thread();
  }
  ~GrowingPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(fn));
      // Compared with the queue length and not with zero, because a woken thread counts as idle
      // until it takes its job. With 8 idle threads and a ninth job queued, 8 < 9 adds one.
      if (!stopping_ && idle_ < jobs_.size() && threads_.size() < kMaxThreads) add_thread();
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      // The destructor calls this again after httplib has; joining a thread twice would throw.
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    // No thread is added once stopping is set, so the list no longer changes.
    for (auto& t : threads_) t.join();
  }

 private:
  void add_thread() {
    // Counted idle from the start, so that jobs queued before it runs do not each add another.
    ++idle_;
    threads_.emplace_back([this] { work(); });
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) break;  // stopping, and nothing is left to do
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      // The job runs unlocked: it may last as long as a connection, and the other threads need the
      // mutex to take theirs.
      lock.unlock();
      fn();
      lock.lock();
      ++idle_;
    }
    --idle_;
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

// `server` is null while the listener is closed; name, address and port stay for reopening.
struct Listener {
  std::string name;
  std::string address;
  int port = 0;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
};

struct HttpServer::Impl {
  Handler handler;
  RequestHooks* hooks;
  ServerOptions options;
  mutable std::mutex mu;
  std::vector<std::unique_ptr<Listener>> listeners;
  bool started = false;

  // Segments are split from the raw target and decoded one by one, so "/a%2Fb/c" gives "a/b" and
  // "c". Splitting the decoded path would turn the encoded slash into a separator.
  HttpRequest request_of(const httplib::Request& in, const std::string& listener) {
    HttpRequest request;
    request.method = in.method;
    request.path = in.path;
    auto q = in.target.find('?');
    std::string_view raw_path = std::string_view(in.target).substr(0, q);
    for (auto& s : split_raw(raw_path)) request.segments.push_back(percent_decode(s, false));
    // From the target only: httplib also puts the fields of a form body into its params.
    if (q != std::string::npos) request.query = parse_query(std::string_view(in.target).substr(q + 1));
    for (const auto& [k, v] : in.headers) {
      auto name = lower(k);
      // httplib files the connection's addresses among the headers.
      if (name == "local_addr" || name == "local_port" || name == "remote_addr" || name == "remote_port")
        continue;
      request.headers.emplace_back(std::move(name), v);
    }
    request.listener = listener;
    request.local_port = in.local_port;
    request.remote_port = in.remote_port;
    return request;
  }

  // The order is fixed: plan, close, stall, handler, lost answer, drain, decoration, header
  // changes, body. With hooks set, each return below comes after exactly one call of finished,
  // with status 0 when no answer is sent.
  void serve(const httplib::Request& in, httplib::Response& out, const std::string& listener,
             const httplib::ContentReader* reader) {
    t_answered_by_us = true;
    HttpRequest request = request_of(in, listener);
    auto state = std::make_shared<BodyState>();
    state->reader = reader;
    state->hooks = hooks;
    if (options.stream_bodies) {
      auto count = request.body_bytes;
      request.read_body = [state, count](const BodySink& sink) {
        // The reader can be run only once; a repeated call gets the first outcome and no bytes.
        if (state->used) return state->complete;
        state->used = true;
        if (!state->reader) {
          state->complete = true;
          return true;
        }
        bool sink_stopped = false;
        bool ok = (*state->reader)([&](const char* data, std::size_t size) {
          std::size_t pass = size;
          if (state->drop_after) {
            // Passes on only what the limit still allows: with drop_after 10 and 8 bytes counted,
            // a piece of 5 yields 2, the count reaches 10 and the connection is marked to be
            // dropped.
            auto left = *state->drop_after > *count ? *state->drop_after - *count : 0;
            pass = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
          }
          if (pass > 0 && !sink(data, pass)) sink_stopped = true;
          *count += pass;
          if (sink_stopped) return false;
          if (state->drop_after && *count >= *state->drop_after) {
            state->dropped = true;
            return false;
          }
          return true;
        });
        state->complete = ok && !state->dropped && !sink_stopped;
        if (state->complete && state->stall_after_ms > 0 && state->hooks)
          state->hooks->stall(state->stall_after_ms);
        return state->complete;
      };
    } else {
      request.body = in.body;
      *request.body_bytes = in.body.size();
    }

    // The plan is made before a streamed body is read, since drop_after and the stall that follows
    // the body take effect inside read_body.
    RequestPlan plan = hooks ? hooks->plan(request) : RequestPlan{};
    state->drop_after = plan.drop_after_request_bytes;
    state->stall_after_ms = plan.stall_after_request_body_ms;
    if (plan.never_answer && hooks) {
      hooks->stall(kNeverAnswerMs);
      plan.close_connection = true;
    }
    if (plan.close_connection) {
      if (hooks) hooks->finished(request, 0, plan.fault);
      drop_connection(request.local_port, request.remote_port);
      // The shutdown is what the client sees; the 500 and the Connection header only make httplib
      // give up the connection.
      out.status = 500;
      out.set_header("Connection", "close");
      return;
    }
    if (plan.stall_before_status_ms > 0 && hooks) hooks->stall(plan.stall_before_status_ms);

    HttpResponse response;
    if (plan.answer) {
      response = std::move(*plan.answer);
    } else {
      try {
        response = handler(request);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s %s failed: %s\n", options.name.c_str(), request.method.c_str(),
                     request.path.c_str(), e.what());
        response = HttpResponse::error(500, options.failure_sentence);
      }
    }
    if (plan.lose_answer) {
      // Applied, and the answer never leaves; the log still tells what it would have been.
      state->dropped = true;
      plan.fault += ", answer " + std::to_string(response.status) + " lost";
    }
    if (state->dropped) {
      // The body was cut on purpose, or the answer is to be lost: the client sees the connection
      // end, the handler kept the bytes and did its work.
      if (hooks) hooks->finished(request, 0, plan.fault);
      drop_connection(request.local_port, request.remote_port);
      out.status = 500;
      out.set_header("Connection", "close");
      return;
    }
    bool close_after = false;
    // Bytes left unread would be taken for the start of the next request on this connection. A
    // body the handler did not touch is drained up to kDrainLimit; one it left half read cannot be
    // resumed, so the connection closes.
    if (options.stream_bodies && !state->used) {
      std::uint64_t drained = 0;
      bool whole = request.read_body([&](const char*, std::size_t size) {
        drained += size;
        return drained <= kDrainLimit;
      });
      close_after = !whole;
    } else if (options.stream_bodies && !state->complete) {
      close_after = true;
    }
    if (plan.stall_after_handler_ms > 0 && hooks) hooks->stall(plan.stall_after_handler_ms);
    // Decoration comes before the plan's header changes, so a rule can also drop or replace what
    // it adds.
    if (options.decorate) options.decorate(request, response);
    if (hooks) hooks->finished(request, response.status, plan.fault);

    std::optional<std::uint64_t> promised;
    bool chunked = false;
    // Drops come before sets, so a header named in both ends up with the set value. Content-Length
    // is handled apart, as httplib writes it itself: dropping it makes the answer chunked, setting
    // it gives the length to promise.
    for (const auto& name : plan.drop_headers) {
      if (lower(name) == "content-length") chunked = true;
      auto key = lower(name);
      response.headers.erase(std::remove_if(response.headers.begin(), response.headers.end(),
                                            [&](const auto& h) { return lower(h.first) == key; }),
                             response.headers.end());
    }
    for (const auto& [name, value] : plan.set_headers) {
      if (is_header(name, "content-length")) {
        promised = std::strtoull(value.c_str(), nullptr, 10);
        continue;
      }
      response.set_header(name, value);
    }
    out.status = response.status;
    for (const auto& [k, v] : response.headers) out.set_header(k, v);
    if (close_after) out.set_header("Connection", "close");

    // A body under 2 bytes has no middle to stall in, so that stall alone does not keep an answer
    // from going out the plain way.
    bool plain = !response.file && !promised && !chunked && !plan.cut_body_after &&
                 !(plan.stall_mid_body_ms > 0 && response.body.size() >= 2);
    if (plain) {
      if (!response.body.empty() || !response.content_type.empty())
        out.set_content(std::move(response.body), response.content_type);
      return;
    }
    // Shared, because httplib runs the provider after serve has returned.
    auto source = std::make_shared<BodySource>(response);
    std::uint64_t real = source->size();
    // `length` is announced, `send` is delivered. For a 10-byte body, a promised 20 sends 10 of
    // 20, a cut after 4 sends 4 of 10, and a mid-body stall splits the 10 at half = 5.
    std::uint64_t length = promised.value_or(real);
    std::uint64_t send = std::min(real, length);
    if (plan.cut_body_after) send = std::min(send, *plan.cut_body_after);
    std::uint64_t half = plan.stall_mid_body_ms > 0 && send >= 2 ? send / 2 : send;
    int stall_ms = plan.stall_mid_body_ms;
    RequestHooks* h = hooks;
    bool short_body = send < length;
    // Called again with the offset reached so far: first come the bytes up to `half`, then the
    // stall and the rest. At `send`, a short body returns false, which makes httplib close the
    // connection with the promised length unmet.
    auto provider = [source, send, half, stall_ms, h, short_body](std::size_t offset, httplib::DataSink& sink) {
      if (offset < half) return source->write(sink, offset, half);
      if (offset == half && half < send) {
        if (stall_ms > 0 && h) h->stall(stall_ms);
        return source->write(sink, half, send);
      }
      if (short_body || offset < send) return false;  // cut short: the connection is closed
      return true;
    };
    auto type = response.content_type.empty() ? std::string("application/octet-stream") : response.content_type;
    if (chunked) {
      out.set_chunked_content_provider(type, [provider, send](std::size_t offset, httplib::DataSink& sink) {
        // A chunked body states no length, so it needs done() to write the closing chunk.
        if (offset >= send) {
          sink.done();
          return true;
        }
        return provider(offset, sink);
      });
    } else if (length == 0) {
      out.set_content("", type);
    } else {
      out.set_content_provider(static_cast<std::size_t>(length), type,
                               [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provider(offset, sink);
                               });
    }
  }

  std::unique_ptr<httplib::Server> make_server(const std::string& listener) {
    auto s = std::make_unique<httplib::Server>();
    // Stalled requests and waiting keep-alive connections hold a thread each.
    s->new_task_queue = [] { return new GrowingPool(); };
    // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would let a second service
    // bind the same port and share its connections.
    s->set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s->set_payload_max_length(options.stream_bodies ? kStreamedBodyLimit : options.max_body_bytes);
    // Ranges are the handler's to answer; httplib would otherwise cut every body it sees.
    s->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      // Only the parsed ranges are cleared; the Range header still reaches the handler.
      const_cast<httplib::Request&>(req).ranges.clear();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s->set_error_handler(httplib::Server::HandlerWithResponse(
        [this, listener](const httplib::Request& req, httplib::Response& res) {
          // httplib calls this for a status of 400 or more, so error answers from serve come here
          // too and keep their own body.
          if (t_answered_by_us) return httplib::Server::HandlerResponse::Unhandled;
          HttpResponse answer = HttpResponse::error(res.status, refusal_for(res.status));
          if (options.decorate) options.decorate(request_of(req, listener), answer);
          for (const auto& [k, v] : answer.headers) res.set_header(k, v);
          res.set_content(answer.body, "application/json");
          return httplib::Server::HandlerResponse::Handled;
        }));
    // Called once per request after its answer: the next request on this thread starts clean.
    s->set_logger([](const httplib::Request&, const httplib::Response&) { t_answered_by_us = false; });
    // An answer goes out as headers and then body; with Nagle's algorithm the body waits for the
    // client's delayed acknowledgement of the headers (about 40 ms) whenever requests follow one
    // another on a connection, as a call's signals do.
    s->set_tcp_nodelay(true);
    s->set_keep_alive_max_count(1000);
    s->set_read_timeout(30, 0);
    s->set_write_timeout(30, 0);
    auto route = [this, listener](const httplib::Request& in, httplib::Response& out) {
      serve(in, out, listener, nullptr);
    };
    const std::string any = "/.*";
    s->Get(any, route);
    s->Options(any, route);
    // httplib tries the reader routes first for a request with content. The plain routes below
    // take what it does not treat so, as may happen to a DELETE without a body, and serve then
    // gets no reader.
    if (options.stream_bodies) {
      auto streamed = [this, listener](const httplib::Request& in, httplib::Response& out,
                                       const httplib::ContentReader& reader) {
        serve(in, out, listener, &reader);
      };
      s->Post(any, httplib::Server::HandlerWithContentReader(streamed));
      s->Put(any, httplib::Server::HandlerWithContentReader(streamed));
      s->Patch(any, httplib::Server::HandlerWithContentReader(streamed));
      s->Delete(any, httplib::Server::HandlerWithContentReader(streamed));
    }
    s->Post(any, route);
    s->Put(any, route);
    s->Patch(any, route);
    s->Delete(any, route);
    return s;
  }

  void run_listener(Listener& l) {
    auto* server = l.server.get();
    l.thread = std::thread([server] { server->listen_after_bind(); });
    // Waits up to 500 * 2 ms = 1 s for the accept loop, because httplib's stop() has no effect on
    // a server that is not yet running, and the join in close_listener needs that loop to end.
    for (int tries = 0; tries < 500 && !server->is_running(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // stop() comes before the join, which waits for the pool and so for requests in progress. It
  // must not be called from a request of the listener being closed, which would wait for itself.
  // On a closed listener it does nothing.
  void close_listener(Listener& l) {
    if (l.server) l.server->stop();
    if (l.thread.joinable()) l.thread.join();
    l.server.reset();
  }
};

HttpServer::HttpServer(Handler handler, RequestHooks* hooks, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->hooks = hooks;
  impl_->options = std::move(options);
}

HttpServer::~HttpServer() { stop(); }

// Port 0 lets the system pick; the picked port is returned and stored, so a reopened listener
// keeps it. Once start() has run, a new listener serves at once.
Result<int> HttpServer::bind(const std::string& name, const std::string& address, int port) {
  auto l = std::make_unique<Listener>();
  l->name = name;
  l->address = address;
  l->server = impl_->make_server(name);
  if (port == 0) {
    int picked = l->server->bind_to_any_port(address);
    if (picked <= 0) return Error("No free port on " + address + " could be bound.");
    l->port = picked;
  } else {
    if (!l->server->bind_to_port(address, port))
      return Error("Port " + std::to_string(port) + " on " + address + " could not be bound.");
    l->port = port;
  }
  int bound = l->port;
  std::lock_guard lock(impl_->mu);
  if (impl_->started) impl_->run_listener(*l);
  impl_->listeners.push_back(std::move(l));
  return bound;
}

void HttpServer::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started) return;
  impl_->started = true;
  for (auto& l : impl_->listeners) impl_->run_listener(*l);
}

bool HttpServer::running() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->started) return false;
  // Listeners closed on purpose have no server and are passed over.
  for (const auto& l : impl_->listeners)
    if (l->server && !l->server->is_running()) return false;
  return true;
}

// Asking for the state a listener is already in succeeds and changes nothing.
Status HttpServer::set_listener_open(const std::string& name, bool open) {
  std::lock_guard lock(impl_->mu);
  for (auto& l : impl_->listeners) {
    if (l->name != name) continue;
    if (!open) {
      impl_->close_listener(*l);
      return ok_status();
    }
    if (l->server) return ok_status();
    auto server = impl_->make_server(name);
    bool bound = false;
    // Up to 50 tries, 20 ms apart, about a second in all, in case the port is not free at once.
    for (int attempt = 0; attempt < 50 && !bound; ++attempt) {
      bound = server->bind_to_port(l->address, l->port);
      if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!bound) return Error("The listener " + name + " could not be opened again.");
    // Stored only once bound, so a failed reopening leaves the listener closed and it can be tried
    // again.
    l->server = std::move(server);
    if (impl_->started) impl_->run_listener(*l);
    return ok_status();
  }
  return Error("There is no listener " + name + ".");
}

std::vector<std::string> HttpServer::listener_names() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& l : impl_->listeners) out.push_back(l->name);
  return out;
}

// Closed listeners stay in the list without a server, so the destructor's call after an explicit
// stop finds nothing to do.
void HttpServer::stop() {
  if (!impl_) return;
  std::lock_guard lock(impl_->mu);
  for (auto& l : impl_->listeners) impl_->close_listener(*l);
}

}  // namespace trelvo::service
