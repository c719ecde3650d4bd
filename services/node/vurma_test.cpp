// The rooms and calls on a real node, reached the way the app reaches them: the account service
// names the room's host and hands out tickets, the node learns rooms and members from the
// service's announcements. Three accounts: the space's owner, a member and an outsider.
#include <set>

#include "services/account/vurma_test_support.hpp"
#include "util/uuid.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;


// One account with its ticket for the hosting node. The ticket is empty until SetUp knows which
// node that is.
struct Seat {
  VurmaCaller caller;
  std::string ticket;
};

class VurmaNode : public VurmaServiceTest {
 protected:
  // The steps depend on each other: the space gives the room, the room's route names the hosting
  // node, and only then can tickets for that node be requested.
  void SetUp() override {
    VurmaServiceTest::SetUp();
    owner_ = {desktop("owner"), ""};
    member_ = {browser("member"), ""};
    outsider_ = {desktop("outsider"), ""};
    auto made = create_space(owner_.caller, "private");
    space_ = made["space"]["id"];
    // The member joins by invite code. The outsider never joins.
    ASSERT_EQ(join(member_.caller, made["inviteCode"]).status, 200);
    room_ = detail(owner_.caller, space_)["rooms"][0]["id"];
    // The service decides which of the two nodes hosts the room, so the test asks instead of
    // assuming one.
    auto route = api_->get("/api/vurma/spaces/" + space_ + "/rooms/" + room_ + "/route", owner_.caller.headers);
    ASSERT_EQ(route.status, 200) << route.raw;
    node_id_ = route.body["nodeId"];
    // The outsider gets a valid ticket as well, so its refusals later come from membership and not
    // from a missing ticket.
    for (Seat* s : {&owner_, &member_, &outsider_}) s->ticket = ticket(s->caller);
    // The route gives only an id. The owner's node list turns it into a device name, which tells
    // the two local instances apart.
    std::string name;
    for (const auto& n : nodes(owner_.caller))
      if (n["id"] == node_id_) name = n["deviceName"];
    node_ = name == "Local Dovn A" ? node_a_.get() : node_b_.get();
    // The node hears of the room with the next announcement.
    for (int i = 0; i < 200 && get(owner_, "/messages?limit=1").status != 200; ++i) std::this_thread::sleep_for(25ms);
    // The loop above also ends when its 200 tries are used up, so the answer is asserted once more
    // here.
    ASSERT_EQ(get(owner_, "/messages?limit=1").status, 200);
  }

