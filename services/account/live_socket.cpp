/*
 * Runs a loopback WebSocket server that pushes text frames to signed-in users. A client brings a
 * one-time ticket from issue_ticket in its upgrade request; serve redeems it and hands the stream
 * to a Connection, which is registered once its handshake is done. One thread runs the socket work
 * and a second one looks for ended sessions; calls from elsewhere post their work to the first
 * instead of touching a connection. The mutex guards the tickets, the open connections and the
 * fault counters. stop has to end both threads before the shared state goes away.
 */
#include "services/account/live_socket.hpp"

#include <openssl/rand.h>

// Boost 1.74's coroutine header uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "services/account/secrets.hpp"
#include "util/base64.hpp"

namespace trelvo::account_service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kPath = "/api/morv/live";
constexpr auto kSessionCheckEvery = std::chrono::milliseconds(200);

// A steady clock, so that changing the system time neither extends nor ends a ticket.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The value of `ticket` in a request target, or nothing.
std::optional<std::string> ticket_of(std::string_view target) {
  auto q = target.find('?');
  if (target.substr(0, q) != kPath || q == std::string_view::npos) return std::nullopt;
  auto query = target.substr(q + 1);
  std::size_t at = 0;
  while (at <= query.size()) {
    auto end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    auto pair = query.substr(at, end - at);
    // rfind at position 0 tests for a prefix, so "xticket=" does not match. The value is returned
    // without percent-decoding, and the first match wins.
    if (pair.rfind("ticket=", 0) == 0) return std::string(pair.substr(7));
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

class Connection;

struct LiveSocket::Impl {
  LiveOptions options;
  LiveHooks hooks;
  // A single thread runs this context, so its handlers do not overlap and a Connection's private
  // fields need no lock.
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::thread watcher;
  int port = 0;

  struct Ticket {
    std::string session_id, user_id;
    std::int64_t expires_at_ms = 0;
  };

  mutable std::mutex mu;  // guards what follows
  std::map<std::string, Ticket> tickets;  // by hash
  // Owns the connections whose handshake is done. The raw pointer is the key so that closed can
  // find its entry.
  std::map<Connection*, std::shared_ptr<Connection>> open;
  // Lets opened turn away a connection whose ticket was redeemed before the sign-out but whose
  // handshake ended after it.
  std::set<std::string> signed_out_sessions;
  int refuse_times = 0, refuse_status = 0, stall_times = 0;
  std::vector<std::shared_ptr<beast::tcp_stream>> stalled;
  bool stopping = false;
  std::condition_variable wake;

  void accept();
  void serve(std::shared_ptr<beast::tcp_stream> stream);
  void opened(const std::shared_ptr<Connection>& c);
  void closed(Connection* c);
  void presence(const std::string& user_id, bool online);
  void push(const std::string& user_id, const std::string& text);
  void watch();
  std::vector<std::shared_ptr<Connection>> connections_of(const std::function<bool(const Connection&)>& which);
};

// One client's WebSocket. Each pending operation holds a shared pointer to the object, so it lives
// until its last handler has run, even after it has left the open map.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(LiveSocket::Impl* live, beast::tcp_stream&& stream, std::string user_id, std::string session_id)
      : user_id(std::move(user_id)), session_id(std::move(session_id)), live_(live), ws_(std::move(stream)) {}

  const std::string user_id;
  const std::string session_id;
  bool revoked = false;  // told, under the live lock, so it is told once

  void start(http::request<http::string_body> request) {
    request_ = std::move(request);
    // Switches off the deadline that serve set for the upgrade; it would otherwise go on running
    // and cut the WebSocket, which has timeouts of its own.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::milliseconds(live_->options.upgrade_ms);
    t.idle_timeout = std::chrono::milliseconds(live_->options.idle_ms);
    // Without pings from this side, a client that sends nothing for idle_ms is timed out.
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& r) { r.set(http::field::server, "trelvo-account-service"); }));
    auto self = shared_from_this();
    ws_.async_accept(request_, [self](beast::error_code ec) {
      // A connection that fails here was never registered and is freed along with this handler.
      if (ec) return;
      // Registered before the first read, so that closed finds the entry when the read fails. If
      // opened turned the connection away, the read fails and closed has nothing to remove.
      self->live_->opened(self);
      self->read();
    });
  }

  // Everything below runs on the live socket's thread.
  void send(std::shared_ptr<const std::string> text) {
    if (finished_) return;
    // Counts the frame being written as well as those waiting. With a limit of 1000 bytes, 900
    // unsent and a new frame of 200 make 1100, and the slow client is dropped instead of missing a
    // frame.
    unsent_ += text->size();
    if (unsent_ > live_->options.max_unsent_bytes) return drop();
    queue_.push_back(std::move(text));
    // Beast allows one write at a time. If one is under way, its completion handler picks up the
    // new frame.
    if (!writing_) write_next();
  }

  // Frames already queued go out first: write_next sends the close frame only once the queue is
  // empty.
  void close_after_queue() {
    closing_ = true;
    if (!writing_) write_next();
  }

  // Ends the connection without a close frame.
  void drop() {
    // Makes a second call harmless. The connection is not taken out of the open map here; closing
    // the socket makes the pending read fail, and that handler calls closed.
    if (finished_) return;
    finished_ = true;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

 private:
  void read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (ec) {
        self->finished_ = true;
        self->live_->closed(self.get());
        return;
      }
      // Client frames ("ping" and anything else) are read and ignored.
      self->buffer_.consume(self->buffer_.size());
      // A read is kept pending because Beast answers a peer's ping and close frames only while one
      // is running.
      self->read();
    });
  }

  void write_next() {
    if (finished_) return;
    if (queue_.empty()) {
      if (closing_ && !close_sent_) {
        close_sent_ = true;
        // Counts as a write, so that a later send does not start one beside the close.
        writing_ = true;
        auto self = shared_from_this();
        ws_.async_close(websocket::close_code::normal, [self](beast::error_code) { self->writing_ = false; });
      }
      return;
    }
    writing_ = true;
    ws_.text(true);
    auto self = shared_from_this();
    // The handler keeps this pointer, so the bytes stay valid until the write is done.
    auto text = queue_.front();
    ws_.async_write(net::buffer(*text), [self, text](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      self->unsent_ -= text->size();
      self->queue_.pop_front();
      if (ec) return self->drop();
      self->write_next();
    });
  }

  LiveSocket::Impl* live_;  // outlives every connection: stop() ends them first
  websocket::stream<beast::tcp_stream> ws_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t unsent_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool finished_ = false;
};

