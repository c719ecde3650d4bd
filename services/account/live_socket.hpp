// The live message socket: a WebSocket server on its own loopback port, in the account service's
// process. A client opens ws://127.0.0.1:{port}/api/morv/live?ticket={ticket} with a ticket from
// POST /api/morv/live-ticket; the ticket is the credential (good once, within a minute, kept only
// as a hash), so the page's Origin is not checked. The server sends JSON text frames; whatever the
// client sends (its "ping" every 25 s) only keeps the socket from going idle.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::account_service {

struct LiveOptions {
  int port = 0;  // 0 picks a free one
  std::int64_t ticket_lifetime_ms = 60'000;
  std::int64_t idle_ms = 60'000;         // a socket that sends nothing this long is closed
  std::int64_t upgrade_ms = 10'000;      // the upgrade must be done by then
  std::size_t max_unsent_bytes = 1 << 20;  // a reader this far behind is dropped
};

struct LiveHooks {
  // The users who share a conversation with this one (told of its presence).
  std::function<std::vector<std::string>(const std::string& user_id)> peers;
  // The live session ids of a user; nothing when the store could not say.
  std::function<std::optional<std::set<std::string>>(const std::string& user_id)> live_sessions;
};

class LiveSocket {
 public:
  static Result<std::unique_ptr<LiveSocket>> start(LiveOptions options, LiveHooks hooks);
  ~LiveSocket();

  int port() const;
  // A fresh one-use ticket for the session; only its hash is kept.
  std::string issue_ticket(const std::string& session_id, const std::string& user_id);
  std::string url_for(const std::string& ticket) const;

  void push(const std::string& user_id, const std::string& text);
  bool online(const std::string& user_id) const;
  int count(const std::string& user_id) const;
  // The session signed out: its sockets close, with no frame before.
  void signed_out(const std::string& session_id);

  // Control (tests): drop a user's sockets without a close frame; refuse the next upgrades with a
  // status; hold the next connections without ever answering; change the time limits of tickets
  // issued and sockets opened from now on; and undo the rules and holds.
  void drop(const std::string& user_id);
  void refuse_next(int times, int status);
  void stall_next(int times);
  void set_limits(std::optional<std::int64_t> ticket_lifetime_ms, std::optional<std::int64_t> idle_ms);
  void reset();

  void stop();

  struct Impl;  // public only so that the connections in live_socket.cpp can name it

 private:
  explicit LiveSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelvo::account_service
