// The community spaces' routes against the real service and its two node instances: who may see
// and change a space, invites and joins (a one-use code raced by two accounts included), the
// service's own text limits, and the rules that keep a space with a room, a tier and its history.
#include <regex>
#include <set>

#include "services/account/vurma_test_support.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;

// Tests compare the whole error body against these texts, so a change of wording in the service
// must be repeated here.
const std::string kOwnerOnly = "Only the Space owner can change these settings.";
const std::string kInvalidCode = "This invite code is not valid.";

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char above 0x7F may hold.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Adds to the service fixture the two setups these tests repeat: a space with a second member, and
// an extra invite with chosen limits.
class VurmaRoutes : public VurmaServiceTest {
 protected:
  // A space of `owner`'s with `member` joined; answers the space's id.
  std::string shared_space(const VurmaCaller& owner, const VurmaCaller& member) {
    auto made = create_space(owner);
    auto joined = join(member, made["inviteCode"]);
    // The helpers return values, so they use EXPECT; the ASSERT macros need a function that
    // returns void.
    EXPECT_EQ(joined.status, 200) << joined.raw;
    return made["space"]["id"];
  }

  // Zero lifts a limit in both arguments: 0 days gives a code that does not expire, and 0 uses one
  // that can be spent without a cap. The answer holds the readable code, which later reads of the
  // invite no longer give.
  json invite(const VurmaCaller& owner, const std::string& space, int days, std::uint64_t uses) {
    auto r = api_->post("/api/vurma/spaces/" + space + "/invites", {{"expiresInDays", days}, {"maxUses", uses}},
                        owner.headers);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["invite"];
  }
};

