// The direct-message routes against the real binary and one real node instance, told as one story
// of a few users: deliveries and their pages, receipts, the transit window and its evictions,
// envelopes to clean, deletions and conversation deletions, both session forms and a restart.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "services/account/service_test_support.hpp"
#include "services/node/testing/local_node.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint64_t kMiB = 1 << 20;

// A user as the tests see them. `headers` carries the session, either a bearer key or a cookie, so
// the helpers work alike for both forms.
struct Person {
  std::string name;
  std::string id;
  httplib::Headers headers;
};

// One node and one service are started for the whole suite, so users and messages of earlier tests
// are still there. Tests stay apart by registering users of their own through desktop() or
// browser(), and by making their claims about those users alone.
class MorvRoutes : public ::testing::Test {
 protected:
  // The node starts first because the service is given its secret and its control address.
  static void SetUpTestSuite() {
    testing::LocalNodeOptions o;
    // The test that opens a private node later hands this whole quota to the private space.
    o.quota_bytes = 64 * kMiB;
    auto node = testing::LocalNode::start(o);
    ASSERT_TRUE(node.ok()) << node.error();
    node_ = std::move(*node);
    testing::LocalServiceOptions so;
    so.node_secret = node_->secret();
    so.node_instances = {node_->control_origin()};
    auto s = testing::LocalAccountService::start(so);
    ASSERT_TRUE(s.ok()) << s.error();
    service_ = std::move(*s);
    // Waits until the service has had an answer from the node: up to 200 tries with 25 ms between
    // them, about five seconds plus the calls. Tests that open a node depend on it.
    for (int i = 0; i < 200; ++i) {
      auto list = service_->control("GET", "/node-instances");
      if (list.ok() && !(*list)["instances"].empty() && (*list)["instances"][0]["answered"].get<bool>()) return;
      std::this_thread::sleep_for(25ms);
    }
    FAIL() << "the node instance was not polled";
  }
  // Taken down in the reverse order, so the service never runs without its node.
  static void TearDownTestSuite() {
    service_.reset();
    node_.reset();
  }
  void SetUp() override { api_ = std::make_unique<Api>(service_->port()); }
  // Lets the clock run again even when a test failed between freezing and releasing it. Otherwise
  // later tests would see equal times.
  void TearDown() override { (void)service_->control("POST", "/morv/clock", {{"frozenAtMs", nullptr}}); }

  // The counter is shared by the whole run, so "alice" may become alice_1 in one test and alice_7
  // in another, and no name is registered twice.
  static std::string fresh(const std::string& stem) {
    static int n = 0;
    return stem + "_" + std::to_string(++n);
  }

  // Signs up as a desktop client and uses its key as a bearer token.
  Person desktop(const std::string& stem) {
    auto a = register_desktop(*api_, fresh(stem));
    return {a.username, a.user["id"], bearer(a.key)};
  }
  // Signs up over the plain register route and keeps the cookie from the answer as the session.
  Person browser(const std::string& stem) {
    auto name = fresh(stem);
    auto r = api_->post("/api/auth/register", {{"passwordProof", new_proof()}, {"username", name}});
    EXPECT_EQ(r.status, 201) << r.raw;
    return {name, r.body["user"]["id"], cookie_of(r)};
  }

  // Every 2xx of the story must carry a JSON body.
  Reply checked(Reply r) {
    // Refusals pass through unchecked, because tests compare their status or body themselves.
    if (r.status / 100 == 2) {
      EXPECT_FALSE(r.body.is_null()) << "a 2xx without a JSON body: " << r.raw;
    }
    return r;
  }
  Reply get(const Person& p, const std::string& path) { return checked(api_->get(path, p.headers)); }
  Reply post(const Person& p, const std::string& path, const json& body) {
    return checked(api_->post(path, body, p.headers));
  }
  Reply patch(const Person& p, const std::string& path, const json& body) {
    return checked(api_->patch(path, body, p.headers));
  }
  Reply del(const Person& p, const std::string& path, const json& body = json::object()) {
    return checked(api_->del(path, body, p.headers));
  }

