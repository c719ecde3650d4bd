// The node and move commands against the real account service and its two node instances:
// identifiers are checked before the session and arrive canonical, records are read strictly,
// passed-on answers keep their bytes, and every failure maps to its sentence.
#include "commands/dovn.hpp"

#include <cctype>

#include "commands/testing/dovn_fixture.hpp"

namespace trelvo {
namespace {

using testing::DovnCommandTest;
using testing::ServiceFault;

// The check sentence is written out here, while the other expected sentences use constants such as
// kInvalidResponse. If the command's wording changes, this text must change with it.
constexpr const char* kBadId = "The node identifier is invalid.";
// A well-formed identifier in canonical form, 36 characters, lower case with hyphens. It is used
// where a value has to pass the identifier check, and the bad forms below are cut from it or added
// to it.
const std::string kSomeId = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192";

// Builds a complete quick-test record that passes the strict reading, then applies `patch` member
// by member. quick_test({{"batteryPercent", 300}}) therefore differs from a good record in that
// one value, so a refusal can only come from it. networkDownBps starts as null, so the unpatched
// record already holds an empty optional value.
Json quick_test(Json patch = Json::object()) {
  Json t{{"batteryPercent", 80},       {"charging", true},          {"completedAt", 1765000000},
         {"coordinatorLatencyMs", 12}, {"diskReadBps", 1000},       {"diskWriteBps", 900},
         {"memoryAvailableBytes", 5},  {"memoryTotalBytes", 8},     {"networkDownBps", nullptr},
         {"networkMetered", false},    {"networkType", "ethernet"}, {"networkUpBps", 70},
         {"storageAvailableBytes", 4096}};
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    // A discarded value cannot come from ordinary member data, so it can mean "remove this key"
    // while null stays usable as a real patch value: null overwrites the member, kLeftOut erases
    // it.
    if (it->is_discarded()) t.erase(it.key());
    else t[it.key()] = *it;
  }
  return t;
}
// Marks a member to be left out by quick_test().
const Json kLeftOut = Json(Json::value_t::discarded);

// These four flags are what the command takes as its argument. The policy in an answer needs a
// fifth, ownerOnly, which is why AnswersAreReadStrictly cannot use this record as a good answer.
Json policy() { return {{"allowDownloads", true}, {"allowUploads", false}, {"chargingOnly", true}, {"wifiOnly", false}}; }
// 32 << 20 is 33554432 bytes, that is 32 MiB for each of the two quotas.
Json spaces() { return {{"privateQuotaBytes", 32 << 20}, {"publicQuotaBytes", 32 << 20}}; }

// Valid arguments of every command that takes an identifier, each identifier `id`, one replaced.
Json args_of(const std::string& command, const std::string& id, const std::string& bad_key = "",
             const std::string& bad = "") {
  // Each branch gives the full argument set, so that a bad identifier is the only thing wrong with
  // the call. The last branch serves commands that take nothing but nodeId; a new command that
  // needs more must get its own branch, or it would be refused for a missing argument instead.
  Json a;
  if (command == "dovn_rename") a = {{"nodeId", id}, {"name", "Shelf"}};
  else if (command == "dovn_update_policy") a = {{"nodeId", id}, {"policy", policy()}};
  else if (command == "dovn_update_spaces") a = {{"nodeId", id}, {"spaces", spaces()}};
  else if (command == "dovn_complete_quick_test") a = {{"nodeId", id}, {"result", quick_test()}};
  else if (command == "dovn_prepare_storage_move") a = {{"sourceNodeId", id}, {"targetNodeId", kSomeId}};
  else if (command == "dovn_complete_storage_move") a = {{"moveId", id}, {"sourceNodeId", id}, {"targetNodeId", kSomeId}};
  else if (command == "dovn_cancel_storage_move") a = {{"moveId", id}, {"sourceNodeId", id}};
  else if (command == "pirn_public_reserve") a = {{"nodeId", id}, {"bytes", 10}};
  else if (command == "pirn_public_renew" || command == "pirn_public_cancel") a = {{"reservationId", id}};
  else if (command == "pirn_public_commit") a = {{"reservationId", id}, {"postId", id}};
  else if (command == "pirn_public_release") a = {{"nodeId", id}, {"postId", id}};
  else a = {{"nodeId", id}};
  // The replacement comes last and overwrites the good value under the same key. With `bad_key`
  // left empty the arguments stay valid as built.
  if (!bad_key.empty()) a[bad_key] = bad;
  return a;
}

// One case of the identifier check: a command and the single argument to spoil in it.
struct IdRow {
  const char* command;
  const char* key;  // the identifier made bad
};

// One row for each identifier argument, so a command with several appears several times, and
// dovn_complete_storage_move has three rows. Each key must be one that args_of() sets for that
// command; a misspelt key would add a stray member and leave the real identifier valid.
const std::vector<IdRow> kIdRows = {
    {"dovn_access", "nodeId"},
    {"dovn_delete", "nodeId"},
    {"dovn_rename", "nodeId"},
    {"dovn_update_policy", "nodeId"},
    {"dovn_update_spaces", "nodeId"},
    {"dovn_quick_test", "nodeId"},
    {"dovn_complete_quick_test", "nodeId"},
    {"dovn_prepare_storage_move", "sourceNodeId"},
    {"dovn_prepare_storage_move", "targetNodeId"},
    {"dovn_complete_storage_move", "moveId"},
    {"dovn_complete_storage_move", "sourceNodeId"},
    {"dovn_complete_storage_move", "targetNodeId"},
    {"dovn_cancel_storage_move", "moveId"},
    {"dovn_cancel_storage_move", "sourceNodeId"},
    {"pirn_public_reserve", "nodeId"},
    {"pirn_public_renew", "reservationId"},
    {"pirn_public_commit", "reservationId"},
    {"pirn_public_commit", "postId"},
    {"pirn_public_cancel", "reservationId"},
    {"pirn_public_release", "nodeId"},
    {"pirn_public_release", "postId"},
};

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char may hold. Digits and hyphens pass through unchanged, so only the hex letters of an
// identifier differ.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Turns the 36-character form into its 32 bare hex digits. The argument is a copy, so the caller's
// identifier keeps its hyphens.
std::string unhyphenated(std::string s) {
  std::erase(s, '-');
  return s;
}

// Adds nothing to the fixture; it gives the tests here their own suite name.
class DovnCommands : public DovnCommandTest {};

// The 21 rows are tried with three bad forms, first signed out and then signed in. Signed out, the
// expected answer is still the identifier sentence and not kAuthRequired, which fixes the order of
// the two checks.
TEST_F(DovnCommands, ABadIdentifierIsRefusedBeforeTheSessionAndSendsNothing) {
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    // The second bad form has one digit too many, and the third has a prefix that is otherwise
    // accepted but one digit too few, so length is checked behind the prefix as well. In the row
    // that spoils moveId, source and target are both kSomeId; expecting the identifier sentence
    // there also means that all identifiers are checked before the two nodes are compared.
    for (const auto& row : kIdRows)
      for (const std::string& bad : {std::string("not-a-uuid"), kSomeId + "0", "urn:uuid:" + kSomeId.substr(1)})
        expect_refused(row.command, args_of(row.command, kSomeId, row.key, bad), "ERR " + std::string(kBadId),
                       std::string(row.key) + " " + bad + (signed_in ? " signed in" : " signed out"));
  }
}

