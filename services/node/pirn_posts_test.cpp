// Posts on two real node instances: alice's own node (the private collection) and dave's node in
// the pool (the public collection, written under reservations).
#include <chrono>
#include <set>
#include <thread>

#include "services/node/testing/node_api_test.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {
namespace {

using nlohmann::json;
using api_testing::Holder;
using api_testing::now_s;
using api_testing::wrap;

constexpr const char* kPrivate = "/v1/pirn/posts";
constexpr const char* kPublic = "/v1/spaces/public/pirn/posts";

// Each test gets a fresh fixture object, so alice_ and reservations_ never carry over. Calls for
// alice go to own_, while reservations are announced to pool_.
class PirnPosts : public api_testing::TwoNodeApiTest {
 protected:
  // The base set-up comes first because alice's ticket is made from own_ and own_id_, which the
  // base fixture provides. The closing `true` makes her the node's owner.
  void SetUp() override {
    TwoNodeApiTest::SetUp();
    alice_ = holder(*own_, own_id_, "alice", true);
  }

  // Members of `more` replace the defaults of the same name, so passing `attachments` swaps out
  // the empty list, while `quote` or `author` is simply added.
  static std::string text_post(const std::string& body, json more = json::object()) {
    json p{{"attachments", json::array()}, {"body", body}};
    p.update(more);
    return p.dump();
  }

  // A reservation of the pool node for one user, announced as the account service does.
  httplib::Headers reservation_for(const std::string& user) {
    auto id = Uuid::v7().str();
    // Appended to the list rather than sent alone: once eve's and then alice's reservation are
    // made, the second announcement names both. Each covers 1 MiB and runs for ten minutes.
    reservations_.push_back({{"reservationId", id}, {"nodeId", pool_id_}, {"userId", user + "-id"},
                             {"userName", user}, {"bytes", 1 << 20}, {"expiresAt", now_s() + 600}});
    EXPECT_TRUE(pool_->announce({{"reservations", reservations_}}).ok());
    return {{"x-ostemira-public-reservation", id}};
  }

  // Returns a value, so it can only use EXPECT: a wrong status is recorded and the calling test
  // goes on.
  json page(const Holder& h, const std::string& path, const std::string& query) {
    auto r = get(h, path + "?" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.value();
  }

  json state(const Holder& h) { return get(h, "/v1/pirn/state").value()["spaces"]; }

  // Goes round the POST handler, which would set its own author and a strictly rising time. Author
  // and time are given twice on purpose: ordering and the author filter read the item's fields,
  // while a page answers with the record in `bodyText`. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void seed(const std::string& id, std::int64_t created_at, const std::string& author) {
    json record{{"attachments", json::array()}, {"author", author}, {"body", "seeded"}, {"createdAt", created_at}, {"id", id}};
    ASSERT_TRUE(own_->control("POST", "/items",
                              {{"nodeId", own_id_}, {"space", "private"}, {"kind", "pirn-post"}, {"storageKey", id},
                               {"id", id}, {"owner", author}, {"createdAt", created_at}, {"bodyText", record.dump()}})
                    .ok());
  }