  // Returns the reply without judging it, so it also serves sends that must fail. Default
  // arguments are evaluated at each call, so every send without an explicit id or node gets new
  // ones.
  Reply send(const Person& from, const Person& to, std::uint64_t size = 10, const std::string& storage = "public",
             std::string node = Uuid::v7().str(), std::string id = Uuid::v7().str()) {
    return post(from, "/api/morv/deliveries",
                {{"id", id}, {"nodeId", node}, {"preview", "hello " + to.name}, {"recipientUsername", to.name},
                 {"sizeBytes", size}, {"storage", storage}});
  }
  // For sends that must succeed. The id is made here because the answer holds evictions and window
  // totals but does not name the new message.
  std::string sent(const Person& from, const Person& to, std::uint64_t size = 10) {
    auto id = Uuid::v7().str();
    auto r = send(from, to, size, "public", Uuid::v7().str(), id);
    EXPECT_EQ(r.status, 200) << r.raw;
    return id;
  }

  // Every page of a paged list, following `nextCursor` under `key`.
  std::vector<json> pages(const Person& p, const std::string& path, const char* key, int limit) {
    std::vector<json> out;
    std::string cursor;
    // Stops after 100 pages, so a cursor that never ends fails the comparison in the test and does
    // not hang it.
    for (int guard = 0; guard < 100; ++guard) {
      // The path may bring a query of its own, as history does with `owner`.
      auto sep = path.find('?') == std::string::npos ? "?" : "&";
      auto r = get(p, path + sep + "limit=" + std::to_string(limit) + (cursor.empty() ? "" : "&" + std::string(key) + "=" + cursor));
      EXPECT_EQ(r.status, 200) << r.raw;
      out.push_back(r.body);
      if (!r.body["nextCursor"].is_string()) break;
      cursor = r.body["nextCursor"];
    }
    return out;
  }

  static std::vector<std::string> ids_of(const json& list) {
    std::vector<std::string> out;
    // Deliveries carry `id` and deletion records `messageId`; one helper reads both.
    for (const auto& d : list) out.push_back(d.contains("id") ? d["id"] : d["messageId"]);
    return out;
  }

  static inline std::unique_ptr<testing::LocalNode> node_;
  static inline std::unique_ptr<testing::LocalAccountService> service_;
  std::unique_ptr<Api> api_;
};