// Follows a new space from creation to its detail view, then the public option, then the refusals,
// once for each form of caller.
TEST_F(VurmaRoutes, ANewSpaceHasItsOwnerARoomATierAndAWeekLongInvite) {
  for (bool desktop_form : {true, false}) {
    // Both passes use the same label but need separate accounts: the second again expects a public
    // option not yet taken and exactly two spaces at the end.
    auto owner = desktop_form ? desktop("own") : browser("own");
    auto mine = nodes(owner);
    ASSERT_EQ(mine.size(), 2u);
    // Outer blanks are trimmed, while the two spaces between the words stay as typed.
    auto made = create_space(owner, "private", "  Book  club  ");
    ASSERT_TRUE(made.is_object());
    // Two groups of five characters follow the prefix, drawn from digits and capitals without I,
    // L, O and U.
    EXPECT_TRUE(std::regex_match(made["inviteCode"].get<std::string>(),
                                 std::regex("VRM-[0-9A-HJKMNP-TV-Z]{5}-[0-9A-HJKMNP-TV-Z]{5}")))
        << made["inviteCode"];
    const auto& space = made["space"];
    EXPECT_EQ(space["name"], "Book  club");
    EXPECT_EQ(space["role"], "owner");
    EXPECT_EQ(space["storage"]["kind"], "private");
    std::string id = space["id"];

    auto d = detail(owner, id);
    EXPECT_EQ(d["owner"]["username"], owner.name);
    ASSERT_EQ(d["members"].size(), 1u);
    // Whole-object equality, so a field added to a member entry fails here as well as a wrong
    // value.
    EXPECT_EQ(d["members"][0], (json{{"id", owner.id}, {"username", owner.name}, {"online", true}, {"self", true},
                                     {"role", "owner"}}));
    ASSERT_EQ(d["rooms"].size(), 1u);
    EXPECT_EQ(d["rooms"][0]["name"], "general");
    ASSERT_EQ(d["nodes"].size(), 1u);
    EXPECT_EQ(d["nodes"][0]["nodeId"], mine[0]["id"]);
    EXPECT_EQ(d["nodes"][0]["kind"], "private");
    EXPECT_EQ(d["storage"]["online"], true);
    ASSERT_EQ(d["invites"].size(), 1u);
    // The store keeps a hash of the code, so the readable form is given out at creation and is
    // null in later views.
    EXPECT_TRUE(d["invites"][0]["code"].is_null());
    // Zero means no cap on uses.
    EXPECT_EQ(d["invites"][0]["maxUses"], 0);
    // The room lives on the first tier's node.
    auto route = api_->get("/api/vurma/spaces/" + id + "/rooms/" + d["rooms"][0]["id"].get<std::string>() + "/route",
                           owner.headers);
    EXPECT_EQ(route.body, (json{{"nodeId", mine[0]["id"]}})) << route.raw;

    // A public space: a `nodeId` sent with it is ignored, and the one free public tier is used.
    auto boot = api_->get("/api/vurma/bootstrap", owner.headers).body;
    // 1073741824 is 1024 * 1024 * 1024 bytes, one GiB.
    EXPECT_EQ(boot["publicOption"], (json{{"alreadyCreated", false}, {"available", true}, {"limitBytes", 1073741824}}));
    auto pub = api_->post("/api/vurma/spaces",
                          {{"description", "Open"}, {"name", "Open"}, {"nodeId", "not-a-node"}, {"storage", "public"}},
                          owner.headers);
    ASSERT_EQ(pub.status, 200) << pub.raw;
    // The description is empty and the node null, both allowed for a public space, so the 409
    // comes from the public tier the account already has.
    auto second = api_->post("/api/vurma/spaces",
                             {{"description", ""}, {"name", "Again"}, {"nodeId", nullptr}, {"storage", "public"}},
                             owner.headers);
    EXPECT_EQ(second.status, 409) << second.raw;
    boot = api_->get("/api/vurma/bootstrap", owner.headers).body;
    EXPECT_EQ(boot["publicOption"]["alreadyCreated"], true);
    EXPECT_EQ(boot["publicOption"]["available"], false);
    ASSERT_EQ(boot["spaces"].size(), 2u);
    // The store sorts by join time and then by insertion number, both descending, so the order
    // holds even when both spaces were made at the same time.
    EXPECT_EQ(boot["spaces"][0]["name"], "Open");  // newest first
    EXPECT_EQ(boot["spaces"][0]["storage"], (json{{"kind", "public"}, {"usedBytes", 0}, {"limitBytes", 1073741824}}));
    ASSERT_EQ(boot["privateNodes"].size(), 2u);
    for (const auto& n : boot["privateNodes"]) {
      EXPECT_EQ(n["online"], true);
      // 32 << 20 is 33554432 bytes, or 32 MiB.
      EXPECT_EQ(n["availableBytes"], 32 << 20);
    }

    // A private space needs a node of the caller's own.
    auto other = desktop("other");
    // No node, an id that is no node, and a real node of another account. All three get the same
    // 400, so the status does not tell a foreign node from an unknown one.
    for (const json& node : {json(nullptr), json("x"), nodes(other)[0]["id"]}) {
      auto refused = api_->post("/api/vurma/spaces",
                                {{"description", ""}, {"name", "Mine"}, {"nodeId", node}, {"storage", "private"}},
                                owner.headers);
      EXPECT_EQ(refused.status, 400) << node << refused.raw;
    }
  }
}

