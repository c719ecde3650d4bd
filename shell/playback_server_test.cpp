/*
 * Checks the playback listener from outside, by speaking raw HTTP to it over loopback sockets. The
 * fixture lays out a temporary folder with cached files, things beside it that must not be served
 * and a link between the two, then starts a server on it. Client writes request bytes exactly as
 * given and splits what comes back into Reply values, carrying surplus bytes over to the next one;
 * ask() wraps that for a single request. The tests cover ranges, connection reuse, the token and
 * scope, malformed requests, a huge file and the connection limit, and the last one parses heads
 * with no server at all.
 */
#include "shell/playback_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace trelvo {
namespace {

namespace fs = std::filesystem;

struct Reply {
  // Stays 0 when no complete head arrived.
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool closed = false;  // the server closed the connection after this answer
};

// A plain socket client: writes raw request bytes and reads answers, one at a time.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // A server that wrongly waits for more makes the read fail rather than the test hang.
    timeval patience{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  void write(const std::string& bytes) { (void)!send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Reads one answer; `head_only` for the answer to a HEAD, whose length names no body.
  Reply read(bool head_only = false, std::size_t most_body = SIZE_MAX) {
    Reply r;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return r;
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    r.status = std::stoi(head.substr(9, 3));
    // Here at stands on the CRLF before each header line. The last line has no CRLF after it,
    // because the head was cut before the blank line, so next is then npos and ends the loop.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = line.substr(colon + 2);
      at = next;
    }
    std::size_t length = head_only ? 0 : std::stoull(r.headers["content-length"]);
    length = std::min(length, most_body);
    while (buffer_.size() < length)
      if (!fill()) break;
    r.body = buffer_.substr(0, length);
    // Leaves anything past this body, such as the answer to a second request sent along with the
    // first, for the next read.
    buffer_.erase(0, length);
    r.closed = r.headers["connection"] == "close";
    return r;
  }

  // True when the server has closed its side and sent nothing more.
  bool at_end() { return buffer_.empty() && !fill(); }

 private:
  // Adds whatever has arrived, which may be part of an answer or more than one. False covers a
  // closed connection, an error and the ten-second timeout alike.
  bool fill() {
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

std::string encoded(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    if (c == ' ') out += "%20";
    else out += c;
  }
  return out;
}

class PlaybackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trelvo-playback-server-XXXXXX";
    base_ = mkdtemp(tmpl);
    scope_ = base_ / "morv-media";
    fs::create_directories(scope_ / "inner");
    // Its name begins with the scope folder's whole name, so a check by bare string prefix would
    // let it in.
    fs::create_directories(base_ / "morv-media-x");
    // Each byte is the digit of its own offset, so a body shows which range was sent: bytes 4 to 9
    // read "456789".
    std::ofstream(scope_ / "trelvo_media_clip one.webm", std::ios::binary) << "0123456789";
    std::ofstream(scope_ / "trelvo_media_page.html", std::ios::binary) << "<script>alert(1)</script>";
    std::ofstream(base_ / "morv-media-x" / "clip.webm") << "secret";
    std::ofstream(base_ / "outside.webm") << "secret";
    // The link lies inside the scope but its target does not, so judging the path by its text
    // alone would serve the file.
    fs::create_symlink(base_ / "outside.webm", scope_ / "link.webm");
    auto started = PlaybackServer::start(scope_.string());
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    std::string b = server_->base();
    token_ = b.substr(b.rfind('/') + 1);
    host_ = "127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override {
    // The server goes first, while the files its threads may be reading still exist.
    server_.reset();
    fs::remove_all(base_);
  }

  std::string clip() const { return "/" + token_ + encoded(scope_ / "trelvo_media_clip one.webm"); }

  // One request on its own connection, with the listener's Host unless `extra` says otherwise.
  Reply ask(const std::string& method, const std::string& target, const std::string& extra = "",
            bool with_host = true) {
    Client c(server_->port());
    EXPECT_TRUE(c.connected());
    std::string host = with_host ? "Host: " + host_ + "\r\n" : "";
    c.write(method + " " + target + " HTTP/1.1\r\n" + host + extra + "Connection: close\r\n\r\n");
    return c.read(method == "HEAD");
  }