// Seven deliveries share one frozen time and an eighth comes later, so page borders fall between
// rows that the time alone cannot order.
TEST_F(MorvRoutes, PagesAcrossEqualTimesRepeatAndLoseNothing) {
  auto alice = desktop("alice"), bob = desktop("bob");
  ASSERT_TRUE(service_->control("POST", "/morv/clock", {{"frozenAtMs", 1'700'000'000'000}}).ok());
  std::vector<std::string> sent_ids;
  for (int i = 0; i < 7; ++i) sent_ids.push_back(sent(alice, bob));
  ASSERT_TRUE(service_->control("POST", "/morv/clock", {{"frozenAtMs", nullptr}}).ok());
  // Sent with the real clock, which is past the frozen time, so this one must come last in the
  // inbox and first in the history.
  std::vector<std::string> later{sent(alice, bob)};

  std::vector<std::string> seen, cursors;
  // Eight deliveries at two a page make four pages. The three cursors stand after the second,
  // fourth and sixth row, all within the equal times. The last page is exactly full and must still
  // have no cursor.
  for (const auto& page : pages(bob, "/api/morv/inbox", "after", 2)) {
    for (const auto& id : ids_of(page["deliveries"])) seen.push_back(id);
    if (page["nextCursor"].is_string()) cursors.push_back(page["nextCursor"]);
    for (const auto& d : page["deliveries"]) {
      EXPECT_EQ(d["sender"]["username"], alice.name);
      EXPECT_EQ(d["recipient"]["id"], bob.id);
      EXPECT_EQ(d["status"], "queued");
    }
  }
  auto expected = sent_ids;
  std::sort(expected.begin(), expected.end());  // equal times: ordered by id
  expected.push_back(later[0]);
  // Comparing the whole list catches a repeated, a lost and a misplaced delivery at once.
  EXPECT_EQ(seen, expected);
  // The time part is equal in these cursors, so comparing them as text compares the ids.
  for (std::size_t i = 1; i < cursors.size(); ++i) EXPECT_LT(cursors[i - 1], cursors[i]);

  // History, newest first, from both sides.
  std::vector<std::string> history;
  for (const auto& page : pages(bob, "/api/morv/history/" + alice.name + "?owner=peer", "before", 3))
    for (const auto& id : ids_of(page["messages"])) history.push_back(id);
  // Pages of three, three and two rows, put together, must be the inbox order reversed.
  EXPECT_EQ(history, std::vector<std::string>(expected.rbegin(), expected.rend()));
  EXPECT_EQ(get(alice, "/api/morv/history/" + bob.name + "?owner=self&limit=50").body["messages"].size(), 8u);
  // Bob has sent nothing, so Alice's view of his side is empty although the conversation has eight
  // messages.
  EXPECT_TRUE(get(alice, "/api/morv/history/" + bob.name + "?owner=peer").body["messages"].empty());
  EXPECT_TRUE(get(alice, "/api/morv/history/nobody_here?owner=peer").body["messages"].empty());

  auto boot = get(bob, "/api/morv/bootstrap");
  ASSERT_EQ(boot.body["conversations"].size(), 1u);
  EXPECT_EQ(boot.body["conversations"][0]["user"]["username"], alice.name);
  EXPECT_EQ(boot.body["conversations"][0]["user"]["online"], false);
  EXPECT_EQ(boot.body["conversations"][0]["lastMessage"]["id"], later[0]);
  EXPECT_EQ(boot.body["conversations"][0]["lastMessage"]["mine"], false);
  // Received messages do not count against Bob: the window holds what a user sends. The limit is
  // the default of 100 MiB.
  EXPECT_EQ(boot.body["storage"], json({{"selectedNodeId", "public"}, {"stackLimitBytes", 104'857'600},
                                        {"stackUsedBytes", 0}}));

  // Cursors: the service's own form, a "+" that a query decodes to a space; anything else is refused.
  auto uuid = Uuid::v7().str();
  EXPECT_EQ(get(bob, "/api/morv/inbox?after=+123:" + uuid).status, 200);
  // In turn: no separator, a negative time, no time, an id that is no UUID, and a time of 21
  // digits, more than 64 bits can hold.
  for (std::string bad : {std::string("123"), "-1:" + uuid, ":" + uuid, std::string("123:x"), "123456789012345678901:" + uuid})
    EXPECT_EQ(get(bob, "/api/morv/inbox?after=" + bad).body, json({{"error", "Page cursor is invalid."}})) << bad;
  // 0 and 51 lie just outside the allowed range of 1 to 50.
  for (std::string bad : {"0", "51", "x"})
    EXPECT_EQ(get(bob, "/api/morv/bootstrap?limit=" + bad).status, 400) << bad;
}

