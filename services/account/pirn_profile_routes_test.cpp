// The feed's likes, the profile pointers and reservations, and the pool's release rule against the
// real service and two real node instances, in both forms: the desktop's Bearer key and the
// browser's cookie.
#include <httplib.h>

#include "services/account/testing/dovn_routes_fixture.hpp"

namespace trelvo::account_service {
namespace {

using namespace std::chrono_literals;
using routes_testing::Caller;
using routes_testing::DovnRoutes;

const std::string kNode = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192";
// The lower-case, hyphenated form is the one likes accept; the same id in capitals or in braces is
// refused. It needs letters in it for the capitals case to differ.
const std::string kPost = "6f1d2c3b-4a59-4e87-9d6c-5b4a39281706";

// Node, post and space together name what is liked, so the same post in "public" and in "private"
// has two separate counts.
nlohmann::json target(const std::string& space, const std::string& post = kPost) {
  return {{"nodeId", kNode}, {"postId", post}, {"space", space}};
}

class FeedAndProfileRoutes : public DovnRoutes {
 protected:
  // The body states the wanted end state and is no toggle, which is why sending it twice changes
  // nothing the second time.
  Reply set_like(const Caller& c, const std::string& space, bool liked) {
    auto body = target(space);
    body["liked"] = liked;
    return api_->put("/api/pirn/likes", body, c.headers);
  }
  Reply query(const Caller& c, const std::vector<nlohmann::json>& posts) {
    return api_->post("/api/pirn/likes/query", {{"posts", posts}}, c.headers);
  }
  // Takes the first node listed for the caller, who must have at least one; otherwise the
  // conversion to a string throws.
  std::string own_node(const Caller& c) { return nodes(c)[0]["id"]; }
  Reply reserve(const Caller& c, const std::string& node, std::uint64_t bytes) {
    return api_->post("/api/profile/reservations", {{"bytes", bytes}, {"nodeId", node}}, c.headers);
  }
  // The default sizes add up to 1000 + 0 + 200 = 1200 bytes, so a commit of it needs a reservation
  // at least that large.
  static nlohmann::json payload(nlohmann::json patch = nlohmann::json::object()) {
    nlohmann::json p{{"avatarFileId", "avatar-1"}, {"avatarMimeType", "image/png"}, {"avatarSize", 1000},
                     {"bannerFileId", nullptr},    {"bannerMimeType", nullptr},     {"bannerSize", 0},
                     {"profileFileId", "profile-1"}, {"profileSize", 200}};
    // update() replaces whole keys and keeps a null as a value, so a patch can set avatarFileId to
    // null. A JSON merge patch would drop the key instead.
    p.update(patch);
    return p;
  }
};

TEST_F(FeedAndProfileRoutes, LikesAreCountedOncePerUserPostAndSpace) {
  auto users = both("liker");
  auto& ann = users[0];
  auto& ben = users[1];
  // The whole body is compared, so an unliked post must still be answered, with a count of zero,
  // and no extra field may appear.
  EXPECT_EQ(query(ann, {target("public")}).body, nlohmann::json::parse(
      R"({"likes":[{"likeCount":0,"liked":false,"nodeId":")" + kNode + R"(","postId":")" + kPost + R"(","space":"public"}]})"));
  for (int twice = 0; twice < 2; ++twice) {
    auto r = set_like(ann, "public", true);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["likeCount"], 1) << "the same user liking again keeps one like";
    EXPECT_EQ(r.body["liked"], true);
  }
  EXPECT_EQ(set_like(ben, "public", true).body["likeCount"], 2);
  EXPECT_EQ(set_like(ben, "private", true).body["likeCount"], 1) << "the private twin is counted apart";

  // Answers come in the order in which targets were first named: public at 0, private at 1. Ann
  // sees one private like but not as her own, since only Ben gave it.
  auto states = query(ann, {target("public"), target("private"), target("public")}).body["likes"];
  ASSERT_EQ(states.size(), 2u) << "a target asked twice is answered once";
  EXPECT_EQ(states[0]["likeCount"], 2);
  EXPECT_EQ(states[0]["liked"], true);
  EXPECT_EQ(states[1]["likeCount"], 1);
  EXPECT_EQ(states[1]["liked"], false);

