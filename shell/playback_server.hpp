// The playback cache streamed to the web view's media player. The engine's player loads only
// http:, https:, blob:, data: and file: addresses, never a custom scheme, and the app's page may
// not load file: addresses; so a listener on 127.0.0.1, on a port the system picks, serves the
// files below the cache folder over HTTP/1.1 with byte ranges, read from disk as the player asks.
// Every path begins with a random token made for this run, so no other program on the machine
// can name a file; the scope check is the asset protocol's own (shell/asset_scope.hpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/asset_answer.hpp"
#include "util/result.hpp"

namespace trelvo {

// The most a request's head (its request line and header lines) may hold.
inline constexpr std::size_t kMaxPlaybackRequestHead = 16 * 1024;
// Connections served at once; one more is answered 503 and closed.
inline constexpr int kMaxPlaybackConnections = 32;

struct PlaybackRequest {
  std::string method;
  std::string target;
  int minor_version = 1;  // of HTTP/1.x
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the header named `name` (compared without regard to case), if it came once.
  std::optional<std::string> header(std::string_view name) const;
  // How many times the header named `name` came.
  int count(std::string_view name) const;
  // Whether the connection stays open after the answer (HTTP/1.1 without "Connection: close").
  bool keep_alive() const;
};

// Reads a request head: the request line and the header lines, each ending in CRLF, without the
// blank line that ends the head. Refuses anything that is not HTTP/1.0 or 1.1 in origin form,
// header lines that are folded or carry control characters, and names that are not tokens.
Result<PlaybackRequest> parse_playback_request(std::string_view head);

// Where a listener is and what it serves: `authority` is "127.0.0.1:<port>", the only Host a
// request may name; `token` the first segment of every path.
struct PlaybackSite {
  std::string scope_root;
  std::string token;
  std::string authority;
};

// The answer to one request: GET and HEAD of "/<token>/<absolute path, percent-encoded>" (a query
// is ignored) for a file below the scope, whole or in one byte range of any length; 400 for a
// request without the listener's Host, with a body, or not in origin form, 404 for another token,
// 403 for a file outside the scope or a request of another page's origin, 405 for other methods.
// Blocks on the file system.
AssetAnswer answer_playback_request(const PlaybackSite& site, const PlaybackRequest& request);

// The status line and header lines of `answer`, ending in the blank line.
std::string playback_response_head(const AssetAnswer& answer, bool keep_alive);

class PlaybackServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks, with a new token, serving `scope_root`.
  static Result<std::unique_ptr<PlaybackServer>> start(std::string scope_root);
  // Stops listening, cuts the open connections and waits for their threads.
  ~PlaybackServer();
  PlaybackServer(const PlaybackServer&) = delete;
  PlaybackServer& operator=(const PlaybackServer&) = delete;

  // "http://127.0.0.1:<port>/<token>": a file's address is this followed by its absolute path,
  // percent-encoded segment by segment.
  std::string base() const { return "http://" + site_.authority + "/" + site_.token; }
  std::uint16_t port() const { return port_; }

 private:
  PlaybackServer() = default;
  void accept_loop();
  void serve(int fd);
  void serve_requests(int fd);

  PlaybackSite site_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd that ends the accept loop
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable idle_;
  std::set<int> open_;  // connections being served
};

}  // namespace trelvo
