// The live message socket of the real binary, met with a WebSocket client of Beast's: tickets,
// the frames of a two-user story in order, presence, the end of sessions, the idle close and the
// control calls that tests of the clients lean on.
// Boost 1.74's coroutine header uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <thread>

#include "services/account/service_test_support.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using nlohmann::json;

// One client socket, driven by its own io_context, each wait bounded.
class LiveClient {
 public:
  // 101 when the upgrade went through; the refusal's status; 0 when nothing answered in time.
  int open(const std::string& url, std::chrono::milliseconds timeout = 3s) {
    auto rest = url.substr(std::string("ws://").size());
    auto slash = rest.find('/');
    auto host = rest.substr(0, slash);
    auto port = std::stoi(host.substr(host.find(':') + 1));
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return -1;
    // The deadline covers asynchronous operations on the stream, so it bounds the handshake and
    // not the blocking connect before it.
    beast::get_lowest_layer(ws_).expires_after(timeout);
    websocket::response_type res;
    bool done = false;
    ws_.async_handshake(res, host, rest.substr(slash), [&](beast::error_code e) {
      ec = e;
      done = true;
    });
    io_.restart();
    // Runs 500 ms past the deadline so that the stream's timer can end the handshake first, and
    // the handler runs while the locals it captures by reference still exist.
    io_.run_for(timeout + 500ms);
    if (!done || ec == beast::error::timeout) return 0;
    // A declined upgrade is an error to Beast, but the server's answer is still in `res`, so a
    // refusal with 401 returns 401.
    if (ec) return static_cast<int>(res.result_int());
    // The handshake's deadline would otherwise stay in force and end a later read on a healthy
    // socket.
    beast::get_lowest_layer(ws_).expires_never();
    return 101;
  }
  static std::string target_of(const std::string& url) { return url.substr(url.find('/', 5)); }

  // The next text frame; nothing when none came within `timeout` or the socket ended (`ended`).
  std::optional<std::string> next(std::chrono::milliseconds timeout = 3s) {
    // Frames already received are handed out first, even when the socket has ended since.
    if (!frames_.empty()) return pop();
    // Beast allows one read at a time. A call that times out leaves its read pending, and the next
    // call waits on that same read instead of starting another.
    if (!reading_ && !ended_) {
      reading_ = true;
      ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        reading_ = false;
        if (ec) {
          ended_ = true;
          end_ = ec;
          return;
        }
        frames_.push_back(beast::buffers_to_string(buffer_.data()));
        // Reading appends to the buffer, so without this the next frame's text would begin with
        // this one's.
        buffer_.consume(buffer_.size());
      });
    }
    // An io_context that ran out of work stays stopped, and running it again would return at once
    // without this.
    io_.restart();
    // Fixed once, because one frame can take several handlers and each must use up the same time
    // budget.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (frames_.empty() && !ended_ && std::chrono::steady_clock::now() < until) io_.run_one_for(until - std::chrono::steady_clock::now());
    if (frames_.empty()) return std::nullopt;
    return pop();
  }
  // Text that is not JSON becomes a discarded value instead of throwing, so a comparison with the
  // expected frame simply fails.
  std::optional<json> next_json(std::chrono::milliseconds timeout = 3s) {
    auto f = next(timeout);
    if (!f) return std::nullopt;
    return json::parse(*f, nullptr, false);
  }
  // Waits for the end of the socket; answers how it ended.
  beast::error_code wait_end(std::chrono::milliseconds timeout = 3s) {
    // Frames that arrive before the end are thrown away, and each one starts the timeout afresh.
    // If the wait runs out, the code returned is empty, which callers can tell from any real end.
    while (!ended_) {
      if (!next(timeout) && !ended_) break;
    }
    return end_;
  }
  // Changes only while next() or wait_end() runs the io_context, since the read's handler sets it
  // there.
  bool ended() const { return ended_; }
  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  // Blocks for the closing handshake.
  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

 private:
  // Needs a non-empty queue; both callers check first.
  std::string pop() {
    auto f = frames_.front();
    frames_.pop_front();
    return f;
  }
  // Declared before the stream that is built on it, so it is also destroyed after it.
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  std::deque<std::string> frames_;
  bool reading_ = false;
  bool ended_ = false;
  beast::error_code end_;
};

// Filled by position, so the order of the fields matters. `headers` carries the bearer form of
// `key`; two Users may be one account with different sessions.
struct User {
  std::string name, id, key, proof;
  httplib::Headers headers;
};

class LiveSocketTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The reset undoes refusals and holds; the time limits are put back separately, as some tests
    // shorten them.
    ASSERT_TRUE(service_->live_reset().ok());
    ASSERT_TRUE(service_->live_limits(60'000, 60'000).ok());
  }

  // A failed call gives -1, which matches no expected count and also ends the wait in connect().
  int sockets(const std::string& name) {
    auto n = service_->live_sockets(name);
    return n.ok() ? *n : -1;
  }

  User user(const std::string& stem) {
    auto a = register_desktop(*api_, fresh_name(stem));
    return {a.username, a.user["id"], a.key, a.proof, bearer(a.key)};
  }
  // Each call asks for a new ticket, since one ticket opens one socket.
  std::string url(const User& u) {
    auto r = api_->post("/api/morv/live-ticket", nullptr, u.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("url", "");
  }
  std::unique_ptr<LiveClient> connect(const User& u) {
    auto c = std::make_unique<LiveClient>();
    EXPECT_EQ(c->open(url(u)), 101);
    // The server counts the socket once the upgrade is done on its side.
    for (int i = 0; i < 100 && sockets(u.name) == 0; ++i) std::this_thread::sleep_for(10ms);
    return c;
  }
  // The sender picks the message id, which is returned so that tests can look for it in later
  // frames.
  std::string deliver(const User& from, const User& to) {
    auto id = Uuid::v7().str();
    auto r = api_->post("/api/morv/deliveries",
                        {{"id", id}, {"nodeId", Uuid::v7().str()}, {"preview", "hi"}, {"recipientUsername", to.name},
                         {"sizeBytes", 5}, {"storage", "public"}},
                        from.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return id;
  }
};

TEST_F(LiveSocketTest, ATicketOpensOneSocketOnceAndNeverShowsInTheLog) {
  auto alice = user("alice");
  ASSERT_TRUE(service_->clear_request_log().ok());
  auto address = url(alice);
  auto prefix = "ws://127.0.0.1:" + std::to_string(service_->live_port()) + "/api/morv/live?ticket=";
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  auto ticket = address.substr(prefix.size());
  EXPECT_EQ(ticket.size(), 43u);
  LiveClient first, again, unknown, bare;
  EXPECT_EQ(first.open(address), 101);
  EXPECT_EQ(again.open(address), 401);
  // As long as a real ticket, so its length cannot be the reason for the refusal.
  EXPECT_EQ(unknown.open(prefix + std::string(43, 'A')), 401);
  EXPECT_EQ(bare.open("ws://127.0.0.1:" + std::to_string(service_->live_port()) + "/api/morv/live"), 401);
  auto log = service_->request_log();
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->dump().find(ticket), std::string::npos);
  EXPECT_EQ(api_->post("/api/morv/live-ticket", nullptr).status, 401);

  // The limit applies to tickets issued from now on, so it is set before the next one is fetched;
  // the 400 ms sleep then outlasts its 150 ms.
  ASSERT_TRUE(service_->live_limits(150, std::nullopt).ok());
  auto late = url(alice);
  std::this_thread::sleep_for(400ms);
  LiveClient expired;
  EXPECT_EQ(expired.open(late), 401);
}

TEST_F(LiveSocketTest, TheStoryArrivesInOrderAndPresenceOnlyWherePeopleTalk) {
  auto alice = user("alice"), bob = user("bob"), carol = user("carol");
  // Sent before anyone connects: it gives alice and bob a conversation, which presence needs, and
  // puts no inbox frame on bob's socket.
  auto first = deliver(alice, bob);
  auto b = connect(bob);
  auto c = connect(carol);
  auto a = connect(alice);
  EXPECT_EQ(b->next_json(), json({{"type", "presence"}, {"userId", alice.id}, {"online", true}}));
  EXPECT_FALSE(a->next(200ms)) << "bob was online first: alice is told of nobody";
  auto boot = api_->get("/api/morv/bootstrap", bob.headers);
  EXPECT_EQ(boot.body["conversations"][0]["user"]["online"], true);

  auto second = deliver(alice, bob);
  EXPECT_EQ(b->next_json(), json({{"type", "inbox"}, {"messageId", second}}));
  ASSERT_EQ(api_->del("/api/morv/deliveries/" + first, bob.headers).status, 200);
  EXPECT_EQ(a->next_json(), json({{"type", "receipts"}, {"messageIds", {first}}, {"status", "delivered"}}));
  ASSERT_EQ(api_->post("/api/morv/read", {{"messageIds", {first, second}}}, bob.headers).status, 200);
  EXPECT_EQ(a->next_json(), json({{"type", "receipts"}, {"messageIds", {first, second}}, {"status", "read"}}));
  ASSERT_EQ(api_->del("/api/morv/messages/" + second, {{"peerUsername", bob.name}}, alice.headers).status, 200);
  // The extra braces make an array holding one object. Both sides get this same frame, whereas a
  // deleted conversation is reported to each with the other's name.
  auto deletion = json({{"type", "deletions"}, {"deletions", {{{"messageId", second}, {"senderId", alice.id}}}}});
  EXPECT_EQ(b->next_json(), deletion);
  EXPECT_EQ(a->next_json(), deletion);
  ASSERT_EQ(api_->del("/api/morv/conversations/" + alice.name, bob.headers).status, 200);
  EXPECT_EQ(b->next_json(), json({{"type", "conversation-deletions"},
                                  {"deletions", {{{"peerId", alice.id}, {"peerUsername", alice.name}}}}}));
  EXPECT_EQ(a->next_json(), json({{"type", "conversation-deletions"},
                                  {"deletions", {{{"peerId", bob.id}, {"peerUsername", bob.name}}}}}));

  // Client frames are read and ignored; the last socket closing tells the peers.
  a->send("ping");
  // The conversation was just deleted, so a new delivery makes the two share one again before
  // alice's socket closes.
  deliver(alice, bob);
  EXPECT_EQ(b->next_json().value_or(json())["type"], "inbox");
  a->close();
  EXPECT_EQ(b->next_json(), json({{"type", "presence"}, {"userId", alice.id}, {"online", false}}));
  // Carol's socket is read here for the first time, so a frame sent to her at any point in the
  // story would turn up now.
  EXPECT_FALSE(c->next(300ms)) << "carol shares no conversation with alice";
}

