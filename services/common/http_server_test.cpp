/*
 * Drives a running HttpServer through real loopback sockets and checks what a client sees: several
 * listeners, kept connections, HEAD, decoded paths, file ranges, streamed bodies and forced
 * faults. Before each server test the fixture builds a small router and hands it to the server
 * with hooks that ask a FaultBook for a plan. A test then binds port 0, calls start() and talks to
 * the port that came back, adding rules to the book as it goes. Handlers run on server threads and
 * leave their traces in fixture members, which the test thread reads back. The last two tests use
 * the fault rules directly, without a server.
 */
#include "services/common/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "services/common/faults.hpp"
#include "services/common/testing/raw_http.hpp"

namespace trelvo::service {
namespace {

// Adapter that lets the server consult a FaultBook: planning and stalling go straight to the book,
// and a finished request leaves no trace. It keeps a reference, so the book must outlive it.
class BookHooks : public RequestHooks {
 public:
  explicit BookHooks(FaultBook& book) : book_(book) {}
  RequestPlan plan(const HttpRequest& r) override { return book_.plan(r); }
  void stall(int ms) override { book_.stall(ms); }
  void finished(const HttpRequest&, int, const std::string&) override {}

 private:
  FaultBook& book_;
};

using testing::raw_exchange;

// Member order matters. `hooks` is built from `book`, so the book comes first; `server` holds a
// pointer to `hooks`, so it comes last and is destroyed first.
struct ServiceHttp : ::testing::Test {
  FaultBook book;
  BookHooks hooks{book};
  // Guards `received` and `complete`, which the PATCH handler writes on a server thread while the
  // test reads them. `applied` is atomic and needs no lock.
  std::mutex mu;
  std::string received;
  bool complete = false;
  std::atomic<int> applied{0};
  // The process id keeps test processes running side by side from overwriting or removing one
  // another's file.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("trelvo-http-test-" + std::to_string(getpid()) + ".bin");
  std::unique_ptr<HttpServer> server;

  void SetUp() override {
    // The temporary stream closes at the end of this statement, so all 20 bytes are written before
    // a request can ask for them.
    std::ofstream(file, std::ios::binary) << "0123456789abcdefghij";
    Router router;
    router.add("GET", "/item", [](const HttpRequest& r) {
      return HttpResponse::json(200, {{"method", r.method}});
    });
    router.add("HEAD", "/upload", [](const HttpRequest&) {
      auto r = HttpResponse::empty(200);
      r.set_header("upload-offset", "7");
      return r;
    });
    // A different status from the HEAD route's 200, so a HEAD wrongly sent to the GET route would
    // show up as 405.
    router.add("GET", "/upload", [](const HttpRequest&) { return HttpResponse::error(405, "no"); });
    router.add("GET", "/file", [this](const HttpRequest&) {
      HttpResponse r;
      r.content_type = "application/octet-stream";
      // Skips 5 of the 20 bytes and sends the next 10: "56789abcde".
      r.file = FileBody{file, 5, 10};
      return r;
    });
    router.add("PATCH", "/body", [this](const HttpRequest& r) {
      // The lock is taken for one piece at a time, so a test can look at `received` while the body
      // is still arriving. Holding `mu` around the whole read_body call would deadlock, since the
      // sink locks it too.
      bool whole = r.read_body([this](const char* d, std::size_t n) {
        std::lock_guard lock(mu);
        received.append(d, n);
        return true;
      });
      std::lock_guard lock(mu);
      complete = whole;
      // Counts what has gathered in `received` since a test last cleared it, not just this
      // request's bytes.
      return HttpResponse::json(200, {{"bytes", received.size()}});
    });
    router.add("POST", "/apply", [this](const HttpRequest&) {
      // The answer carries the counter's new value, so a client can tell which write it belongs
      // to.
      return HttpResponse::json(201, {{"applied", ++applied}});
    });
    router.add("GET", "/items/:key", [](const HttpRequest& r) {
      return HttpResponse::json(200, {{"key", r.params.at("key")}});
    });
    // The local router ends with SetUp, so the handler shares ownership of it; copies of the
    // std::function then use one route table.
    auto shared = std::make_shared<Router>(std::move(router));
    ServerOptions options;
    options.stream_bodies = true;
    options.decorate = [](const HttpRequest&, HttpResponse& r) { r.set_header("x-decorated", "1"); };
    server = std::make_unique<HttpServer>(
        [shared](const HttpRequest& r) {
          // dispatch() takes a request it may change, while the handler is given a const one. The
          // copy still counts body bytes in the same place, because `body_bytes` is a shared
          // pointer.
          HttpRequest copy = r;
          if (auto a = shared->dispatch(copy)) return *a;
          return HttpResponse::error(404, "Not found.");
        },
        &hooks, options);
  }
  // Adds the rule `j` describes to the book the server consults.
  void add(const nlohmann::json& j) {
    auto rule = FaultRule::from_json(j);
    // A rejected rule fails the test here and never reaches the book, but ASSERT leaves this
    // helper only; the calling test runs on.
    ASSERT_TRUE(rule.ok()) << rule.error();
    book.add(*rule);
  }