// The message tables share the accounts file through a second connection; a session check that
// kept its read open into its write failed with "database is locked" when deliveries came at once.
TEST_F(MorvRoutes, DeliveriesSentAtOnceAreAllStored) {
  auto alice = desktop("alice"), bob = desktop("bob");
  std::atomic<int> stored{0};
  std::vector<std::string> failures;
  std::mutex failures_mu;
  std::vector<std::thread> senders;
  // Eight threads with twelve sends each give the 96 expected below.
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&] {
      // Each thread has a client of its own, so the requests really overlap.
      Api api(service_->port());
      for (int i = 0; i < 12; ++i) {
        auto r = api.post("/api/morv/deliveries",
                          {{"id", Uuid::v7().str()}, {"nodeId", Uuid::v7().str()}, {"preview", "at once"},
                           {"recipientUsername", bob.name}, {"sizeBytes", 10}, {"storage", "public"}},
                          alice.headers);
        if (r.status == 200) ++stored;
        else {
          // Failures are gathered under a lock and compared after the join, so a failing run
          // prints the answers themselves and not just a lower count.
          std::lock_guard lock(failures_mu);
          failures.push_back(std::to_string(r.status) + " " + r.raw);
        }
      }
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(stored.load(), 96);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(MorvRoutes, DeliveriesAreCheckedBeforeTheyAreStored) {
  auto alice = desktop("alice"), bob = desktop("bob");
  auto own = get(alice, "/api/nodes").body["nodes"];
  // A newly registered desktop user owns one node, which serves as the valid choice for private
  // storage.
  ASSERT_EQ(own.size(), 1u);
  std::string node = own[0]["id"];
  auto id = Uuid::v7().str();
  // The one valid send here. The refused ones after it are measured against it, and its id is used
  // again on the next line.
  EXPECT_EQ(send(alice, bob, 10, "private", node, id).status, 200);
  EXPECT_EQ(send(alice, bob, 10, "public", Uuid::v7().str(), id).status, 400) << "a repeated id";
  // Only the name matters for a recipient, so this user needs no id and no session.
  EXPECT_EQ(send(alice, {"nobody_at_all", "", {}}).status, 400);
  EXPECT_EQ(send(alice, alice).status, 400);
  EXPECT_EQ(send(alice, bob, 10, "private", Uuid::v7().str()).body, json({{"error", "Choose one of your Dovns."}}));
  auto bobs_node = get(bob, "/api/nodes").body["nodes"][0]["id"].get<std::string>();
  // An existing node of another user is refused just like the unknown one above.
  EXPECT_EQ(send(alice, bob, 10, "private", bobs_node).status, 400);
  // One byte over 100 MiB. The check compares with the whole window, so it would fail in an empty
  // one too.
  EXPECT_EQ(send(alice, bob, 104'857'601).status, 400) << "larger than the window";
  EXPECT_EQ(send(alice, bob, 0).status, 400);
  EXPECT_EQ(send(alice, bob, 10, "Private").status, 400);
  // Just the 10 bytes of the first send are counted, so no refused send took space or evicted
  // anything.
  EXPECT_EQ(get(alice, "/api/morv/bootstrap").body["storage"]["stackUsedBytes"], 10);

  // The recipient may open the sender's private node, where the envelope waits; a third user may not.
  auto carol = desktop("carol");
  // Gives the private space the node's whole quota of 64 MiB before others try to open it.
  ASSERT_EQ(patch(alice, "/api/nodes/" + node + "/spaces", {{"privateQuotaBytes", 64 * kMiB}, {"publicQuotaBytes", 0}})
                .status,
            200);
  EXPECT_EQ(post(bob, "/api/nodes/" + node + "/access", nullptr).status, 200);
  // Carol has no message from Alice, and she gets a 404 that does not admit the node exists.
  EXPECT_EQ(post(carol, "/api/nodes/" + node + "/access", nullptr).status, 404);

  // User search: a prefix, without the caller, sorted; a bad query is an empty list.
  auto found = get(bob, "/api/morv/users?q=" + alice.name.substr(0, 5));
  ASSERT_EQ(found.status, 200);
  std::set<std::string> names;
  for (const auto& u : found.body["users"]) names.insert(u["username"]);
  EXPECT_TRUE(names.count(alice.name));
  EXPECT_FALSE(names.count(bob.name));
  // Capitals are folded, so this search must find users as the lower-case one did.
  EXPECT_EQ(get(bob, "/api/morv/users?q=" + std::string("ALICE")).body["users"].empty(), found.body["users"].empty());
  // An empty text, a forbidden character, a leading space once decoded, and 33 letters where 32
  // are allowed.
  for (std::string bad : {std::string(), std::string("a-b"), std::string("%20alice"), std::string(33, 'a')})
    EXPECT_EQ(get(bob, "/api/morv/users?q=" + bad).body, json({{"users", json::array()}})) << bad;
}

TEST_F(MorvRoutes, ReceiptsComeOnlyFromTheRecipient) {
  auto alice = desktop("alice"), bob = desktop("bob"), carol = desktop("carol");
  auto first = sent(alice, bob), second = sent(alice, bob);
  EXPECT_EQ(del(carol, "/api/morv/deliveries/" + first).status, 404);
  // Not even the sender may acknowledge their own message.
  EXPECT_EQ(del(alice, "/api/morv/deliveries/" + first).status, 404);
  // Carol gets ok although neither message is hers. The check for "delivered" below proves it had
  // no effect: had her call counted, the first message would be "read" and stay so.
  EXPECT_EQ(post(carol, "/api/morv/read", {{"messageIds", {first, second}}}).body, json({{"ok", true}}));
  EXPECT_EQ(del(bob, "/api/morv/deliveries/" + first).body, json({{"ok", true}}));
  EXPECT_EQ(post(bob, "/api/morv/read", {{"messageIds", {second}}}).body, json({{"ok", true}}));
  std::map<std::string, std::string> status;
  auto history = get(alice, "/api/morv/history/" + bob.name + "?owner=self");
  for (const auto& d : history.body["messages"])
    status[d["id"].get<std::string>()] = d["status"].get<std::string>();
  EXPECT_EQ(status[first], "delivered");
  EXPECT_EQ(status[second], "read");
  // Read stays read when the delivery is acknowledged after it.
  EXPECT_EQ(del(bob, "/api/morv/deliveries/" + second).status, 200);
  // History is newest first, so index 0 is the second message.
  EXPECT_EQ(get(alice, "/api/morv/history/" + bob.name + "?owner=self").body["messages"][0]["status"], "read");
  // Both deliveries have been acknowledged. Marking one as read would not have taken it out of the
  // inbox.
  EXPECT_TRUE(get(bob, "/api/morv/inbox").body["deliveries"].empty());
  EXPECT_EQ(post(bob, "/api/morv/read", {{"messageIds", json::array({"not-a-uuid"})}}).status, 400);
  // Sixty-five entries are one above the batch limit; repeating one id does not make the list
  // shorter.
  EXPECT_EQ(post(bob, "/api/morv/read", {{"messageIds", json(std::vector<std::string>(65, first))}}).status, 400);
}

// Follows one window through overflow, shrinking and acknowledgement, and checks after each step
// which envelopes the sender is still asked to clean.
TEST_F(MorvRoutes, TheWindowEvictsTheOldestAndListsEnvelopesUntilCleanedUp) {
  auto alice = desktop("alice"), bob = desktop("bob");
  std::vector<std::string> ids;
  json last;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(Uuid::v7().str());
    // Two messages of 40 MiB fit into the 100 MiB window. The third would make 120, so the oldest
    // goes and 80 MiB remain.
    auto r = send(alice, bob, 40 * kMiB, "public", Uuid::v7().str(), ids.back());
    ASSERT_EQ(r.status, 200) << r.raw;
    last = r.body;
    if (i < 2) {
      EXPECT_TRUE(r.body["evicted"].empty());
    }
  }
  EXPECT_EQ(ids_of(last["evicted"]), std::vector<std::string>{ids[0]});
  EXPECT_EQ(last["evicted"][0]["storage"], "public");
  EXPECT_EQ(last["storage"]["stackUsedBytes"], 80 * kMiB);
  EXPECT_EQ(ids_of(get(bob, "/api/morv/inbox").body["deliveries"]), (std::vector<std::string>{ids[1], ids[2]}));
  // An evicted delivery stays in the history as queued.
  EXPECT_EQ(get(bob, "/api/morv/history/" + alice.name + "?owner=peer").body["messages"][2]["status"], "queued");

  auto smaller = patch(alice, "/api/morv/storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 50 * kMiB}});
  ASSERT_EQ(smaller.status, 200) << smaller.raw;
  // Shrinking to 50 MiB evicts the second message. The first is listed again because its cleanup
  // has not been confirmed yet.
  EXPECT_EQ(ids_of(smaller.body["evicted"]), (std::vector<std::string>{ids[0], ids[1]}));
  EXPECT_EQ(smaller.body["storage"], json({{"selectedNodeId", "public"}, {"stackLimitBytes", 50 * kMiB},
                                           {"stackUsedBytes", 40 * kMiB}}));
  EXPECT_EQ(ids_of(get(bob, "/api/morv/inbox").body["deliveries"]), std::vector<std::string>{ids[2]});
  EXPECT_EQ(patch(alice, "/api/morv/storage", {{"selectedNodeId", Uuid::v7().str()}, {"stackLimitBytes", 50 * kMiB}})
                .body,
            json({{"error", "Choose one of your Dovns."}}));
  // One byte under the smallest window allowed.
  EXPECT_EQ(patch(alice, "/api/morv/storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", kMiB - 1}}).status, 400);

  // Acknowledged: the envelope is listed in every storage change until the sender confirms it.
  EXPECT_EQ(del(bob, "/api/morv/deliveries/" + ids[2]).status, 200);
  auto change = send(alice, bob, 1);
  EXPECT_EQ(ids_of(change.body["evicted"]), (std::vector<std::string>{ids[0], ids[1], ids[2]}));
  // The acknowledged 40 MiB are free again, so the new message of one byte is all that counts.
  EXPECT_EQ(change.body["storage"]["stackUsedBytes"], 1);
  // Confirms two of the three, so exactly the middle one must remain in the list.
  EXPECT_EQ(post(alice, "/api/morv/cloud-cleanup", {{"messageIds", {ids[0], ids[2]}}}).body, json({{"ok", true}}));
  // Repeats the settings already in force; its purpose is the eviction list in the answer.
  auto after = patch(alice, "/api/morv/storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 50 * kMiB}});
  EXPECT_EQ(ids_of(after.body["evicted"]), std::vector<std::string>{ids[1]});
  // The recipient's cleanup names nothing of the sender's.
  EXPECT_EQ(post(bob, "/api/morv/cloud-cleanup", {{"messageIds", {ids[1]}}}).status, 200);
  EXPECT_EQ(ids_of(patch(alice, "/api/morv/storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 50 * kMiB}})
                       .body["evicted"]),
            std::vector<std::string>{ids[1]});
}

// A sender that gave up on a send deletes its id before the report arrived: the late report is
// refused, for that sender only, and a delete of an id already gone withdraws nothing new.
TEST_F(MorvRoutes, AReportUnderAnIdItsSenderDeletedFirstIsRefused) {
  auto alice = desktop("alice"), bob = desktop("bob"), carol = desktop("carol");
  // `deleter` tries to delete the id before it exists, `reporter` then sends under it, and
  // `report` is the status that send must get.
  struct Case {
    const char* what;
    const Person* deleter;
    const Person* reporter;
    int report;
  };
  for (const auto& c : {Case{"the sender withdrew it", &alice, &alice, 400},
                        Case{"someone else deleted the id", &carol, &alice, 200},
                        Case{"the sender withdrew an id another sender then uses", &alice, &carol, 200}}) {
    SCOPED_TRACE(c.what);
    auto id = Uuid::v7().str();
    // The answer is 404 in all three cases, so the withdrawal shows only in what the later send
    // gets.
    EXPECT_EQ(del(*c.deleter, "/api/morv/messages/" + id, {{"peerUsername", bob.name}}).status, 404);
    auto r = send(*c.reporter, bob, 10, "public", Uuid::v7().str(), id);
    EXPECT_EQ(r.status, c.report) << r.raw;
    auto held = get(bob, "/api/morv/inbox").body["deliveries"];
    // Bob's inbox grows from case to case, so the check counts this id alone: once after an
    // accepted send, not at all after a refused one.
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [&](const json& d) { return d["id"] == id; }), c.report == 200 ? 1 : 0);
    if (c.report == 400) {
      EXPECT_EQ(r.body["error"], "A message with this identifier exists already.");
    }
  }
  // A delivered message deleted twice (a repeat of a lost answer) is simply gone.
  auto id = sent(alice, bob);
  EXPECT_EQ(del(alice, "/api/morv/messages/" + id, {{"peerUsername", bob.name}}).status, 200);
  // The first deletion removed the row, so the repeat finds nothing under the id.
  EXPECT_EQ(del(alice, "/api/morv/messages/" + id, {{"peerUsername", bob.name}}).status, 404);
  auto history = get(bob, "/api/morv/history/" + alice.name + "?owner=peer").body["messages"];
  EXPECT_EQ(std::count_if(history.begin(), history.end(), [&](const json& d) { return d["id"] == id; }), 0);
}