  fs::path base_, scope_;
  std::unique_ptr<PlaybackServer> server_;
  std::string token_, host_;
};

TEST_F(PlaybackServerTest, TheBaseIsLoopbackWithALongRandomToken) {
  EXPECT_EQ(server_->base(), "http://" + host_ + "/" + token_);
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto other = PlaybackServer::start(scope_.string());
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->base(), server_->base());
}

TEST_F(PlaybackServerTest, WholeFilesAndRanges) {
  struct Case {
    const char* what;
    std::string extra;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"whole", "", 200, "0123456789", nullptr},
      {"first bytes", "Range: bytes=0-3\r\n", 206, "0123", "bytes 0-3/10"},
      {"open end", "Range: bytes=4-\r\n", 206, "456789", "bytes 4-9/10"},
      {"suffix", "Range: bytes=-2\r\n", 206, "89", "bytes 8-9/10"},
      {"suffix longer than the file", "Range: bytes=-50\r\n", 206, "0123456789", "bytes 0-9/10"},
      {"end past the file", "Range: bytes=8-100\r\n", 206, "89", "bytes 8-9/10"},
      {"start past the file", "Range: bytes=10-\r\n", 416, "", "bytes */10"},
      {"empty suffix", "Range: bytes=-0\r\n", 416, "", "bytes */10"},
      {"another unit, ignored", "Range: items=0-3\r\n", 200, "0123456789", nullptr},
      {"two ranges, ignored", "Range: bytes=0-1,4-5\r\n", 200, "0123456789", nullptr},
      {"a range given twice, ignored", "Range: bytes=0-1\r\nRange: bytes=2-3\r\n", 200, "0123456789", nullptr},
  };
  for (const Case& c : cases) {
    // The query must be cut off before the path is looked up, or none of these would find the
    // file.
    Reply r = ask("GET", clip() + "?v=a%3Ab-10", c.extra);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_EQ(r.headers.count("content-range") ? r.headers["content-range"] : "<none>",
              c.content_range ? c.content_range : "<none>")
        << c.what;
    EXPECT_EQ(r.headers["accept-ranges"], "bytes") << c.what;
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << c.what;
    EXPECT_EQ(r.headers["cache-control"], "no-store") << c.what;
    if (c.status != 416) {
      EXPECT_EQ(r.headers["content-type"], "video/webm") << c.what;
    }
  }
}