// Sends the same requests as member, outsider and owner, and expects 403, 404 and 200 for changes.
TEST_F(VurmaRoutes, OnlyMembersSeeASpaceAndOnlyTheOwnerChangesIt) {
  auto owner = desktop("owner");
  auto member = browser("member");
  auto outsider = desktop("outsider");
  std::string space = shared_space(owner, member);
  std::string base = "/api/vurma/spaces/" + space;
  auto d = detail(owner, space);
  // These ids come from the owner's view, because the member's view lists no invites.
  std::string room = d["rooms"][0]["id"], tier = d["nodes"][0]["id"], inv = d["invites"][0]["id"];
  auto member_view = detail(member, space);
  EXPECT_EQ(member_view["role"], "member");
  EXPECT_TRUE(member_view["invites"].empty());
  ASSERT_EQ(member_view["members"].size(), 2u);
  // Members are listed in the order they joined, so index 0 is the owner and index 1 the account
  // that joined by code.
  EXPECT_EQ(member_view["members"][1]["self"], true);
  EXPECT_EQ(member_view["members"][1]["role"], "member");

  // Reads: members and the owner alike; anyone else, 404.
  for (const auto& path : {base, base + "/rooms/" + room + "/route"}) {
    EXPECT_EQ(api_->get(path, member.headers).status, 200) << path;
    EXPECT_EQ(api_->get(path, outsider.headers).status, 404) << path;
    EXPECT_EQ(api_->get(path).status, 401) << path;
  }

  // One owner-only request, kept as a function of the caller so that the same request can be sent
  // under three identities.
  struct Change {
    const char* what;
    std::function<Reply(const VurmaCaller&)> send;
  };
  // The first node already carries the space's first tier and would be refused as a duplicate, so
  // the second one is used.
  std::string own_node = nodes(owner)[1]["id"];
  // The order is part of the test. The room and the tier are added before the steps that delete
  // them, because a space may not lose its last room or last tier.
  std::vector<Change> changes = {
      {"update", [&](const VurmaCaller& c) { return api_->patch(base, {{"description", "d"}, {"name", "Renamed"}}, c.headers); }},
      {"new room", [&](const VurmaCaller& c) { return api_->post(base + "/rooms", {{"name", "lounge"}}, c.headers); }},
      {"invite", [&](const VurmaCaller& c) { return api_->post(base + "/invites", {{"expiresInDays", 1}, {"maxUses", 3}}, c.headers); }},
      {"add tier", [&](const VurmaCaller& c) { return api_->post(base + "/nodes", {{"nodeId", own_node}, {"storage", "private"}}, c.headers); }},
      {"reorder", [&](const VurmaCaller& c) {
         // The tiers are read as the owner whoever sends the change, so a member's or outsider's
         // request is well formed and its refusal can come from the role alone. Reversing the list
         // keeps it a permutation of the current tiers.
         auto tiers = detail(owner, space)["nodes"];
         json ids = json::array();
         for (auto it = tiers.rbegin(); it != tiers.rend(); ++it) ids.push_back((*it)["id"]);
         return api_->patch(base + "/nodes", {{"tierIds", ids}}, c.headers);
       }},
      {"revoke", [&](const VurmaCaller& c) { return api_->del(base + "/invites/" + inv, c.headers); }},
      {"delete room", [&](const VurmaCaller& c) {
         // The last room listed is the newest, here "lounge", so "general" remains and the space
         // still has a room.
         auto rooms = detail(owner, space)["rooms"];
         return api_->del(base + "/rooms/" + rooms.back()["id"].get<std::string>(), c.headers);
       }},
      {"remove tier", [&](const VurmaCaller& c) {
         // The tier is found by its node, since the tier id from the "add tier" answer is not
         // kept. It can be removed because "lounge" was made before this tier existed and
         // "general" sits on the first node.
         auto tiers = detail(owner, space)["nodes"];
         std::string id;
         for (const auto& t : tiers)
           if (t["nodeId"] == own_node) id = t["id"];
         return api_->del(base + "/nodes/" + id, c.headers);
       }},
  };
  // The two refusals come before the owner's request because the owner's success changes the
  // state: a revoked invite or a deleted room could not be targeted again.
  for (const auto& change : changes) {
    auto refused = change.send(member);
    EXPECT_EQ(refused.status, 403) << change.what << " " << refused.raw;
    EXPECT_EQ(refused.body, (json{{"error", kOwnerOnly}})) << change.what;
    EXPECT_EQ(change.send(outsider).status, 404) << change.what;
    auto done = change.send(owner);
    EXPECT_EQ(done.status, 200) << change.what << " " << done.raw;
    EXPECT_TRUE(done.body.is_object()) << change.what;
  }
  // The deletions answer JSON too.
  auto after = detail(owner, space);
  EXPECT_EQ(after["name"], "Renamed");
  // Two rooms less "lounge", and on the next line two tiers less the one on the second node.
  EXPECT_EQ(after["rooms"].size(), 1u);
  EXPECT_EQ(after["nodes"].size(), 1u);
  EXPECT_EQ(after["invites"].size(), 1u);  // the first one revoked, the new one left
}

