// The node, move and pool routes against two real node instances, in both forms: the desktop's
// Bearer key and the browser's cookie.
#include <atomic>
#include <chrono>
#include <thread>

#include "services/account/testing/dovn_routes_fixture.hpp"

namespace trelvo::account_service {
namespace {

using namespace std::chrono_literals;
using routes_testing::DovnRoutes;
using routes_testing::Caller;
using routes_testing::kMiB;

// Runs the whole check once for each caller form, each with its own fresh pair of nodes, because
// the removal at the end leaves only one.
TEST_F(DovnRoutes, ANewAccountSeesTwoNodesInEveryFieldAndARemovedOneStaysRemoved) {
  EXPECT_EQ(api_->get("/api/nodes").status, 401);
  for (const auto& c : both("two")) {
    auto list = nodes(c);
    ASSERT_EQ(list.size(), 2u) << list;
    for (const auto& n : list) {
      // This checks only that the keys exist, since a field may be present and null, as
      // `androidSdk` inside the metrics is below.
      for (const char* k : {"id", "deviceName", "online", "lastSeenAt", "createdAt", "protocol", "localAddresses",
                            "port", "observedAddress", "quotaBytes", "usedBytes", "spaces", "policy", "metrics"})
        EXPECT_TRUE(n.contains(k)) << k;
      EXPECT_TRUE(n["online"].get<bool>());
      EXPECT_EQ(n["protocol"], "http");
      EXPECT_EQ(n["localAddresses"], nlohmann::json::array({"127.0.0.1"}));
      EXPECT_EQ(n["quotaBytes"], 64 * kMiB);
      // Half of the 64 MiB quota: a new node starts with its space split evenly between private
      // and public.
      EXPECT_EQ(n["spaces"]["private"]["quotaBytes"], 32 * kMiB);
      EXPECT_EQ(n["policy"]["ownerOnly"], false);
      EXPECT_EQ(n["metrics"]["appVersion"], "0.3.0");
      EXPECT_TRUE(n["metrics"]["androidSdk"].is_null());
      // The key is absent, not null, until a quick test has been stored; the quick test case below
      // sees it appear.
      EXPECT_FALSE(n.contains("diagnostics"));
    }
    auto id = list[0]["id"].get<std::string>();
    // Any UUID form in the path; answered lower-case hyphenated.
    std::string upper;
    // Dropping the hyphens turns the 36 characters into 32 upper-case ones. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    for (char ch : id)
      if (ch != '-') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto removed = api_->del("/api/nodes/" + upper, c.headers);
    EXPECT_EQ(removed.status, 200) << removed.raw;
    EXPECT_EQ(removed.body, (nlohmann::json{{"ok", true}}));
    auto after = nodes(c);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0]["id"], id);
    // Deleting again under the listed form answers 404, which shows that the upper-case form
    // reached this same record and that removal is not repeatable.
    EXPECT_EQ(api_->del("/api/nodes/" + id, c.headers).status, 404);
  }
}