  // An answer without a ticket gives an empty string, and SetUp goes on after the failed
  // expectation.
  std::string ticket(const VurmaCaller& c) {
    auto r = api_->post("/api/nodes/" + node_id_ + "/access", nullptr, c.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("ticket", "");
  }

  std::string room_path(const std::string& rest) const {
    return "/v1/vurma/spaces/" + space_ + "/rooms/" + room_ + rest;
  }
  // Both room headers equal the ids in `room_path`, as the node demands. Tests of the header
  // checks start from this map and spoil one entry.
  httplib::Headers headers(const Seat& s) const {
    return {{"Authorization", "Bearer " + s.ticket}, {"x-ostemira-vurma-room", room_}, {"x-ostemira-vurma-space", space_}};
  }
  // No response gives the default Reply. The text is kept in `raw` beside the parsed body, so a
  // failure message can show an answer that is not JSON.
  Reply wrap(const httplib::Result& r) const {
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    out.body = json::parse(r->body, nullptr, false);
    return out;
  }
  // A new client for each request, so no connection from before a restart is reused.
  Reply get(const Seat& s, const std::string& rest) {
    httplib::Client c("127.0.0.1", node_port());
    return wrap(c.Get(room_path(rest), headers(s)));
  }
  Reply post(const Seat& s, const std::string& rest, const std::string& body) {
    httplib::Client c("127.0.0.1", node_port());
    return wrap(c.Post(room_path(rest), headers(s), body, "application/json"));
  }
  Reply del(const Seat& s, const std::string& rest) {
    httplib::Client c("127.0.0.1", node_port());
    return wrap(c.Delete(room_path(rest), headers(s)));
  }
  int node_port() const { return node_->port(); }

  // The payload travels as a text field inside the JSON body and the type is fixed to "offer",
  // which is enough for tests that only follow delivery.
  Reply signal(const Seat& s, const std::string& from, const std::string& to, const std::string& payload = "{}") {
    return post(s, "/voice/signals",
                json{{"payload", payload}, {"peerId", from}, {"toPeerId", to}, {"type", "offer"}}.dump());
  }
  Reply join_call(const Seat& s, const std::string& peer) {
    return post(s, "/voice/join", json{{"peerId", peer}}.dump());
  }
  // Changes the clock of the node alone; this process keeps real time. The assertion sits in a
  // helper, so a failure leaves the helper but does not stop the test.
  void clock(const json& body) { ASSERT_TRUE(node_->control("POST", "/clock", body).ok()); }

  // Call ids are bound to an account for the life of the node: each test has its own.
  const std::string kPeerA = Uuid::v7().str();
  const std::string kPeerB = Uuid::v7().str();
  Seat owner_, member_, outsider_;
  std::string space_, room_, node_id_;
  // Not owned: it points to one of the base fixture's two nodes, and stays valid across `restart`,
  // which keeps the object.
  testing::LocalNode* node_ = nullptr;
};

TEST_F(VurmaNode, OnlyMembersUseTheRoomAndEveryCheckHasItsAnswer) {
  auto msg = post(owner_, "/messages", R"({"body":"hello"})");
  ASSERT_EQ(msg.status, 200) << msg.raw;
  // A message that really exists, so the outsider's delete cannot be answered with 404 for want of
  // one.
  std::string id = msg.body["message"]["id"];
  struct Call {
    const char* what;
    std::function<Reply(const Seat&)> send;
  };
  // Neither call id has joined anything. Getting 403 on the voice routes therefore shows that
  // membership is checked before the state of the call.
  std::vector<Call> calls = {
      {"list", [&](const Seat& s) { return get(s, "/messages?limit=5"); }},
      {"post", [&](const Seat& s) { return post(s, "/messages", R"({"body":"x"})"); }},
      {"delete", [&](const Seat& s) { return del(s, "/messages/" + id); }},
      {"join", [&](const Seat& s) { return join_call(s, kPeerA); }},
      {"peek", [&](const Seat& s) { return get(s, "/voice/peek"); }},
      {"sync", [&](const Seat& s) { return get(s, "/voice/sync?after=0&peerId=" + kPeerA); }},
      {"signal", [&](const Seat& s) { return signal(s, kPeerA, kPeerB); }},
      {"leave", [&](const Seat& s) { return del(s, "/voice/leave?peerId=" + kPeerA); }},
  };
  for (const auto& c : calls) {
    auto r = c.send(outsider_);
    EXPECT_EQ(r.status, 403) << c.what << " " << r.raw;
  }
  // The same request from a member succeeds, so the refusals above were about who asked.
  EXPECT_EQ(get(member_, "/messages?limit=5").status, 200);

  // Room headers: missing or naming another room.
  httplib::Client client("127.0.0.1", node_port());
  auto h = headers(member_);
  h.erase("x-ostemira-vurma-room");
  EXPECT_EQ(wrap(client.Get(room_path("/messages?limit=5"), h)).status, 400);
  h = headers(member_);
  // The room's id is a well-formed UUID, so this is refused for naming the wrong space and not for
  // its form.
  h.find("x-ostemira-vurma-space")->second = room_;
  EXPECT_EQ(wrap(client.Get(room_path("/messages?limit=5"), h)).status, 400);
  // No ticket, and a room the node does not host.
  EXPECT_EQ(wrap(client.Get(room_path("/messages?limit=5"))).status, 401);
  // Path and header agree on a UUID that is no room's, so the header check passes and the lookup
  // answers.
  std::string other = "/v1/vurma/spaces/" + space_ + "/rooms/" + kPeerA + "/messages?limit=5";
  h = headers(member_);
  h.find("x-ostemira-vurma-room")->second = kPeerA;
  EXPECT_EQ(wrap(client.Get(other, h)).status, 404);

  // The member's ticket opens none of the owner's files.
  auto files = wrap(client.Get("/v1/files/" + kPeerA, {{"Authorization", "Bearer " + member_.ticket}}));
  // 403 and not 401: the ticket is genuine but does not reach the owner's files.
  EXPECT_EQ(files.status, 403) << files.raw;
  // The room headers pass the CORS preflight.
  auto preflight = client.Options(room_path("/messages"), {{"Origin", "http://localhost:5173"},
                                                           {"Access-Control-Request-Method", "GET"}});
  // A browser sends custom headers across origins only when the preflight answer lists them.
  ASSERT_TRUE(preflight);
  auto allowed = preflight->get_header_value("Access-Control-Allow-Headers");
  EXPECT_NE(allowed.find("x-ostemira-vurma-room"), std::string::npos);
  EXPECT_NE(allowed.find("x-ostemira-vurma-space"), std::string::npos);
}

TEST_F(VurmaNode, MessagesHaveTheirHoldersNameAndOnlyTheAuthorOrOwnerDeletes) {
  // The body names another author and pads the text: the name must come from the ticket, and the
  // spaces must be gone.
  auto mine = post(member_, "/messages", R"({"body":"  mine  ","author":"someone_else"})");
  ASSERT_EQ(mine.status, 200) << mine.raw;
  EXPECT_EQ(mine.body["message"]["author"], member_.caller.name);
  EXPECT_EQ(mine.body["message"]["body"], "mine");
  auto theirs = post(owner_, "/messages", R"({"body":"the owner's"})");
  ASSERT_EQ(theirs.status, 200);
  EXPECT_EQ(theirs.body["message"]["author"], owner_.caller.name);
  // Both directions of the rule: a member cannot delete the owner's message, while the owner can
  // delete the member's. The second delete finds nothing.
  auto refused = del(member_, "/messages/" + theirs.body["message"]["id"].get<std::string>());
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(del(owner_, "/messages/" + mine.body["message"]["id"].get<std::string>()).status, 200);
  EXPECT_EQ(del(owner_, "/messages/" + mine.body["message"]["id"].get<std::string>()).status, 404);

  struct Bad {
    std::string body;
    int status;
  };
  // In order: one character over the limit, nothing left after trimming, a number, a list, a
  // member given twice, and no JSON at all.
  std::vector<Bad> bad = {
      {json{{"body", std::string(4001, 'b')}}.dump(), 400},
      {json{{"body", "   "}}.dump(), 400},
      {R"({"body":5})", 400},
      {R"({"body":["x"]})", 400},
      {R"({"body":"a","body":"b"})", 400},
      {"not json", 400},
  };
  // Only the start of the body is printed on failure, since the first one is over 4000 characters
  // long.
  for (const auto& b : bad) EXPECT_EQ(post(member_, "/messages", b.body).status, b.status) << b.body.substr(0, 40);
  // Exactly at the limit is still accepted.
  EXPECT_EQ(post(member_, "/messages", json{{"body", std::string(4000, 'b')}}.dump()).status, 200);
  // Limits just outside 1 to 50 and a missing one, then cursors with no colon, with an id that is
  // no UUID, and with a minus sign, which is not a digit even though the id after it is valid.
  for (const char* q : {"?limit=0", "?limit=51", "", "?limit=5&cursor=garbage", "?limit=5&cursor=12:nope",
                        "?limit=5&cursor=-1:0190f3a5-7c1e-7d2a-9b3c-4d5e6f700001"})
    EXPECT_EQ(get(member_, std::string("/messages") + q).status, 400) << q;
}

TEST_F(VurmaNode, PagesOverEqualTimesRepeatAndLoseNothingAndSurviveARestart) {
  // A stopped clock gives all ten messages the same createdAt, so their order and the page borders
  // rest on the id alone.
  clock({{"frozen", true}});
  std::set<std::string> posted;
  for (int i = 0; i < 10; ++i) {
    auto r = post(i % 2 ? member_ : owner_, "/messages", json{{"body", "m" + std::to_string(i)}}.dump());
    ASSERT_EQ(r.status, 200);
    posted.insert(r.body["message"]["id"].get<std::string>());
  }
  clock({{"frozen", false}});
  auto read_all = [&] {
    std::vector<std::string> seen;
    std::string cursor;
    // Ten messages at three a page take four pages: 3, 3, 3 and 1. The cap of 20 ends the loop if
    // a cursor fails to move forward.
    for (int pages = 0; pages < 20; ++pages) {
      auto r = get(member_, "/messages?limit=3" + (cursor.empty() ? "" : "&cursor=" + cursor));
      EXPECT_EQ(r.status, 200) << r.raw;
      for (const auto& m : r.body["messages"]) seen.push_back(m["id"]);
      if (r.body["nextCursor"].is_null()) break;
      cursor = r.body["nextCursor"];
    }
    return seen;
  };
  auto seen = read_all();
  // The count would show a message repeated, the set below one lost; either check alone could miss
  // the other error.
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), posted);