  // The first round takes the public count from 2 to 1. The second has nothing left to take away
  // and must not eat into Ben's like.
  for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(set_like(ann, "public", false).body["likeCount"], 1);
  EXPECT_EQ(query(ben, {target("public")}).body["likes"][0]["liked"], true);
}

TEST_F(FeedAndProfileRoutes, ALikeQueryRefusesWhatTheCommandsNeverSend) {
  auto c = desktop("strict");
  std::vector<nlohmann::json> many;
  // All 101 entries are the same target, so the limit applies to the entries sent, before repeats
  // are folded. With one fewer, 100, the query passes.
  for (int i = 0; i < 101; ++i) many.push_back(target("public"));
  auto r = query(c, many);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "Too many Pirn posts were requested.");
  many.pop_back();
  EXPECT_EQ(query(c, many).status, 200);
  // Post ids are not brought to one form but refused, unlike node-independent spellings that would
  // otherwise let one post be counted under two keys.
  std::string upper = kPost;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& bad : {target("public", upper), target("public", "{" + kPost + "}"), target("Public")})
    EXPECT_EQ(query(c, {bad}).status, 400) << bad;
  auto like = target("shared");
  like["liked"] = true;
  EXPECT_EQ(api_->put("/api/pirn/likes", like, c.headers).status, 400);
  // Sent without any headers, so the missing session is answered with 401 although the body lacks
  // "liked" too.
  EXPECT_EQ(api_->put("/api/pirn/likes", target("public")).status, 401);
}

