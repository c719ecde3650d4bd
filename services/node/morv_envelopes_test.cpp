// Message envelopes on two real node instances: alice's own node (the private collection) and
// dave's node in the pool (the public collection), tickets made with the instances' secret and
// their holders announced as the account service announces them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "services/node/testing/node_api_test.hpp"
#include "util/uuid.hpp"

namespace trelvo::node_service {
namespace {

using nlohmann::json;
using testing::LocalNode;

using api_testing::Holder;
using api_testing::kMiB;
using api_testing::Reply;
using api_testing::now_s;
using api_testing::wrap;

// Adds a builder for envelope JSON to the two-node fixture. The tests reach alice's own node
// through own_ and the pool node through pool_, and make a ticket holder with holder() before each
// party's first request.
class MorvEnvelopes : public api_testing::TwoNodeApiTest {
 protected:
  // The result has the four keys the tests post, and GET returns the same four under "envelope",
  // so one builder serves for both the request and the expected answer. No key names the sender:
  // the holder who posts takes that part.
  static json envelope(const std::string& id, const json& attachments, const std::string& recipient = "bob") {
    return {{"attachments", attachments}, {"body", "hello"}, {"id", id}, {"recipient", recipient}};
  }
};

// Follows one envelope through posting, reading and deletion with three holders: alice sends, bob
// receives, and carol, who is neither, stands for everyone else.
TEST_F(MorvEnvelopes, SenderAndRecipientReadAndDeleteAndNoOneElse) {
  auto alice = holder(*own_, own_id_, "alice", true);
  auto bob = holder(*own_, own_id_, "bob", false);
  auto carol = holder(*own_, own_id_, "carol", false);
  auto file = upload(alice, "/files", "twelve bytes");
  auto id = Uuid::v7().str();
  // The size has to match the upload: "twelve bytes" is 6 + 1 + 5 = 12 bytes long. The mimeType is
  // free to differ from the content, as this text listed as a video is still expected to be
  // accepted.
  auto listed = json::array({{{"id", file}, {"mimeType", "video/mp4"}, {"name", "clip.mp4"}, {"size", 12}}});
  // Upper case ids are kept in canonical form; unknown keys are ignored.
  auto sent = envelope(id, listed);
  sent["id"] = Uuid::parse(id)->str();
  // get_ref hands out the string inside sent, so the loop changes the posted id in place while the
  // variable id keeps its lower case form for the comparisons below.
  for (auto& ch : sent["id"].get_ref<std::string&>()) ch = static_cast<char>(std::toupper(ch));
  sent["extra"] = true;
  auto posted = post(alice, "/v1/morv/envelopes", sent.dump());
  ASSERT_EQ(posted.status, 201) << posted.body;
  EXPECT_EQ(posted.value(), json({{"id", id}}));

  // Built from id and listed and not from sent, so an answer that kept the capitals or the "extra"
  // key would fail the comparison.
  auto expected = json{{"envelope", envelope(id, listed)}};
  for (const auto* who : {&alice, &bob}) {
    auto read = get(*who, "/v1/morv/envelopes/" + id);
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.value(), expected);
  }
  // Bob did not upload this file, and carol is refused the same read below. What sets them apart
  // is that bob is the recipient of an envelope that lists it.
  EXPECT_EQ(get(bob, "/v1/files/" + file).body, "twelve bytes");
  EXPECT_EQ(get(carol, "/v1/morv/envelopes/" + id).status, 403);
  EXPECT_TRUE(get(carol, "/v1/morv/envelopes/" + id).value().contains("error"));
  EXPECT_EQ(get(carol, "/v1/files/" + file).status, 403);
  EXPECT_EQ(del(carol, "/v1/morv/envelopes/" + id).status, 403);
  // An id that was never posted gives 404, even to bob, whereas carol got 403 for an envelope that
  // exists.
  EXPECT_EQ(get(bob, "/v1/morv/envelopes/" + Uuid::v7().str()).status, 404);

  // The recipient deletes it, with the uploads it lists.
  EXPECT_EQ(del(bob, "/v1/morv/envelopes/" + id).status, 200);
  // Both reads are alice's: bob's delete takes the envelope from its sender too, and her own
  // upload goes with it.
  EXPECT_EQ(get(alice, "/v1/morv/envelopes/" + id).status, 404);
  EXPECT_EQ(get(alice, "/v1/files/" + file).status, 404);