// Bounds are tested from both sides, and lengths count after trimming: names of a space take 2 to
// 48 characters, names of a room 1 to 48, and descriptions up to 180.
TEST_F(VurmaRoutes, TheServiceKeepsItsOwnLimits) {
  auto owner = desktop("limits");
  std::string emoji = "\xF0\x9F\x98\x80";  // one scalar, two UTF-16 units
  struct Row {
    std::string name, description;
    int status;
  };
  // The emoji rows settle the unit of length. 47 letters and the emoji are 48 scalars but 49
  // UTF-16 units and 51 bytes, and pass; 48 letters and the emoji are 49 scalars and fail. The
  // padded row is 50 characters raw and 48 once trimmed, so it passes.
  std::vector<Row> rows = {
      {"a", "", 400},
      {"  a  ", "", 400},
      {std::string(47, 'n') + emoji, "", 200},
      {std::string(48, 'n') + emoji, "", 400},
      {" " + std::string(48, 'n') + " ", "", 200},
      {"ok", std::string(180, 'd'), 200},
      {"ok", std::string(181, 'd'), 400},
  };
  std::string space = create_space(owner, "private")["space"]["id"];
  for (const auto& row : rows) {
    auto r = api_->patch("/api/vurma/spaces/" + space, {{"description", row.description}, {"name", row.name}},
                         owner.headers);
    // The printed size is in bytes, so the accepted emoji row shows as 51.
    EXPECT_EQ(r.status, row.status) << row.name.size() << " " << r.raw;
  }
  for (const std::string& name : {std::string("   "), std::string(""), std::string(49, 'r')})
    EXPECT_EQ(api_->post("/api/vurma/spaces/" + space + "/rooms", {{"name", name}}, owner.headers).status, 400)
        << "room '" << name << "'";
  auto room = api_->post("/api/vurma/spaces/" + space + "/rooms", {{"name", " " + std::string(48, 'r') + " "}},
                         owner.headers);
  EXPECT_EQ(room.status, 200) << room.raw;
  EXPECT_EQ(room.body["room"]["name"], std::string(48, 'r'));
}

// Walks one space through three tiers, checking what may not be removed, how the order decides
// where new rooms go, and when the public tier becomes free again.
TEST_F(VurmaRoutes, ASpaceKeepsARoomATierAndItsRoomsHistory) {
  auto owner = desktop("keep");
  std::string space = create_space(owner, "private")["space"]["id"];
  std::string base = "/api/vurma/spaces/" + space;
  auto d = detail(owner, space);
  std::string room = d["rooms"][0]["id"], first_tier = d["nodes"][0]["id"];
  auto last_room = api_->del(base + "/rooms/" + room, owner.headers);
  // The store's delete leaves the row alone when the space has one room, and the service answers
  // that with 409.
  EXPECT_EQ(last_room.status, 409) << last_room.raw;
  EXPECT_TRUE(last_room.body["error"].is_string());
  auto last_tier = api_->del(base + "/nodes/" + first_tier, owner.headers);
  EXPECT_EQ(last_tier.status, 409) << last_tier.raw;

  // A second tier: the node of the first is taken already; the other private node and the public tier are not.
  auto mine = nodes(owner);
  EXPECT_EQ(api_->post(base + "/nodes", {{"nodeId", d["nodes"][0]["nodeId"]}, {"storage", "private"}}, owner.headers).status,
            409);
  auto added = api_->post(base + "/nodes", {{"nodeId", mine[1]["id"]}, {"storage", "private"}}, owner.headers);
  ASSERT_EQ(added.status, 200) << added.raw;
  std::string second_tier = added.body["node"]["id"];
  // The first node still hosts "general", and no other tier keeps that node.
  auto hosting = api_->del(base + "/nodes/" + first_tier, owner.headers);
  EXPECT_EQ(hosting.status, 409);
  EXPECT_EQ(hosting.body, (json{{"error", "Move or delete the rooms on this node first."}}));
  auto pub = api_->post(base + "/nodes", {{"nodeId", nullptr}, {"storage", "public"}}, owner.headers);
  ASSERT_EQ(pub.status, 200) << pub.raw;
  std::string public_tier = pub.body["node"]["id"];
  EXPECT_EQ(pub.body["node"]["limitBytes"], 1073741824);
  // One free public tier per account.
  EXPECT_EQ(api_->post(base + "/nodes", {{"nodeId", nullptr}, {"storage", "public"}}, owner.headers).status, 409);

  // A reorder lists exactly the current tiers.
  std::vector<json> not_permutations = {
      json::array({first_tier, second_tier}),
      json::array({first_tier, second_tier, public_tier, first_tier}),
      json::array({first_tier, second_tier, first_tier}),
      json::array({first_tier, second_tier, "not-a-tier"}),
      json::array(),
  };
  for (const auto& ids : not_permutations)
    EXPECT_EQ(api_->patch(base + "/nodes", {{"tierIds", ids}}, owner.headers).status, 400) << ids;
  // Any UUID form names a tier.
  std::string upper_public = public_tier;
  // The store matches ids as plain text, so an upper-case id has to be brought to the stored form
  // before it gets there. The answer is then compared with the original lower-case id.
  for (auto& ch : upper_public) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto reordered = api_->patch(base + "/nodes", {{"tierIds", {upper_public, second_tier, first_tier}}}, owner.headers);
  ASSERT_EQ(reordered.status, 200) << reordered.raw;
  ASSERT_EQ(reordered.body["nodes"].size(), 3u);
  EXPECT_EQ(reordered.body["nodes"][0]["id"], public_tier);
  EXPECT_EQ(reordered.body["nodes"][2]["id"], first_tier);

  // New rooms go on the first tier now.
  auto new_room = api_->post(base + "/rooms", {{"name", "pool"}}, owner.headers);
  ASSERT_EQ(new_room.status, 200);
  auto route = api_->get(base + "/rooms/" + new_room.body["room"]["id"].get<std::string>() + "/route", owner.headers);
  // "pool" follows the public tier now in first place, while "general" stays on the node it was
  // made on.
  EXPECT_EQ(route.body["nodeId"], reordered.body["nodes"][0]["nodeId"]);
  // Nothing is hosted on the second node: "general" is on the first one and "pool" on the public
  // one.
  EXPECT_EQ(api_->del(base + "/nodes/" + second_tier, owner.headers).status, 200);
  // Removing the public tier frees it once no room is on it.
  EXPECT_EQ(api_->del(base + "/rooms/" + new_room.body["room"]["id"].get<std::string>(), owner.headers).status, 200);
  EXPECT_EQ(api_->del(base + "/nodes/" + public_tier, owner.headers).status, 200);
  // The public allowance is a count of existing tiers, so deleting the row gives it back.
  EXPECT_EQ(api_->get("/api/vurma/bootstrap", owner.headers).body["publicOption"]["available"], true);
}