TEST_F(PlaybackServerTest, AHeadNamesTheLengthWithoutTheBody) {
  Client c(server_->port());
  c.write("HEAD " + clip() + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  Reply head = c.read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "10");
  // The connection goes on with the next request, whose answer follows at once.
  c.write("GET " + clip() + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=2-4\r\n\r\n");
  // Had the HEAD answer carried its body, this reply would begin "0123456789HTTP", and index 9
  // would give a status of 9 instead of 206.
  Reply next = c.read();
  EXPECT_EQ(next.status, 206);
  EXPECT_EQ(next.body, "234");
}

TEST_F(PlaybackServerTest, OneConnectionServesRequestsInTurn) {
  Client c(server_->port());
  // Two requests written at once: the second waits in the buffer while the first is answered.
  c.write("GET " + clip() + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=0-1\r\n\r\n" +
          "GET " + clip() + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=8-\r\n\r\n");
  Reply first = c.read(), second = c.read();
  EXPECT_EQ(first.body, "01");
  EXPECT_EQ(first.headers["connection"], "keep-alive");
  EXPECT_EQ(second.body, "89");
  c.write("GET " + clip() + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.read().body, "0123456789");
  EXPECT_TRUE(c.at_end());
}

TEST_F(PlaybackServerTest, OnlyFilesOfTheCacheUnderTheTokenAreServed) {
  std::string t = "/" + token_, s = encoded(scope_);
  std::string wrong = token_;
  // One digit is changed for another hex digit, so the length still fits and only the comparison
  // can refuse it.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  // 404 comes from the token check and 403 from the scope check behind it. The token alone makes a
  // target of 65 characters, one short of the least that passes; with a slash it gets through, and
  // the path "/" then fails the scope. In the run-together case the character after the token is
  // the first letter of the folder path instead of a slash. A missing file gets the same 403 as
  // one outside.
  struct Case {
    const char* what;
    std::string target;
    int status;
  } cases[] = {
      {"another token", "/" + wrong + encoded(scope_ / "trelvo_media_clip one.webm"), 404},
      {"a shorter token", "/" + token_.substr(1) + encoded(scope_ / "trelvo_media_clip one.webm"), 404},
      {"no token", encoded(scope_ / "trelvo_media_clip one.webm"), 404},
      {"the token alone", t, 404},
      {"the token and a slash", t + "/", 403},
      {"the token run into the path", t + s.substr(1), 404},
      {"a path that climbs out", t + s + "/../outside.webm", 403},
      {"a path that climbs out, encoded", t + s + "/inner/%2e%2e/%2e%2e/outside.webm", 403},
      {"a path that climbs out, slashes encoded", t + s + "/inner/..%2f..%2foutside.webm", 403},
      {"a link that leads out", t + s + "/link.webm", 403},
      {"a sibling folder sharing the prefix", t + encoded(base_ / "morv-media-x" / "clip.webm"), 403},
      {"a file beside the folder", t + encoded(base_ / "outside.webm"), 403},
      {"the folder itself, no listing", t + s, 403},
      {"a folder inside, no listing", t + s + "/inner/", 403},
      {"a missing file", t + s + "/trelvo_media_gone.webm", 403},
      {"a relative path", t + "/morv-media/trelvo_media_clip%20one.webm", 403},
  };
  for (const Case& c : cases) {
    Reply r = ask("GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.what;
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << c.what;
  }
  // A cached name that says it is a page is served as opaque bytes.
  Reply page = ask("GET", t + encoded(scope_ / "trelvo_media_page.html"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "application/octet-stream");
}

TEST_F(PlaybackServerTest, RequestsOfAnyOtherShapeAreRefused) {
  std::string target = clip();
  // OPTIONS gets 400 and not 405 because "*" does not start with a slash, so parsing fails before
  // the method is looked at. The last two pass the size limit with and without a closing blank
  // line, so the server cannot wait for one before it refuses.
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"POST", "POST " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"PUT", "PUT " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 405},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 400},
      {"no Host", "GET " + target + " HTTP/1.1\r\n\r\n", 400},
      {"a name for the host", "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server_->port()) + "\r\n\r\n", 400},
      {"another host", "GET " + target + " HTTP/1.1\r\nHost: media.example\r\n\r\n", 400},
      {"two Hosts", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nHost: " + host_ + "\r\n\r\n", 400},
      {"another page's origin", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: http://media.example\r\n\r\n", 403},
      {"an opaque origin", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: null\r\n\r\n", 403},
      {"a body", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 4\r\n\r\nbody", 400},
      {"a chunked body", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"absolute form", "GET http://" + host_ + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", 400},
      {"HTTP/2.0", "GET " + target + " HTTP/2.0\r\nHost: " + host_ + "\r\n\r\n", 400},
      {"HTTP/0.9 form", "GET " + target + "\r\n\r\n", 400},
      {"a folded header line", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nX-A: 1\r\n  2\r\n\r\n", 400},
      {"a control character", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nX-A: 1\x01\r\n\r\n", 400},
      {"a space in the name", "GET " + target + " HTTP/1.1\r\nHost : " + host_ + "\r\n\r\n", 400},
      {"a head too large", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nX-A: " + std::string(kMaxPlaybackRequestHead, 'a') + "\r\n\r\n", 431},
      {"a head that never ends", "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nX-A: " + std::string(kMaxPlaybackRequestHead + 10, 'a'), 431},
  };
  for (const Case& c : cases) {
    Client client(server_->port());
    client.write(c.request);
    Reply r = client.read();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body.find("0123"), std::string::npos) << c.what;
    // A refusal ends the connection.
    EXPECT_TRUE(r.closed) << c.what;
    // Also shows that leftover bytes, such as "body" after the refused head, are not answered as
    // another request.
    EXPECT_TRUE(client.at_end()) << c.what;
  }
  // The app's own origin is let through, and the answer names it so that the page may read the
  // response.
  Reply allowed = ask("GET", target, "Origin: trelvo://localhost\r\n");
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.headers["access-control-allow-origin"], "trelvo://localhost");
  EXPECT_EQ(ask("POST", target).headers["allow"], "GET, HEAD");
}

TEST_F(PlaybackServerTest, ARangeOfAnyLengthIsStreamedFromTheFile) {
  // A sparse file far larger than memory: the answer names the whole rest and streams it.
  fs::path big = scope_ / "trelvo_media_big.mp4";
  std::ofstream(big).close();
  // Sets the size to 68,719,476,736 bytes without writing data, so it takes next to no disk space
  // where the file system supports holes.
  fs::resize_file(big, 64ull << 30);
  std::string target = "/" + token_ + encoded(big);
  Client c(server_->port());
  // From offset 60,000,000,000 there are 8,719,476,736 bytes left, more than 32 bits can count, so
  // a narrower length anywhere on the way would show in the headers.
  c.write("GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=60000000000-\r\n\r\n");
  // Only the first MiB is taken, which leaves the server with nearly all of the answer still to
  // send.
  Reply r = c.read(false, 1 << 20);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers["content-type"], "video/mp4");
  EXPECT_EQ(r.headers["content-length"], std::to_string((64ull << 30) - 60000000000ull));
  EXPECT_EQ(r.headers["content-range"], "bytes 60000000000-" + std::to_string((64ull << 30) - 1) + "/" + std::to_string(64ull << 30));
  EXPECT_EQ(r.body, std::string(1 << 20, '\0'));
  // The server stops with this answer still being sent: the connection is cut, nothing hangs.
  server_.reset();
}

TEST_F(PlaybackServerTest, ConnectionsBeyondTheLimitAreTurnedAway) {
  // Held by pointer, because Client closes its descriptor when destroyed and copies made as the
  // vector grows would close it early.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kMaxPlaybackConnections; ++i) {
    idle.push_back(std::make_unique<Client>(server_->port()));
    // A started request makes sure the server holds this connection before the next comes.
    idle.back()->write("GET " + clip() + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=0-0\r\n\r\n");
    EXPECT_EQ(idle.back()->read().status, 206);
  }
  // Sends nothing: the 503 comes from the accept loop, before any request is read.
  Client extra(server_->port());
  EXPECT_EQ(extra.read().status, 503);
  idle.pop_back();
  // Once one is closed there is room again (the server notices the close by itself).
  Reply r;
  // The slot is freed only once the serving thread has finished, so early tries may still get 503.
  // 200 waits of 10 ms allow about two seconds.
  for (int tries = 0; tries < 200 && r.status != 200; ++tries) {
    r = ask("GET", clip());
    if (r.status != 200) usleep(10'000);
  }
  EXPECT_EQ(r.status, 200);
}

TEST(PlaybackRequest, ParsesTheHeadAndTheConnectionsFate) {
  // Written as the server passes a head on, without the closing blank line. It also covers the
  // blanks around a value, a header name in capitals and a close that is second in its list.
  auto r = parse_playback_request("GET /a?b HTTP/1.1\r\nHost:  127.0.0.1:1 \r\nCONNECTION: keep-alive, Close");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->target, "/a?b");
  EXPECT_EQ(r->header("host"), "127.0.0.1:1");
  EXPECT_FALSE(r->keep_alive());
  struct Case {
    const char* head;
    bool keep;
  } cases[] = {{"GET / HTTP/1.1", true}, {"GET / HTTP/1.0", false}, {"GET / HTTP/1.1\r\nConnection: upgrade", true}};
  // HTTP/1.0 closes without being asked; an unrelated Connection option such as upgrade does not
  // close.
  for (const Case& c : cases) {
    auto p = parse_playback_request(c.head);
    ASSERT_TRUE(p) << c.head;
    EXPECT_EQ(p->keep_alive(), c.keep) << c.head;
  }
  // These fail at different steps: too few or too many spaces, a method that is not a token, a
  // target without its slash or with a DEL byte, a line without a colon, an empty name.
  for (const char* bad : {"", "GET", "GET /", "GET  / HTTP/1.1", "GET / HTTP/1.1 x", "G(T / HTTP/1.1",
                          "GET a HTTP/1.1", "GET /\x7f HTTP/1.1", "GET / HTTP/1.1\r\nNoColon", "GET / HTTP/1.1\r\n: v"})
    EXPECT_FALSE(parse_playback_request(bad)) << bad;
}

}  // namespace
}  // namespace trelvo