  // A joined call and the messages, across a restart: the messages stay, the call is gone.
  ASSERT_EQ(join_call(owner_, kPeerA).status, 200);
  // The restarted node has no rooms until the service announces them again, so the loop below
  // retries for about ten seconds.
  ASSERT_TRUE(node_->restart().ok());
  Reply after;
  for (int i = 0; i < 400; ++i) {
    after = get(owner_, "/voice/peek");
    if (after.status == 200) break;
    std::this_thread::sleep_for(25ms);
  }
  ASSERT_EQ(after.status, 200) << after.raw;
  EXPECT_EQ(after.body["participants"], json::array());
  // Compares the sequence and not just the set, so the order must also survive being written and
  // read back.
  EXPECT_EQ(read_all(), seen);
  // The restarted node knows no call id; the client's rejoin binds it again.
  EXPECT_EQ(get(owner_, "/voice/sync?after=0&peerId=" + kPeerA).status, 403);
  // Joining binds the call id to the account anew, after which the sync refused just before is
  // accepted.
  EXPECT_EQ(join_call(owner_, kPeerA).status, 200);
  EXPECT_EQ(get(owner_, "/voice/sync?after=0&peerId=" + kPeerA).status, 200);
}

TEST_F(VurmaNode, CallIdsBelongToTheirAccountAndSignalsReachTheirPeer) {
  auto joined = join_call(owner_, kPeerA);
  ASSERT_EQ(joined.status, 200) << joined.raw;
  // Nothing has been signalled yet, so the cursor starts at 0. The list of participants already
  // includes the one who joins.
  EXPECT_EQ(joined.body["cursor"], 0);
  EXPECT_EQ(joined.body["participants"], (json::array({{{"peerId", kPeerA}, {"username", owner_.caller.name}}})));
  // The owner's id is the owner's.
  EXPECT_EQ(join_call(member_, kPeerA).status, 403);
  ASSERT_EQ(join_call(member_, kPeerB).status, 200);
  // Sending, leaving and reading under another account's call id are each refused, though the
  // member is in the call with an id of its own.
  EXPECT_EQ(signal(member_, kPeerA, kPeerB).status, 403);
  EXPECT_EQ(del(member_, "/voice/leave?peerId=" + kPeerA).status, 403);
  EXPECT_EQ(get(member_, "/voice/sync?after=0&peerId=" + kPeerA).status, 403);
  // Malformed input gets 400, unlike the 403 for a well-formed id that belongs to someone else.
  EXPECT_EQ(join_call(member_, "not-a-uuid").status, 400);
  EXPECT_EQ(get(member_, "/voice/sync?after=x&peerId=" + kPeerB).status, 400);

  // Signals wait for a rejoin: nothing sent during a hiccup is lost.
  ASSERT_EQ(signal(member_, kPeerB, kPeerA, "one").status, 200);
  ASSERT_EQ(signal(member_, kPeerB, kPeerA, "two").status, 200);
  auto rejoined = join_call(owner_, kPeerA);
  ASSERT_EQ(rejoined.status, 200);
  // Both signals were sent while the owner was not reading. Joining again hands them over in the
  // order sent, with the sender's id added.
  ASSERT_EQ(rejoined.body["signals"].size(), 2u);
  EXPECT_EQ(rejoined.body["signals"][0], (json{{"fromPeerId", kPeerB}, {"type", "offer"}, {"payload", "one"}}));
  // This cursor stands after "one" and "two", so the sync that passes it returns "three" alone.
  auto cursor = rejoined.body["cursor"].get<std::int64_t>();
  ASSERT_EQ(signal(member_, kPeerB, kPeerA, "three").status, 200);
  auto synced = get(owner_, "/voice/sync?after=" + std::to_string(cursor) + "&peerId=" + kPeerA);
  ASSERT_EQ(synced.body["signals"].size(), 1u);
  EXPECT_EQ(synced.body["signals"][0]["payload"], "three");
  // Joining twice with the same id has not added a second entry for the owner.
  EXPECT_EQ(synced.body["participants"].size(), 2u);
  // A signal to a peer no longer in the call is taken and dropped.
  ASSERT_EQ(del(owner_, "/voice/leave?peerId=" + kPeerA).status, 200);
  // The sender gets 200 and not an error, so a peer that has just left does not make the others'
  // requests fail.
  EXPECT_EQ(signal(member_, kPeerB, kPeerA).status, 200);
}

