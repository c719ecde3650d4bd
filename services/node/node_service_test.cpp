// The node service as clients reach it: a real instance over loopback, tickets made with its
// secret as the account service makes them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "services/common/testing/raw_http.hpp"
#include "services/node/testing/local_node.hpp"
#include "services/node/testing/node_api_test.hpp"
#include "util/base64.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {
namespace {

using testing::LocalNode;
using namespace std::chrono_literals;

// 1,048,576 bytes. The quotas below are multiples of it, so 8 * kMiB is 8,388,608.
constexpr std::uint64_t kMiB = 1 << 20;

using api_testing::Reply;
using api_testing::wrap;

using testing::raw_exchange;

// Gives each test an instance of its own, hosting one node of "owner-1", with a ticket for that
// owner, one for a guest and an HTTP client on the node's port. The tests can therefore add
// faults, change policy or restart without touching each other. Members are destroyed in reverse
// order, so the client goes before the instance it talks to; keep `node_` declared first.
class NodeServiceTest : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, and gtest then skips the test body, so the tests may use
  // `node_` and `client_` without checking them.
  void SetUp() override {
    testing::LocalNodeOptions o;
    // Well above the 8 + 8 MiB of the hosted node, so a test that goes over quota meets the node's
    // own limit and not the instance's.
    o.quota_bytes = 64 * kMiB;
    auto n = LocalNode::start(o);
    ASSERT_TRUE(n.ok()) << n.error();
    node_ = std::move(*n);
    auto id = node_->host("owner-1", "alice", 8 * kMiB, 8 * kMiB);
    ASSERT_TRUE(id.ok()) << id.error();
    node_id_ = *id;
    // The last argument says whether the holder is the owner. A further one, as TicketsOneTable
    // uses it, shifts the expiry: -1 makes a ticket that has already run out.
    owner_ = node_->ticket(node_id_, "owner-1", true);
    guest_ = node_->ticket(node_id_, "guest-2", false);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", node_->port());
    // Seconds. An answer that does not come fails the test after this wait instead of blocking the
    // run.
    client_->set_read_timeout(10, 0);
  }

  // `more` is taken by value, so a caller's header set stays as it was. Headers is a multimap:
  // emplace adds and does not replace, so an Authorization already in `more` would be sent beside
  // this one.
  httplib::Headers auth(const std::string& ticket, httplib::Headers more = {}) {
    more.emplace("Authorization", "Bearer " + ticket);
    return more;
  }
  Reply get(const std::string& path, const httplib::Headers& h) { return wrap(client_->Get(path, h)); }
  Reply head(const std::string& path, const httplib::Headers& h) { return wrap(client_->Head(path, h)); }
  Reply del(const std::string& path, const httplib::Headers& h) { return wrap(client_->Delete(path, h)); }
  Reply post(const std::string& path, const httplib::Headers& h, const std::string& body = "",
             const std::string& type = "application/json") {
    return wrap(client_->Post(path, h, body, type));
  }
  Reply patch(const std::string& path, const httplib::Headers& h, const std::string& body,
              const std::string& type = "application/offset+octet-stream") {
    return wrap(client_->Patch(path, h, body, type));
  }
  Reply put(const std::string& path, const httplib::Headers& h, const std::string& body,
            const std::string& type = "application/octet-stream") {
    return wrap(client_->Put(path, h, body, type));
  }

  // A tus upload created in the private collection; answers its location.
  std::string create_upload(std::uint64_t length, const std::string& ticket = "") {
    // The owner creates the upload unless a ticket is given. Tus metadata is a comma-separated
    // list of "key base64(value)" pairs; the 5 and 10 are the byte lengths of "a.txt" and
    // "text/plain" and must change with those texts. Later tests expect this name and type back in
    // the item list and in Content-Type.
    auto r = post("/files", auth(ticket.empty() ? owner_ : ticket,
                                 {{"Tus-Resumable", "1.0.0"},
                                  {"Upload-Length", std::to_string(length)},
                                  {"Upload-Metadata", "filename " + base64_encode(reinterpret_cast<const std::uint8_t*>("a.txt"), 5) +
                                                          ",filetype " + base64_encode(reinterpret_cast<const std::uint8_t*>("text/plain"), 10)}}));
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A failure is
    // recorded and the test goes on.
    EXPECT_EQ(r.status, 201) << r.body;
    return r.header("Location");
  }