  Holder alice_;
  json reservations_ = json::array();
};

// 120 posts at 50 a page make pages of 50, 50 and 20. Three late posts follow each of the first
// two pages; being newer than the cursor's post, they are skipped by the later pages.
TEST_F(PirnPosts, PagesStayExactWhilePostsArrive) {
  std::set<std::string> written;
  for (int i = 0; i < 120; ++i) {
    auto r = post(alice_, kPrivate, text_post("post " + std::to_string(i)));
    ASSERT_EQ(r.status, 201) << r.body;
    written.insert(r.value()["post"]["id"].get<std::string>());
  }
  std::set<std::string> read;
  std::vector<json> order;
  std::string cursor;
  int pages = 0;
  // The cap of ten ends the loop should the cursor never become null; the count checked below is
  // three.
  do {
    auto p = page(alice_, kPrivate, "limit=50" + (cursor.empty() ? "" : "&cursor=" + cursor));
    for (const auto& entry : p["posts"]) {
      EXPECT_TRUE(read.insert(entry["id"].get<std::string>()).second) << "read twice: " << entry["id"];
      order.push_back(entry);
    }
    cursor = p["nextCursor"].is_null() ? "" : p["nextCursor"].get<std::string>();
    // Nothing is written after the last page, whose cursor is null, so six late posts arrive in
    // all.
    for (int i = 0; i < 3 && !cursor.empty(); ++i) ASSERT_EQ(post(alice_, kPrivate, text_post("late")).status, 201);
    ++pages;
  } while (!cursor.empty() && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(read, written) << "every older post once, none of the late ones";
  // Strictly greater, even for posts written in the same millisecond: the node takes the later of
  // its clock and the last post's time plus one.
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_GT(order[i - 1]["createdAt"].get<std::int64_t>(), order[i]["createdAt"].get<std::int64_t>());
  // A limit out of range is clamped to 1 to 50 rather than refused. With 126 posts stored, both
  // pages can fill up to the clamped limit.
  EXPECT_EQ(page(alice_, kPrivate, "limit=0")["posts"].size(), 1u);
  EXPECT_EQ(page(alice_, kPrivate, "limit=80")["posts"].size(), 50u);
  // A cursor that cannot be read answers 400 instead of quietly starting over; only an absent or
  // empty one means the first page.
  EXPECT_EQ(get(alice_, std::string(kPrivate) + "?cursor=bm90LWEtY3Vyc29y").status, 400);
}

TEST_F(PirnPosts, EqualTimesGoByTheLargerIdAndTheAuthorFilterFolds) {
  // The two posts at 5000 tie, so the one ending in b goes before the one ending in a. The post at
  // 6000 has the smallest id and still leads, since time is compared before id.
  seed("00000000-0000-4000-8000-00000000000a", 5000, "alice");
  seed("00000000-0000-4000-8000-00000000000b", 5000, "Eve");
  seed("00000000-0000-4000-8000-000000000001", 6000, "alice");
  auto all = page(alice_, kPrivate, "limit=10")["posts"];
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(all[1]["id"], "00000000-0000-4000-8000-00000000000b");
  EXPECT_EQ(all[2]["id"], "00000000-0000-4000-8000-00000000000a");
  // The query value arrives as EVE with blanks around it. Both it and the stored owner are trimmed
  // and lowered before comparing, yet the answer keeps the spelling "Eve" because it comes from
  // the record.
  auto eve = page(alice_, kPrivate, "limit=10&author=%20EVE%20%20")["posts"];
  ASSERT_EQ(eve.size(), 1u);
  EXPECT_EQ(eve[0]["author"], "Eve");
  EXPECT_EQ(page(alice_, kPrivate, "limit=10&author=ALICE")["posts"].size(), 2u);
}

TEST_F(PirnPosts, TheStateHashFollowsWritesAndDeletesOnly) {
  auto empty = state(alice_);
  EXPECT_EQ(empty["private"]["postCount"], 0);
  // An empty space still has a hash, that of an empty text; only a missing public space answers
  // null.
  auto before = empty["private"]["stateHash"].get<std::string>();
  EXPECT_FALSE(before.empty());
  auto written = post(alice_, kPrivate, text_post("hello"));
  ASSERT_EQ(written.status, 201);
  auto after_post = state(alice_);
  EXPECT_EQ(after_post["private"]["postCount"], 1);
  EXPECT_NE(after_post["private"]["stateHash"], before);
  EXPECT_EQ(after_post["public"], empty["public"]) << "the other space did not change";
  page(alice_, kPrivate, "limit=5");
  EXPECT_EQ(state(alice_), after_post) << "reads change nothing";
  // The hash covers one line of id and time for each post, so deleting the first of these two
  // drops its line and changes the result.
  ASSERT_EQ(post(alice_, kPrivate, text_post("second")).status, 201);
  auto two = state(alice_)["private"]["stateHash"];
  auto id = written.value()["post"]["id"].get<std::string>();
  ASSERT_EQ(del(alice_, std::string(kPrivate) + "/" + id).status, 200);
  EXPECT_NE(state(alice_)["private"]["stateHash"], two);
  // The record is gone after the first delete, so a repeated one finds nothing and answers 404
  // rather than 200.
  EXPECT_EQ(del(alice_, std::string(kPrivate) + "/" + id).status, 404);
}

TEST_F(PirnPosts, TheNodeWritesIdTimeAndAuthorAndChecksTheMedia) {
  // The upload must be finished before the post: an attachment is accepted only if the poster's
  // own completed file with that id is in the same space.
  auto file = upload(alice_, "/files", "a picture");
  auto att = json::array({{{"id", file}, {"kind", "image"}, {"mimeType", "image/png"}, {"name", "p.png"},
                           {"size", 9}, {"width", 4}, {"height", 3}}});
  // Read before posting, so it is a lower bound for the time the node sets.
  auto before_ms = now_s() * 1000;
  auto r = post(alice_, kPrivate, text_post("look", {{"author", "mallory"}, {"attachments", att}, {"id", "x"}}));
  ASSERT_EQ(r.status, 201) << r.body;
  auto p = r.value()["post"];
  EXPECT_EQ(p["author"], "alice");
  // The node rebuilds each attachment from the members it knows. This one holds just those seven,
  // so it comes back equal; an extra member would be dropped.
  EXPECT_EQ(p["attachments"], att);
  auto id = Uuid::parse(p["id"].get<std::string>());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->version(), 4);
  // The id must be in the canonical spelling, because a cursor is refused when its id part is
  // spelled any other way.
  EXPECT_EQ(id->str(), p["id"]);
  EXPECT_GE(p["createdAt"].get<std::int64_t>(), before_ms);
  EXPECT_EQ(page(alice_, kPrivate, "limit=5")["posts"][0], p);

  // Another reader of the feed may open a private post's media, and nothing else of the space.
  auto bob = holder(*own_, own_id_, "bob", false);
  EXPECT_EQ(get(bob, "/v1/files/" + file).body, "a picture");
  // No post names this upload, so the search through the posts' attachment lists finds nothing
  // that would open it to bob.
  auto other = upload(alice_, "/files", "unlisted");
  EXPECT_EQ(get(bob, "/v1/files/" + other).status, 403);

  // Counted after the accepted post, so the comparison further down shows that none of the
  // refusals left a record.
  auto count = state(alice_)["private"]["postCount"];
  auto unknown = att;
  unknown[0]["id"] = "never-uploaded";
  // The repeated member is written as raw text because a json object cannot hold one name twice.
  // The quote of 70,000 characters passes the limit of 65,536 bytes, and the body is one character
  // over its own limit.
  struct Case {
    std::string body;
    const char* why;
  } cases[] = {
      {text_post("x", {{"attachments", unknown}}), "an attachment that was not uploaded"},
      {text_post(std::string(5001, 'w')), "5,001 characters"},
      {text_post("x", {{"quote", {{"body", std::string(70000, 'q')}}}}), "a quote above 64 KiB"},
      {R"({"body":"a","body":"b","attachments":[]})", "a member twice"},
      {text_post("x", {{"attachments", json::array({att[0], att[0]})}}), "one upload twice"},
  };
  for (const auto& c : cases) EXPECT_EQ(post(alice_, kPrivate, c.body).status, 400) << c.why;
  json five = json::array(), six = json::array();
  for (int i = 0; i < 6; ++i) {
    // Each entry gets an upload of its own; a shared id would be refused as listed twice before
    // the counts are compared.
    auto id = upload(alice_, "/files", "media");
    json e{{"id", id}, {"mimeType", "x/y"}, {"name", "m"}, {"size", 5}};
    // The five visual entries are three GIFs and two videos. Neither kind exceeds four by itself,
    // so the refusal shows that they are counted together.
    e["kind"] = i % 2 ? "video" : "gif";
    if (i < 5) five.push_back(e);
    // Changing the kind here leaves the entry in `five` alone, since push_back stored a copy.
    e["kind"] = "audio";
    six.push_back(e);
  }
  EXPECT_EQ(post(alice_, kPrivate, text_post("x", {{"attachments", five}})).status, 400) << "five visual";
  EXPECT_EQ(post(alice_, kPrivate, text_post("x", {{"attachments", six}})).status, 400) << "six audio";
  // Sent through the client directly so that the content type can be chosen; the handler checks it
  // before it reads the body.
  EXPECT_EQ(wrap(client(alice_).Post(kPrivate, alice_.with(), text_post("x"), "text/plain")).status, 415);
  EXPECT_EQ(state(alice_)["private"]["postCount"], count) << "no refused post was stored";

  // About 60,000 bytes, just under the quote limit. The members are not checked, so an `id` that
  // is no UUID passes.
  std::string quote = json{{"body", std::string(60000, 'q')}, {"id", "whatever"}}.dump();
  auto quoted = post(alice_, kPrivate, text_post("x", {{"quote", json::parse(quote)}}));
  ASSERT_EQ(quoted.status, 201);
  EXPECT_EQ(quoted.value()["post"]["quote"], json::parse(quote)) << "stored as given";
}

TEST_F(PirnPosts, TheSpaceListingShowsTheStartOfEachPostsText) {
  // The cut counts characters, not bytes: the two-byte letter and 159 more make 160. White space
  // at either end leaves no blank, because a gap is written only between two visible characters.
  struct Case {
    std::string body;
    json preview;
  } cases[] = {
      {"  Hello\n\n  world\tagain  ", "Hello world again"},
      {std::string(200, 'a'), std::string(160, 'a')},
      {"\xC3\xBC" + std::string(170, 'b'), "\xC3\xBC" + std::string(159, 'b')},
      {" \n\t ", nullptr},
  };
  for (const auto& c : cases) {
    auto r = post(alice_, kPrivate, text_post(c.body));
    ASSERT_EQ(r.status, 201) << r.body;
    const std::string id = r.value()["post"]["id"].get<std::string>();
    json found;
    const json items = get(alice_, "/v1/storage/items/private").value()["items"];
    for (const auto& item : items)
      if (item["id"] == id) found = item;
    // Stays null when the listing lacks the post, which would otherwise look like an empty preview
    // in the last case.
    ASSERT_TRUE(found.is_object()) << c.body;
    EXPECT_EQ(found["kind"], "pirn-post");
    EXPECT_EQ(found["preview"], c.preview) << c.body;
  }
}

TEST_F(PirnPosts, WhoMayPostAndDelete) {
  auto bob = holder(*own_, own_id_, "bob", false);
  EXPECT_EQ(post(bob, kPrivate, text_post("not mine")).status, 403);
  auto mine = post(alice_, kPrivate, text_post("mine")).value()["post"]["id"].get<std::string>();
  EXPECT_EQ(del(bob, std::string(kPrivate) + "/" + mine).status, 403);

  auto dave = holder(*pool_, pool_id_, "dave", true);
  // This ticket carries the user name alice on the pool node, so the reservation made for "alice"
  // below fits it and the one for "eve" does not.
  auto ann = holder(*pool_, pool_id_, "alice", false);
  auto eve = holder(*pool_, pool_id_, "eve", false);
  EXPECT_EQ(post(ann, kPublic, text_post("no reservation")).status, 403);
  EXPECT_EQ(post(dave, kPublic, text_post("the owner has none either")).status, 403);
  auto eves = reservation_for("eve");
  EXPECT_EQ(post(ann, kPublic, text_post("another's reservation"), eves).status, 403);
  auto reserved = reservation_for("alice");
  auto written = post(ann, kPublic, text_post("public"), reserved);
  ASSERT_EQ(written.status, 201) << written.body;
  auto id = written.value()["post"]["id"].get<std::string>();
  EXPECT_EQ(page(eve, kPublic, "limit=5")["posts"].size(), 1u);
  EXPECT_EQ(del(eve, std::string(kPublic) + "/" + id).status, 403);
  EXPECT_EQ(del(dave, std::string(kPublic) + "/" + id).status, 403) << "the owner rules the private space only";
  EXPECT_EQ(del(ann, std::string(kPublic) + "/" + id).status, 200);
  EXPECT_EQ(del(ann, std::string(kPublic) + "/" + id).status, 404);

  // In the private space the owner may delete what anyone wrote there.
  seed("00000000-0000-4000-8000-0000000000e1", 1000, "eve");
  // bob tries while the post still exists, so the answer is 403 and not 404. alice did not write
  // it either and succeeds only as the node's owner.
  EXPECT_EQ(del(bob, std::string(kPrivate) + "/00000000-0000-4000-8000-0000000000e1").status, 403);
  EXPECT_EQ(del(alice_, std::string(kPrivate) + "/00000000-0000-4000-8000-0000000000e1").status, 200);
}

TEST_F(PirnPosts, ANodeWithoutAPublicSpaceAndTheFeedFaults) {
  // The last argument is the public quota; zero there is what makes the node one without a public
  // space.
  auto bare = own_->host("zoe-id", "zoe", 8 << 20, 0);
  ASSERT_TRUE(bare.ok());
  auto zoe = holder(*own_, *bare, "zoe", true);
  EXPECT_EQ(get(zoe, std::string(kPublic) + "?limit=5").status, 404);
  EXPECT_EQ(state(zoe)["public"], (json{{"postCount", 0}, {"stateHash", nullptr}}));
  EXPECT_EQ(get(zoe, std::string(kPrivate) + "?limit=5").status, 200);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(post(alice_, kPrivate, text_post("p" + std::to_string(i))).status, 201);
  // Read before the fault is set, because `repeatCursor` acts only on a request that brings a
  // cursor. Three posts at one a page ensure there is one to bring.
  auto first = page(alice_, kPrivate, "limit=1");
  auto cursor = first["nextCursor"].get<std::string>();
  ASSERT_TRUE(own_->control("PUT", "/pirn-faults", {{"repeatCursor", true}}).ok());
  EXPECT_EQ(page(alice_, kPrivate, "limit=1&cursor=" + cursor)["nextCursor"], cursor);
  // Each PUT builds the whole set of faults anew with absent members false, so `repeatCursor` ends
  // here and the faults are tried one at a time.
  ASSERT_TRUE(own_->control("PUT", "/pirn-faults", {{"emptyPages", true}}).ok());
  auto e1 = page(alice_, kPrivate, "limit=5"), e2 = page(alice_, kPrivate, "limit=5");
  EXPECT_TRUE(e1["posts"].empty());
  EXPECT_NE(e1["nextCursor"], e2["nextCursor"]);
  ASSERT_TRUE(own_->control("PUT", "/pirn-faults", {{"ignoreAuthor", true}}).ok());
  EXPECT_EQ(page(alice_, kPrivate, "limit=5&author=nobody")["posts"].size(), 3u);
  ASSERT_TRUE(own_->control("PUT", "/pirn-faults", {{"unknownAttachment", true}}).ok());
  // The extra attachment is added to the answer after the record is stored, so it appears in this
  // reply and not in later pages.
  auto odd = post(alice_, kPrivate, text_post("odd")).value()["post"]["attachments"];
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0]["id"], "never-uploaded");
  ASSERT_TRUE(own_->control("PUT", "/pirn-faults", {{"noPublicSpace", true}}).ok());
  EXPECT_EQ(get(alice_, std::string(kPublic) + "?limit=5").status, 404);
  EXPECT_TRUE(state(alice_)["public"]["stateHash"].is_null());
  ASSERT_TRUE(own_->reset().ok());
  EXPECT_EQ(get(alice_, std::string(kPublic) + "?limit=5").status, 200) << "a reset ends the faults";
}