TEST_F(VurmaNode, SignallingIsBounded) {
  ASSERT_EQ(join_call(owner_, kPeerA).status, 200);
  ASSERT_EQ(join_call(member_, kPeerB).status, 200);
  // The limit is inclusive: 65 KiB is too large, exactly 64 KiB is taken.
  EXPECT_EQ(signal(member_, kPeerB, kPeerA, std::string(65 * 1024, 'p')).status, 413);
  EXPECT_EQ(signal(member_, kPeerB, kPeerA, std::string(64 * 1024, 'p')).status, 200);
  // Counts from 1 because the 64 KiB signal above is already waiting: 1 + 999 fills the queue to
  // 1000, and the next one is refused.
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(signal(member_, kPeerB, kPeerA, "s").status, 200) << i;
  EXPECT_EQ(signal(member_, kPeerB, kPeerA, "s").status, 429);
  // Reading them frees the queue.
  auto read = get(owner_, "/voice/sync?after=0&peerId=" + kPeerA);
  // With `after` at 0 all thousand come back in one answer.
  ASSERT_EQ(read.body["signals"].size(), 1000u);
  get(owner_, "/voice/sync?after=" + std::to_string(read.body["cursor"].get<std::int64_t>()) + "&peerId=" + kPeerA);
  // The sync just before passed the read cursor back as `after`, which tells the node that those
  // signals have arrived.
  EXPECT_EQ(signal(member_, kPeerB, kPeerA, "s").status, 200);
  // Sixteen in a call, the seventeenth is turned away.
  for (int i = 3; i <= 16; ++i) ASSERT_EQ(join_call(member_, Uuid::v7().str()).status, 200) << i;
  // Two had joined already and the loop added fourteen, 3 to 16. They all belong to one account,
  // so the bound counts call ids and not users.
  EXPECT_EQ(join_call(member_, Uuid::v7().str()).status, 409);
  // The one turned away has left no trace in the list.
  EXPECT_EQ(get(owner_, "/voice/peek").body["participants"].size(), 16u);
}