void LiveSocket::Impl::accept() {
  auto* self = this;
  acceptor.async_accept(io, [self](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // Closing the acceptor in stop ends the loop here; after other errors accepting goes on.
      if (ec == net::error::operation_aborted) return;
    } else {
      self->serve(std::make_shared<beast::tcp_stream>(std::move(socket)));
    }
    self->accept();
  });
}

void LiveSocket::Impl::serve(std::shared_ptr<beast::tcp_stream> stream) {
  {
    std::lock_guard lock(mu);
    if (stall_times > 0) {
      --stall_times;
      stalled.push_back(std::move(stream));  // held, never read from or answered
      return;
    }
  }
  // One deadline covers reading the request and writing a refusal, so a silent client does not
  // hold the connection for long.
  stream->expires_after(std::chrono::milliseconds(options.upgrade_ms));
  auto buffer = std::make_shared<beast::flat_buffer>();
  auto request = std::make_shared<http::request<http::string_body>>();
  auto* self = this;
  http::async_read(*stream, *buffer, *request, [self, stream, buffer, request](beast::error_code ec, std::size_t) {
    if (ec) return;
    // Capturing by reference is fine because this is called only inside the read handler. The
    // write below outlives that, so it holds the stream and the response itself.
    auto answer = [&](http::status status, const std::string& text) {
      auto res = std::make_shared<http::response<http::string_body>>(status, request->version());
      res->set(http::field::content_type, "application/json");
      res->set(http::field::cache_control, "no-store");
      res->keep_alive(false);
      res->body() = nlohmann::json{{"error", text}}.dump();
      res->prepare_payload();
      http::async_write(*stream, *res, [stream, res](beast::error_code, std::size_t) {
        beast::error_code ignored;
        // Only the sending side is shut, so the client can still read the answer; the socket
        // closes when the last pointer to the stream goes.
        stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
      });
    };
    int refuse = 0;
    {
      std::lock_guard lock(self->mu);
      if (self->refuse_times > 0) {
        --self->refuse_times;
        refuse = self->refuse_status;
      }
    }
    // This and the upgrade check come before the ticket lookup, so an attempt refused here does
    // not use the ticket up.
    if (refuse) return answer(static_cast<http::status>(refuse), "The live socket refused the connection.");
    if (!websocket::is_upgrade(*request)) return answer(http::status::upgrade_required, "Open this as a WebSocket.");
    // The ticket is used up whether or not it was still good; the sentence never repeats it.
    std::optional<Ticket> ticket;
    auto target = request->target();
    if (auto text = ticket_of(std::string_view(target.data(), target.size()))) {
      auto hash = sha256_hex(*text);
      // Lookup and removal share one lock, so a ticket is redeemed at most once. One issued at
      // 10000 ms for 5000 ms is good at 14999 and expired at 15000.
      std::lock_guard lock(self->mu);
      auto it = self->tickets.find(hash);
      if (it != self->tickets.end()) {
        if (it->second.expires_at_ms > steady_ms()) ticket = it->second;
        self->tickets.erase(it);
      }
    }
    if (!ticket) return answer(http::status::unauthorized, "The live ticket is unknown, used or expired.");
    auto c = std::make_shared<Connection>(self, std::move(*stream), ticket->user_id, ticket->session_id);
    c->start(std::move(*request));
  });
}