// Tickets are tried on the node itself as well as read from the account service's answer, so the
// test fails if the two sides disagree about who may enter.
TEST_F(DovnRoutes, AccessTicketsOpenTheNodeAndOthersOnlyThroughThePool) {
  for (const auto& c : both("access")) {
    auto n = nodes(c)[0];
    auto r = api_->post("/api/nodes/" + n["id"].get<std::string>() + "/access", nullptr, c.headers);
    ASSERT_EQ(r.status, 200) << r.raw;
    auto ticket = r.body["ticket"].get<std::string>();
    EXPECT_EQ(ticket.size(), 43u);
    EXPECT_EQ(r.body["node"]["id"], n["id"]);
    ASSERT_FALSE(r.body["candidates"].empty());
    EXPECT_EQ(r.body["candidates"][0]["kind"], "lan");
    EXPECT_EQ(r.body["candidates"][0]["port"], node_of(n).port());
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A ticket lives 300 seconds by default. The 5 seconds of slack cover the time between the
    // service's clock reading and this one.
    EXPECT_NEAR(r.body["expiresAt"].get<std::int64_t>(), now + 300, 5);
    auto status = node_status(node_of(n), ticket);
    EXPECT_EQ(status.status, 200) << status.raw;
  }
  auto owner = desktop("owner");
  auto other = browser("other");
  auto n = nodes(owner)[0];
  auto id = n["id"].get<std::string>();
  // In the pool (public space above 0): another account gets a non-owner ticket.
  auto guest = api_->post("/api/nodes/" + id + "/access", nullptr, other.headers);
  ASSERT_EQ(guest.status, 200) << guest.raw;
  // Asks the node directly for one space's items. A failed connection gives 0, which matches no
  // expected status and so cannot pass for a refusal.
  auto items = [&](const std::string& ticket, const char* space) {
    httplib::Client client("127.0.0.1", node_of(n).port());
    auto r = client.Get(std::string("/v1/storage/items/") + space, {{"Authorization", "Bearer " + ticket}});
    return r ? r->status : 0;
  };
  ASSERT_EQ(node_status(node_of(n), guest.body["ticket"]).status, 200);
  EXPECT_EQ(items(guest.body["ticket"], "public"), 200);
  // The same guest ticket that opens the public space is refused here, so the 403 comes from the
  // space and not from a bad ticket.
  EXPECT_EQ(items(guest.body["ticket"], "private"), 403);
  // Out of the pool: another account's node is not found.
  ASSERT_EQ(api_->patch("/api/nodes/" + id + "/spaces", {{"privateQuotaBytes", 64 * kMiB}, {"publicQuotaBytes", 0}},
                        owner.headers).status, 200);
  // The answer is 404 and not 403, so the other account cannot tell a node outside the pool from
  // one that does not exist.
  EXPECT_EQ(api_->post("/api/nodes/" + id + "/access", nullptr, other.headers).status, 404);
}

TEST_F(DovnRoutes, NamePolicySpacesAndQuickTest) {
  for (const auto& c : both("edit")) {
    auto id = nodes(c)[0]["id"].get<std::string>();
    auto base = "/api/nodes/" + id;
    // U+3000 is the ideographic space, which an ASCII-only trim would leave in place. The inner
    // space of the name must survive.
    auto named = api_->patch(base + "/name", {{"name", "\u3000 Kitchen shelf \n"}}, c.headers);
    EXPECT_EQ(named.status, 200) << named.raw;
    EXPECT_EQ(named.body, (nlohmann::json{{"deviceName", "Kitchen shelf"}}));
    // The first name is empty once trimmed, and the second, at 81 characters, is too long.
    for (const auto& bad : {std::string(" \t "), std::string(81, 'x')})
      EXPECT_EQ(api_->patch(base + "/name", {{"name", bad}}, c.headers).status, 400);

    auto policy = api_->patch(base, {{"allowDownloads", false}, {"allowUploads", true}, {"chargingOnly", true},
                                     {"wifiOnly", false}}, c.headers);
    ASSERT_EQ(policy.status, 200) << policy.raw;
    EXPECT_EQ(policy.body["policy"], (nlohmann::json{{"allowDownloads", false}, {"allowUploads", true},
                                                     {"chargingOnly", true}, {"ownerOnly", false}, {"wifiOnly", false}}));
    // A policy is replaced as a whole: one of the four switches alone is refused, and the missing
    // ones are not filled in from the stored policy. `ownerOnly` is answered above although it was
    // never sent.
    EXPECT_EQ(api_->patch(base, {{"allowDownloads", false}}, c.headers).status, 400);

    // The two spaces must add up to the node's quota. 10 + 10 bytes falls far short of 64 MiB,
    // while 16 + 48 MiB below meets it exactly.
    EXPECT_EQ(api_->patch(base + "/spaces", {{"privateQuotaBytes", 10}, {"publicQuotaBytes", 10}}, c.headers).status, 400);
    auto split = api_->patch(base + "/spaces", {{"privateQuotaBytes", 16 * kMiB}, {"publicQuotaBytes", 48 * kMiB}}, c.headers);
    ASSERT_EQ(split.status, 200) << split.raw;
    EXPECT_EQ(split.body["spaces"]["private"]["quotaBytes"], 16 * kMiB);
    EXPECT_EQ(split.body["spaces"]["public"]["quotaBytes"], 48 * kMiB);

    auto asked = api_->post(base + "/test", nullptr, c.headers);
    EXPECT_EQ(asked.status, 200);
    EXPECT_TRUE(asked.body["requestedAt"].is_number_integer());
    // `networkUpBps` is left out on purpose, and the answer must give it as null. Null is also
    // accepted for the battery fields.
    nlohmann::json test{{"batteryPercent", nullptr}, {"charging", nullptr}, {"completedAt", 1700000000},
                        {"coordinatorLatencyMs", 3}, {"diskReadBps", 100}, {"diskWriteBps", 90},
                        {"memoryAvailableBytes", 5}, {"memoryTotalBytes", 9}, {"networkType", "satellite"},
                        {"storageAvailableBytes", 7}};
    auto stored = api_->patch(base + "/test", test, c.headers);
    ASSERT_EQ(stored.status, 200) << stored.raw;
    // The raw text is searched because comparing parsed JSON would not show the order of the keys.
    // Position 1 is right after the opening brace, so these three must come first and without
    // spaces.
    EXPECT_EQ(stored.raw.find("\"batteryPercent\":null,\"charging\":null,\"completedAt\":1700000000"), 1u) << stored.raw;
    EXPECT_TRUE(stored.body["networkUpBps"].is_null());
    // A copy with a single changed value, so the 400 can only come from the negative speed.
    auto bad = test;
    bad["diskReadBps"] = -1;
    EXPECT_EQ(api_->patch(base + "/test", bad, c.headers).status, 400);
    auto listed = nodes(c)[0];
    EXPECT_EQ(listed["diagnostics"]["completedAt"], 1700000000);
    // The stored speed also reaches the metrics, and it is still 100: the refused -1 has left no
    // trace.
    EXPECT_EQ(listed["metrics"]["diskReadBps"], 100);
  }
}