TEST_F(VurmaNode, AParticipantThatStopsPollingLeavesAfterFifteenSeconds) {
  // With the clock stopped only the steps below move time, so the limit can be tested to the
  // second.
  clock({{"frozen", true}});
  ASSERT_EQ(join_call(owner_, kPeerA).status, 200);
  ASSERT_EQ(join_call(member_, kPeerB).status, 200);
  clock({{"advanceMs", 14000}});
  // This poll renews the member at 14 s. The owner has not polled since joining at 0 s.
  ASSERT_EQ(get(member_, "/voice/sync?after=0&peerId=" + kPeerB).status, 200);
  EXPECT_EQ(get(member_, "/voice/peek").body["participants"].size(), 2u) << "dropped at 14 s";
  // Now 15 s have passed since the owner was last heard and only 1 s for the member, so exactly
  // one of them is dropped.
  clock({{"advanceMs", 1000}});
  auto peek = get(member_, "/voice/peek");
  ASSERT_EQ(peek.body["participants"].size(), 1u) << peek.raw;
  EXPECT_EQ(peek.body["participants"][0]["peerId"], kPeerB);
  // 404 here, where a call id unknown to the node gets 403: the id is still the owner's, but it is
  // no longer in the call.
  EXPECT_EQ(get(owner_, "/voice/sync?after=0&peerId=" + kPeerA).status, 404);
  clock({{"frozen", false}});
}

