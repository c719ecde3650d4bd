// The public pool commands and the feed's two node reads against the real account service: bodies
// in their key order with canonical identifiers, answers unchanged or null.
#include "commands/dovn_pool.hpp"

#include <cctype>

#include "commands/testing/dovn_fixture.hpp"

namespace trelvo {
namespace {

using testing::DovnCommandTest;

// Compares the bodies as text, because comparing parsed objects could hide a changed key order.
TEST(DovnPoolBodies, AreWrittenInTheRecordsKeyOrder) {
  EXPECT_EQ(pool_reservation_body(42, "0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192").view(),
            R"({"bytes":42,"nodeId":"0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192"})");
  EXPECT_EQ(pool_renew_body().view(), R"({"renew":true})");
  EXPECT_EQ(pool_commit_body("0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192").view(),
            R"({"postId":"0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192"})");
}

// Gives an identifier a non-canonical spelling, so the tests can see the commands restore lower
// case. The cast matters because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class DovnPool : public DovnCommandTest {};

TEST_F(DovnPool, AReservationLivesThroughRenewCommitAndRelease) {
  sign_in();
  std::string node = own_nodes()[1]["id"];
  // With exceptions off, an "ERR ..." answer parses to a discarded value, so the assertion below
  // fails and the test stops there.
  auto storage = Json::parse(call("pirn_public_storage"), nullptr, false);
  ASSERT_TRUE(storage.is_object()) << storage;
  ASSERT_FALSE(storage["nodeCandidates"].empty());

  // Empties the log so that the count of one below covers the reserve call alone.
  ASSERT_TRUE(service_->clear_request_log());
  std::string reserved = call("pirn_public_reserve", {{"nodeId", upper(node)}, {"bytes", 1000}});
  auto reservation = Json::parse(reserved, nullptr, false);
  ASSERT_TRUE(reservation.is_object()) << reserved;
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/api/pirn/public-storage/reservations");
  EXPECT_EQ(log[0]["body"], (Json{{"bytes", 1000}, {"nodeId", node}}));
  std::string id = reservation["reservationId"];

  ASSERT_TRUE(service_->clear_request_log());
  auto renewed = Json::parse(call("pirn_public_renew", {{"reservationId", upper(id)}}), nullptr, false);
  // A missing expiresAt reads as 0 and fails the comparison; renewing must move the expiry
  // strictly later.
  EXPECT_GT(renewed.value("expiresAt", 0), reservation["expiresAt"].get<std::int64_t>());
  std::string post = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192";
  EXPECT_EQ(call("pirn_public_commit", {{"reservationId", id}, {"postId", upper(post)}}), "null");
  log = requests();
  // The log was cleared before the renew, so entry 0 is the renew and entry 1 the commit, both on
  // the same path.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& entry : log) {
    EXPECT_EQ(entry["method"], "PATCH");
    EXPECT_EQ(entry["path"], "/api/pirn/public-storage/reservations/" + id);
  }
  EXPECT_EQ(log[0]["body"], (Json{{"renew", true}}));
  EXPECT_EQ(log[1]["body"], (Json{{"postId", post}}));
  auto after = Json::parse(call("pirn_public_storage"));
  EXPECT_EQ(after["usedBytes"], 1000);

  // Release names the node and post, not the reservation: the 1000 bytes counted after the commit
  // must drop back to 0.
  EXPECT_EQ(call("pirn_public_release", {{"nodeId", upper(node)}, {"postId", post}}), "null");
  EXPECT_EQ(requests().back()["path"], "/api/pirn/public-storage/posts/" + node + "/" + post);
  EXPECT_EQ(Json::parse(call("pirn_public_storage"))["usedBytes"], 0);

  // Cancel needs a reservation of its own, since the first one has already been committed.
  auto second = Json::parse(call("pirn_public_reserve", {{"nodeId", node}, {"bytes", 5}}));
  EXPECT_EQ(call("pirn_public_cancel", {{"reservationId", second["reservationId"]}}), "null");
  EXPECT_EQ(requests().back()["method"], "DELETE");
}

// The forced answers hold keys out of alphabetical order, a 1.0 and a nested null, so parsing and
// rewriting them with sorted keys would break the exact comparison.
TEST_F(DovnPool, AnswersPassedOnKeepTheirBytes) {
  sign_in();
  const std::string storage =
      R"({"usedBytes":0,"limitBytes":10,"extra":{"b":[1.0],"a":null},"nodeCandidates":[],"reservedBytes":0})";
  ASSERT_TRUE(service_->force_status("GET", "/api/pirn/public-storage", 200, storage));
  EXPECT_EQ(call("pirn_public_storage"), storage);
  const std::string bootstrap = R"({"publicStorage":{},"nodes":[{"z":1}],"nodeIds":["x"],"more":true})";
  ASSERT_TRUE(service_->force_status("GET", "/api/pirn/bootstrap", 200, bootstrap));
  EXPECT_EQ(call("pirn_bootstrap"), bootstrap);
}

TEST_F(DovnPool, TheFeedsNodeIdsAreAListOfTexts) {
  sign_in();
  auto nodes = own_nodes();
  auto ids = Json::parse(call("pirn_node_ids"), nullptr, false);
  ASSERT_TRUE(ids.is_array()) << ids;
  EXPECT_NE(std::find(ids.begin(), ids.end(), nodes[0]["id"]), ids.end()) << ids;
  struct Row {
    std::string body, answer;
  };
  // Other members are ignored and the order is kept: "b","a" stays that way. A missing or null
  // nodeIds, or a single item that is not a string, fails the whole answer instead of giving a
  // shorter list.
  std::vector<Row> rows = {
      {R"({"nodeIds":[],"other":1})", "[]"},
      {R"({"nodeIds":["b","a"]})", R"(["b","a"])"},
      {R"({"nodes":[]})", "ERR " + std::string(kInvalidResponse)},
      {R"({"nodeIds":[1]})", "ERR " + std::string(kInvalidResponse)},
      {R"({"nodeIds":null})", "ERR " + std::string(kInvalidResponse)},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(service_->force_status("GET", "/api/pirn/nodes", 200, row.body));
    EXPECT_EQ(call("pirn_node_ids"), row.answer) << row.body;
  }
  // Twice: curl sends once more on a fresh connection when a reused one dies unanswered.
  ASSERT_TRUE(service_->close_connection("GET", "/api/pirn/bootstrap", 2));
  // A dropped connection must give kAuthUnreachable, distinct from the kInvalidResponse that a
  // malformed answer gives above.
  EXPECT_EQ(call("pirn_bootstrap"), "ERR " + std::string(kAuthUnreachable));
}

}  // namespace
}  // namespace trelvo
