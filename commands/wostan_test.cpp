// The Wostan commands against the real local account service: the two read commands decode the
// service's answer by the records' rules (answers are injected through the service's fault book, so
// every body is exactly the one under test), and the moderation commands refuse a malformed user
// identifier before any request.
#include "commands/wostan.hpp"

#include "account/service_client_fixture.hpp"
#include "commands/testing/run_command.hpp"

namespace trelvo {
namespace {

// A dashboard answer as the service might write it: keys out of order, an unknown key at each
// level, whitespace. `users` holds one `superadmin` and one member.
constexpr const char* kDashboard = R"({
  "usage": {"totalUsers": 2, "onlineUsers": 1, "activeSessions": 3, "databaseBytes": 4096,
            "cloudflare": null, "extraUsage": {"a": 1}},
  "generatedAt": 1700000000,
  "users": [
    {"username": "root", "status": "active", "role": "superadmin", "online": true, "lastSeenAt": 1699999990,
     "id": "AAAAAAAAAAAAAAAAAAAAAA", "createdAt": 1600000000, "activeSessions": 2, "email": "x@y"},
    {"username": "mia", "status": "suspended", "role": "user", "online": false, "lastSeenAt": 0,
     "id": "BBBBBBBBBBBBBBBBBBBB-_", "createdAt": 1600000100, "activeSessions": 1}
  ],
  "capacity": {
    "worker": {"workerBytes": 3000000, "subrequestsPerRequest": 50, "startupMs": 400,
               "simultaneousConnections": 6, "scripts": 100, "requestsDaily": 100000,
               "memoryBytes": 128000000, "cronTriggers": 5, "cpuMsPerRequest": 10, "plan": "free"},
    "turn": {"overageUsdPerGb": 0.05, "egressBytesMonthly": 1000000000000},
    "r2": {"storageBytesMonthly": 10000000000, "classBOperationsMonthly": 10000000,
           "classAOperationsMonthly": 1000000},
    "d1": {"timeTravelDays": 7, "rowsWrittenDaily": 100000, "rowsReadDaily": 5000000, "databases": 10,
           "databaseBytes": 500000000, "accountStorageBytes": 5000000000},
    "kv": {}
  },
  "region": "local"
})";

// What kDashboard has to become. The unknown members extraUsage, email, plan, kv and region are
// gone, and so is the whitespace. The adjacent literals form one string, so no separator may be
// lost at a join.
constexpr const char* kDashboardWritten =
    R"({"capacity":{"d1":{"accountStorageBytes":5000000000,"databaseBytes":500000000,"databases":10,)"
    R"("rowsReadDaily":5000000,"rowsWrittenDaily":100000,"timeTravelDays":7},)"
    R"("r2":{"classAOperationsMonthly":1000000,"classBOperationsMonthly":10000000,"storageBytesMonthly":10000000000},)"
    R"("turn":{"egressBytesMonthly":1000000000000,"overageUsdPerGb":0.05},)"
    R"("worker":{"cpuMsPerRequest":10,"cronTriggers":5,"memoryBytes":128000000,"requestsDaily":100000,)"
    R"("scripts":100,"simultaneousConnections":6,"startupMs":400,"subrequestsPerRequest":50,"workerBytes":3000000}},)"
    R"("generatedAt":1700000000,)"
    R"("usage":{"activeSessions":3,"cloudflare":null,"databaseBytes":4096,"onlineUsers":1,"totalUsers":2},)"
    R"("users":[{"activeSessions":2,"createdAt":1600000000,"id":"AAAAAAAAAAAAAAAAAAAAAA","lastSeenAt":1699999990,)"
    R"("online":true,"role":"superadmin","status":"active","username":"root"},)"
    R"({"activeSessions":1,"createdAt":1600000100,"id":"BBBBBBBBBBBBBBBBBBBB-_","lastSeenAt":0,)"
    R"("online":false,"role":"user","status":"suspended","username":"mia"}]})";