TEST_F(MorvRoutes, DeletionsTravelOnTheFirstPageSixtyFourAtATime) {
  auto alice = desktop("alice"), bob = desktop("bob");
  std::vector<std::string> ids;
  // One more than a batch of 64, so the last deletion has to wait for the second round.
  for (int i = 0; i < 65; ++i) ids.push_back(sent(alice, bob));
  // A wrong peer and a wrong user are both refused. The loop below then deletes this same message
  // with 200, so neither attempt removed it.
  EXPECT_EQ(del(alice, "/api/morv/messages/" + ids[0], {{"peerUsername", "someone_else"}}).status, 404);
  EXPECT_EQ(del(bob, "/api/morv/messages/" + ids[0], {{"peerUsername", alice.name}}).status, 404);
  for (const auto& id : ids) {
    auto r = del(alice, "/api/morv/messages/" + id, {{"peerUsername", bob.name}});
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_TRUE(r.body.contains("evicted"));
  }
  EXPECT_EQ(get(alice, "/api/morv/bootstrap").body["storage"]["stackUsedBytes"], 0);
  // `limit` bounds the deliveries. The deletions come in their own batch of 64 whatever the page
  // size.
  auto first = get(bob, "/api/morv/inbox?limit=1");
  ASSERT_EQ(first.body["deletions"].size(), 64u);
  EXPECT_TRUE(first.body["deliveries"].empty());
  // Deletions are listed in the order they were made, so the first one deleted leads.
  EXPECT_EQ(first.body["deletions"][0], json({{"messageId", ids[0]}, {"senderId", alice.id}}));
  // The sender's own devices hear of it too.
  EXPECT_EQ(get(alice, "/api/morv/inbox").body["deletions"].size(), 64u);
  EXPECT_EQ(post(bob, "/api/morv/deletions/ack", {{"messageIds", ids_of(first.body["deletions"])}}).status, 200);
  auto rest = get(bob, "/api/morv/inbox");
  // Acknowledging the first 64 makes room for the one left over.
  EXPECT_EQ(ids_of(rest.body["deletions"]), std::vector<std::string>{ids[64]});
  EXPECT_TRUE(get(bob, "/api/morv/history/" + alice.name + "?owner=peer").body["messages"].empty());
}