TEST_F(PirnPosts, PostRoutesAnswerCorsAndGoThroughFaultsAndTheLog) {
  auto r = get(alice_, std::string(kPrivate) + "?limit=5", {{"Origin", "trelvo://localhost"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.find("Access-Control-Allow-Origin")->second, "trelvo://localhost");
  ASSERT_TRUE(own_->add_fault({{"method", "POST"}, {"path", kPrivate}, {"status", 503}, {"body", "{}"}}).ok());
  EXPECT_EQ(post(alice_, kPrivate, text_post("x")).status, 503);
  auto log = own_->request_log();
  ASSERT_TRUE(log.ok());
  bool seen = false;
  for (const auto& e : *log) seen = seen || (e["path"] == kPrivate && e["status"] == 503);
  EXPECT_TRUE(seen) << log->dump();
  EXPECT_EQ(log->dump().find(alice_.ticket), std::string::npos) << "no ticket in the log";
}

// Records planted raw are served exactly as given, in their place by a sortable createdAt and
// after every other post otherwise, over pages and cursors, and deleted by id like any post.
TEST_F(PirnPosts, PlantedRawPostsAreServedAsGivenInTheirPlace) {
  auto first = post(alice_, kPrivate, text_post("first"));
  auto second = post(alice_, kPrivate, text_post("second"));
  ASSERT_EQ(first.status, 201);
  ASSERT_EQ(second.status, 201);
  // `more` adds members to the request beside the record, such as the `id` used for a record that
  // cannot carry one.
  auto plant = [&](json record, json more = json::object()) {
    json body{{"nodeId", own_id_}, {"kind", "pirnPost"}, {"record", record}};
    body.update(more);
    auto planted = own_->control("POST", "/raw-records", body);
    EXPECT_TRUE(planted.ok()) << (planted.ok() ? "" : planted.error());
    return planted.ok() ? (*planted)["id"].get<std::string>() : std::string();
  };
  auto old_id = Uuid::v4().str();
  json old_post{{"id", old_id}, {"createdAt", 1000}, {"author", "alice"}, {"body", 42}, {"attachments", "none"}};
  // Parsing "1e16" yields a floating-point number, which still sorts because it is whole and in
  // range. The 3 MiB body is above the 1 MiB limit of a POST, which planting does not apply.
  json far{{"id", Uuid::v4().str()}, {"createdAt", json::parse("1e16")}, {"body", std::string(3 << 20, 'x')}};
  // Nothing here is usable: the id is no text, so a fresh one is made; the time is no number, so
  // it sorts at 0; the author is no text, so the owner stays unset.
  json wrong_time{{"id", 7}, {"createdAt", "yesterday"}, {"author", json::array()}};
  EXPECT_EQ(plant(old_post), old_id) << "kept under its own id";
  auto far_id = plant(far);
  EXPECT_EQ(far_id, far["id"]);
  auto wrong_id = plant(wrong_time);
  EXPECT_TRUE(Uuid::parse(wrong_id)) << "a fresh id when the record has none";
  auto given = Uuid::v4().str();
  EXPECT_EQ(plant("just text", {{"id", given}}), given);

  // Newest first: the far future, the two real posts, the old one, then the unsortable two by id.
  std::vector<json> expected = {far, second.value()["post"], first.value()["post"], old_post};
  std::vector<json> unsortable = {wrong_time, "just text"};
  // Both sort at time 0, so the larger id goes first. The ids are random, and the expected order
  // can only be settled at run time.
  if (given > wrong_id) std::swap(unsortable[0], unsortable[1]);
  expected.insert(expected.end(), unsortable.begin(), unsortable.end());
  std::vector<json> read;
  std::string cursor;
  for (int pages = 0; pages < 10; ++pages) {
    auto p = page(alice_, kPrivate, "limit=2" + (cursor.empty() ? "" : "&cursor=" + cursor));
    for (const auto& e : p["posts"]) read.push_back(e);
    if (p["nextCursor"].is_null()) break;
    cursor = p["nextCursor"];
  }
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], expected[i]) << "position " << i;
  EXPECT_EQ(state(alice_)["private"]["postCount"], 6);
  // The author filter takes the planted record's author when it is text.
  EXPECT_EQ(page(alice_, kPrivate, "limit=50&author=alice")["posts"].size(), 3u);

  EXPECT_EQ(del(alice_, std::string(kPrivate) + "/" + old_id).status, 200);
  EXPECT_EQ(del(alice_, std::string(kPrivate) + "/" + given).status, 200);
  // Six records less two. The second one deleted has no author, so alice may remove it only as the
  // node's owner.
  EXPECT_EQ(page(alice_, kPrivate, "limit=50")["posts"].size(), 4u);

  // The public space takes them too; a bad kind or an unknown node is refused.
  ASSERT_TRUE(pool_->control("POST", "/raw-records",
                             {{"nodeId", pool_id_}, {"kind", "pirnPost"}, {"space", "public"}, {"record", {{"x", 1}}}})
                  .ok());
  auto dave = holder(*pool_, pool_id_, "dave", true);
  // The answer has no added `id` or `createdAt`: the id made for the record is kept beside it, not
  // written into it.
  EXPECT_EQ(page(dave, kPublic, "limit=5")["posts"], json::array({{{"x", 1}}}));
  EXPECT_FALSE(own_->control("POST", "/raw-records", {{"nodeId", own_id_}, {"kind", "post"}, {"record", 1}}).ok());
  EXPECT_FALSE(
      own_->control("POST", "/raw-records", {{"nodeId", Uuid::v4().str()}, {"kind", "pirnPost"}, {"record", 1}}).ok());
  // A request without `record` is refused as well, rather than planted as null.
  EXPECT_FALSE(own_->control("POST", "/raw-records", {{"nodeId", own_id_}, {"kind", "pirnPost"}}).ok());
}