// The sections and the keys inside them stand in the reverse of the written order, so a body
// passed through unsorted would fail. cpuTimeP99Ms is a whole number in a real field and must stay
// 7, not become 7.0.
constexpr const char* kUsage = R"({"worker": {"subrequestsToday": 9, "requestsToday": 1234, "errorsToday": 2,
  "cpuTimeP99Ms": 7, "cpuTimeP50Ms": 1.25},
  "turn": {"ingressBytesThisMonth": 10, "egressBytesThisMonth": 20, "averageConcurrentConnections": 0.5},
  "sampledAt": 1700000000,
  "r2": {"unclassifiedOperationsThisMonth": 0, "storageBytes": 1, "objectCount": 2, "classBOperationsThisMonth": 3,
         "classAOperationsThisMonth": 4, "bucketCount": 1},
  "periods": {"monthlyStartedAt": 1698796800, "dailyResetAt": 1700006400},
  "d1": {"writeQueriesToday": 5, "storageBytes": 6, "rowsWrittenToday": 7, "rowsReadToday": 8,
         "responseBytesToday": 9, "readQueriesToday": 10, "queryLatencyP90Ms": 3.5, "databaseCount": 1}})";

// The expected form of kUsage, used alone for the usage command and also spliced into the
// dashboard's expected text.
constexpr const char* kUsageWritten =
    R"({"d1":{"databaseCount":1,"queryLatencyP90Ms":3.5,"readQueriesToday":10,"responseBytesToday":9,)"
    R"("rowsReadToday":8,"rowsWrittenToday":7,"storageBytes":6,"writeQueriesToday":5},)"
    R"("periods":{"dailyResetAt":1700006400,"monthlyStartedAt":1698796800},)"
    R"("r2":{"bucketCount":1,"classAOperationsThisMonth":4,"classBOperationsThisMonth":3,"objectCount":2,)"
    R"("storageBytes":1,"unclassifiedOperationsThisMonth":0},"sampledAt":1700000000,)"
    R"("turn":{"averageConcurrentConnections":0.5,"egressBytesThisMonth":20,"ingressBytesThisMonth":10},)"
    R"("worker":{"cpuTimeP50Ms":1.25,"cpuTimeP99Ms":7,"errorsToday":2,"requestsToday":1234,"subrequestsToday":9}})";

// The text with its first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  // A text that is not found is reported, because the row would otherwise test the unchanged body
  // without anyone noticing.
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The guard is needed since the check above does not stop the function, and replace throws when
  // given npos as its position.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each answer is a single string, either the command's text or "ERR " and the error sentence, so
// one comparison covers both success and failure.
class WostanCommands : public ServiceClientTest {
 protected:
  std::string call(const char* name, Json args = Json::object()) { return testing::run_command(*client_, name, args); }

  // The command's answer when the service answers 200 with `body`.
  std::string answer_to(const char* command, const char* path, const std::string& body) {
    // The answer has to be planted before the command runs, for the same method and path the
    // command will request.
    fault({.method = "GET", .path = path, .status = 200, .body = body});
    return call(command);
  }
};

// The single sentence given for every body the readers refuse, whatever rule was broken.
const std::string kInvalid = std::string("ERR ") + kInvalidResponse;

