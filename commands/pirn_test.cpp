// The Pirn feed commands against the real local account service: targets are counted before any
// is looked at and canonicalised in order before anything is sent, signed out and signed in alike;
// bodies go out in their records' key order; answers come back as the service sent them.
#include "commands/pirn.hpp"

#include <chrono>

#include "commands/testing/service_commands.hpp"

namespace trelvo {
namespace {

// The canonical form, lower case with hyphens and no braces, which the expected bodies below
// contain whatever spelling went in.
const std::string kNode = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192";
const std::string kPost = "6f1d2c3b-4a59-4e87-9d6c-5b4a39281706";
constexpr const char* kBadId = "The node identifier is invalid.";
constexpr const char* kSignedOut = "ERR Authentication is required.";

// The defaults make a valid target, so a test overrides just the field it wants to spoil.
Json target(const std::string& node = kNode, const std::string& post = kPost, const std::string& space = "public") {
  return {{"nodeId", node}, {"postId", post}, {"space", space}};
}

// Builds n targets with the given one at the end: targets(101, bad) is 100 valid ones followed by
// the bad one. With n = 0 the list is empty and last is dropped.
Json targets(int n, Json last = target()) {
  Json list = Json::array();
  for (int i = 0; i + 1 < n; ++i) list.push_back(target());
  if (n > 0) list.push_back(std::move(last));
  return list;
}

// Copies the target and adds the flag at the same level, because pirn_set_like takes its four
// arguments flat and not as a nested record.
Json like(const Json& t, bool liked) {
  Json a = t;
  a["liked"] = liked;
  return a;
}

using testing::err;
using Row = testing::CommandRow;

class PirnCommands : public testing::ServiceCommandTest {};

// Several rows carry more than one fault on purpose. The sentence they expect shows which check
// ran first, so reordering the checks in the command breaks these rows even though every argument
// is still refused.
std::vector<Row> refused_rows() {
  return {
      {"pirn_like_states", {{"posts", targets(101, target("not a uuid", kPost, "Public"))}}, err(kTooManyLikeTargets),
       "101 targets, the last bad: the count is judged first"},
      {"pirn_like_states", {{"posts", {target(), target(), target(kNode, kPost, "Public")}}}, err(kBadPostSpace),
       "a third target in space Public"},
      {"pirn_like_states", {{"posts", {target(), target("0190f3a5", kPost, "Public")}}}, err(kBadId),
       "a short node id reported before the space"},
      {"pirn_like_states", {{"posts", {target(kNode, "urn:uuid:x")}}}, err(kBadId), "a bad post id"},
      {"pirn_like_states", {{"posts", {target(kNode, kPost, " public")}}}, err(kBadPostSpace), "a space not trimmed"},
      {"pirn_set_like", like(target("nope", "nope", "nope"), true), err(kBadId), "the node first"},
      {"pirn_set_like", like(target(kNode, "nope", "nope"), false), err(kBadId), "then the post"},
      {"pirn_set_like", like(target(kNode, kPost, "Private"), true), err(kBadPostSpace), "then the space"},
  };
}

TEST_F(PirnCommands, RefusedArgumentsSendNothingSignedOutOrIn) {
  // Signed out must come first, since the loop has no sign-out. Getting the same sentence in both
  // rounds shows that arguments are judged before the session is.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& r : refused_rows()) expect_unsent(r.command, r.args, r.answer, r.why);
  }
}

TEST_F(PirnCommands, SignedOutAValidCallIsRefusedWithoutARequest) {
  // 100 is the largest count allowed, so the answer here is about the session and not about the
  // number of targets.
  expect_unsent("pirn_like_states", {{"posts", targets(100)}}, kSignedOut, "100 targets");
  expect_unsent("pirn_like_states", {{"posts", Json::array()}}, kSignedOut, "no target");
  expect_unsent("pirn_set_like", like(target(), true), kSignedOut, "a like");
  expect_unsent("pirn_bootstrap", Json::object(), kSignedOut, "bootstrap");
  expect_unsent("pirn_node_ids", Json::object(), kSignedOut, "node ids");
}

TEST_F(PirnCommands, TargetsGoOutCanonicalInTheirOrderAndKeyOrder) {
  sign_in();
  auto full = reached("pirn_like_states", {{"posts", targets(100)}});
  EXPECT_EQ(full["body"]["posts"].size(), 100u);

  // The same two ids as kNode and kPost, one in capitals and braces, the other in capitals without
  // hyphens.
  const std::string braced = "{0190F3A5-7C1E-7D2A-9B3C-4D5E6F708192}";
  const std::string simple_upper = "6F1D2C3B4A594E879D6C5B4A39281706";
  // The second target is an array instead of an object: its values are read by position as nodeId,
  // postId, space. The ids are also swapped, so the expected text shows that each stays in its own
  // field and that the targets keep their order.
  auto mixed = reached("pirn_like_states",
                       {{"posts", {target(braced, simple_upper, "private"), Json::array({simple_upper, braced, "public"})}}});
  EXPECT_EQ(mixed["path"], "/api/pirn/likes/query");
  // Compared as text, because comparing parsed objects would not notice a change of key order.
  EXPECT_EQ(mixed["bodyText"],
            R"({"posts":[{"nodeId":")" + kNode + R"(","postId":")" + kPost + R"(","space":"private"},)" +
                R"({"nodeId":")" + kPost + R"(","postId":")" + kNode + R"(","space":"public"}]})");

  EXPECT_EQ(reached("pirn_like_states", {{"posts", Json::array()}})["bodyText"], R"({"posts":[]})");

  // The arguments come in a different order from the expected body, so the order on the wire must
  // come from the writer.
  auto unlike = reached("pirn_set_like", {{"space", "public"}, {"postId", simple_upper}, {"liked", false}, {"nodeId", braced}});
  EXPECT_EQ(unlike["method"], "PUT");
  EXPECT_EQ(unlike["path"], "/api/pirn/likes");
  EXPECT_EQ(unlike["bodyText"], R"({"liked":false,"nodeId":")" + kNode + R"(","postId":")" + kPost + R"(","space":"public"})");
}

TEST_F(PirnCommands, AnswersArePassedOnByteForByte) {
  sign_in();
  // Parsing and printing this again would sort the keys and turn 2.50 into 2.5, so equality shows
  // that the text was not rebuilt.
  const char* text = R"({"z":1,"a":2.50,"likes":[]})";
  fault({.method = "POST", .path = "/api/pirn/likes/query", .status = 200, .body = text});
  EXPECT_EQ(call("pirn_like_states", {{"posts", {target()}}}), text);
  // A 200 is not enough: the body must also be JSON, and the bare word liked is not.
  fault({.method = "PUT", .path = "/api/pirn/likes", .status = 200, .body = "liked"});
  EXPECT_EQ(call("pirn_set_like", like(target(), true)), err(kInvalidResponse));
  // Repeated keys are legal to the parser and would collapse into one if the answer were rebuilt.
  // Here both survive.
  fault({.method = "GET", .path = "/api/pirn/bootstrap", .status = 200, .body = R"({"nodes":[],"nodes":[1]})"});
  EXPECT_EQ(call("pirn_bootstrap"), R"({"nodes":[],"nodes":[1]})");
  // Two JSON values in a row are refused, so the check covers the whole body and not just its
  // first value.
  fault({.method = "GET", .path = "/api/pirn/bootstrap", .status = 200, .body = R"({"a":1} {"b":2})"});
  EXPECT_EQ(call("pirn_bootstrap"), err(kInvalidResponse));
}

TEST_F(PirnCommands, TheNodeListIsReadStrictly) {
  sign_in();
  // Unknown fields such as "other" are ignored, but nodeIds must be present and hold nothing but
  // strings. A single number among them refuses the whole answer.
  struct Case {
    const char* body;
    std::string answer;
  } cases[] = {
      {R"({"nodeIds":[]})", "[]"},
      {R"({"other":1,"nodeIds":["a","b"]})", R"(["a","b"])"},
      {R"({"ids":[]})", err(kInvalidResponse)},
      {R"({"nodeIds":["a",1]})", err(kInvalidResponse)},
      {R"({"nodeIds":null})", err(kInvalidResponse)},
  };
  for (const auto& c : cases) {
    fault({.method = "GET", .path = "/api/pirn/nodes", .status = 200, .body = c.body});
    EXPECT_EQ(call("pirn_node_ids"), c.answer) << c.body;
  }
}

TEST_F(PirnCommands, FailuresOfTheServiceGiveTheirSentences) {
  sign_in();
  // The rows expect different sentences for a dropped connection: kServiceUnreachable for the like
  // commands, which send a body, and kAuthUnreachable for the two reads.
  struct Case {
    const char* command;
    Json args;
    const char* method;
    const char* path;
    const char* answer;
  } cases[] = {
      {"pirn_like_states", {{"posts", {target()}}}, "POST", "/api/pirn/likes/query", kServiceUnreachable},
      {"pirn_set_like", like(target(), true), "PUT", "/api/pirn/likes", kServiceUnreachable},
      {"pirn_bootstrap", Json::object(), "GET", "/api/pirn/bootstrap", kAuthUnreachable},
      {"pirn_node_ids", Json::object(), "GET", "/api/pirn/nodes", kAuthUnreachable},
  };
  // Twice: curl retries once on a fresh connection when a reused one closes without a byte.
  for (const auto& c : cases) {
    fault({.method = c.method, .path = c.path, .times = 2, .close_connection = true});
    EXPECT_EQ(call(c.command, c.args), err(c.answer)) << c.command;
    // Clears a fault that was not used up. If the retry did not happen, one closing PUT would
    // remain and spoil the 503 case below.
    ASSERT_TRUE(service_->reset_faults());
  }
  // For a 503 the service's own text "x" is dropped in favour of the fixed sentence, while the 409
  // below passes its text on.
  fault({.method = "PUT", .path = "/api/pirn/likes", .status = 503, .body = R"({"error":"x"})"});
  EXPECT_EQ(call("pirn_set_like", like(target(), true)), err(kServiceUnavailable));
  fault({.method = "PUT", .path = "/api/pirn/likes", .status = 409, .body = R"({"error":"Not now."})"});
  EXPECT_EQ(call("pirn_set_like", like(target(), true)), "ERR Not now.");
}

// The like commands wait 8 s, the reads 30 s: one shared time-out would fail one or the other.
TEST_F(PirnCommands, TheLikeCommandsGiveUpAfterEightSeconds) {
  sign_in();
  // 9 s lies between the two time-outs: too long for a like command, well within the time a read
  // may take.
  fault({.method = "PUT", .path = "/api/pirn/likes", .status = 200, .body = "{}", .stall_before_status_ms = 9000});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("pirn_set_like", like(target(), true)), err(kServiceUnreachable));
  auto waited = std::chrono::steady_clock::now() - start;
  // The upper bound stays below 9000 ms, so a call that sat out the stall and then failed could
  // not pass. The lower bound leaves half a second of slack for timers.
  EXPECT_GE(waited, std::chrono::milliseconds(7500));
  EXPECT_LT(waited, std::chrono::milliseconds(8900));

  // The same stall on a read ends in the normal answer, so this test runs for about 17 s in all.
  fault({.method = "GET", .path = "/api/pirn/bootstrap", .status = 200, .body = R"({"nodes":[]})",
         .stall_before_status_ms = 9000});
  EXPECT_EQ(call("pirn_bootstrap"), R"({"nodes":[]})");
}

}  // namespace
}  // namespace trelvo
