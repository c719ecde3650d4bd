/*
 * Serves files below one folder over HTTP/1.1 to clients on this machine. PlaybackServer::start
 * makes the token, binds a loopback socket and starts the accept thread, which hands each
 * connection it has room for to a detached thread of its own. That thread collects bytes up to a
 * blank line, has the head parsed, answered and sent, and goes round again while the connection is
 * kept. Parsing and answering touch no socket, so they can be called on their own. The set of open
 * descriptors, guarded by mu_, links the threads: it caps their number, lets the destructor cut
 * them off, and must be empty before the object goes.
 */
#include "shell/playback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "shell/app_origin.hpp"

namespace trelvo {
namespace {

// How long a connection may take to send one request head, and may sit idle between requests.
constexpr int kHeadDeadlineMs = 30'000;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// Visible ASCII, space and tab, and bytes of UTF-8 sequences; no other control character.
bool is_field_value(std::string_view s) {
  // Read as unsigned, since a signed char would make a UTF-8 byte such as 0xC3 negative and so
  // below 0x20.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds the difference of every byte into one value instead of stopping at the first mismatch, so
// the time taken does not tell how many leading characters were right. Only a wrong length returns
// early.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Turns 32 random bytes into 64 hex digits, the high half of each byte first: 0xaf gives "af".
// getrandom may deliver fewer bytes than asked or be interrupted, hence the loop. An empty string
// means failure, and start() must then give up.
std::string new_token() {
  unsigned char bytes[32];
  for (std::size_t got = 0; got < sizeof bytes;) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

AssetAnswer refusal(int status, std::string text) {
  AssetAnswer answer;
  answer.status = status;
  answer.text = std::move(text);
  answer.headers = {{"X-Content-Type-Options", "nosniff"}};
  return answer;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// send may take only part of the data, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE would
// end the process by default.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the answer; false when the connection broke or the body ended early, so it must close.
bool send_answer(int fd, const AssetAnswer& answer, bool keep_alive, bool head_only) {
  std::string head = playback_response_head(answer, keep_alive);
  if (!send_all(fd, head.data(), head.size())) return false;
  if (head_only) return true;
  if (!answer.body) return send_all(fd, answer.text.data(), answer.text.size());
  char buffer[64 * 1024];
  // Counts down the length already promised in the head. It is 64 bits wide because a range may
  // run to many gigabytes, while only one buffer's worth is held here at a time.
  std::int64_t left = answer.length;
  while (left > 0) {
    gssize n = g_input_stream_read(answer.body, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) return false;  // the file shrank: the answer cannot be completed
    if (!send_all(fd, buffer, static_cast<std::size_t>(n))) return false;
    left -= n;
  }
  return true;
}

}  // namespace

// A repeated header gives nullopt, just like an absent one, so callers that must tell the two
// apart also ask count().
std::optional<std::string> PlaybackRequest::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) {
      if (found) return std::nullopt;
      found = value;
    }
  return found;
}

int PlaybackRequest::count(std::string_view name) const {
  int n = 0;
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) ++n;
  return n;
}

// Every Connection header is searched, each as a comma-separated list: "keep-alive, Close" is
// split, trimmed and matched without case, so it closes. HTTP/1.0 closes even if the client asks
// to keep the connection.
bool PlaybackRequest::keep_alive() const {
  if (minor_version == 0) return false;
  for (const auto& [key, value] : headers) {
    if (!same_name(key, "connection")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      if (same_name(trim(rest.substr(0, comma)), "close")) return false;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return true;
}

Result<PlaybackRequest> parse_playback_request(std::string_view head) {
  const Error bad("The request is malformed.");
  if (head.size() > kMaxPlaybackRequestHead) return Error("The request head is too large.");
  PlaybackRequest out;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: in "GET / HTTP/1.1" they stand at 3 and 5. A double space or a
  // trailing word adds a third and is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return bad;
  std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty() || target.front() != '/') return bad;
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7f) return bad;
  if (version == "HTTP/1.1")
    out.minor_version = 1;
  else if (version == "HTTP/1.0")
    out.minor_version = 0;
  else
    return bad;
  out.method = method;
  out.target = target;

  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    auto colon = field.find(':');
    if (colon == std::string_view::npos) return bad;
    std::string_view name = field.substr(0, colon), value = field.substr(colon + 1);
    // A name that is not a token also refuses folded lines (which begin with white space).
    if (!is_token(name) || !is_field_value(value)) return bad;
    out.headers.emplace_back(std::string(name), std::string(trim(value)));
  }
  return out;
}

AssetAnswer answer_playback_request(const PlaybackSite& site, const PlaybackRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    AssetAnswer answer = refusal(405, "Only GET and HEAD are served.");
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }
  // DNS rebinding: a page elsewhere that reaches this port under a name of its own is refused.
  auto host = request.header("host");
  if (request.count("host") != 1 || !host || *host != site.authority)
    return refusal(400, "The request names another host.");
  // No body is read from the connection, so its bytes would be parsed as the next request. A
  // single Content-Length of exactly "0" is let through.
  if (request.count("transfer-encoding") > 0 || request.count("content-length") > 1 ||
      (request.count("content-length") == 1 && request.header("content-length") != "0"))
    return refusal(400, "A request here carries no body.");
  if (auto origin = request.header("origin"); request.count("origin") > 0 && (!origin || *origin != kAppOrigin))
    return refusal(403, "This page may not read the playback cache.");

  std::string_view target = request.target;
  target = target.substr(0, target.find_first_of("?#"));
  // The size test comes first because the indexing after it relies on it. With a 64-character
  // token the shortest target that passes is 66 long: slash, token, slash.
  if (target.size() < site.token.size() + 2 || target[0] != '/' ||
      !same_secret(target.substr(1, site.token.size()), site.token) || target[site.token.size() + 1] != '/')
    return refusal(404, "Nothing is served here.");
  std::string_view path = target.substr(site.token.size() + 1);

  std::optional<std::string> range;
  if (request.count("range") == 1) range = request.header("range");
  // Ranges of any length: the body is streamed from the file, never held.
  AssetAnswer answer = answer_asset_request(site.scope_root, path, range ? &*range : nullptr, 0);
  return answer;
}