  // The declared chunk length is an argument of its own rather than taken from the body, so a case
  // can make the two disagree: patch_headers(0, 4) with the body "abc" must be answered with 400.
  httplib::Headers patch_headers(std::uint64_t offset, std::size_t length) {
    return auth(owner_, {{"Tus-Resumable", "1.0.0"},
                         {"Upload-Offset", std::to_string(offset)},
                         {"X-Ostemira-Chunk-Length", std::to_string(length)}});
  }

  // Announces a move with this node as its source, a random target and an expiry one hour ahead,
  // and answers the move's id for the X-Trelvo-Storage-Move header. Announcing an empty `moves`
  // list later ends it.
  std::string open_move() {
    auto move = Uuid::v7().str();
    auto other = Uuid::v7().str();
    auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
    // The extra pair of braces around the move makes a JSON array holding one object. With one
    // level less, the name and value pairs would turn `moves` into a plain object.
    EXPECT_TRUE(node_->announce({{"moves", {{{"moveId", move}, {"sourceNodeId", node_id_},
                                             {"targetNodeId", other}, {"expiresAt", expires}}}}}).ok());
    return move;
  }

  std::unique_ptr<LocalNode> node_;
  std::string node_id_, owner_, guest_;
  std::unique_ptr<httplib::Client> client_;
};

// Runs one table of tickets against status, items, content and clears. The file is uploaded and
// finished first so that the content read by `access_token` has something to answer, and it is
// read again at the end.
TEST_F(NodeServiceTest, TicketsOneTable) {
  auto location = create_upload(5);
  ASSERT_TRUE(patch(location, patch_headers(0, 5), "hello").status == 204);
  // The upload's id is the last segment of its location; the same id names the file under
  // /v1/files/ and in the item paths.
  auto id = location.substr(location.rfind('/') + 1);
  auto other_node = LocalNode::start();
  ASSERT_TRUE(other_node.ok());
  auto foreign_id = (*other_node)->host("owner-1", "alice", kMiB, kMiB);
  ASSERT_TRUE(foreign_id.ok());
  // A ticket for a node this instance does not host, made with another secret.
  auto foreign = (*other_node)->ticket(*foreign_id, "owner-1", true);
  auto altered = owner_;
  // Swaps one character for another that is certain to differ: an 'A' becomes 'B', anything else
  // becomes 'A'. The ticket keeps its length, so the 401 comes from the changed content.
  altered[30] = altered[30] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"fresh", "GET", "/v1/status", auth(owner_), 200},
      {"past expiresAt", "GET", "/v1/status", auth(node_->ticket(node_id_, "owner-1", true, -1)), 401},
      {"a changed byte", "GET", "/v1/status", auth(altered), 401},
      {"another node's", "GET", "/v1/status", auth(foreign), 401},
      {"no ticket", "GET", "/v1/status", {}, 401},
      {"guest on status", "GET", "/v1/status", auth(guest_), 200},
      {"guest on the private space", "GET", "/v1/storage/items/private", auth(guest_), 403},
      {"guest on a clear", "DELETE", "/v1/storage", auth(guest_), 403},
      {"guest on public items", "GET", "/v1/storage/items/public", auth(guest_), 200},
      {"access_token on content", "GET", "/v1/files/" + id + "?access_token=" + owner_, {}, 200},
      {"access_token on a delete", "DELETE", "/v1/storage/items/private/file/" + id + "?access_token=" + owner_, {}, 401},
      {"access_token on items", "GET", "/v1/storage/items/private?access_token=" + owner_, {}, 401},
  };
  for (const auto& c : cases) {
    // Any method but GET is sent as DELETE, so a row with a third method needs a branch here.
    auto r = c.method == "GET" ? get(c.path, c.headers) : del(c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // A refusal must carry a JSON body with a textual `error`, whatever the reason for it.
    if (c.status >= 400) {
      EXPECT_TRUE(r.value()["error"].is_string()) << c.what;
    }
  }
  // Two rows above tried to delete, one the whole storage and one this file. Reading it back shows
  // that the refusals erased nothing.
  EXPECT_EQ(get("/v1/files/" + id, auth(owner_)).body, "hello");
}