// Covers upper case, bare digits, braces and the urn:uuid: prefix. The check is made on the path
// the service received, so it shows what was sent and not merely what was accepted.
TEST_F(DovnCommands, AnyUuidFormArrivesLowerCaseHyphenated) {
  sign_in();
  auto nodes = own_nodes();
  std::string a = nodes[0]["id"], b = nodes[1]["id"];
  struct Row {
    const char* command;
    Json args;
    std::string path;
  };
  // `args` holds the identifier in an unusual spelling, while `path` is built from the service's
  // own spelling in `a` or `b`. The two agree only if the command rewrites the identifier before
  // building its path.
  std::vector<Row> rows = {
      {"dovn_rename", {{"nodeId", upper(a)}, {"name", " Shelf "}}, "/api/nodes/" + a + "/name"},
      {"dovn_quick_test", {{"nodeId", unhyphenated(upper(a))}}, "/api/nodes/" + a + "/test"},
      {"dovn_access", {{"nodeId", "{" + a + "}"}}, "/api/nodes/" + a + "/access"},
      {"dovn_update_spaces", {{"nodeId", "urn:uuid:" + upper(b)}, {"spaces", spaces()}}, "/api/nodes/" + b + "/spaces"},
      {"dovn_update_policy", {{"nodeId", unhyphenated(b)}, {"policy", policy()}}, "/api/nodes/" + b},
  };
  for (const auto& row : rows) {
    // The log has to be empty before each call, since the size check below counts the requests of
    // this one command.
    ASSERT_TRUE(service_->clear_request_log());
    auto answer = call(row.command, row.args);
    // rfind with position 0 only tests the start of the text, so an answer that contains ERR
    // further in is still a success. A refusal starting with ARGS would pass here, but it sends
    // nothing and is caught by the count of requests.
    EXPECT_EQ(answer.rfind("ERR", 0), std::string::npos) << row.command << ": " << answer;
    auto log = requests();
    // ASSERT and not EXPECT, because log[0] is read next and would not exist if nothing had been
    // sent.
    ASSERT_EQ(log.size(), 1u) << row.command;
    EXPECT_EQ(log[0]["path"], row.path) << row.command;
  }
  // The name goes as typed; the service trims it.
  ASSERT_TRUE(service_->clear_request_log());
  // The answer is JSON text, so the expected name carries its own quotation marks.
  EXPECT_EQ(call("dovn_rename", {{"nodeId", a}, {"name", "  Kitchen  "}}), "\"Kitchen\"");
  EXPECT_EQ(requests()[0]["body"], (Json{{"name", "  Kitchen  "}}));

  // One node in two letter cases is one node; a bad target that is never sent is still checked.
  expect_refused("dovn_prepare_storage_move", {{"sourceNodeId", a}, {"targetNodeId", upper(a)}},
                 "ERR " + std::string(kSameMoveNodes), "one node twice");
  // "b" differs from the source, so only the identifier check can refuse it.
  expect_refused("dovn_complete_storage_move", {{"moveId", kSomeId}, {"sourceNodeId", a}, {"targetNodeId", "b"}},
                 "ERR " + std::string(kBadId), "a bad target");
  expect_refused("dovn_complete_storage_move", {{"moveId", kSomeId}, {"sourceNodeId", a}, {"targetNodeId", upper(a)}},
                 "ERR " + std::string(kSameMoveNodes), "complete with one node twice");

  // A move in full: prepared with the canonical target, completed and closed.
  ASSERT_TRUE(service_->clear_request_log());
  // Parsing without exceptions turns a refusal such as "ERR ..." into a discarded value. The
  // is_object() check then stops the test and prints it, instead of a parse exception ending it.
  auto ticket = Json::parse(call("dovn_prepare_storage_move", {{"sourceNodeId", upper(a)}, {"targetNodeId", upper(b)}}),
                            nullptr, false);
  ASSERT_TRUE(ticket.is_object()) << ticket;
  // The body is compared whole: it holds the target alone, in canonical form, without the source.
  EXPECT_EQ(requests()[0]["body"], (Json{{"targetNodeId", b}}));
  // The rest of the move depends on this identifier, so prepare, complete and cancel have to run
  // in this order.
  std::string move = ticket["moveId"];
  EXPECT_EQ(call("dovn_complete_storage_move", {{"moveId", upper(move)}, {"sourceNodeId", a}, {"targetNodeId", b}}),
            "null");
  // Cancelling is also how a completed move is closed, so it answers null here and is not refused.
  EXPECT_EQ(call("dovn_cancel_storage_move", {{"moveId", move}, {"sourceNodeId", unhyphenated(a)}}), "null");
  // The source was passed without hyphens, yet the last path holds it in canonical form.
  EXPECT_EQ(requests().back()["path"], "/api/nodes/" + a + "/storage-moves/" + move);
}