TEST_F(LiveSocketTest, AnEndedSessionIsToldAndASignOutOnlyCloses) {
  auto alice = user("alice");
  auto other = login_desktop(*api_, alice.name, alice.proof);
  auto s = connect(alice);
  auto sessions = api_->get("/api/auth/sessions", bearer(other));
  std::string first;
  // Seen from the `other` session, the one that is not current is the session holding the socket.
  for (const auto& x : sessions.body["sessions"])
    if (!x["current"].get<bool>()) first = x["id"];
  ASSERT_EQ(api_->del("/api/auth/sessions/" + first, bearer(other)).status, 200);
  EXPECT_EQ(s->next_json(), json({{"type", "session-revoked"}}));
  EXPECT_EQ(s->wait_end(), websocket::error::closed);

  User second{alice.name, alice.id, other, alice.proof, bearer(other)};
  auto t = connect(second);
  ASSERT_EQ(api_->post("/api/auth/logout", nullptr, bearer(other)).status, 200);
  // Nothing comes back both on silence and on an end, so the next check proves that the socket was
  // closed properly.
  EXPECT_FALSE(t->next(1s));
  EXPECT_EQ(t->wait_end(), websocket::error::closed);

  // A control revoke is an end from elsewhere too.
  auto third = login_desktop(*api_, alice.name, alice.proof);
  auto u = connect({alice.name, alice.id, third, alice.proof, bearer(third)});
  ASSERT_TRUE(service_->revoke_session_by_key(third).ok());
  EXPECT_EQ(u->next_json(), json({{"type", "session-revoked"}}));
}

TEST_F(LiveSocketTest, ASilentSocketIsClosedAndAPingingOneStays) {
  auto alice = user("alice");
  // Set before connecting, because a socket keeps the idle limit it was opened under.
  ASSERT_TRUE(service_->live_limits(std::nullopt, 400).ok());
  auto quiet = connect(alice);
  auto talking = connect(alice);
  // Eight rounds of 100 ms last twice the 400 ms limit, while the gap between pings stays well
  // below it.
  for (int i = 0; i < 8; ++i) {
    talking->send("ping");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(quiet->next(1s) == std::nullopt && quiet->ended());
  EXPECT_FALSE(talking->ended());
  // The server's own count shows that just the quiet socket went.
  EXPECT_EQ(sockets(alice.name), 1);
}

TEST_F(LiveSocketTest, TheControlCallsPushRefuseStallDropAndCount) {
  auto alice = user("alice");
  auto s = connect(alice);
  auto t = connect(alice);
  EXPECT_EQ(sockets(alice.name), 2);
  // Deliberately not JSON: the text must reach both of the user's sockets unchanged.
  ASSERT_TRUE(service_->live_push(alice.name, "not json {").ok());
  EXPECT_EQ(s->next(), "not json {");
  EXPECT_EQ(t->next(), "not json {");

  ASSERT_TRUE(service_->live_refuse(1, 503).ok());
  LiveClient refused, afterwards;
  EXPECT_EQ(refused.open(url(alice)), 503);
  EXPECT_EQ(afterwards.open(url(alice)), 101);

  ASSERT_TRUE(service_->live_stall(1).ok());
  LiveClient held;
  // The TCP connection succeeds but the upgrade is never answered, so the result is 0 and not -1.
  EXPECT_EQ(held.open(url(alice), 700ms), 0);
  ASSERT_TRUE(service_->live_reset().ok());

  ASSERT_TRUE(service_->live_drop(alice.name).ok());
  auto how = s->wait_end();
  // A drop sends no close frame, so the end must be a real error other than the orderly `closed`;
  // an empty code would mean that the wait ran out.
  EXPECT_TRUE(how && how != websocket::error::closed) << how.message();
  EXPECT_TRUE(t->wait_end());
  // The server may take a moment to forget the sockets, so the count is polled for about a second.
  for (int i = 0; i < 100 && sockets(alice.name) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sockets(alice.name), 0);
}

}  // namespace
}  // namespace trelvo::account_service