std::string playback_response_head(const AssetAnswer& answer, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
  std::int64_t length = answer.body ? answer.length : static_cast<std::int64_t>(answer.text.size());
  head += "Content-Type: " + (answer.body ? answer.content_type : std::string("text/plain; charset=utf-8")) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  // Nothing of a cached file is copied again into the web view's own cache.
  head += "Cache-Control: no-store\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "\r\n";
  return head;
}

Result<std::unique_ptr<PlaybackServer>> PlaybackServer::start(std::string scope_root) {
  std::unique_ptr<PlaybackServer> server(new PlaybackServer());
  server->site_.scope_root = std::move(scope_root);
  server->site_.token = new_token();
  if (server->site_.token.empty()) return Error("The playback listener could not make its token.");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::string("The playback listener could not open a socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below writes the chosen port back into address.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Saved before close, which may change errno.
    std::string why = std::strerror(errno);
    close(fd);
    return Error("The playback listener could not listen on loopback: " + why);
  }
  // From here the destructor owns the descriptor, so a later failure needs no close of its own.
  server->listener_ = fd;
  server->port_ = ntohs(address.sin_port);
  server->site_.authority = "127.0.0.1:" + std::to_string(server->port_);
  server->wake_ = eventfd(0, EFD_CLOEXEC);
  if (server->wake_ < 0) return Error("The playback listener could not start.");
  PlaybackServer* self = server.get();
  // Started last, because the threads read site_, listener_ and wake_ without a lock; those must
  // not change afterwards. The object stays put on the heap when the unique_ptr is moved, so the
  // plain pointer stays valid.
  server->acceptor_ = std::thread([self] { self->accept_loop(); });
  return server;
}

PlaybackServer::~PlaybackServer() {
  // The order matters. The flag and the eventfd end the accept loop, and once it is joined no
  // connection can be added to open_. Shutting the remaining sockets down then wakes threads
  // blocked in poll, recv or send, and waiting for open_ to empty stands in for joining them,
  // since they are detached and still use this object.
  stopping_ = true;
  if (wake_ >= 0) {
    std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) close(listener_);
  {
    std::unique_lock lock(mu_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    idle_.wait(lock, [this] { return open_.empty(); });
  }
  if (wake_ >= 0) close(wake_);
}

void PlaybackServer::accept_loop() {
  pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
  while (!stopping_) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    bool room;
    {
      std::lock_guard lock(mu_);
      // Counted and inserted under one lock; the entry must exist before the thread starts, or the
      // destructor could miss it.
      room = static_cast<int>(open_.size()) < kMaxPlaybackConnections && !stopping_;
      if (room) open_.insert(fd);
    }
    if (!room) {
      send_answer(fd, refusal(503, "Too many connections."), false, false);
      shutdown(fd, SHUT_WR);
      close(fd);
      continue;
    }
    std::thread([this, fd] { serve(fd); }).detach();
  }
}

namespace {

// Ends the connection so that the client reads the last answer: closing with unread bytes would
// reset it, so the rest the client sent (a refused head's tail) is read and dropped first, briefly.
void close_gently(int fd) {
  shutdown(fd, SHUT_WR);
  char sink[4096];
  std::size_t dropped = 0;
  pollfd p{fd, POLLIN, 0};
  // Stops after 64 KiB, after half a second without data, or when the client closes.
  while (dropped < (64u << 10) && poll(&p, 1, 500) > 0) {
    ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace

void PlaybackServer::serve(int fd) {
  serve_requests(fd);
  close_gently(fd);
  // Closing and erasing happen under one lock so that the destructor cannot shut down a number the
  // system has already given to another descriptor. Notifying under it too keeps idle_ alive for
  // the call.
  std::lock_guard lock(mu_);
  close(fd);
  open_.erase(fd);
  idle_.notify_all();
}

void PlaybackServer::serve_requests(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // Set once per request, not per read, so bytes trickling in do not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeadDeadlineMs);
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxPlaybackRequestHead) {
        send_answer(fd, refusal(431, "The request head is too large."), false, false);
        return;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || stopping_) return;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // The check above only runs while no blank line is found. With 16384 bytes held, one more read
    // can bring 4096, and a head ending at 18000 would get past it.
    if (end > kMaxPlaybackRequestHead) {
      send_answer(fd, refusal(431, "The request head is too large."), false, false);
      return;
    }
    auto request = parse_playback_request(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 4);
    if (!request) {
      send_answer(fd, refusal(400, request.error()), false, false);
      return;
    }
    AssetAnswer answer = answer_playback_request(site_, *request);
    bool ok = answer.status == 200 || answer.status == 206;
    // Any status but 200 or 206 closes the connection, including 404 and 416.
    bool keep = ok && request->keep_alive() && !stopping_;
    if (!send_answer(fd, answer, keep, request->method == "HEAD") || !keep) return;
  }
}

}  // namespace trelvo