  // The sender deletes another one.
  auto second = Uuid::v7().str();
  ASSERT_EQ(post(alice, "/v1/morv/envelopes", envelope(second, json::array()).dump()).status, 201);
  EXPECT_EQ(del(alice, "/v1/morv/envelopes/" + second).status, 200);
  EXPECT_EQ(get(bob, "/v1/morv/envelopes/" + second).status, 404);
}

// Each case is meant to differ from a good envelope in one point, so the setup first makes the
// uploads and the id that the cases misuse. Alice posts them all, which keeps the owner rule out
// of the results.
TEST_F(MorvEnvelopes, BadEnvelopesAreRefusedAndNothingIsStored) {
  auto alice = holder(*own_, own_id_, "alice", true);
  auto bob = holder(*own_, own_id_, "bob", false);
  auto file = upload(alice, "/files", "abc");
  // The same three bytes on the same node, but in the public space, so the space is the one thing
  // wrong when a private envelope lists this upload with size 3.
  auto public_file = upload(alice, "/v1/spaces/public/files", "abc");
  auto unfinished_headers = alice.with({{"Tus-Resumable", "1.0.0"}, {"Upload-Length", "10"}});
  // This creates an upload of 10 bytes and sends none of them. The case below lists it with size
  // 10, so the size agrees with the declared length and only the missing bytes can be the reason
  // for the 400.
  auto unfinished_created = wrap(client(alice).Post("/files", unfinished_headers, "", "application/json"));
  std::string unfinished;
  // The upload's id is the part of Location after the last slash; envelopes list that id and not
  // the whole path.
  for (const auto& [k, v] : unfinished_created.headers)
    if (k == "Location") unfinished = v.substr(v.rfind('/') + 1);
  // size is a json value and not an int, so that a case can pass the text "3" where a number
  // belongs.
  auto att = [](const std::string& id, json size) {
    return json::array({{{"id", id}, {"mimeType", "text/plain"}, {"name", "a.txt"}, {"size", size}}});
  };
  auto taken = Uuid::v7().str();
  ASSERT_EQ(post(alice, "/v1/morv/envelopes", envelope(taken, att(file, 3)).dump()).status, 201);
  // A new id for each call keeps the cases from meeting the 409 of an id already in use, which
  // would hide the reason under test.
  auto fresh = [] { return Uuid::v7().str(); };
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  json thirteen = json::array();
  // Each of the 13 entries is the finished upload with its right size; [0] takes the object out of
  // the one-element array that att returns.
  for (int i = 0; i < 13; ++i) thirteen.push_back(att(file, 3)[0]);
  // Repeated keys are written as raw text because a json object holds a key once and would drop
  // the second before dump. The body limit counts UTF-16 units, not bytes or signs: 16,001 letters
  // are 16,001 units, while 8,001 signs outside the basic plane take two units each, 16,002 in
  // all, and so are too long although there are far fewer signs than 16,000.
  std::vector<Case> cases = {
      {"an unknown attachment", envelope(fresh(), att("no-such-upload", 3)).dump(), 400},
      {"a wrong size", envelope(fresh(), att(file, 4)).dump(), 400},
      {"another space's upload", envelope(fresh(), att(public_file, 3)).dump(), 400},
      {"an unfinished upload", envelope(fresh(), att(unfinished, 10)).dump(), 400},
      {"a duplicate id", envelope(taken, json::array()).dump(), 409},
      {"a repeated key", R"({"attachments":[],"body":"a","body":"b","id":")" + fresh() + R"(","recipient":"bob"})", 400},
      {"a repeated key inside", R"({"attachments":[{"id":"x","id":"y","mimeType":"a","name":"b","size":1}],"body":"a","id":")" +
                                    fresh() + R"(","recipient":"bob"})", 400},
      {"a wrong type", json{{"attachments", json::array()}, {"body", 5}, {"id", fresh()}, {"recipient", "bob"}}.dump(), 400},
      {"a size as text", envelope(fresh(), att(file, "3")).dump(), 400},
      {"an id that is no UUID", envelope("1234", json::array()).dump(), 400},
      {"a recipient in capitals", envelope(fresh(), json::array(), "Bob").dump(), 400},
      {"a recipient of 33 letters", envelope(fresh(), json::array(), std::string(33, 'b')).dump(), 400},
      {"13 attachments", envelope(fresh(), thirteen).dump(), 400},
      {"16,001 units", json{{"attachments", json::array()}, {"body", std::string(16001, 'x')}, {"id", fresh()},
                            {"recipient", "bob"}}.dump(), 400},
      {"8,001 signs outside the basic plane",
       json{{"attachments", json::array()}, {"body", [] { std::string s; for (int i = 0; i < 8001; ++i) s += "\xF0\x9F\x98\x80"; return s; }()},
            {"id", fresh()}, {"recipient", "bob"}}.dump(), 400},
      {"not JSON", "{", 400},
  };
  // EXPECT lets the loop go on after a failure, and what tells which case it was. A refusal has to
  // carry an "error" key besides its status.
  for (const auto& c : cases) {
    auto r = post(alice, "/v1/morv/envelopes", c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_TRUE(r.value().contains("error")) << c.what;
  }
  // 16,000 units exactly is accepted, and a holder who is not the owner cannot post privately.
  EXPECT_EQ(post(alice, "/v1/morv/envelopes",
                 json{{"attachments", json::array()}, {"body", std::string(16000, 'x')}, {"id", fresh()},
                      {"recipient", "bob"}}.dump())
                .status,
            201);
  EXPECT_EQ(post(bob, "/v1/morv/envelopes", envelope(fresh(), json::array(), "alice").dump()).status, 403);
  // The case with the duplicate id posted an empty attachment list under taken. Finding the first
  // entry's size still 3 shows that the refused post did not replace the stored envelope.
  EXPECT_EQ(get(alice, "/v1/morv/envelopes/" + taken).value()["envelope"]["attachments"][0]["size"], 3);
}