// Takes codes through every way of being refused or accepted: used up, revoked, unknown, raced for
// and expired.
TEST_F(VurmaRoutes, InvitesAdmitOnceEachUseAndNeverLeaveTheirCode) {
  auto owner = desktop("inv");
  auto made = create_space(owner);
  std::string space = made["space"]["id"];
  auto inv = invite(owner, space, 30, 1);
  std::string code = inv["code"];
  EXPECT_EQ(inv["uses"], 0);
  EXPECT_EQ(inv["maxUses"], 1);
  EXPECT_TRUE(inv["expiresAt"].is_number());
  EXPECT_TRUE(invite(owner, space, 0, 0)["expiresAt"].is_null());

  // Lower case works; a second account finds the one use gone; the member joining again gets the
  // space back without spending a use.
  auto first = desktop("first");
  auto joined = join(first, lower(code));
  ASSERT_EQ(joined.status, 200) << joined.raw;
  EXPECT_EQ(joined.body["space"]["id"], space);
  EXPECT_EQ(joined.body["space"]["role"], "member");
  // The store looks for membership before it counts a use, so a member gets 200 even though the
  // code's single use is gone.
  auto again = join(first, code);
  EXPECT_EQ(again.status, 200) << again.raw;
  auto second = desktop("second");
  auto used_up = join(second, code);
  EXPECT_EQ(used_up.status, 400);
  EXPECT_EQ(used_up.body, (json{{"error", kInvalidCode}}));
  for (const auto& i : detail(owner, space)["invites"])
    if (i["id"] == inv["id"]) {
      // Still 1 after three requests with this code: one joined, one was a member already and one
      // was refused.
      EXPECT_EQ(i["uses"], 1);
    }

  // Revoked and unknown codes.
  auto revoked = invite(owner, space, 7, 0);
  ASSERT_EQ(api_->del("/api/vurma/spaces/" + space + "/invites/" + revoked["id"].get<std::string>(), owner.headers).status,
            200);
  // The second code has the right shape but was not issued, and the third is empty. The shared
  // error text does not reveal which case applied.
  for (const std::string& bad : {revoked["code"].get<std::string>(), std::string("VRM-00000-00000"), std::string("")}) {
    auto r = join(second, bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, (json{{"error", kInvalidCode}}));
  }

  // Two accounts racing for a one-use code: one wins.
  auto race = invite(owner, space, 1, 1);
  std::vector<VurmaCaller> racers;
  // The racers must be eight different accounts. A repeated account would be answered 200 as an
  // existing member and spoil the count of winners.
  for (int i = 0; i < 8; ++i) racers.push_back(desktop("racer"));
  // Sized before the threads start, so each thread writes to its own element and the vector is not
  // resized under them.
  std::vector<int> statuses(racers.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < racers.size(); ++i)
    threads.emplace_back([&, i] {
      Api own(service_->port());
      statuses[i] = own.post("/api/vurma/join", {{"inviteCode", race["code"]}}, racers[i].headers).status;
    });
  // The statuses may be read once all threads have been joined.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 7);
  // The owner, "first" and the one racer who won; "second" was refused each time.
  EXPECT_EQ(detail(owner, space)["members"].size(), 3u);

  // The codes never reach the request log.
  auto log = service_->request_log();
  ASSERT_TRUE(log.ok());
  auto text = log->dump();
  // Both spellings of the first code are searched for, because it was sent in lower case and as
  // issued, and the owner's key is looked for too.
  for (const std::string& secret : {code, lower(code), race["code"].get<std::string>(), owner.key})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  // A one-day code has expired two days later; one that never expires still admits.
  auto open_code = invite(owner, space, 0, 0)["code"].get<std::string>();
  // Moves the service's clock by 172800 seconds, so expiry is tested without waiting.
  auto now = service_->control("POST", "/clock", {{"advanceSeconds", 2 * 86400}});
  ASSERT_TRUE(now.ok());
  auto late = desktop("late");
  EXPECT_EQ(join(late, race["code"]).status, 400);
  EXPECT_EQ(join(late, open_code).status, 200);
  ASSERT_TRUE(wait_for_polls((*now)["now"].get<std::int64_t>()));
}