void LiveSocket::Impl::opened(const std::shared_ptr<Connection>& c) {
  bool first = true;
  {
    std::lock_guard lock(mu);
    if (stopping || signed_out_sessions.count(c->session_id)) {
      // drop only closes the socket and does not take the lock, so it can be called while the lock
      // is held.
      c->drop();
      return;
    }
    // Checked before the new entry goes in. A user's second connection finds the first, and
    // nothing is announced.
    for (const auto& [p, other] : open)
      if (other->user_id == c->user_id) first = false;
    open[c.get()] = c;
  }
  // Called after the lock is released, because presence pushes frames and push takes the same
  // mutex.
  if (first) presence(c->user_id, true);
}

void LiveSocket::Impl::closed(Connection* c) {
  std::string user;
  bool last = true;
  {
    std::lock_guard lock(mu);
    auto it = open.find(c);
    // Connections that opened turned away were never in the map, so they announce nothing.
    if (it == open.end()) return;
    user = c->user_id;
    open.erase(it);
    for (const auto& [p, other] : open)
      if (other->user_id == user) last = false;
  }
  if (last) presence(user, false);
}

void LiveSocket::Impl::presence(const std::string& user_id, bool online) {
  if (!hooks.peers) return;
  auto frame = nlohmann::json{{"type", "presence"}, {"userId", user_id}, {"online", online}}.dump();
  for (const auto& peer : hooks.peers(user_id)) push(peer, frame);
}

std::vector<std::shared_ptr<Connection>> LiveSocket::Impl::connections_of(
    const std::function<bool(const Connection&)>& which) {
  // The copied pointers let callers work without the lock and keep a connection alive if it closes
  // meanwhile.
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mu);
  for (const auto& [p, c] : open)
    if (which(*c)) out.push_back(c);
  return out;
}

void LiveSocket::Impl::push(const std::string& user_id, const std::string& text) {
  // One copy of the text is shared by the user's connections. The sending is posted because their
  // queues belong to the socket thread.
  auto frame = std::make_shared<const std::string>(text);
  for (auto& c : connections_of([&](const Connection& c) { return c.user_id == user_id; }))
    net::post(io, [c, frame] { c->send(frame); });
}

// Sessions end in the account store (terminated elsewhere, a password change, a control call);
// their sockets are told and closed here, a short while after.
void LiveSocket::Impl::watch() {
  std::unique_lock lock(mu);
  while (!stopping) {
    // Waits out the interval, but returns early when stop sets the flag and notifies.
    wake.wait_for(lock, kSessionCheckEvery, [this] { return stopping; });
    if (stopping) return;
    std::set<std::string> users;
    for (const auto& [p, c] : open)
      if (!c->revoked) users.insert(c->user_id);
    // The hook runs without the lock, so a slow one does not hold up the socket thread and one
    // that calls back into this class does not deadlock.
    lock.unlock();
    std::map<std::string, std::set<std::string>> live;
    // A user for whom the hook gives nothing is left out of the map, and the loop below then
    // leaves that user's connections open.
    for (const auto& u : users)
      if (auto s = hooks.live_sessions ? hooks.live_sessions(u) : std::nullopt) live[u] = *s;
    lock.lock();
    std::vector<std::shared_ptr<Connection>> ended;
    // The open map is walked again because it may have changed while unlocked. Sessions in
    // signed_out_sessions are skipped: signed_out closes those itself, without the revoked frame.
    for (const auto& [p, c] : open) {
      auto it = live.find(c->user_id);
      if (c->revoked || it == live.end() || it->second.count(c->session_id) ||
          signed_out_sessions.count(c->session_id))
        continue;
      c->revoked = true;
      ended.push_back(c);
    }
    auto frame = std::make_shared<const std::string>(nlohmann::json{{"type", "session-revoked"}}.dump());
    for (auto& c : ended)
      net::post(io, [c, frame] {
        c->send(frame);
        c->close_after_queue();
      });
  }
}

LiveSocket::LiveSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LiveSocket::~LiveSocket() { stop(); }