// Follows the same bytes through every state of the pool. Each step relies on the totals the step
// before it left, so the order matters.
TEST_F(DovnRoutes, PoolAccountingAcrossReserveRenewCommitCancelReleaseAndExpiry) {
  for (const auto& c : both("pool")) {
    auto own = nodes(c);
    auto storage = api_->get("/api/pirn/public-storage", c.headers);
    ASSERT_EQ(storage.status, 200);
    EXPECT_EQ(storage.body["limitBytes"], std::uint64_t(1) << 30);
    EXPECT_EQ(storage.body["usedBytes"], 0);
    auto first = storage.body["nodeCandidates"][0];
    // The caller's own nodes come first.
    EXPECT_TRUE(first["nodeId"] == own[0]["id"] || first["nodeId"] == own[1]["id"]);
    auto node = first["nodeId"].get<std::string>();
    auto available = first["availableBytes"].get<std::uint64_t>();
    // Reads the node's free space afresh on each call. A node that has dropped out of the
    // candidates counts as 0, which would fail the comparison below.
    auto available_now = [&]() -> std::uint64_t {
      auto storage = api_->get("/api/pirn/public-storage", c.headers);
      for (const auto& cand : storage.body["nodeCandidates"])
        if (cand["nodeId"] == node) return cand["availableBytes"];
      return 0;
    };
    auto res = api_->post("/api/pirn/public-storage/reservations", {{"bytes", 1000}, {"nodeId", node}}, c.headers);
    ASSERT_EQ(res.status, 200) << res.raw;
    auto rid = res.body["reservationId"].get<std::string>();
    auto s1 = api_->get("/api/pirn/public-storage", c.headers).body;
    EXPECT_EQ(s1["reservedBytes"], 1000);
    // Reserved bytes leave the node's free space at once, before any post is committed.
    EXPECT_EQ(available_now(), available - 1000);
    auto renewed = api_->patch("/api/pirn/public-storage/reservations/" + rid, {{"renew", true}}, c.headers);
    EXPECT_EQ(renewed.status, 200);
    // Renewing adds 600 seconds to the old expiry and does not count from the present moment, so
    // the sum is exact and needs no slack.
    EXPECT_EQ(renewed.body["expiresAt"].get<std::int64_t>(), res.body["expiresAt"].get<std::int64_t>() + 600);
    auto post = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    // The same PATCH route renews or commits depending on its body: `renew` extends the
    // reservation, `postId` turns it into used space. The 1000 bytes then move from reserved to
    // used and are never counted in both.
    EXPECT_EQ(api_->patch("/api/pirn/public-storage/reservations/" + rid, {{"postId", post}}, c.headers).status, 200);
    auto s2 = api_->get("/api/pirn/public-storage", c.headers).body;
    EXPECT_EQ(s2["usedBytes"], 1000);
    EXPECT_EQ(s2["reservedBytes"], 0);
    // A committed reservation is spent.
    EXPECT_EQ(api_->patch("/api/pirn/public-storage/reservations/" + rid, {{"postId", post}}, c.headers).status, 409);
    // Releasing a post may be repeated: the second call answers the same, and the used total below
    // is 0, so the bytes were taken off only once.
    for (int twice = 0; twice < 2; ++twice) {
      auto released = api_->del("/api/pirn/public-storage/posts/" + node + "/" + post, c.headers);
      EXPECT_EQ(released.status, 200);
      EXPECT_EQ(released.body, nlohmann::json::object());
    }
    EXPECT_EQ(api_->get("/api/pirn/public-storage", c.headers).body["usedBytes"], 0);
    auto second = api_->post("/api/pirn/public-storage/reservations", {{"bytes", 500}, {"nodeId", node}}, c.headers);
    auto sid = second.body["reservationId"].get<std::string>();
    // Cancelling a reservation may be repeated too, and both calls answer an empty object.
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(api_->del("/api/pirn/public-storage/reservations/" + sid, c.headers).body, nlohmann::json::object());
    EXPECT_EQ(api_->get("/api/pirn/public-storage", c.headers).body["reservedBytes"], 0);
    // One byte more than the 1 GiB limit. Used and reserved are both back at 0, so nothing left
    // over from the earlier steps explains the refusal.
    EXPECT_EQ(api_->post("/api/pirn/public-storage/reservations",
                         {{"bytes", (std::uint64_t(1) << 30) + 1}, {"nodeId", node}}, c.headers).status, 409);
  }
  // Expiry: a reservation past its lifetime counts no more and cannot be committed.
  auto c = desktop("expiry");
  // The one-second lifetime is in force only while the reservation is made. It is set back to 600
  // before the wait, so the test also shows that a reservation keeps the expiry it was given.
  ASSERT_TRUE(service_->control("PUT", "/pool", {{"reservationLifetimeSeconds", 1}}).ok());
  auto node = api_->get("/api/pirn/public-storage", c.headers).body["nodeCandidates"][0]["nodeId"].get<std::string>();
  auto res = api_->post("/api/pirn/public-storage/reservations", {{"bytes", 10}, {"nodeId", node}}, c.headers);
  ASSERT_TRUE(service_->control("PUT", "/pool", {{"reservationLifetimeSeconds", 600}}).ok());
  // More than twice the lifetime, which leaves room for expiry times kept in whole seconds.
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(api_->get("/api/pirn/public-storage", c.headers).body["reservedBytes"], 0);
  EXPECT_EQ(api_->patch("/api/pirn/public-storage/reservations/" + res.body["reservationId"].get<std::string>(),
                        {{"postId", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c"}}, c.headers).status, 409);
}

// Completing a move and closing it are separate steps. The source node must honour the move until
// it is closed, and closing a move that was never completed cancels it.
TEST_F(DovnRoutes, MovesStayOpenAfterCompleteAndCloseForGood) {
  for (const auto& c : both("move")) {
    auto list = nodes(c);
    auto source = list[0]["id"].get<std::string>(), target = list[1]["id"].get<std::string>();
    EXPECT_EQ(api_->post("/api/nodes/" + source + "/storage-moves", {{"targetNodeId", source}}, c.headers).status, 400);
    auto prepared = api_->post("/api/nodes/" + source + "/storage-moves", {{"targetNodeId", target}}, c.headers);
    ASSERT_EQ(prepared.status, 200) << prepared.raw;
    auto move = prepared.body["moveId"].get<std::string>();
    auto ticket = api_->post("/api/nodes/" + source + "/access", nullptr, c.headers).body["ticket"].get<std::string>();
    auto& node = node_of(list[0]);
    // Proves the ticket before the move is tried, so a later 403 can be put down to the move and
    // not to the ticket.
    ASSERT_EQ(node_status(node, ticket).status, 200);
    // Asks for an item that does not exist, so the status tells the state of the move: 404 means
    // the node let the request through and found nothing, 403 means it refused the move itself. A
    // failed connection gives 0.
    auto move_get = [&] {
      httplib::Client client("127.0.0.1", node.port());
      auto r = client.Get("/v1/storage/move/private/pirn-post/absent",
                          {{"Authorization", "Bearer " + ticket}, {"X-Trelvo-Storage-Move", move}});
      return r ? r->status : 0;
    };
    EXPECT_EQ(move_get(), 404);  // the move is open: the item is simply absent
    auto path = "/api/nodes/" + source + "/storage-moves/" + move;
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(api_->post(path + "/complete", nullptr, c.headers).body, (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(move_get(), 404);  // removals from the source after complete still carry it
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(api_->del(path, c.headers).body, (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(move_get(), 403);
    // The close never undid the completion.
    EXPECT_EQ(api_->post(path + "/complete", nullptr, c.headers).body, (nlohmann::json{{"ok", true}}));
    // A cancelled move cannot be completed.
    auto other = api_->post("/api/nodes/" + source + "/storage-moves", {{"targetNodeId", target}}, c.headers);
    auto other_path = "/api/nodes/" + source + "/storage-moves/" + other.body["moveId"].get<std::string>();
    // This is the same DELETE that closed the first move, but nothing was completed here, so it
    // counts as a cancel and the later completion answers 409.
    EXPECT_EQ(api_->del(other_path, c.headers).status, 200);
    EXPECT_EQ(api_->post(other_path + "/complete", nullptr, c.headers).status, 409);
  }
}

// What an instance is told in the background is built from the records of its moment: told after
// a move was opened or closed, it must not take the news back.
TEST_F(DovnRoutes, MovesOpenAndCloseOnTheNodesWhileOtherNewsIsToldInTheBackground) {
  // One thread keeps policy news flowing to both instances while the other opens and closes moves.
  // News built from older records but delivered later would show up as a wrong status in some
  // round.
  auto c = desktop("chatter");
  auto list = nodes(c);
  auto source = list[0]["id"].get<std::string>(), target = list[1]["id"].get<std::string>();
  auto ticket = api_->post("/api/nodes/" + source + "/access", nullptr, c.headers).body["ticket"].get<std::string>();
  auto& node = node_of(list[0]);
  ASSERT_EQ(node_status(node, ticket).status, 200);
  std::atomic<bool> done{false};
  // Every policy change is told to its instance in the background.
  std::thread chatter([&] {
    // The thread has its own client, since api_ is in use by the main thread at the same time.
    Api other(service_->port());
    nlohmann::json policy{{"allowDownloads", true}, {"allowUploads", true}, {"chargingOnly", false}, {"wifiOnly", false}};
    // Even turns patch the source and odd ones the target, so news goes out for both nodes. The
    // count of 5000 ends the loop even if the flag is never set.
    for (int i = 0; i < 5000 && !done; ++i) other.patch("/api/nodes/" + (i % 2 ? target : source), policy, c.headers);
  });
  httplib::Client client("127.0.0.1", node.port());
  // Whether old news overtakes new depends on timing, so a single round would prove little.
  for (int round = 0; round < 30; ++round) {
    auto prepared = api_->post("/api/nodes/" + source + "/storage-moves", {{"targetNodeId", target}}, c.headers);
    ASSERT_EQ(prepared.status, 200) << prepared.raw;
    auto move = prepared.body["moveId"].get<std::string>();
    auto move_get = [&] {
      auto r = client.Get("/v1/storage/move/private/pirn-post/absent",
                          {{"Authorization", "Bearer " + ticket}, {"X-Trelvo-Storage-Move", move}});
      return r ? r->status : 0;
    };
    // There is no wait or retry: once the account service has answered, the node must already know
    // of the open move. The 403 after the close is held to the same rule.
    EXPECT_EQ(move_get(), 404) << "round " << round;
    EXPECT_EQ(api_->del("/api/nodes/" + source + "/storage-moves/" + move, c.headers).status, 200);
    EXPECT_EQ(move_get(), 403) << "round " << round;
  }
  // Set before the join, which would otherwise wait for all 5000 patches.
  done = true;
  chatter.join();
}

TEST_F(DovnRoutes, FeedListAndBootstrap) {
  for (const auto& c : both("feed")) {
    auto own = nodes(c);
    auto ids = api_->get("/api/pirn/nodes", c.headers);
    ASSERT_EQ(ids.status, 200);
    // Nodes of other accounts may follow the caller's own, so the total is not fixed. The
    // assertion also protects the two index reads below.
    ASSERT_GE(ids.body["nodeIds"].size(), 2u);
    // The caller's nodes must fill the first two places, but their order is left open, hence the
    // sets.
    std::set<std::string> first_two{ids.body["nodeIds"][0], ids.body["nodeIds"][1]};
    EXPECT_EQ(first_two, (std::set<std::string>{own[0]["id"], own[1]["id"]}));
    auto boot = api_->get("/api/pirn/bootstrap", c.headers);
    ASSERT_EQ(boot.status, 200);
    // Exactly two: the bundle describes only the caller's own nodes, while `nodeIds` beside it may
    // be longer. Those ids must match the separate list in order as well as in content.
    EXPECT_EQ(boot.body["nodes"].size(), 2u);
    EXPECT_EQ(boot.body["nodeIds"], ids.body["nodeIds"]);
    EXPECT_EQ(boot.body["publicStorage"]["limitBytes"], std::uint64_t(1) << 30);
  }
}

TEST_F(DovnRoutes, ARestartedInstanceIsToldItsNodesAgainAndNoLogHoldsASecret) {
  auto c = desktop("restart");
  auto n = nodes(c);
  auto& node = node_of(n[0]);
  auto ticket = api_->post("/api/nodes/" + n[0]["id"].get<std::string>() + "/access", nullptr, c.headers)
                    .body["ticket"].get<std::string>();
  // Shows that the ticket works before the restart, so that a 200 afterwards means the node has
  // learned of it again.
  ASSERT_EQ(node_status(node, ticket).status, 200);
  ASSERT_TRUE(node.restart().ok());
  // The next poll sees a new boot and announces everything again.
  httplib::Client client("127.0.0.1", node.port());
  int status = 0;
  // Allows up to 400 tries with 25 ms between them, about 10 seconds of waiting. A refused
  // connection counts as 0 and is retried like any other status, since the node may still be
  // coming up.
  for (int i = 0; i < 400 && status != 200; ++i) {
    auto r = client.Get("/v1/status", {{"Authorization", "Bearer " + ticket}});
    status = r ? r->status : 0;
    if (status != 200) std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(status, 200);
  auto node_log = node.request_log();
  auto account_log = service_->request_log();
  ASSERT_TRUE(node_log.ok() && account_log.ok());
  // Both logs are read after the ticket and the key have been used, and each is searched as one
  // text, so a secret is found in whatever field it was written.
  for (const auto& text : {node_log->dump(), account_log->dump()}) {
    EXPECT_EQ(text.find(ticket), std::string::npos);
    EXPECT_EQ(text.find(c.key), std::string::npos);
    EXPECT_EQ(text.find(node.secret()), std::string::npos);
  }
}

}  // namespace
}  // namespace trelvo::account_service