TEST_F(VurmaNode, ANodeThatHasNotHeardFromTheServiceRefusesAndForgedPushesAreRefused) {
  // Sent with a plain client, because `LocalNode::control` would add the right secret. One request
  // has no secret, the other a wrong one.
  for (const httplib::Headers& h : {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer wrong"}}}) {
    httplib::Client control("127.0.0.1", node_->control_port());
    // Had it been accepted, this empty and complete list would have removed the room with its
    // messages; the read after the loop would then fail.
    auto r = control.Post("/announce", h, R"({"vurma":{"rooms":[],"complete":true}})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 401 || r->status == 403) << r->status;
  }
  EXPECT_EQ(get(member_, "/messages?limit=1").status, 200) << "a forged push changed the rooms";
  clock({{"frozen", true}});
  // 31 s is past the 30 s for which the node relies on what it was told, so even a member with a
  // valid ticket is refused.
  clock({{"advanceMs", 31000}});
  auto stale = get(member_, "/messages?limit=1");
  EXPECT_EQ(stale.status, 503);
  EXPECT_EQ(stale.body, (json{{"error", "The Space service could not be reached."}}));
  clock({{"frozen", false}});
  // The next poll counts as hearing from the service again.
  Reply back;
  // `back.status` starts at 0, so at least one request is made. The tries span about ten seconds,
  // leaving time for an announcement.
  for (int i = 0; i < 400 && back.status != 200; ++i) {
    back = get(member_, "/messages?limit=1");
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(back.status, 200);
}

// Planted messages are answered as given, in their place by a sortable createdAt and after every
// other message otherwise; the author the planter names, or the owner, deletes them.
TEST_F(VurmaNode, PlantedRawMessagesAreServedAsGivenInTheRoomsPages) {
  // An ordinary message that should end up between the two planted ones.
  auto real = post(owner_, "/messages", R"({"body":"real"})");
  ASSERT_EQ(real.status, 200);
  // `more` is merged over the standard fields, so a call can add an author. Answers the id the
  // node chose, or an empty string when it refused.
  auto plant = [&](json record, json more = json::object()) {
    json body{{"nodeId", node_id_}, {"kind", "roomMessage"}, {"spaceId", space_}, {"roomId", room_}, {"record", record}};
    body.update(more);
    auto planted = node_->control("POST", "/raw-records", body);
    EXPECT_TRUE(planted.ok()) << (planted.ok() ? "" : planted.error());
    return planted.ok() ? (*planted)["id"].get<std::string>() : std::string();
  };
  auto future_id = Uuid::v7().str();
  // The time is far in the future but a whole number below 10^18, so it puts this record first.
  // The numeric author and the list as body would be wrong in an ordinary message and must come
  // back unchanged.
  json future{{"id", future_id}, {"createdAt", 9'000'000'000'000}, {"author", 12}, {"body", json::array()}};
  // "soon" cannot be sorted, so the record is placed at 0, behind all others. It has no id either,
  // so the node makes one, which is only known from the answer.
  json broken{{"createdAt", "soon"}};
  EXPECT_EQ(plant(future), future_id);
  auto broken_id = plant(broken, {{"authorId", member_.caller.id}});
  std::vector<json> seen;
  std::string cursor;
  // One message a page makes every step depend on a cursor, including the one made from a planted
  // record.
  for (int pages = 0; pages < 5; ++pages) {
    auto r = get(member_, "/messages?limit=1" + (cursor.empty() ? "" : "&cursor=" + cursor));
    ASSERT_EQ(r.status, 200) << r.raw;
    for (const auto& m : r.body["messages"]) seen.push_back(m);
    if (r.body["nextCursor"].is_null()) break;
    cursor = r.body["nextCursor"];
  }
  ASSERT_EQ(seen.size(), 3u);
  // Whole records are compared, so a field added, dropped or converted on the way would show.
  EXPECT_EQ(seen[0], future);
  EXPECT_EQ(seen[1], real.body["message"]);
  EXPECT_EQ(seen[2], broken);

  // Raw records are stored in a form of their own, so saving and loading them needs this check
  // besides the one for ordinary messages.
  ASSERT_TRUE(node_->restart().ok());
  Reply after;
  for (int i = 0; i < 400; ++i) {
    after = get(member_, "/messages?limit=10");
    if (after.status == 200) break;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(after.body["messages"], json::array({future, real.body["message"], broken})) << "kept across a restart";
  // This record was planted without an author, so the member may not delete it and the owner may.
  // The other one names the member as its author.
  EXPECT_EQ(del(member_, "/messages/" + future_id).status, 403);
  EXPECT_EQ(del(member_, "/messages/" + broken_id).status, 200);
  EXPECT_EQ(del(owner_, "/messages/" + future_id).status, 200);
  // Only the planted records are gone; the ordinary message is unchanged.
  EXPECT_EQ(get(member_, "/messages?limit=10").body["messages"], json::array({real.body["message"]}));
  // A space id that is not a UUID must be refused, since it would become part of a file name.
  EXPECT_FALSE(node_->control("POST", "/raw-records",
                              {{"nodeId", node_id_}, {"kind", "roomMessage"}, {"spaceId", "x"}, {"roomId", room_}, {"record", 1}})
                   .ok());
}

}  // namespace
}  // namespace trelvo::account_service