// Arguments of the wrong type, range or shape are refused with an ARGS text that names the
// argument, the command and the first problem. The node identifier is well formed throughout, so
// it cannot be what causes the refusal.
TEST_F(DovnCommands, RecordArgumentsAreReadStrictly) {
  std::string prefix = "ARGS invalid args `result` for command `dovn_complete_quick_test`: ";
  struct Row {
    Json result;
    std::string refusal;
  };
  // The number type counts, not just the value: 1.0 and 2.0 are whole but are refused because they
  // are written as floating point. 300 is refused because u8 ends at 255, and -1 because u64 has
  // no negative values.
  std::vector<Row> rows = {
      {quick_test({{"batteryPercent", 300}}), "invalid value: integer `300`, expected u8"},
      {quick_test({{"diskReadBps", -1}}), "invalid value: integer `-1`, expected u64"},
      {quick_test({{"diskReadBps", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
      {quick_test({{"diskReadBps", 1.0}}), "invalid type: floating point `1.0`, expected u64"},
      {quick_test({{"completedAt", 2.0}}), "invalid type: floating point `2.0`, expected i64"},
      {quick_test({{"completedAt", kLeftOut}}), "missing field `completedAt`"},
      {quick_test({{"networkType", 3}}), "invalid type: integer `3`, expected a string"},
      {quick_test({{"charging", "yes"}}), "invalid type: string \"yes\", expected a boolean"},
  };
  // The same refusal is expected signed out and signed in, so records are read before the session
  // is looked at. The second pass leaves the fixture signed in, which the calls to the real
  // service further down need.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& row : rows)
      expect_refused("dovn_complete_quick_test", {{"nodeId", kSomeId}, {"result", row.result}}, prefix + row.refusal,
                     row.refusal);
  }
  expect_refused("dovn_update_spaces", {{"nodeId", kSomeId}, {"spaces", {{"privateQuotaBytes", 1}}}},
                 "ARGS invalid args `spaces` for command `dovn_update_spaces`: missing field `publicQuotaBytes`",
                 "one space");
  // Three flags are missing here, but the refusal names only allowUploads, since reading stops at
  // the first one.
  expect_refused("dovn_update_policy", {{"nodeId", kSomeId}, {"policy", {{"allowDownloads", true}}}},
                 "ARGS invalid args `policy` for command `dovn_update_policy`: missing field `allowUploads`",
                 "one flag");

  // Any network type is the node's to name; absent optional values are sent and answered as null.
  std::string a = own_nodes()[0]["id"];
  ASSERT_TRUE(service_->clear_request_log());
  // Puts three cases in one record: a network type outside the usual names, an optional value left
  // out and an optional value given as null.
  auto sent = quick_test({{"networkType", "satellite"}, {"batteryPercent", kLeftOut}, {"charging", nullptr}});
  auto answer = call("dovn_complete_quick_test", {{"nodeId", a}, {"result", sent}});
  // Compared as text, so the order of the members counts too. batteryPercent was left out of the
  // arguments and still appears, as null.
  EXPECT_EQ(answer,
            R"({"batteryPercent":null,"charging":null,"completedAt":1765000000,"coordinatorLatencyMs":12,)"
            R"("diskReadBps":1000,"diskWriteBps":900,"memoryAvailableBytes":5,"memoryTotalBytes":8,)"
            R"("networkDownBps":null,"networkMetered":false,"networkType":"satellite","networkUpBps":70,)"
            R"("storageAvailableBytes":4096})");
  EXPECT_EQ(requests()[0]["body"]["networkType"], "satellite");
  EXPECT_TRUE(requests()[0]["body"]["batteryPercent"].is_null());
}

// Each row forces a 200 with a chosen body, so the status is never the reason for a refusal. What
// is tested is whether the body is accepted and, if so, what text the command makes of it.
TEST_F(DovnCommands, AnswersAreReadStrictly) {
  sign_in();
  std::string a = own_nodes()[0]["id"];
  std::string path = "/api/nodes/" + a;
  // Sending four flags and getting the same four back is refused, because ownerOnly is missing
  // from the answer. A repeated flag is refused as well, even with all five present. When the
  // answer is accepted, it is written anew: members in a fixed order, the unknown "zone" dropped.
  Json policy_args = {{"nodeId", a}, {"policy", policy()}};
  // The arguments are good, so each refusal comes from the answer: 256 is one more than u8 holds,
  // 9.0 is not an integer and storageAvailableBytes is required. In the accepted row completedAt
  // may be -1 because it is signed, missing optional values become null and "extra" is dropped.
  Json test_args = {{"nodeId", a}, {"result", quick_test()}};
  std::string invalid = "ERR " + std::string(kInvalidResponse);
  struct Row {
    const char* command;
    Json args;
    std::string method, path, body, answer;
  };
  // The dovn_list rows refuse a missing, repeated or non-array "nodes" and also text after the
  // closing brace, so the whole body has to be valid JSON. requestedAt may be negative but not
  // 1.0.
  std::vector<Row> rows = {
      {"dovn_update_policy", policy_args, "PATCH", path,
       R"({"policy":{"allowDownloads":true,"allowUploads":false,"chargingOnly":true,"wifiOnly":false}})", invalid},
      {"dovn_update_policy", policy_args, "PATCH", path,
       R"({"policy":{"allowDownloads":true,"allowUploads":false,"allowUploads":true,"chargingOnly":true,"ownerOnly":false,"wifiOnly":false}})",
       invalid},
      {"dovn_update_policy", policy_args, "PATCH", path,
       R"({"policy":{"wifiOnly":false,"zone":"x","ownerOnly":true,"chargingOnly":true,"allowUploads":false,"allowDownloads":true}})",
       R"({"allowDownloads":true,"allowUploads":false,"chargingOnly":true,"ownerOnly":true,"wifiOnly":false})"},
      {"dovn_update_policy", policy_args, "PATCH", path, R"({"policy":{"allowDownloads":1}})", invalid},
      {"dovn_list", Json::object(), "GET", "/api/nodes", R"({"node":[]})", invalid},
      {"dovn_list", Json::object(), "GET", "/api/nodes", R"({"nodes":{}})", invalid},
      {"dovn_list", Json::object(), "GET", "/api/nodes", R"({"nodes":[],"nodes":[]})", invalid},
      {"dovn_list", Json::object(), "GET", "/api/nodes", R"({"nodes":[]} x)", invalid},
      {"dovn_quick_test", {{"nodeId", a}}, "POST", path + "/test", R"({"requestedAt":1.0})", invalid},
      {"dovn_quick_test", {{"nodeId", a}}, "POST", path + "/test", R"({"requestedAt":-5})", "-5"},
      {"dovn_rename", {{"nodeId", a}, {"name", "x"}}, "PATCH", path + "/name", R"({"deviceName":null})", invalid},
      {"dovn_update_spaces", {{"nodeId", a}, {"spaces", spaces()}}, "PATCH", path + "/spaces", R"({"space":{}})",
       invalid},
      {"dovn_complete_quick_test", test_args, "PATCH", path + "/test", quick_test({{"batteryPercent", 256}}).dump(),
       invalid},
      {"dovn_complete_quick_test", test_args, "PATCH", path + "/test", quick_test({{"diskWriteBps", 9.0}}).dump(),
       invalid},
      {"dovn_complete_quick_test", test_args, "PATCH", path + "/test",
       quick_test({{"storageAvailableBytes", kLeftOut}}).dump(), invalid},
      {"dovn_complete_quick_test", test_args, "PATCH", path + "/test",
       R"({"completedAt":-1,"coordinatorLatencyMs":0,"diskReadBps":0,"diskWriteBps":0,"memoryAvailableBytes":0,)"
       R"("memoryTotalBytes":0,"networkType":"wifi","storageAvailableBytes":0,"extra":1})",
       R"({"batteryPercent":null,"charging":null,"completedAt":-1,"coordinatorLatencyMs":0,"diskReadBps":0,)"
       R"("diskWriteBps":0,"memoryAvailableBytes":0,"memoryTotalBytes":0,"networkDownBps":null,)"
       R"("networkMetered":null,"networkType":"wifi","networkUpBps":null,"storageAvailableBytes":0})"},
  };
  for (const auto& row : rows) {
    // Method and path must be those the command will request, or the real service would answer
    // instead of the prepared body.
    ASSERT_TRUE(service_->force_status(row.method, row.path, 200, row.body));
    EXPECT_EQ(call(row.command, row.args), row.answer) << row.command << " " << row.body;
  }
}

// The bodies hold things that parsing and writing again would alter: 1.50, 2e3, an escaped letter,
// unsorted keys and uneven spaces. Comparing the answer as text shows that the bytes were cut out
// and not rebuilt.
TEST_F(DovnCommands, PassedOnAnswersKeepTheirBytes) {
  sign_in();
  std::string a = own_nodes()[0]["id"];
  // The forced answer serves one request: the last dovn_list of this test sends the same one and
  // expects the real list. The space after the colon and the line break before the comma lie
  // outside the array, so they are not part of the expected answer.
  ASSERT_TRUE(service_->force_status("GET", "/api/nodes", 200,
                                     "{\"zeta\":1, \"nodes\" : [ {\"z\":1,\"id\":\"x\",\"a\":[1.50,2e3,\"\\u00e4\"]} ]\n,"
                                     "\"alpha\":true}"));
  EXPECT_EQ(call("dovn_list"), "[ {\"z\":1,\"id\":\"x\",\"a\":[1.50,2e3,\"\\u00e4\"]} ]");
  // For dovn_access the whole body is the answer, with no member picked out of it.
  const std::string access = R"({"ticket":"t","zeta":[],"node":{"b":1,"a":2},"expiresAt":1.0e1})";
  ASSERT_TRUE(service_->force_status("POST", "/api/nodes/" + a + "/access", 200, access));
  EXPECT_EQ(call("dovn_access", {{"nodeId", a}}), access);
  // Only the value of "spaces" is passed on. Its contents are not held to types as a policy is:
  // quotaBytes 1.0 and a null "private" go through.
  ASSERT_TRUE(service_->force_status("PATCH", "/api/nodes/" + a + "/spaces", 200,
                                     R"({"spaces":{"public":{"usedBytes":0,"quotaBytes":1.0}, "private":null}})"));
  EXPECT_EQ(call("dovn_update_spaces", {{"nodeId", a}, {"spaces", spaces()}}),
            R"({"public":{"usedBytes":0,"quotaBytes":1.0}, "private":null})");

  // The real answers: every node of the list as the service wrote it.
  auto list = Json::parse(call("dovn_list"));
  // Stops the test before list[0] is read from a list of another size.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].contains("metrics") && list[0].contains("spaces"));
}

// The rows go from status to body. A 503 gives one fixed sentence whatever the body says, a 409
// gives the service's own sentence if there is one, and a 200 still fails when its body is empty
// or says the action was not done.
TEST_F(DovnCommands, FailuresMapToTheirSentences) {
  sign_in();
  std::string a = own_nodes()[0]["id"];
  std::string node = "/api/nodes/" + a;
  std::string move_path = node + "/storage-moves/" + kSomeId;
  std::string reservation = "/api/pirn/public-storage/reservations/" + kSomeId;
  std::string post = "/api/pirn/public-storage/posts/" + a + "/" + kSomeId;
  // kSomeId ends in 2, so changing the last digit to 3 gives a second valid identifier. It has to
  // differ from the source, or the command would be refused before sending anything.
  Json move_args = {{"moveId", kSomeId}, {"sourceNodeId", a}, {"targetNodeId", kSomeId.substr(0, 35) + "3"}};
  Json cancel_args = {{"moveId", kSomeId}, {"sourceNodeId", a}};
  Json reservation_args = {{"reservationId", kSomeId}};
  // The post identifier is checked but is not part of the path, so commit and cancel share
  // `reservation` and differ only in method.
  Json commit_args = {{"reservationId", kSomeId}, {"postId", kSomeId}};
  Json release_args = {{"nodeId", a}, {"postId", kSomeId}};
  struct Row {
    const char* command;
    Json args;
    std::string method, path;
    int status;
    std::string body, answer;
  };
  // A std::string, so that + joins the sentence constants to it; two plain literals could not be
  // added.
  std::string err = "ERR ";
  // A 409 with no body, or with one that is not JSON, falls back to kRequestRejected. For the "ok"
  // answers, false gives the command's own sentence, while the string "false" is an invalid
  // response. A 204 has no body to read, so it counts as invalid too.
  std::vector<Row> rows = {
      {"dovn_list", {}, "GET", "/api/nodes", 503, R"({"error":"x"})", err + kServiceUnavailable},
      {"dovn_rename", {{"nodeId", a}, {"name", "n"}}, "PATCH", node + "/name", 503, "", err + kServiceUnavailable},
      {"pirn_public_storage", {}, "GET", "/api/pirn/public-storage", 503, "", err + kServiceUnavailable},
      {"dovn_access", {{"nodeId", a}}, "POST", node + "/access", 409, R"({"error":"The Dovn is busy."})",
       "ERR The Dovn is busy."},
      {"dovn_update_spaces", {{"nodeId", a}, {"spaces", spaces()}}, "PATCH", node + "/spaces", 409,
       R"({"error":"Too small."})", "ERR Too small."},
      {"dovn_delete", {{"nodeId", a}}, "DELETE", node, 409, "", err + kRequestRejected},
      {"pirn_public_cancel", reservation_args, "DELETE", reservation, 409, "<b>no</b>", err + kRequestRejected},
      {"pirn_public_commit", commit_args, "PATCH", reservation, 200, "", err + kInvalidResponse},
      {"pirn_public_cancel", reservation_args, "DELETE", reservation, 200, "", err + kInvalidResponse},
      {"pirn_public_release", release_args, "DELETE", post, 200, "", err + kInvalidResponse},
      {"pirn_public_commit", commit_args, "PATCH", reservation, 200, "{}", "null"},
      {"pirn_public_cancel", reservation_args, "DELETE", reservation, 200, "{}", "null"},
      {"pirn_public_release", release_args, "DELETE", post, 200, "{}", "null"},
      {"dovn_delete", {{"nodeId", a}}, "DELETE", node, 200, R"({"ok":false})", err + kNodeRemovalRejected},
      {"dovn_delete", {{"nodeId", a}}, "DELETE", node, 200, R"({"ok":"false"})", err + kInvalidResponse},
      {"dovn_complete_storage_move", move_args, "POST", move_path + "/complete", 200, R"({"ok":false})",
       err + kMoveNotCompleted},
      {"dovn_complete_storage_move", move_args, "POST", move_path + "/complete", 200, R"({"ok":true})", "null"},
      {"dovn_cancel_storage_move", cancel_args, "DELETE", move_path, 200, R"({"ok":false})", err + kMoveNotCancelled},
      {"dovn_cancel_storage_move", cancel_args, "DELETE", move_path, 204, "", err + kInvalidResponse},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(service_->force_status(row.method, row.path, row.status, row.body));
    EXPECT_EQ(call(row.command, row.args), row.answer) << row.command << " " << row.status << " " << row.body;
  }

  // A 401 ends the session: the next command is refused without a request.
  ASSERT_TRUE(service_->force_status("POST", node + "/test", 401, R"({"error":"Expired."})"));
  // Unlike a 409, the service's own text "Expired." is not shown; the fixed sentence replaces it.
  EXPECT_EQ(call("dovn_quick_test", {{"nodeId", a}}), err + kAuthRequired);
  EXPECT_FALSE(client_->session_active.load());
  // The stored key has to go along with the flag in memory; both are checked, since either could
  // be left behind alone.
  EXPECT_EQ(stored_key(), "");
  expect_refused("dovn_list", Json::object(), err + kAuthRequired, "after a 401");
  // The node identifier is valid, so the call gets past that check and is refused for the missing
  // session. This part stays last because the test is signed out from here on.
  expect_refused("pirn_public_reserve", {{"nodeId", a}, {"bytes", 1}}, err + kAuthRequired, "after a 401");
}

// Each stall lasts 6000 ms, one second beyond the limit, so the two waits alone make this test run
// for about ten seconds.
TEST_F(DovnCommands, TheNodeReadsGiveUpAfterFiveSeconds) {
  sign_in();
  std::string a = own_nodes()[0]["id"];
  ASSERT_TRUE(service_->stall_before_status("GET", "/api/nodes", 6000));
  EXPECT_EQ(call("dovn_list"), "ERR " + std::string(kAuthUnreachable));
  ASSERT_TRUE(service_->stall_before_status("POST", "/api/nodes/" + a + "/access", 6000));
  EXPECT_EQ(call("dovn_access", {{"nodeId", a}}), "ERR " + std::string(kAuthUnreachable));
  // Closed connections (twice: curl tries a dead reused connection once more): the body-less
  // commands and the JSON-body ones each have their sentence.
  ASSERT_TRUE(service_->close_connection("POST", "/api/nodes/" + a + "/test", 2));
  EXPECT_EQ(call("dovn_quick_test", {{"nodeId", a}}), "ERR " + std::string(kAuthUnreachable));
  // The same broken connection gives kServiceUnreachable here and kAuthUnreachable above, because
  // a rename carries a JSON body.
  ASSERT_TRUE(service_->close_connection("PATCH", "/api/nodes/" + a + "/name", 2));
  EXPECT_EQ(call("dovn_rename", {{"nodeId", a}, {"name", "n"}}), "ERR " + std::string(kServiceUnreachable));
}

// The stall is one second beyond the limit, so the test takes about half a minute of real time,
// and any limit on the test run must allow for that. The sentence is the one a JSON-body command
// also gives for a closed connection.
TEST_F(DovnCommands, AJsonBodyCommandGivesUpAfterThirtySeconds) {
  sign_in();
  std::string a = own_nodes()[0]["id"];
  ASSERT_TRUE(service_->stall_before_status("PATCH", "/api/nodes/" + a + "/spaces", 31000));
  EXPECT_EQ(call("dovn_update_spaces", {{"nodeId", a}, {"spaces", spaces()}}), "ERR " + std::string(kServiceUnreachable));
}

}  // namespace
}  // namespace trelvo