// A PATCH of ten bytes that the node answers four seconds after its last byte, sent on a thread of
// its own; it returns once HEAD reports the whole length, with the PATCH still unanswered.
struct SlowPatch {
  // The thread writes answer and then sets answered. A test may read answered at any time, since
  // it is atomic, but answer only after joining the thread.
  std::string location, file;
  std::atomic<bool> answered{false};
  Reply answer;
  std::thread thread;
  // Destroying a std::thread that is still joinable ends the process. A failed ASSERT can leave a
  // test before its own join, and the thread also writes into this struct, so the struct has to
  // wait for it.
  ~SlowPatch() {
    if (thread.joinable()) thread.join();
  }
};

class SlowUploads : public MorvEnvelopes {
 protected:
  // Ten bytes, to agree with the Upload-Length that start declares and the offset "10" it waits
  // for.
  static constexpr const char* kBytes = "0123456789";

  // Creates the upload, plants the fault, sends the PATCH from a thread and polls until the node
  // has all the bytes. A failed ASSERT in here returns from start alone, so callers wrap the call
  // in ASSERT_NO_FATAL_FAILURE to stop as well.
  void start(SlowPatch& p, const Holder& h) {
    auto created =
        wrap(client(h).Post("/files", h.with({{"Tus-Resumable", "1.0.0"}, {"Upload-Length", "10"}}), "", "application/json"));
    ASSERT_EQ(created.status, 201) << created.body;
    p.location = created.header("Location");
    p.file = p.location.substr(p.location.rfind('/') + 1);
    // The rule has to stand before the thread sends its PATCH. It names that method and counts one
    // time, so the HEAD requests of the polling loop and the tests' later calls are not held up.
    ASSERT_TRUE(own_->add_fault({{"method", "PATCH"}, {"pathPrefix", "/files/"}, {"times", 1}, {"stallAfterRequestBodyMs", 4000}})
                    .ok());
    // h is copied into the thread, but p is taken by reference, so p must stay in place and
    // outlive the thread.
    p.thread = std::thread([&p, h] {
      p.answer = wrap(client(h).Patch(p.location, h.with({{"Tus-Resumable", "1.0.0"}, {"Upload-Offset", "0"}}), kBytes,
                                      "application/offset+octet-stream"));
      p.answered = true;
    });
    std::string offset;
    // Up to 500 waits of 10 ms make at least 5 seconds, longer than the 4 second stall. A node
    // that moved the offset only with its answer could therefore still pass this loop; the tests'
    // still_answering check is what catches it.
    for (int tries = 0; tries < 500 && offset != "10"; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      offset = head(h, p.location).header("Upload-Offset");
    }
    ASSERT_EQ(offset, "10");
  }
  Reply head(const Holder& h, const std::string& path) { return wrap(client(h).Head(path, h.with({{"Tus-Resumable", "1.0.0"}}))); }
};