  void TearDown() override {
    // The book goes first so that a request still waiting in a stall can end before the server is
    // stopped. The file goes last, once nothing is being served from it.
    book.shut_down();
    server->stop();
    std::filesystem::remove(file);
  }
};

TEST_F(ServiceHttp, SeveralListenersServeOneHandlerOnIpv4AndIpv6) {
  auto a = server->bind("lan", "127.0.0.1", 0);
  auto b = server->bind("public", "::1", 0);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  server->start();
  httplib::Client c4("127.0.0.1", *a);
  httplib::Client c6("::1", *b);
  auto r4 = c4.Get("/item");
  auto r6 = c6.Get("/item");
  // An httplib result is false when no answer came at all, so this must hold before `->` is used.
  ASSERT_TRUE(r4 && r6);
  EXPECT_EQ(r4->status, 200);
  EXPECT_EQ(r6->status, 200);
  EXPECT_EQ(r4->get_header_value("x-decorated"), "1");

  // A closed listener refuses connections; opened again it answers on the same port.
  ASSERT_TRUE(server->set_listener_open("lan", false).ok());
  EXPECT_EQ(raw_exchange(*a, "GET /item HTTP/1.1\r\nHost: x\r\n\r\n"), "<refused>");
  ASSERT_TRUE(server->set_listener_open("lan", true).ok());
  httplib::Client again("127.0.0.1", *a);
  auto r = again.Get("/item");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// Clients that poll keep their connections, and each waiting connection holds a thread: a new
// client is served at once while a hundred earlier ones keep theirs, and they are still served.
TEST_F(ServiceHttp, ANewClientIsServedWhileAHundredKeepTheirConnections) {
  auto port = server->bind("lan", "127.0.0.1", 0);
  ASSERT_TRUE(port.ok()) << port.error();
  server->start();
  const std::string request = "GET /item HTTP/1.1\r\nHost: x\r\n\r\n";
  auto connect_one = [&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(*port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{10, 0};
    // A connection that gets no answer makes read() fail after 10 seconds instead of hanging the
    // test.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  };
  // One request and its whole answer (the body is the last thing and ends with "}").
  auto exchange = [&](int fd) {
    std::string out;
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return out;
    char buf[4096];
    // Reading until the end of the stream would block here, as the connection stays open between
    // requests. The body {"method":"GET"} has its one brace of this kind at the very end.
    while (out.empty() || out.back() != '}') {
      auto n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  };
  std::vector<int> held;
  for (int i = 0; i < 100; ++i) {
    held.push_back(connect_one());
    // Each connection completes a request before the next one opens, so all hundred are idle but
    // open when the newcomer arrives.
    ASSERT_NE(exchange(held.back()).find("200 OK"), std::string::npos) << "connection " << i;
  }
  EXPECT_NE(raw_exchange(*port, "GET /item HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 8000).find("200 OK"),
            std::string::npos);
  int still_served = 0;
  // Adds 1 for each old connection that answers a second request on the same socket.
  for (int fd : held) still_served += exchange(fd).find("200 OK") != std::string::npos;
  EXPECT_EQ(still_served, 100);
  for (int fd : held) close(fd);
}

TEST_F(ServiceHttp, HeadIsItsOwnMethodAndFallsBackToGet) {
  auto port = server->bind("lan", "127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  server->start();
  httplib::Client c("127.0.0.1", *port);
  auto own = c.Head("/upload");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  EXPECT_EQ(own->get_header_value("upload-offset"), "7");
  // /item has a GET route only, so a 200 here can come only through the fallback.
  auto fallback = c.Head("/item");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->status, 200);
}

TEST_F(ServiceHttp, PathSegmentsAreDecodedOneByOne) {
  auto port = server->bind("lan", "127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  server->start();
  httplib::Client c("127.0.0.1", *port);
  // Decoding the path before splitting it would give /items/a/b, three segments that no route
  // matches. Split first, the second segment is a%2Fb and decodes to the key "a/b".
  auto r = c.Get("/items/a%2Fb");
  ASSERT_TRUE(r);
  EXPECT_EQ(nlohmann::json::parse(r->body)["key"], "a/b");
}

TEST_F(ServiceHttp, FileAnswersStreamTheirRangeWithoutHttplibCuttingThem) {
  auto port = server->bind("lan", "127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  server->start();
  httplib::Client c("127.0.0.1", *port);
  // Were httplib to apply this range to the answer itself, the client would get 206 and the two
  // bytes "56".
  auto r = c.Get("/file", {{"Range", "bytes=0-1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);  // the handler answers ranges itself; this one ignores them
  EXPECT_EQ(r->body, "56789abcde");
  EXPECT_EQ(r->get_header_value("Content-Length"), "10");
}

TEST_F(ServiceHttp, StreamedBodyArrivesPieceByPieceAndADroppedConnectionKeepsWhatCame) {
  auto port = server->bind("lan", "127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  server->start();
  httplib::Client c("127.0.0.1", *port);
  auto whole = c.Patch("/body", std::string(100000, 'x'), "application/offset+octet-stream");
  ASSERT_TRUE(whole);
  EXPECT_EQ(nlohmann::json::parse(whole->body)["bytes"], 100000);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(complete);
    // `complete` is left true on purpose of the check at the end: it can turn false only if the
    // handler runs again and finishes.
    received.clear();
  }
  // The client promises 50 bytes, sends 10 and goes away.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string head = "PATCH /body HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n0123456789";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  close(fd);
  // Polls for up to 2 seconds (200 times 10 ms), letting go of the lock between looks so the sink
  // can append.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mu);
      if (received.size() == 10) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The bytes can be in `received` before read_body has returned; this leaves the handler time to
  // store its result in `complete`.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(mu);
  EXPECT_EQ(received, "0123456789");
  EXPECT_FALSE(complete);
}

TEST_F(ServiceHttp, FaultsCutBodiesDropRequestsAndRewriteHeaders) {
  auto port = server->bind("lan", "127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  server->start();
  // Cut after 3 bytes: the header promised 10, the connection ends after 3.
  add({{"method", "GET"}, {"path", "/file"}, {"cutBodyAfter", 3}});
  auto cut = raw_exchange(*port, "GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(cut.find("Content-Length: 10"), std::string::npos) << cut;
  // The file answer starts at offset 5, so its first three bytes are "567"; adding 4 steps over
  // the blank line that ends the headers.
  EXPECT_EQ(cut.substr(cut.find("\r\n\r\n") + 4), "567");

  // Drop after 4 request bytes: no answer, and the handler kept those 4.
  add({{"method", "PATCH"}, {"pathPrefix", "/bo"}, {"dropAfterRequestBytes", 4}});
  auto dropped = raw_exchange(*port, "PATCH /body HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\nabcdefgh");
  EXPECT_EQ(dropped.find("HTTP/1.1 200"), std::string::npos) << dropped;
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(received, "abcd");
  }

  // In nlohmann's brace syntax {"upload-offset"} becomes an array of one name, while the doubled
  // braces around "location" make an object with one key.
  add({{"method", "HEAD"}, {"path", "/upload"}, {"dropHeaders", {"upload-offset"}},
       {"setHeaders", {{"location", "/elsewhere/x"}}}});
  httplib::Client c("127.0.0.1", *port);
  auto head = c.Head("/upload");
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->has_header("upload-offset"));
  EXPECT_EQ(head->get_header_value("location"), "/elsewhere/x");
}

// The server acted and the client never learns it: the write is applied, then the connection ends
// with no answer; or the answer comes late, after the write, and a reset ends the wait.
TEST_F(ServiceHttp, FaultsLoseOrDelayTheAnswerAfterTheHandlerApplied) {
  auto port = server->bind("lan", "127.0.0.1", 0);
  ASSERT_TRUE(port.ok());
  server->start();
  const std::string post = "POST /apply HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}";

  add({{"method", "POST"}, {"path", "/apply"}, {"loseAnswer", true}});
  EXPECT_EQ(raw_exchange(*port, post), "") << "no answer at all";
  EXPECT_EQ(applied.load(), 1) << "the handler ran";
  add({{"method", "PATCH"}, {"path", "/body"}, {"loseAnswer", true}});
  EXPECT_EQ(raw_exchange(*port, "PATCH /body HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\nabcdefgh"), "");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(received, "abcdefgh");
    EXPECT_TRUE(complete) << "the whole body reached the handler";
  }
  EXPECT_NE(raw_exchange(*port, post).find("201 Created"), std::string::npos) << "the rule is used up";
  EXPECT_EQ(applied.load(), 2);

  using clock = std::chrono::steady_clock;
  // Returns the answer together with the milliseconds it took, on a clock that never jumps when
  // the system time is changed.
  auto timed = [&](int wait_ms) {
    auto start = clock::now();
    auto answer = raw_exchange(*port, post, wait_ms);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    return std::pair{answer, ms};
  };
  add({{"method", "POST"}, {"path", "/apply"}, {"stallAfterHandlerMs", 400}});
  std::string late;
  long long late_ms = 0;
  // The exchange blocks through the stall, so it runs on its own thread while this one watches
  // `applied`. `late` and `late_ms` may be read only after the join.
  std::thread slow([&] { std::tie(late, late_ms) = timed(3000); });
  for (int i = 0; i < 200 && applied.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(applied.load(), 3) << "applied before the answer went out";
  slow.join();
  EXPECT_NE(late.find("201 Created"), std::string::npos) << late;
  EXPECT_NE(late.find("\"applied\":3"), std::string::npos) << late;
  EXPECT_GE(late_ms, 400);
  // Staying below the 3000 ms given to the exchange shows that the answer ended it, not the time
  // limit.
  EXPECT_LT(late_ms, 2500);

  // A reset ends the held answer at once; the write stays applied.
  add({{"method", "POST"}, {"path", "/apply"}, {"stallAfterHandlerMs", 600000}});
  std::string held;
  long long held_ms = 0;
  std::thread holding([&] { std::tie(held, held_ms) = timed(10000); });
  for (int i = 0; i < 200 && applied.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // `applied` rises inside the handler, before the stall begins; the pause lets the request reach
  // its wait, so that the reset has something to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  book.reset();
  holding.join();
  EXPECT_EQ(applied.load(), 4);
  EXPECT_NE(held.find("201 Created"), std::string::npos) << held;
  EXPECT_LT(held_ms, 2500);
}

TEST(FaultRules, AnswerFaultsAfterTheHandlerTakeNoForcedAnswer) {
  auto lose = FaultRule::from_json({{"method", "POST"}, {"path", "/x"}, {"loseAnswer", true}});
  ASSERT_TRUE(lose.ok()) << lose.error();
  EXPECT_EQ(lose->to_json()["loseAnswer"], true);
  auto late = FaultRule::from_json({{"method", "POST"}, {"path", "/x"}, {"stallAfterHandlerMs", 50}});
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(late->to_json()["stallAfterHandlerMs"], 50);
  FaultBook book;
  book.add(*lose);
  HttpRequest r;
  r.method = "POST";
  r.path = "/x";
  auto plan = book.plan(r);
  EXPECT_TRUE(plan.lose_answer);
  EXPECT_FALSE(plan.answer);
  // A forced status replaces the handler, whereas losing the answer needs the handler to run, so a
  // rule asking for both is refused.
  EXPECT_FALSE(FaultRule::from_json({{"method", "POST"}, {"path", "/x"}, {"loseAnswer", true}, {"status", 500}}).ok());
  EXPECT_FALSE(FaultRule::from_json({{"method", "POST"}, {"path", "/x"}, {"stallAfterHandlerMs", 5}, {"close", true}}).ok());
  // The flag has to be a JSON boolean; a number is not taken as true.
  EXPECT_FALSE(FaultRule::from_json({{"method", "POST"}, {"path", "/x"}, {"loseAnswer", 1}}).ok());
  EXPECT_FALSE(FaultRule::from_json({{"method", "POST"}, {"path", "/x"}, {"stallAfterHandlerMs", -1}}).ok());
  EXPECT_FALSE(FaultRule::from_json({{"method", "POST"}, {"path", "/x"}, {"loseAnswer", false}}).ok())
      << "a rule that does nothing";
}

TEST(FaultRules, PrefixAndSkipPickTheNthMatchingRequest) {
  FaultBook book;
  // With skip 2 and times 1, requests one and two pass, the third gets 503 and the fourth passes
  // again.
  auto rule = FaultRule::from_json({{"method", "*"}, {"pathPrefix", "/files/"}, {"skip", 2},
                                    {"times", 1}, {"status", 503}});
  ASSERT_TRUE(rule.ok()) << rule.error();
  book.add(*rule);
  auto exact = FaultRule::from_json({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 500}});
  ASSERT_TRUE(exact.ok());
  book.add(*exact);
  HttpRequest r;
  r.method = "PATCH";
  r.path = "/files/abc";
  EXPECT_FALSE(book.plan(r).answer);
  EXPECT_FALSE(book.plan(r).answer);
  auto third = book.plan(r);
  ASSERT_TRUE(third.answer);
  EXPECT_EQ(third.answer->status, 503);
  EXPECT_FALSE(book.plan(r).answer);
  HttpRequest other;
  other.method = "GET";
  // Begins with the exact rule's whole path, so it would match if `path` were treated as a prefix.
  other.path = "/api/auth/me/x";
  EXPECT_FALSE(book.plan(other).answer);  // exact rules stay exact
  other.path = "/api/auth/me";
  // The near miss above did not use the rule up; it still fires for its own path.
  ASSERT_TRUE(book.plan(other).answer);
}

}  // namespace
}  // namespace trelvo::service