// Each row changes one detail of a good dashboard and states the whole answer expected, so an
// accepted change must also leave the rest of the output as it was.
TEST_F(WostanCommands, TheDashboardIsReadByTheRecordsRules) {
  sign_in();
  struct Row {
    std::string body;
    std::string expected;  // the answer, or kInvalid
    const char* why;
  };
  // The replacements match this text to the space, and one of them spans a line break, so
  // reindenting kDashboard breaks rows. Only the first match changes: "activeSessions": 2 belongs
  // to the first user, because the count in usage is 3.
  const std::string d = kDashboard;
  // The number rows sit on the edges. 18446744073709551615 is the largest 64-bit unsigned value
  // and passes, while one more is refused. A value of 1.0 is refused where an unsigned is due,
  // although it is whole, but 2 is accepted in a real field and written back as 2.
  const std::vector<Row> rows = {
      {d, kDashboardWritten, "unknown keys at every level are dropped, keys in the records' order"},
      {with(d, R"("activeSessions": 2)", R"("activeSessions": 2, "activeSessions": 2)"), kInvalid,
       "a key given twice inside one user"},
      {with(d, R"("kv": {})", R"("kv": {"x": 1, "x": 2})"), kInvalid, "a key given twice inside a skipped member"},
      {with(d, R"("activeSessions": 2)", R"("activeSessions": -2)"), kInvalid, "a negative unsigned"},
      {with(d, R"("generatedAt": 1700000000)", R"("generatedAt": 1700000000.5)"), kInvalid, "a fractional signed"},
      {with(d, R"("scripts": 100)", R"("scripts": 1.0)"), kInvalid, "1.0 in an unsigned field"},
      {with(d, R"("scripts": 100)", R"("scripts": 18446744073709551615)"),
       with(kDashboardWritten, R"("scripts":100)", R"("scripts":18446744073709551615)"), "the largest unsigned"},
      {with(d, R"("scripts": 100)", R"("scripts": 18446744073709551616)"), kInvalid, "one more than the largest"},
      {with(d, R"("overageUsdPerGb": 0.05)", R"("overageUsdPerGb": 2)"),
       with(kDashboardWritten, R"("overageUsdPerGb":0.05)", R"("overageUsdPerGb":2)"), "an integer in a real field"},
      {with(d, R"("databaseBytes": 4096,
            "cloudflare": null, )", ""),
       with(kDashboardWritten, R"("databaseBytes":4096)", R"("databaseBytes":null)"),
       "usage without cloudflare and databaseBytes: both null"},
      {with(d, R"("online": true)", R"("online": 1)"), kInvalid, "a number for a boolean"},
      {with(d, R"("username": "mia", )", ""), kInvalid, "a required key missing"},
      {with(d, R"("cloudflare": null)", std::string(R"("cloudflare": )") + kUsage),
       with(kDashboardWritten, R"("cloudflare":null)", std::string(R"("cloudflare":)") + kUsageWritten),
       "usage carrying the provider's record"},
      {"", kInvalid, "an empty body"},
      {"null", kInvalid, "null is no dashboard"},
  };
  // All rows share one sign-in, which works because a refused body does not end the session.
  for (const Row& row : rows)
    EXPECT_EQ(answer_to("admin_dashboard", "/api/admin/dashboard", row.body), row.expected) << row.why;
}

// The difference from the dashboard is null: here it is a proper answer, while an empty body or an
// array is still refused.
TEST_F(WostanCommands, UsageIsARecordOrNull) {
  sign_in();
  struct Row {
    std::string body;
    std::string expected;
    const char* why;
  };
  const std::string u = kUsage;
  // The null has spaces around it and comes back without them, so even this answer is parsed and
  // written anew. The "[]" row is valid JSON of the wrong kind.
  const std::vector<Row> rows = {
      {u, kUsageWritten, "a usage record"},
      {" null ", "null", "null is a valid answer"},
      {with(u, R"("sampledAt": 1700000000,)", ""), kInvalid, "a usage record without sampledAt"},
      {with(u, R"("errorsToday": 2)", R"("errorsToday": 2, "errorsToday": 2)"), kInvalid, "a key given twice"},
      {"", kInvalid, "an empty body"},
      {"[]", kInvalid, "an array"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(answer_to("admin_cloudflare", "/api/admin/cloudflare", row.body), row.expected) << row.why;
}

// Looks at what was sent and not at what came back, so no answer is planted and the command's
// result is ignored.
TEST_F(WostanCommands, ForceRefreshAddsFreshToTheReadPaths) {
  sign_in();
  for (const char* command : {"admin_dashboard", "admin_cloudflare"}) {
    // The null entry stands for leaving the argument out, so the three cases are absent, false and
    // true.
    for (const Json& force : {Json(), Json(false), Json(true)}) {
      // Cleared after the sign-in and before each call, so the one entry expected below belongs to
      // this command.
      ASSERT_TRUE(service_->clear_request_log());
      Json args = force.is_null() ? Json::object() : Json{{"forceRefresh", force}};
      call(command, args);
      auto log = requests();
      // An assertion, because the lines below index the first entry.
      ASSERT_EQ(log.size(), 1u) << command;
      EXPECT_EQ(log[0]["method"], "GET");
      EXPECT_EQ(log[0]["path"], std::string(command) == "admin_dashboard" ? "/api/admin/dashboard"
                                                                          : "/api/admin/cloudflare");
      // The query value is the string "1", not a number. Absent and false must both give an empty
      // query, not fresh=0.
      Json expected_query = force == Json(true) ? Json{{"fresh", "1"}} : Json::object();
      EXPECT_EQ(log[0]["query"], expected_query) << command << " forceRefresh " << force.dump();
    }
  }
}

// The identifier is checked before the session and before any traffic, for all four actions.
TEST_F(WostanCommands, AMalformedUserIdentifierSendsNothing) {
  const std::string refused = "ERR The user identifier is invalid.";
  // A good identifier has 22 characters. The first two miss that by one on either side. The next
  // three have the right length but end in "+", "/" or "=", which the URL-safe alphabet without
  // padding does not contain. The last is empty.
  const std::vector<std::string> ids = {std::string(21, 'a'), std::string(23, 'a'), std::string(21, 'a') + "+",
                                        std::string(21, 'a') + "/", std::string(21, 'a') + "=", ""};
  // The signed-out round has to come first, since the sign-in lasts for the rest of the test. In
  // that round the sentence about the identifier must win over the one about authentication.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const char* command : {"admin_ban_user", "admin_unban_user", "admin_erase_user", "admin_reset_user_seed"}) {
      for (const auto& id : ids) {
        ASSERT_TRUE(service_->clear_request_log());
        EXPECT_EQ(call(command, {{"userId", id}}), refused) << command << " " << id;
        // The sentence alone would not show where the refusal was made; the empty log proves it
        // did not come from the service.
        EXPECT_EQ(request_count(), 0u) << command << " " << id;
      }
    }
  }
}