TEST_F(MorvRoutes, AConversationDeletionNamesEachSidesOwnPeer) {
  auto alice = desktop("alice"), bob = desktop("bob");
  sent(alice, bob, 5 * kMiB);
  sent(bob, alice, 3 * kMiB);
  auto gone = del(alice, "/api/morv/conversations/" + bob.name);
  ASSERT_EQ(gone.status, 200) << gone.raw;
  // Two messages are gone but Alice is asked to clean one envelope, the one she sent. Bob's
  // belongs to his own list.
  EXPECT_EQ(gone.body["evicted"].size(), 1u);
  EXPECT_EQ(gone.body["storage"]["stackUsedBytes"], 0);
  // Bob's window is freed as well, though Alice made the call.
  EXPECT_EQ(get(bob, "/api/morv/bootstrap").body["storage"]["stackUsedBytes"], 0);
  EXPECT_EQ(get(alice, "/api/morv/inbox").body["conversationDeletions"],
            json::array({{{"peerId", bob.id}, {"peerUsername", bob.name}}}));
  EXPECT_EQ(get(bob, "/api/morv/inbox").body["conversationDeletions"],
            json::array({{{"peerId", alice.id}, {"peerUsername", alice.name}}}));
  EXPECT_TRUE(get(bob, "/api/morv/bootstrap").body["conversations"].empty());
  // The acknowledgement wants the name exactly as it was handed out; capitals are refused here and
  // not folded.
  EXPECT_EQ(post(bob, "/api/morv/conversation-deletions/ack", {{"peerUsernames", {"Alice"}}}).status, 400);
  EXPECT_EQ(post(bob, "/api/morv/conversation-deletions/ack", {{"peerUsernames", {alice.name}}}).status, 200);
  EXPECT_TRUE(get(bob, "/api/morv/inbox").body["conversationDeletions"].empty());
  EXPECT_EQ(del(alice, "/api/morv/conversations/nobody_at_all").status, 404);
}