Result<std::unique_ptr<LiveSocket>> LiveSocket::start(LiveOptions options, LiveHooks hooks) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->hooks = std::move(hooks);
  beast::error_code ec;
  tcp::endpoint where(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options.port));
  // Each step runs only if the one before it worked, so ec keeps the first error for the message.
  impl->acceptor.open(where.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(where, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error("The live socket could not listen on port " + std::to_string(options.port) + ": " + ec.message());
  // Read back from the socket, because port 0 lets the system choose.
  impl->port = impl->acceptor.local_endpoint().port();
  // Has to come before the thread starts: run() returns at once when the context has no work, and
  // the pending accept is that work.
  impl->accept();
  impl->thread = std::thread([i = impl.get()] { i->io.run(); });
  impl->watcher = std::thread([i = impl.get()] { i->watch(); });
  return std::unique_ptr<LiveSocket>(new LiveSocket(std::move(impl)));
}

int LiveSocket::port() const { return impl_->port; }

std::string LiveSocket::issue_ticket(const std::string& session_id, const std::string& user_id) {
  std::uint8_t bytes[32];
  RAND_bytes(bytes, sizeof bytes);
  auto ticket = base64url_encode(bytes, sizeof bytes);
  auto now = steady_ms();
  std::lock_guard lock(impl_->mu);
  // Each new ticket clears out the expired ones, so tickets that were never used do not pile up.
  std::erase_if(impl_->tickets, [now](const auto& kv) { return kv.second.expires_at_ms <= now; });
  impl_->tickets[sha256_hex(ticket)] = {session_id, user_id, now + impl_->options.ticket_lifetime_ms};
  return ticket;
}

std::string LiveSocket::url_for(const std::string& ticket) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + kPath + "?ticket=" + ticket;
}

void LiveSocket::push(const std::string& user_id, const std::string& text) { impl_->push(user_id, text); }

bool LiveSocket::online(const std::string& user_id) const { return count(user_id) > 0; }

// Counts finished handshakes only, since opened is what adds to the map.
int LiveSocket::count(const std::string& user_id) const {
  std::lock_guard lock(impl_->mu);
  int n = 0;
  for (const auto& [p, c] : impl_->open) n += c->user_id == user_id;
  return n;
}

void LiveSocket::signed_out(const std::string& session_id) {
  {
    std::lock_guard lock(impl_->mu);
    // Recorded before the search below. A handshake that ends earlier is found by the search, and
    // one that ends later is turned away by opened.
    impl_->signed_out_sessions.insert(session_id);
  }
  for (auto& c : impl_->connections_of([&](const Connection& c) { return c.session_id == session_id; }))
    net::post(impl_->io, [c] { c->close_after_queue(); });
}

void LiveSocket::drop(const std::string& user_id) {
  for (auto& c : impl_->connections_of([&](const Connection& c) { return c.user_id == user_id; }))
    net::post(impl_->io, [c] { c->drop(); });
}

void LiveSocket::refuse_next(int times, int status) {
  std::lock_guard lock(impl_->mu);
  // Replaces what was left of an earlier call instead of adding to it, as stall_next does too.
  impl_->refuse_times = times;
  impl_->refuse_status = status;
}

void LiveSocket::stall_next(int times) {
  std::lock_guard lock(impl_->mu);
  impl_->stall_times = times;
}

// The lifetime applies to tickets issued from now on, and the idle time to connections that start
// from now on; existing ones keep what they had.
void LiveSocket::set_limits(std::optional<std::int64_t> ticket_lifetime_ms, std::optional<std::int64_t> idle_ms) {
  std::lock_guard lock(impl_->mu);
  if (ticket_lifetime_ms) impl_->options.ticket_lifetime_ms = *ticket_lifetime_ms;
  if (idle_ms) impl_->options.idle_ms = *idle_ms;
}

void LiveSocket::reset() {
  std::vector<std::shared_ptr<beast::tcp_stream>> held;
  {
    std::lock_guard lock(impl_->mu);
    impl_->refuse_times = impl_->stall_times = 0;
    // The streams are taken out under the lock and closed on the socket thread. Limits changed by
    // set_limits stay as they are.
    held.swap(impl_->stalled);
  }
  net::post(impl_->io, [held] {
    for (auto& s : held) {
      beast::error_code ignored;
      s->socket().close(ignored);
    }
  });
}

void LiveSocket::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    // A repeated call returns here, so the destructor can follow an explicit stop. Do not call
    // stop from a hook, since those can run on the two threads joined below.
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // The sockets are closed on their own thread. Stopping the context last makes run() return even
  // though handlers may still be pending.
  net::post(impl_->io, [i = impl_.get()] {
    beast::error_code ignored;
    i->acceptor.close(ignored);
    for (auto& [p, c] : i->open) c->drop();
    for (auto& s : i->stalled) s->socket().close(ignored);
    i->io.stop();
  });
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->watcher.joinable()) impl_->watcher.join();
  // Cleared after both joins, when neither thread can use these entries any more.
  std::lock_guard lock(impl_->mu);
  impl_->open.clear();
  impl_->stalled.clear();
}

}  // namespace trelvo::account_service