// Covers the default answer, a configured one, a forced failure and a request without credentials.
TEST_F(VurmaRoutes, TheIceAnswerIsEmptyForADayUnlessTheControlSaysOtherwise) {
  auto c = desktop("ice");
  auto r = api_->get("/api/vurma/voice/ice", c.headers);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["iceServers"], json::array());
  // Advancing by zero reads the service's clock without moving it.
  auto now = service_->control("POST", "/clock", {{"advanceSeconds", 0}});
  ASSERT_TRUE(now.ok());
  // The clock is read after the answer was made, so a few seconds' difference is allowed around
  // the expected 86400.
  EXPECT_NEAR(r.body["expiresAt"].get<double>(), (*now)["now"].get<double>() + 86400, 5);
  json servers = json::array({{{"urls", {"stun:127.0.0.1:3478"}}}});
  ASSERT_TRUE(service_->control("POST", "/vurma/ice", {{"iceServers", servers}, {"lifetimeSeconds", 60}}).ok());
  r = api_->get("/api/vurma/voice/ice", c.headers);
  EXPECT_EQ(r.body["iceServers"], servers);
  // The failure switch is sent alone; the next request must then answer 503 in place of a server
  // list.
  ASSERT_TRUE(service_->control("POST", "/vurma/ice", {{"fail", true}}).ok());
  EXPECT_EQ(api_->get("/api/vurma/voice/ice", c.headers).status, 503);
  // Restores what the test started from: no failure, an empty list and a lifetime of one day.
  ASSERT_TRUE(service_->control("POST", "/vurma/ice", {{"fail", false}, {"iceServers", json::array()}, {"lifetimeSeconds", 86400}}).ok());
  EXPECT_EQ(api_->get("/api/vurma/voice/ice").status, 401);
}

}  // namespace
}  // namespace trelvo::account_service