// Runs GET, POST, DELETE and PATCH with a cookie session, then checks that sessions, window, inbox
// and history are the same after a restart.
TEST_F(MorvRoutes, TheCookieFormWorksForEveryMethodAndTheDataSurvivesARestart) {
  auto alice = browser("alice"), bob = browser("bob");
  auto id = sent(alice, bob);
  EXPECT_EQ(get(bob, "/api/morv/inbox").body["deliveries"].size(), 1u);
  EXPECT_EQ(post(bob, "/api/morv/read", {{"messageIds", {id}}}).status, 200);
  EXPECT_EQ(del(bob, "/api/morv/deliveries/" + id).status, 200);
  EXPECT_EQ(patch(alice, "/api/morv/storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 2 * kMiB}}).status,
            200);
  // Left unacknowledged, so there is one waiting delivery to find again after the restart.
  auto kept = sent(alice, bob);
  // A request without any session, to show that the calls above passed because of the cookie.
  EXPECT_EQ(get(Person{"", "", {}}, "/api/morv/inbox").status, 401);

  ASSERT_TRUE(service_->restart().ok());
  // The client is built again from the port the restarted service reports. The users keep their
  // old cookies, so the checks below also show that sessions survive.
  api_ = std::make_unique<Api>(service_->port());
  auto window = get(alice, "/api/morv/bootstrap").body["storage"];
  // The first message was acknowledged and no longer counts; the 10 bytes are those of `kept`.
  EXPECT_EQ(window, json({{"selectedNodeId", "public"}, {"stackLimitBytes", 2 * kMiB}, {"stackUsedBytes", 10}}));
  EXPECT_EQ(ids_of(get(bob, "/api/morv/inbox").body["deliveries"]), std::vector<std::string>{kept});
  auto history = get(alice, "/api/morv/history/" + bob.name + "?owner=self").body["messages"];
  ASSERT_EQ(history.size(), 2u);
  // Index 1 is the older message. It was read first and acknowledged afterwards, and must still
  // say "read".
  EXPECT_EQ(history[1]["status"], "read");
  auto boot = get(alice, "/api/morv/bootstrap");
  ASSERT_EQ(boot.body["conversations"].size(), 1u);
  EXPECT_EQ(boot.body["conversations"][0]["lastMessage"]["id"], kept);
}

}  // namespace
}  // namespace trelvo::account_service