TEST_F(FeedAndProfileRoutes, ACommitReplacesThePointerAndUsesTheReservationUp) {
  for (const auto& c : both("saver")) {
    EXPECT_EQ(api_->get("/api/profile", c.headers).body, nlohmann::json::parse(R"({"profile":null})"));
    auto node = own_node(c);
    // 2000 bytes leave room for the 1200 of the default payload; a reservation is an upper bound
    // and need not be used in full.
    auto first = reserve(c, node, 2000);
    ASSERT_EQ(first.status, 200) << first.raw;
    auto id = first.body["reservationId"].get<std::string>();
    auto made = api_->patch("/api/profile/reservations/" + id, payload(), c.headers);
    ASSERT_EQ(made.status, 200) << made.raw;
    EXPECT_TRUE(made.body["previous"].is_null());
    EXPECT_EQ(made.body["profile"]["nodeId"], node);
    EXPECT_EQ(made.body["profile"]["avatarFileId"], "avatar-1");
    // The time is in seconds. The margin of 5 allows for the request and for rounding.
    EXPECT_NEAR(made.body["profile"]["updatedAt"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
    EXPECT_EQ(api_->patch("/api/profile/reservations/" + id, payload(), c.headers).status, 404) << "used up";

    // 500 bytes are enough here because the avatar is removed, which leaves only the profile
    // file's 200. File id, type and size are cleared together.
    auto second = reserve(c, node, 500).body["reservationId"].get<std::string>();
    auto replaced = api_->patch("/api/profile/reservations/" + second,
                                payload({{"avatarFileId", nullptr}, {"avatarMimeType", nullptr}, {"avatarSize", 0}}),
                                c.headers);
    ASSERT_EQ(replaced.status, 200) << replaced.raw;
    // The answer to a commit carries the whole pointer it replaced, equal to what the earlier
    // commit returned, so the caller learns which files are no longer pointed to.
    EXPECT_EQ(replaced.body["previous"], made.body["profile"]);
    EXPECT_EQ(api_->get("/api/profile", c.headers).body["profile"], replaced.body["profile"]);

    auto cancelled = reserve(c, node, 500).body["reservationId"].get<std::string>();
    EXPECT_EQ(api_->del("/api/profile/reservations/" + cancelled, c.headers).body, nlohmann::json::object());
    // After a cancel the id is gone for both calls: it can neither be committed nor cancelled
    // again, and both give the same error.
    for (auto* method : {"PATCH", "DELETE"}) {
      auto r = std::string(method) == "PATCH"
                   ? api_->patch("/api/profile/reservations/" + cancelled, payload(), c.headers)
                   : api_->del("/api/profile/reservations/" + cancelled, c.headers);
      EXPECT_EQ(r.status, 404) << method << " after a cancel";
      EXPECT_EQ(r.body["error"], "The profile reservation was not found.");
    }
  }
}

TEST_F(FeedAndProfileRoutes, ReservationsStayOnTheOwnNodesAndTheirLimits) {
  auto ann = desktop("owner");
  auto eve = desktop("other");
  auto anns = own_node(ann);
  auto refused = reserve(eve, anns, 100);
  EXPECT_EQ(refused.status, 403) << "another user's node";
  // Both values lie just outside the allowed range of 1 to 12,615,680 bytes. The upper bound
  // itself is accepted below.
  for (std::uint64_t bytes : {std::uint64_t(0), std::uint64_t(12'615'681)}) {
    auto r = reserve(ann, anns, bytes);
    EXPECT_EQ(r.status, 400) << bytes;
    EXPECT_EQ(r.body["error"], "Profile storage reservation is invalid.");
  }
  EXPECT_EQ(reserve(ann, anns, 12'615'680).status, 200);

  // A reservation of one user is nobody else's, and one past its lifetime is gone.
  auto id = reserve(ann, anns, 100).body["reservationId"].get<std::string>();
  // The profile file's 200 bytes would not fit into this reservation of 100 either, yet the answer
  // is 404 and not 400: whether the id is the caller's is settled before the sizes are.
  EXPECT_EQ(api_->patch("/api/profile/reservations/" + id, payload({{"avatarSize", 0}, {"avatarFileId", nullptr}}),
                        eve.headers).status, 404);
  EXPECT_EQ(api_->del("/api/profile/reservations/" + id, eve.headers).status, 404);
  // Nor is a pool reservation a profile one.
  EXPECT_EQ(api_->patch("/api/pirn/public-storage/reservations/" + id, {{"postId", kPost}}, ann.headers).status, 409);
  // The lifetime is fixed when a reservation is made. The brief one is created under 1 second, and
  // raising the setting to 600 straight afterwards does not prolong it.
  ASSERT_TRUE(service_->control("PUT", "/profile-reservations", {{"lifetimeSeconds", 1}}).ok());
  auto brief = reserve(ann, anns, 100).body["reservationId"].get<std::string>();
  ASSERT_TRUE(service_->control("PUT", "/profile-reservations", {{"lifetimeSeconds", 600}}).ok());
  // This waits in real time, over a second longer than the lifetime, so rounding to whole seconds
  // cannot keep the reservation alive.
  std::this_thread::sleep_for(2100ms);
  EXPECT_EQ(api_->del("/api/profile/reservations/" + brief, ann.headers).status, 404);
}

TEST_F(FeedAndProfileRoutes, ACommitRefusesPayloadsTheDesktopRulesLetThrough) {
  auto c = desktop("payload");
  auto node = own_node(c);
  std::string long_id(201, 'f');
  // Each patch breaks one rule of an otherwise valid payload. A missing avatar is null with size
  // 0, so an empty id is wrong, and so is an id without a size.
  struct Case {
    nlohmann::json patch;
    const char* why;
  } cases[] = {
      {{{"avatarSize", 0}}, "an avatar file id with size 0"},
      {{{"profileFileId", " "}}, "a blank profile file id"},
      {{{"profileFileId", "a b"}}, "white space in an id"},
      {{{"avatarFileId", "a\tb"}}, "a control character in an id"},
      {{{"avatarFileId", long_id}}, "an id of 201 bytes"},
      {{{"avatarFileId", ""}}, "an empty avatar id"},
      {{{"avatarSize", 1801}}, "sizes beyond the reservation"},
      {{{"bannerSize", 10}, {"bannerFileId", "b"}}, "a banner without its type"},
      {{{"profileSize", 0}}, "an empty profile file"},
  };
  // All cases share one reservation of 2000 bytes, so a refusal must not use it up. The avatar of
  // 1801 makes 1801 + 200 = 2001, one byte too many.
  auto id = reserve(c, node, 2000).body["reservationId"].get<std::string>();
  for (const auto& k : cases) {
    auto r = api_->patch("/api/profile/reservations/" + id, payload(k.patch), c.headers);
    EXPECT_EQ(r.status, 400) << k.why;
    EXPECT_EQ(r.body["error"], "Profile payload is invalid.") << k.why;
  }
  EXPECT_EQ(api_->get("/api/profile", c.headers).body["profile"], nullptr);
  // 1800 + 200 is exactly 2000, so a payload may fill its reservation to the last byte.
  auto fits = api_->patch("/api/profile/reservations/" + id, payload({{"avatarSize", 1800}}), c.headers);
  EXPECT_EQ(fits.status, 200) << "the refused tries left the reservation open: " << fits.raw;
}

TEST_F(FeedAndProfileRoutes, TheDirectoryAnswersKnownNamesOnce) {
  auto ann = desktop("dir");
  auto bob = browser("dir");
  auto id = reserve(ann, own_node(ann), 2000).body["reservationId"].get<std::string>();
  ASSERT_EQ(api_->patch("/api/profile/reservations/" + id, payload(), ann.headers).status, 200);
  // Four names give one profile: Bob has committed none, nobody_here is unknown, and Ann is asked
  // for twice. Names without a profile are left out and are no error.
  auto path = "/api/profile/directory?username=" + ann.name + "&username=" + bob.name + "&username=nobody_here&username=" + ann.name;
  auto r = api_->get(path, bob.headers);
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.body["profiles"].size(), 1u) << r.raw;
  EXPECT_EQ(r.body["profiles"][0]["username"], ann.name);
  EXPECT_EQ(r.body["profiles"][0]["profileFileId"], "profile-1");
  std::string fifty_one;
  // The separator goes before every name but the first. The 51 names are all equal, and the lookup
  // is still refused.
  for (int i = 0; i < 51; ++i) fifty_one += (i ? "&" : "") + std::string("username=abc");
  // One bad name refuses the whole lookup: a capital letter, two characters only, or a leading
  // underscore.
  for (const auto& bad : {fifty_one, std::string("username=Abc"), std::string("username=ab"), std::string("username=_ab")}) {
    auto refused = api_->get("/api/profile/directory?" + bad, bob.headers);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body["error"], "The public profile lookup is invalid.");
  }
}