// The client gives such a slice up after a second, HEAD tells it the whole file is there, and it
// posts the envelope at once: the upload is finished from its last byte on.
TEST_F(SlowUploads, AnUploadIsFinishedAtItsLastByteWhileItsAnswerIsSlow) {
  auto alice = holder(*own_, own_id_, "alice", true);
  SlowPatch p;
  ASSERT_NO_FATAL_FAILURE(start(p, alice));
  auto listed = json::array({{{"id", p.file}, {"mimeType", "text/plain"}, {"name", "a.txt"}, {"size", 10}}});
  auto posted = post(alice, "/v1/morv/envelopes", envelope(Uuid::v7().str(), listed).dump());
  auto read = get(alice, "/v1/files/" + p.file);
  // Sampled after both requests and before the join, because after the join answered is true in
  // any case. It proves that the envelope and the read were served while the PATCH was waiting.
  bool still_answering = !p.answered;
  p.thread.join();
  EXPECT_TRUE(still_answering) << "the envelope came after the PATCH's answer";
  EXPECT_EQ(posted.status, 201) << posted.body;
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.body, kBytes);
  EXPECT_EQ(p.answer.status, 204) << p.answer.body;
  EXPECT_EQ(p.answer.header("Upload-Offset"), "10");
}

// The client's clean-up after a failed send deletes the upload while its PATCH is still answered.
TEST_F(SlowUploads, AnUploadDeletedWhileItsAnswerIsSlowStaysDeleted) {
  auto alice = holder(*own_, own_id_, "alice", true);
  SlowPatch p;
  ASSERT_NO_FATAL_FAILURE(start(p, alice));
  EXPECT_EQ(wrap(client(alice).Delete(p.location, alice.with({{"Tus-Resumable", "1.0.0"}}))).status, 204);
  bool still_answering = !p.answered;
  p.thread.join();
  EXPECT_TRUE(still_answering) << "the DELETE came after the PATCH's answer";
  // Asked after the join, when the PATCH has run to its end, so that a late finish which brought
  // the upload back would show here.
  EXPECT_EQ(head(alice, p.location).status, 404);
  EXPECT_EQ(get(alice, "/v1/files/" + p.file).status, 404);
  for (const auto& i : get(alice, "/v1/storage/items/private").value()["items"]) EXPECT_NE(i["id"], p.file);
}

// Runs on the pool's node: first the reservation rule for posting, then the access rules, the
// preflight and what is left after a restart.
TEST_F(MorvEnvelopes, ThePublicCollectionNeedsAReservationAndEnvelopesSurviveARestart) {
  auto alice = holder(*pool_, pool_id_, "alice", false);
  auto bob = holder(*pool_, pool_id_, "bob", false);
  auto carol = holder(*pool_, pool_id_, "carol", false);
  auto id = Uuid::v7().str();
  // The same id is accepted further down, so this refusal must not leave it taken.
  EXPECT_EQ(post(alice, "/v1/spaces/public/morv/envelopes", envelope(id, json::array()).dump()).status, 403);
  auto reservation = Uuid::v7().str();
  // The reservation is bound to this node and to alice, and runs for 600 seconds, ample for the
  // test.
  ASSERT_TRUE(pool_->announce({{"reservations",
                                {{{"reservationId", reservation}, {"nodeId", pool_id_}, {"userId", "alice-id"},
                                  {"userName", "alice"}, {"bytes", 4096}, {"expiresAt", now_s() + 600}}}}})
                  .ok());
  httplib::Headers reserved{{"x-ostemira-public-reservation", reservation}};
  auto file = upload(alice, "/v1/spaces/public/files", "public bytes", reserved);
  auto listed = json::array({{{"id", file}, {"mimeType", "text/plain"}, {"name", "p.txt"}, {"size", 12}}});
  // Bob's own reservation is no reservation for alice's envelope.
  EXPECT_EQ(post(bob, "/v1/spaces/public/morv/envelopes", envelope(id, listed, "alice").dump(), reserved).status, 403);
  ASSERT_EQ(post(alice, "/v1/spaces/public/morv/envelopes", envelope(id, listed).dump(), reserved).status, 201);
  EXPECT_EQ(get(bob, "/v1/spaces/public/morv/envelopes/" + id).status, 200);
  EXPECT_EQ(get(carol, "/v1/spaces/public/morv/envelopes/" + id).status, 403);
  EXPECT_EQ(get(bob, "/v1/morv/envelopes/" + id).status, 404) << "the private collection is another";

  // The preflight of a page allows the routes, their methods and the reservation header.
  httplib::Client c("127.0.0.1", pool_->port());
  // Sent by a plain client without a ticket, as browsers send preflights without credentials.
  // "null" is the origin a browser gives for a page with an opaque origin, and the node has to
  // echo it.
  auto pre = c.Options("/v1/spaces/public/morv/envelopes/" + id,
                       {{"Origin", "null"}, {"Access-Control-Request-Method", "DELETE"},
                        {"Access-Control-Request-Headers", "authorization, content-type, x-ostemira-public-reservation"}});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 204);
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("x-ostemira-public-reservation"), std::string::npos);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "null");

  // The hosting and bob's ticket are set up again after the restart, but the envelope and the file
  // are not, so what bob reads next has to come from what the node kept.
  ASSERT_TRUE(pool_->restart().ok());
  ASSERT_TRUE(pool_->announce_hosted().ok());
  auto bob_again = holder(*pool_, pool_id_, "bob", false);
  auto after = get(bob_again, "/v1/spaces/public/morv/envelopes/" + id);
  EXPECT_EQ(after.status, 200) << after.body;
  EXPECT_EQ(after.value()["envelope"]["attachments"], listed);
  EXPECT_EQ(get(bob_again, "/v1/spaces/public/content/" + file).body, "public bytes");
  // Every envelope request went through the request log.
  auto log = pool_->request_log();
  ASSERT_TRUE(log.ok());
  bool seen = false;
  // The GET after the restart used this very path, so the check does not depend on older log
  // entries outliving the restart.
  for (const auto& e : *log)
    if (e["path"] == "/v1/spaces/public/morv/envelopes/" + id) seen = true;
  EXPECT_TRUE(seen);
}