// A post whose answer is lost was still written: the client sees the connection end, the page has it.
TEST_F(PirnPosts, ALostAnswerLeavesThePostWritten) {
  ASSERT_TRUE(own_->add_fault({{"method", "POST"}, {"path", kPrivate}, {"loseAnswer", true}}).ok());
  auto lost = post(alice_, kPrivate, text_post("lost answer"));
  EXPECT_EQ(lost.status, 0) << "no answer at all";
  auto p = page(alice_, kPrivate, "limit=5");
  ASSERT_EQ(p["posts"].size(), 1u);
  EXPECT_EQ(p["posts"][0]["body"], "lost answer");

  // Ten minutes is far longer than the polling below, so the post has to become visible while its
  // answer is still held. The request blocks, hence the second thread.
  ASSERT_TRUE(own_->add_fault({{"method", "POST"}, {"path", kPrivate}, {"stallAfterHandlerMs", 600000}}).ok());
  std::thread late([&] { EXPECT_EQ(post(alice_, kPrivate, text_post("late answer")).status, 201); });
  json seen;
  // Up to 200 tries with 10 ms between them, about two seconds plus the requests, since the write
  // happens on another thread at an unknown moment.
  for (int i = 0; i < 200; ++i) {
    seen = page(alice_, kPrivate, "limit=5");
    if (seen["posts"].size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen["posts"].size(), 2u) << "written while its answer is held";
  // Clearing the faults lets the held answer go, so it must come before the join, which would
  // otherwise wait out the stall.
  ASSERT_TRUE(own_->control("DELETE", "/faults").ok());
  late.join();
}

}  // namespace
}  // namespace trelvo::node_service