TEST_F(FeedAndProfileRoutes, OnlyTheCommittingAccountReleasesAPostsPoolBytes) {
  auto ann = desktop("poster");
  auto eve = desktop("thief");
  auto storage = api_->get("/api/pirn/public-storage", ann.headers).body;
  auto node = storage["nodeCandidates"][0]["nodeId"].get<std::string>();
  auto res = api_->post("/api/pirn/public-storage/reservations", {{"bytes", 700}, {"nodeId", node}}, ann.headers);
  ASSERT_EQ(res.status, 200) << res.raw;
  // The commit ties the 700 reserved bytes to the post. From then on they are released through the
  // node and post path below, no longer by reservation id.
  ASSERT_EQ(api_->patch("/api/pirn/public-storage/reservations/" + res.body["reservationId"].get<std::string>(),
                        {{"postId", kPost}}, ann.headers).status, 200);
  auto path = "/api/pirn/public-storage/posts/" + node + "/" + kPost;
  auto stolen = api_->del(path, eve.headers);
  EXPECT_EQ(stolen.status, 403);
  // Reading the total again shows that the refusal came before any bytes were given back.
  EXPECT_EQ(api_->get("/api/pirn/public-storage", ann.headers).body["usedBytes"], 700) << "nothing changed";
  EXPECT_EQ(api_->del(path, ann.headers).status, 200);
  EXPECT_EQ(api_->get("/api/pirn/public-storage", ann.headers).body["usedBytes"], 0);
}

TEST_F(FeedAndProfileRoutes, LikesAndPointersSurviveARestart) {
  auto c = desktop("durable");
  ASSERT_EQ(set_like(c, "private", true).status, 200);
  auto id = reserve(c, own_node(c), 2000).body["reservationId"].get<std::string>();
  auto made = api_->patch("/api/profile/reservations/" + id, payload(), c.headers);
  ASSERT_EQ(made.status, 200);
  ASSERT_TRUE(service_->restart().ok());
  // The client is rebuilt for the port the service has now, while the caller's old headers go on
  // being used, so the session must outlast the restart too.
  api_ = std::make_unique<Api>(service_->port());
  EXPECT_EQ(query(c, {target("private")}).body["likes"][0]["liked"], true);
  EXPECT_EQ(api_->get("/api/profile", c.headers).body["profile"], made.body["profile"]);
}

TEST_F(FeedAndProfileRoutes, TheNodeTakesAProfileReservationOnPublicUploads) {
  auto c = browser("uploader");
  auto n = nodes(c)[0];
  auto node = n["id"].get<std::string>();
  auto ticket = api_->post("/api/nodes/" + node + "/access", nullptr, c.headers).body["ticket"].get<std::string>();
  // The node must accept the ticket first, so that the 403 answers further down come from the
  // reservation and not from the ticket.
  ASSERT_EQ(node_status(node_of(n), ticket).status, 200);
  auto id = reserve(c, node, 3000).body["reservationId"].get<std::string>();
  // The request goes straight to the node, not through the account service. Its body is empty: the
  // size is only declared in Upload-Length, so the node can refuse before any content is sent. No
  // answer at all gives 0, which matches none of the expected statuses.
  auto upload = [&](const std::string& reservation, int bytes) {
    httplib::Client client("127.0.0.1", node_of(n).port());
    auto r = client.Post("/v1/spaces/public/files",
                         {{"Authorization", "Bearer " + ticket}, {"Tus-Resumable", "1.0.0"},
                          {"Upload-Length", std::to_string(bytes)}, {"x-ostemira-public-reservation", reservation}},
                         "", "application/offset+octet-stream");
    return r ? r->status : 0;
  };
  EXPECT_EQ(upload(kPost, 100), 403) << "an id the node was never told of";
  // One byte over the reservation is refused, and the refusal leaves it usable: the next upload of
  // exactly 3000 bytes is created with the same id.
  EXPECT_EQ(upload(id, 3001), 403) << "more than reserved";
  EXPECT_EQ(upload(id, 3000), 201);
}

}  // namespace
}  // namespace trelvo::account_service