// A planted envelope is answered exactly as given under its id, to any holder of the node, and
// junk in it (a recipient that is a number, attachments that are text) breaks no other read.
TEST_F(MorvEnvelopes, PlantedRawEnvelopesAreServedAsGiven) {
  auto alice = holder(*own_, own_id_, "alice", true);
  auto bob = holder(*own_, own_id_, "bob", false);
  auto file = upload(alice, "/files", "twelve bytes");
  auto id = Uuid::v7().str();
  json junk{{"id", id}, {"recipient", 5}, {"attachments", "none"}, {"body", {{"nested", true}}}};
  // No "id" is given beside the record, so the node takes the one inside it, which is a valid UUID
  // here.
  auto planted = own_->control("POST", "/raw-records", {{"nodeId", own_id_}, {"kind", "morvEnvelope"}, {"record", junk}});
  ASSERT_TRUE(planted.ok()) << planted.error();
  EXPECT_EQ((*planted)["id"], id);
  auto read = get(bob, "/v1/morv/envelopes/" + id);
  EXPECT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.value(), json({{"envelope", junk}}));
  // Bob's right to a file comes from the envelopes that list it, so this read has to get past the
  // planted record, whose attachments are no array. The right answer is an ordinary refusal.
  EXPECT_EQ(get(bob, "/v1/files/" + file).status, 403) << "no 500 over the junk";

  // Kept under the id the planter names, whatever the record's own id says.
  auto other = Uuid::v7().str();
  // An array this time, but with a bare number and an entry whose id is a number, so code that
  // walks the entries meets wrong types one level deeper.
  json lying{{"id", "not-this"}, {"attachments", json::array({7, {{"id", 3}}})}};
  ASSERT_TRUE(own_->control("POST", "/raw-records",
                            {{"nodeId", own_id_}, {"kind", "morvEnvelope"}, {"id", other}, {"record", lying}})
                  .ok());
  EXPECT_EQ(get(alice, "/v1/morv/envelopes/" + other).value(), json({{"envelope", lying}}));
  EXPECT_EQ(get(alice, "/v1/files/" + file).status, 200);
  EXPECT_FALSE(own_->control("POST", "/raw-records", {{"nodeId", own_id_}, {"kind", "morvEnvelope"}, {"record", lying}}).ok())
      << "no UUID to keep it under";

  EXPECT_EQ(del(bob, "/v1/morv/envelopes/" + id).status, 200);
  EXPECT_EQ(get(bob, "/v1/morv/envelopes/" + id).status, 404);
  // Deleting an envelope also deletes the uploads it lists, so this delete has to walk the junk
  // entries; neither of them names alice's file.
  EXPECT_EQ(del(alice, "/v1/morv/envelopes/" + other).status, 200);
  EXPECT_EQ(get(alice, "/v1/files/" + file).status, 200) << "junk attachments delete no file";
}

}  // namespace
}  // namespace trelvo::node_service