// Covers preflights, then a 401, a 409, an injected 503 and a truncated answer. A browser hides an
// answer without CORS headers from the page, so a client could not tell these failures apart.
TEST_F(NodeServiceTest, CorsOnPreflightsAndOnEveryFailure) {
  for (const char* origin : {"null", "trelvo://localhost"}) {
    for (auto [method, path] : {std::pair{"PATCH", "/files/abc"},
                                std::pair{"PUT", "/v1/storage/move/private/file/abc"}}) {
      // A preflight carries no ticket, and neither path names anything stored here, yet 204 is
      // expected: it has to be answered before the ticket check and the lookup.
      auto r = wrap(client_->Options(path, {{"Origin", origin},
                                            {"Access-Control-Request-Method", method},
                                            {"Access-Control-Request-Headers", "authorization, upload-offset"}}));
      EXPECT_EQ(r.status, 204) << path;
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin);
      EXPECT_NE(r.header("Access-Control-Allow-Methods").find(method), std::string::npos);
      // The search is case-sensitive, so the answer has to list these names in lower case.
      for (const char* h : {"tus-resumable", "upload-offset", "x-ostemira-chunk-length",
                            "x-trelvo-storage-metadata", "x-ostemira-public-reservation", "range"})
        EXPECT_NE(r.header("Access-Control-Allow-Headers").find(h), std::string::npos) << h;
      EXPECT_EQ(r.header("Access-Control-Max-Age"), "600");
      // The allowed origin echoes the request's, so the answer differs by origin. Without Vary a
      // cache could hand one origin's answer to another.
      EXPECT_EQ(r.header("Vary"), "Origin");
      EXPECT_FALSE(r.has("Access-Control-Allow-Credentials"));
    }
  }
  const httplib::Headers origin{{"Origin", "trelvo://localhost"}};
  auto location = create_upload(10);
  auto with_origin = [&](httplib::Headers h) {
    h.emplace("Origin", "trelvo://localhost");
    return h;
  };
  // Sent before the 503 fault is added below: both are GETs of the same path, and this one must
  // show the ticket check's answer.
  auto unauthorized = get("/v1/status", origin);
  // The upload still holds 0 bytes, so offset 3 conflicts and gives 409.
  auto conflict = patch(location, with_origin(patch_headers(3, 2)), "ab");
  ASSERT_TRUE(node_->add_fault({{"method", "GET"}, {"path", "/v1/status"}, {"status", 503}}).ok());
  auto injected = get("/v1/status", with_origin(auth(owner_)));
  for (const auto& [what, r, status] : {std::tuple{"401", unauthorized, 401}, std::tuple{"409", conflict, 409},
                                        std::tuple{"503", injected, 503}}) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "trelvo://localhost") << what;
    // Page scripts can read a custom answer header only when it is exposed, and a client needs
    // Upload-Offset to know where to resume.
    EXPECT_NE(r.header("Access-Control-Expose-Headers").find("upload-offset"), std::string::npos) << what;
  }
  // A body cut short still came with its CORS headers.
  ASSERT_TRUE(node_->add_fault({{"method", "GET"}, {"path", "/v1/status"}, {"cutBodyAfter", 5}}).ok());
  // Read over a raw socket, since an HTTP client reports a body shorter than announced as an error
  // and drops the headers this check is about.
  auto cut = raw_exchange(node_->port(), "GET /v1/status HTTP/1.1\r\nHost: x\r\nOrigin: null\r\nAuthorization: Bearer " +
                                              owner_ + "\r\n\r\n");
  EXPECT_NE(cut.find("Access-Control-Allow-Origin: null"), std::string::npos) << cut;
  // The body starts 4 bytes after the position of the blank line's "\r\n\r\n". What remains must
  // be exactly the 5 bytes the fault let through.
  EXPECT_EQ(cut.size() - (cut.find("\r\n\r\n") + 4), 5u);
}