// Checks the request each action sends and that the service's answer comes back exactly as
// written.
TEST_F(WostanCommands, ModerationPostsWithoutABodyAndPassesTheAnswerOn) {
  sign_in();
  // 22 characters, including "-" and "_", so both special characters of the alphabet have to reach
  // the path unescaped.
  const std::string id = "Ab-_0123456789abcdefXY";
  const std::vector<std::pair<const char*, const char*>> actions = {
      {"admin_ban_user", "ban"}, {"admin_unban_user", "unban"}, {"admin_erase_user", "erase"},
      {"admin_reset_user_seed", "reset-seed"}};
  for (const auto& [command, action] : actions) {
    std::string path = "/api/admin/users/" + id + "/" + action;
    // The odd spacing and the repeated key are deliberate. The strict reading used for the
    // dashboard would refuse this body, and parsing and writing it again would change it, so
    // getting it back intact shows that neither happened.
    fault({.method = "POST", .path = path, .status = 200, .body = R"({ "ok" : true, "ok" : 1 })"});
    ASSERT_TRUE(service_->clear_request_log());
    EXPECT_EQ(call(command, {{"userId", id}}), R"({ "ok" : true, "ok" : 1 })") << command;
    auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], path);
    // The log may leave the body out or record it as null; both count as no body.
    EXPECT_FALSE(log[0].contains("body") && !log[0]["body"].is_null()) << log[0].dump();
  }
  // A bare null is passed on like any other answer.
  fault({.method = "POST", .path = "/api/admin/users/" + id + "/ban", .status = 200, .body = "null"});
  EXPECT_EQ(call("admin_ban_user", {{"userId", id}}), "null");
  // Passing on has a limit: a successful status with an empty body is reported as an invalid
  // response.
  fault({.method = "POST", .path = "/api/admin/users/" + id + "/ban", .status = 200, .body = ""});
  EXPECT_EQ(call("admin_ban_user", {{"userId", id}}), kInvalid);
}

// Shows which sentence reaches the user for each kind of failure. The steps depend on their order,
// because the first needs a signed-out client and the last one ends the session.
TEST_F(WostanCommands, FailuresAreTheRequestPathsSentences) {
  EXPECT_EQ(call("admin_dashboard"), "ERR Authentication is required.") << "signed out";
  sign_in();
  // The service's own text, "x", is not shown for a 503; a fixed sentence takes its place.
  fault({.method = "GET", .path = "/api/admin/dashboard", .status = 503, .body = R"({"error":"x"})"});
  EXPECT_EQ(call("admin_dashboard"), "ERR The authentication service is unavailable.");
  // For a 403 the service's sentence is passed on, which is how a refusal for lack of rights
  // reaches the user.
  fault({.method = "GET", .path = "/api/admin/cloudflare", .status = 403,
         .body = R"({"error":"Administrator rights are required."})"});
  EXPECT_EQ(call("admin_cloudflare"), "ERR Administrator rights are required.");
  // A 401 gives the same sentence as being signed out, whatever its body says. It stands last
  // because the client is no longer signed in afterwards.
  fault({.method = "GET", .path = "/api/admin/dashboard", .status = 401, .body = R"({"error":"x"})"});
  EXPECT_EQ(call("admin_dashboard"), "ERR Authentication is required.");
  EXPECT_FALSE(client_->session_active.load()) << "a 401 ends the session";
}

}  // namespace
}  // namespace trelvo