// Follows one 10-byte upload whose offset goes 0, 3, 5, 7, 10. Each step starts from the offset
// the one before left behind, so the blocks cannot be reordered or removed singly.
TEST_F(NodeServiceTest, TusOneTable) {
  auto location = create_upload(10);
  // rfind with position 0 is a "starts with" test. The prefix is 7 characters long, hence the
  // substr(7) here and in other tests.
  ASSERT_EQ(location.rfind("/files/", 0), 0u);
  auto id = location.substr(7);
  // The id may hold just characters that need no escaping in a URL path, as clients paste it into
  // other paths.
  for (char c : id) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << id;
  // Adds the protocol version that auth() leaves out. The first case uses auth() alone to get its
  // 412.
  auto tus = [&](httplib::Headers h) {
    h.emplace("Tus-Resumable", "1.0.0");
    return h;
  };
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string body;
    std::string type;
    int status;
  } cases[] = {
      {"no tus-resumable", auth(owner_, {{"Upload-Offset", "0"}}), "abc", "application/offset+octet-stream", 412},
      {"a wrong content type", tus(auth(owner_, {{"Upload-Offset", "0"}})), "abc", "text/plain", 415},
      {"a wrong offset", patch_headers(2, 3), "abc", "application/offset+octet-stream", 409},
      {"a chunk length off by one", patch_headers(0, 4), "abc", "application/offset+octet-stream", 400},
      {"a guest", tus(auth(guest_, {{"Upload-Offset", "0"}})), "abc", "application/offset+octet-stream", 403},
      {"the first slice", patch_headers(0, 3), "abc", "application/offset+octet-stream", 204},
  };
  // The rows share the upload. The last one writes at offset 0, which succeeds only if none of the
  // refused rows before it moved the offset.
  for (const auto& c : cases) {
    auto r = patch(location, c.headers, c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
  }
  // Offset 3 is the accepted slice "abc" and nothing else. The answer is marked no-store because a
  // cached offset would make a client resume in the wrong place.
  auto state = head(location, tus(auth(owner_)));
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.header("Upload-Offset"), "3");
  EXPECT_EQ(state.header("Upload-Length"), "10");
  EXPECT_EQ(state.header("Cache-Control"), "no-store");

  // A PATCH still being written holds the upload: a second one gets 423.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(node_->port()));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Content-Length promises 7 bytes but only "de" follows, so the server keeps waiting for 5 more
  // with the upload held. Its bytes take the offset from 3 to 5.
  std::string slow = "PATCH " + location + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + owner_ +
                     "\r\nTus-Resumable: 1.0.0\r\nContent-Type: application/offset+octet-stream\r\n"
                     "Upload-Offset: 3\r\nContent-Length: 7\r\nX-Ostemira-Chunk-Length: 7\r\n\r\nde";
  ASSERT_EQ(write(fd, slow.data(), slow.size()), static_cast<ssize_t>(slow.size()));
  // Gives the server time to start on the slow request. A second PATCH that got in first would be
  // judged by its offset and not by the hold.
  std::this_thread::sleep_for(300ms);
  // Offset 5 already counts the two bytes in flight, so the expected refusal is for the hold, 423,
  // and not for a wrong offset, 409.
  EXPECT_EQ(patch(location, patch_headers(5, 5), "fghij").status, 423);
  // The first one's connection drops: its bytes are kept and HEAD tells where to resume.
  close(fd);
  // The server has to notice the closed connection and let go of the upload before HEAD asks for
  // its offset.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(head(location, tus(auth(owner_))).header("Upload-Offset"), "5");

  // A fault drops the connection after 2 more bytes; HEAD reports them.
  ASSERT_TRUE(node_->add_fault({{"method", "PATCH"}, {"pathPrefix", "/files/"}, {"dropAfterRequestBytes", 2}}).ok());
  auto dropped = patch(location, patch_headers(5, 5), "fghij");
  // Status 0 stands for no HTTP answer at all, as the connection was dropped.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_EQ(head(location, tus(auth(owner_))).header("Upload-Offset"), "7");
  // Has the same method and path prefix as the fault and still goes through: the fault was spent
  // on the request before.
  auto done = patch(location, patch_headers(7, 3), "hij");
  EXPECT_EQ(done.status, 204);
  EXPECT_EQ(done.header("Upload-Offset"), "10");
  EXPECT_EQ(get("/v1/files/" + id, auth(owner_)).body, "abcdefghij");
  // A chunked body names no length up front: it is held to the upload's length as it arrives.
  auto chunked = wrap(client_->Patch(
      location, tus(auth(owner_, {{"Upload-Offset", "10"}})),
      [](size_t, httplib::DataSink& sink) {
        sink.write("xyz", 3);
        sink.done();
        return true;
      },
      "application/offset+octet-stream"));
  EXPECT_EQ(chunked.status, 400) << chunked.body;
  EXPECT_EQ(head(location, tus(auth(owner_))).header("Upload-Offset"), "10");
  EXPECT_EQ(get("/v1/files/" + id, auth(owner_)).body, "abcdefghij");

  // An empty upload is finished at once.
  auto empty = create_upload(0);
  auto items = get("/v1/storage/items/private", auth(owner_)).value()["items"];
  bool found = false;
  for (const auto& i : items)
    if ("/files/" + i["id"].get<std::string>() == empty) {
      found = true;
      EXPECT_TRUE(i["completed"].get<bool>());
      EXPECT_EQ(i["sizeBytes"], 0);
    }
  EXPECT_TRUE(found);

  // Quota and allowUploads.
  auto too_big = post("/files", auth(owner_, {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", std::to_string(9 * kMiB)}}));
  EXPECT_EQ(too_big.status, 413);
  EXPECT_TRUE(too_big.value()["error"].is_string());
  auto no_version = post("/files", auth(owner_, {{"Upload-Length", "3"}}));
  EXPECT_EQ(no_version.status, 412);
  // Announces the same node id again with the same quotas and `allowUploads` off, which replaces
  // the policy of the node already hosted.
  ASSERT_TRUE(node_->announce({{"nodes", {{{"id", node_id_}, {"ownerId", "owner-1"}, {"ownerName", "alice"},
                                           {"privateQuotaBytes", 8 * kMiB}, {"publicQuotaBytes", 8 * kMiB},
                                           {"policy", {{"allowDownloads", true}, {"allowUploads", false},
                                                       {"chargingOnly", false}, {"wifiOnly", false}}}}}}}).ok());
  // 3 bytes fit the quota and the version header is there, which leaves the policy as the reason
  // for the 403.
  auto refused = post("/files", auth(owner_, {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", "3"}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.value()["error"].is_string());
  // Turning uploads off does not stop the owner from deleting; the finished file is gone
  // afterwards.
  EXPECT_EQ(del(location, auth(owner_, {{"Tus-Resumable", "1.0.0"}})).status, 204);
  EXPECT_EQ(get("/v1/files/" + id, auth(owner_)).status, 404);
}

// Checks who may create an upload in the public space: the owner freely, anyone else with a
// reservation that is known, is their own and is large enough.
TEST_F(NodeServiceTest, PublicWritesNeedAReservationOfTheSameHolder) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  auto reservation = Uuid::v7().str();
  ASSERT_TRUE(node_->announce({{"reservations", {{{"reservationId", reservation}, {"nodeId", node_id_},
                                                  {"userId", "guest-2"}, {"userName", "bob"},
                                                  {"bytes", 100}, {"expiresAt", now + 600}}}}}).ok());
  // Only creates the upload and sends no content: the reservation is checked against the declared
  // length.
  auto create = [&](const std::string& ticket, std::optional<std::string> res, int length) {
    httplib::Headers h = auth(ticket, {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", std::to_string(length)}});
    if (res) h.emplace("X-Ostemira-Public-Reservation", *res);
    return post("/v1/spaces/public/files", h);
  };
  auto third = node_->ticket(node_id_, "third-3", false);
  // The guest's refusals in turn: no reservation, an unknown one, and 101 bytes against the 100
  // reserved. Then a third user tries with the guest's reservation.
  EXPECT_EQ(create(guest_, std::nullopt, 10).status, 403);
  EXPECT_EQ(create(guest_, Uuid::v7().str(), 10).status, 403);
  EXPECT_EQ(create(guest_, reservation, 101).status, 403);
  EXPECT_EQ(create(third, reservation, 10).status, 403);
  EXPECT_EQ(create(owner_, std::nullopt, 10).status, 201);
  // Exactly the reserved 100 bytes, so the limit is inclusive. It also shows that the refused
  // attempts did not use the reservation up.
  auto ok = create(guest_, reservation, 100);
  ASSERT_EQ(ok.status, 201) << ok.body;
  // Public uploads are located under their own space's path, not under /files/ as private ones
  // are.
  EXPECT_EQ(ok.header("Location").rfind("/v1/spaces/public/files/", 0), 0u);
}

TEST_F(NodeServiceTest, RangeReads) {
  auto location = create_upload(10);
  ASSERT_EQ(patch(location, patch_headers(0, 10), "0123456789").status, 204);
  auto path = "/v1/files/" + location.substr(7);
  struct Case {
    const char* range;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=-4", 206, "6789", "bytes 6-9/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=10-12", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    auto r = get(path, auth(owner_, {{"Range", c.range}}));
    EXPECT_EQ(r.status, c.status) << c.range;
    // A 416 is checked by its status and Content-Range; its body is not compared.
    if (c.status == 206) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
    EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
  }
  auto full = get(path, auth(owner_));
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.header("Content-Length"), "10");
  // The type comes from the `filetype` given when the upload was created.
  EXPECT_EQ(full.header("Content-Type"), "text/plain");
  auto h = head(path, auth(owner_));
  EXPECT_EQ(h.header("Content-Length"), "10");
  EXPECT_TRUE(h.body.empty());
}

// A move may be retried after a lost answer, so each step is run twice and must answer the same.
// Afterwards the move is closed and its paths must refuse.
TEST_F(NodeServiceTest, MovePathsAreIdempotentAndCloseForGood) {
  auto move = open_move();
  auto meta_json = nlohmann::json{{"createdAt", 1700000000000}, {"mimeType", "text/plain"}, {"name", "n.txt"}, {"owner", "alice"}}.dump();
  // base64url keeps the JSON within characters that a header value can carry.
  auto meta = base64url_encode(meta_json);
  auto file_path = "/v1/storage/move/public/file/k1";
  auto record_path = "/v1/storage/move/private/pirn-post/p1";
  // Adds the move's id and the owner's ticket; the move paths want both.
  auto m = [&](httplib::Headers h = {}) {
    h.emplace("X-Trelvo-Storage-Move", move);
    return auth(owner_, h);
  };
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(put(file_path, m({{"X-Trelvo-Chunk-Length", "5"}, {"X-Trelvo-Storage-Metadata", meta}}), "hello").status, 200);
    EXPECT_EQ(post(record_path, m(), R"({"id":"p1","name":"Post","text":"hi"})").status, 200);
    EXPECT_EQ(get(file_path, m()).body, "hello");
    EXPECT_EQ(get(record_path, m()).value()["text"], "hi");
  }
  auto items = get("/v1/storage/items/public", auth(owner_)).value()["items"];
  // Two PUTs of the key k1 must leave one item, not two.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["name"], "n.txt");
  EXPECT_EQ(items[0]["storageKey"], "k1");
  // The creation time is the one from the metadata, not the time of the move, so a moved file
  // keeps its age.
  EXPECT_EQ(items[0]["createdAt"], 1700000000000);
  EXPECT_EQ(get("/v1/spaces/public/content/k1", auth(owner_)).body, "hello");

  // Each row differs from the accepted PUT in one point, so the 400 can be traced to it. The key
  // "%2E%2E" decodes to "..", which must not be taken as a storage key.
  struct Bad {
    const char* what;
    std::string path;
    httplib::Headers headers;
  } bad[] = {
      {"metadata not base64url", file_path, m({{"X-Trelvo-Chunk-Length", "5"}, {"X-Trelvo-Storage-Metadata", "%%%"}})},
      {"metadata without owner", file_path, m({{"X-Trelvo-Chunk-Length", "5"},
                                                {"X-Trelvo-Storage-Metadata", base64url_encode(std::string(R"({"createdAt":1,"mimeType":null,"name":"x"})"))}})},
      {"chunk length off by one", file_path, m({{"X-Trelvo-Chunk-Length", "6"}, {"X-Trelvo-Storage-Metadata", meta}})},
      {"a dot segment key", "/v1/storage/move/public/file/%2E%2E", m({{"X-Trelvo-Chunk-Length", "5"}, {"X-Trelvo-Storage-Metadata", meta}})},
  };
  for (const auto& b : bad) {
    auto r = put(b.path, b.headers, "hello");
    EXPECT_EQ(r.status, 400) << b.what << ": " << r.body;
  }

  // The second DELETE finds nothing and still answers 200, so a retry does not look like a
  // failure; GET tells the truth with 404.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(del(record_path, m()).status, 200);
    EXPECT_EQ(get(record_path, m()).status, 404);
  }
  // The service closes the move: nothing is accepted any more, and never as 404.
  ASSERT_TRUE(node_->announce({{"moves", nlohmann::json::array()}}).ok());
  // The record was already deleted above, so a lookup by key would end in 404. Expecting 403 means
  // the move is checked before the key.
  for (auto r : {get(file_path, m()), del(file_path, m()), del(record_path, m())}) {
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(r.value()["error"].is_string());
  }
  EXPECT_EQ(get(file_path, auth(owner_, {{"X-Trelvo-Storage-Move", Uuid::v7().str()}})).status, 403);
  // A guest never reaches the move paths.
  auto again = open_move();
  EXPECT_EQ(get(file_path, auth(guest_, {{"X-Trelvo-Storage-Move", again}})).status, 403);
}

TEST_F(NodeServiceTest, StatusDiagnosticsClearsAndItems) {
  auto location = create_upload(4);
  ASSERT_EQ(patch(location, patch_headers(0, 4), "data").status, 204);
  create_upload(6);  // left unfinished
  auto status = get("/v1/status?fresh=1-x", auth(owner_));
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(status.header("Cache-Control"), "no-store");
  auto u = status.value();
  // 4 bytes written plus the 6 declared for the unfinished upload: an upload counts with its full
  // length from its creation.
  EXPECT_EQ(u["usedBytes"], 10);
  EXPECT_EQ(u["spaces"]["private"]["usedBytes"].get<std::uint64_t>() + u["spaces"]["public"]["usedBytes"].get<std::uint64_t>(),
            u["usedBytes"].get<std::uint64_t>());
  // The sum of the two spaces, 8 + 8 MiB, and not the instance's 64 MiB.
  EXPECT_EQ(u["quotaBytes"], 16 * kMiB);
  EXPECT_EQ(u["appVersion"], "0.3.0");

  for (const char* probe : {"battery", "memory", "network", "latency", "disk"}) {
    auto r = post(std::string("/v1/diagnostics/") + probe + "?fresh=1", auth(owner_));
    ASSERT_EQ(r.status, 200) << probe;
    EXPECT_GE(r.value()["completedAt"].get<std::int64_t>(), 1) << probe;
    EXPECT_EQ(post(std::string("/v1/diagnostics/") + probe, auth(guest_)).status, 403);
  }
  auto disk = post("/v1/diagnostics/disk", auth(owner_)).value();
  EXPECT_GE(disk["diskReadBps"].get<std::uint64_t>(), 1u);
  auto battery = post("/v1/diagnostics/battery", auth(owner_)).value();
  // The battery probe succeeds without a battery reading: the value is null, not 0, which would
  // read as an empty battery.
  EXPECT_TRUE(battery["batteryPercent"].is_null());
  EXPECT_TRUE(post("/v1/diagnostics/memory", auth(owner_)).value()["memoryTotalBytes"].get<std::uint64_t>() > 0);
  EXPECT_EQ(post("/v1/diagnostics/network", auth(owner_)).value()["networkType"], "ethernet");

  auto items = get("/v1/storage/items/private", auth(owner_)).value()["items"];
  ASSERT_EQ(items.size(), 2u);
  for (const char* member : {"id", "storageKey", "kind", "name", "owner", "sizeBytes", "createdAt", "completed",
                             "deletable", "mimeType", "preview"})
    EXPECT_TRUE(items[0].contains(member)) << member;
  // The item shows the owner's announced name and not the id "owner-1".
  EXPECT_EQ(items[0]["owner"], "alice");
  EXPECT_EQ(items[0]["name"], "a.txt");
  EXPECT_EQ(items[0]["mimeType"], "text/plain");
  // The first item is the finished upload and the second the unfinished one, so the list is
  // expected in order of creation.
  EXPECT_FALSE(items[1]["completed"].get<bool>());

  auto id = items[0]["id"].get<std::string>();
  EXPECT_EQ(del("/v1/storage/items/private/file/" + id, auth(owner_)).value()["ok"], true);
  // Unlike a DELETE on a move path, repeating this one is answered with 404.
  auto gone = del("/v1/storage/items/private/file/" + id, auth(owner_));
  EXPECT_EQ(gone.status, 404);
  EXPECT_TRUE(gone.value()["error"].is_string());

  // Plants a post through the control interface. Its text {"t":1} is 7 bytes long, which the clear
  // below has to count.
  ASSERT_TRUE(node_->control("POST", "/items", {{"nodeId", node_id_}, {"space", "private"}, {"kind", "pirn-post"},
                                                {"storageKey", "p9"}, {"bodyText", R"({"t":1})"}}).ok());
  auto cleared = del("/v1/spaces/private/storage", auth(owner_)).value();
  // The finished file was deleted above, so what is left is the unfinished upload with its
  // declared 6 bytes and the post with 7, 13 in all.
  EXPECT_EQ(cleared, (nlohmann::json{{"deletedBytes", 6 + 7}, {"deletedPosts", 1}, {"deletedUploads", 1}}));
  // Clearing an empty node is not an error; it reports zeros.
  EXPECT_EQ(del("/v1/storage", auth(owner_)).value(),
            (nlohmann::json{{"deletedBytes", 0}, {"deletedPosts", 0}, {"deletedUploads", 0}}));

  // Makes the node report a total that does not match the sum of its spaces, so that clients can
  // be tested against inconsistent figures.
  ASSERT_TRUE(node_->control("PUT", "/usage", {{"invalid", true}}).ok());
  auto broken = get("/v1/status", auth(owner_)).value();
  EXPECT_NE(broken["usedBytes"].get<std::uint64_t>(),
            broken["spaces"]["private"]["usedBytes"].get<std::uint64_t>() + broken["spaces"]["public"]["usedBytes"].get<std::uint64_t>());
}

TEST_F(NodeServiceTest, ARestartKeepsItemsAndUnfinishedUploads) {
  auto done = create_upload(3);
  ASSERT_EQ(patch(done, patch_headers(0, 3), "abc").status, 204);
  auto partial = create_upload(8);
  ASSERT_EQ(patch(partial, patch_headers(0, 2), "xy").status, 204);
  ASSERT_TRUE(node_->restart().ok());
  // Takes the port from the instance again instead of assuming that the restart kept it.
  client_ = std::make_unique<httplib::Client>("127.0.0.1", node_->port());
  // It knows no node until the account service announces them again.
  EXPECT_EQ(get("/v1/status", auth(owner_)).status, 401);
  ASSERT_TRUE(node_->announce_hosted().ok());
  EXPECT_EQ(get("/v1/files/" + done.substr(7), auth(owner_)).body, "abc");
  // The 2 bytes written before the restart still count; the PATCH below sends the other 6 to
  // complete 8.
  EXPECT_EQ(head(partial, auth(owner_, {{"Tus-Resumable", "1.0.0"}})).header("Upload-Offset"), "2");
  EXPECT_EQ(patch(partial, patch_headers(2, 6), "zzzzzz").status, 204);
}

TEST_F(NodeServiceTest, TheRequestLogHoldsNoTicket) {
  // These four requests fill the log in this order, and the checks below rely on it: entry 0 is
  // the creation and entry 1 the PATCH with its 3 bytes and 204.
  auto location = create_upload(3);
  patch(location, patch_headers(0, 3), "abc");
  get("/v1/files/" + location.substr(7) + "?access_token=" + owner_, {});
  get("/v1/status", auth(guest_));
  auto log = node_->request_log();
  ASSERT_TRUE(log.ok());
  ASSERT_GE(log->size(), 4u);
  // Searches the whole log as text, so a ticket is found wherever it might be kept, including the
  // query string of the third request.
  auto text = log->dump();
  EXPECT_EQ(text.find(owner_), std::string::npos);
  EXPECT_EQ(text.find(guest_), std::string::npos);
  EXPECT_EQ(text.find(node_->secret()), std::string::npos);
  EXPECT_EQ((*log)[0]["headers"]["authorization"], "Bearer [redacted]");
  EXPECT_EQ((*log)[1]["bodyBytes"], 3);
  EXPECT_EQ((*log)[1]["status"], 204);
}

TEST_F(NodeServiceTest, ListenersRefuseOrHangOnRequest) {
  ASSERT_TRUE(node_->set_listener("lan", "refuse").ok());
  // "<refused>" is what raw_exchange answers when no connection can be made.
  EXPECT_EQ(raw_exchange(node_->port(), "GET /v1/status HTTP/1.1\r\nHost: x\r\n\r\n"), "<refused>");
  ASSERT_TRUE(node_->set_listener("lan", "hang").ok());
  auto start = std::chrono::steady_clock::now();
  // A hanging listener takes the connection and sends nothing, so the exchange ends empty after
  // its 700 ms limit. The check below asks for 600 ms, which leaves room for timer inaccuracy and
  // still rules out an early close.
  EXPECT_EQ(raw_exchange(node_->port(), "GET /v1/status HTTP/1.1\r\nHost: x\r\n\r\n", 700), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  // Reset opens the listener again but keeps the hosted node, as the old ticket still gets a 200.
  ASSERT_TRUE(node_->reset().ok());
  EXPECT_EQ(get("/v1/status", auth(owner_)).status, 200);
  // The control interface wants the secret.
  httplib::Client control("127.0.0.1", node_->control_port());
  auto r = control.Get("/status", {{"Authorization", "Bearer wrong"}});
  // Without an answer there is no response to look into, so this has to stop the test before `r`
  // is dereferenced.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
}

}  // namespace
}  // namespace trelvo::node_service
