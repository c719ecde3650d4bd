// The Sefa profile commands against the real local account service: every refused argument is
// refused with its sentence before the session flag and nothing is sent; what passes reaches the
// service with its body in the records' key order and comes back as the service sent it.
#include "commands/sefa.hpp"

#include "commands/pirn.hpp"
#include "commands/testing/service_commands.hpp"

namespace trelvo {
namespace {

const std::string kNode = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192";
// The same id as kNode in another accepted spelling. Tests send this one and expect kNode in the
// request.
const std::string kUpperBraced = "{0190F3A5-7C1E-7D2A-9B3C-4D5E6F708192}";
constexpr const char* kBadId = "The node identifier is invalid.";
constexpr const char* kSignedOut = "ERR Authentication is required.";

using testing::err;
using Row = testing::CommandRow;

// Starts from an input that passes every rule and applies the patch, so a row shows just what it
// changes. The marker "<absent>" removes a key, which differs from setting it to null: with it, a
// row can leave out bannerSize altogether.
Json payload(Json patch = Json::object()) {
  Json p{{"avatarFileId", nullptr}, {"avatarMimeType", nullptr}, {"avatarSize", 0}, {"bannerFileId", nullptr},
         {"bannerMimeType", nullptr}, {"bannerSize", 0}, {"profileFileId", "profile-1"}, {"profileSize", 120}};
  for (auto& [k, v] : patch.items()) {
    if (v.is_string() && v == "<absent>") p.erase(k);
    else p[k] = v;
  }
  return p;
}

// The id comes last so that most rows can leave it out. One row passes "r-1" with a bad payload to
// show that the id is judged first.
Json commit(Json patch = Json::object(), const std::string& id = kNode) {
  return {{"reservationId", id}, {"input", payload(std::move(patch))}};
}

// Repeats one name n times. Duplicates are allowed, so names(50) passes and names(51) fails on the
// count alone.
Json names(int n, const std::string& name = "abc") { return {{"usernames", std::vector<std::string>(n, name)}}; }

class SefaCommands : public testing::ServiceCommandTest {};

// The size rows sit one above or below a limit: 12,615,681 bytes is one over the reservation
// maximum, 32,769 one over the profile file's. The last row is not a refusal but belongs here
// because it too must send nothing and answer alike in both session states.
std::vector<Row> refused_rows() {
  return {
      {"profile_reserve", {{"nodeId", kNode}, {"bytes", 0}}, err(kBadProfileReservation), "0 bytes"},
      {"profile_reserve", {{"nodeId", kNode}, {"bytes", 12'615'681}}, err(kBadProfileReservation), "12,615,681 bytes"},
      {"profile_reserve", {{"nodeId", "node-1"}, {"bytes", 0}}, err(kBadId), "a bad node with 0 bytes reports the node"},
      {"profile_cancel", {{"reservationId", "0190f3a5-7c1e-7d2a-9b3c"}}, err(kBadId), "a short reservation id"},
      {"profile_commit", commit({{"profileSize", 0}}, "r-1"), err(kBadId), "the reservation before the payload"},
      {"profile_commit", commit({{"profileSize", 0}}), err(kBadProfilePayload), "profile size 0"},
      {"profile_commit", commit({{"profileSize", 32'769}}), err(kBadProfilePayload), "profile size 32,769"},
      {"profile_commit", commit({{"profileFileId", ""}}), err(kBadProfilePayload), "an empty profile file id"},
      {"profile_commit", commit({{"avatarSize", 4'194'305}, {"avatarFileId", "a"}}), err(kBadProfilePayload),
       "avatar 4,194,305"},
      {"profile_commit", commit({{"bannerSize", 8'388'609}, {"bannerFileId", "b"}, {"bannerMimeType", "image/png"}}),
       err(kBadProfilePayload), "banner 8,388,609"},
      {"profile_commit", commit({{"avatarSize", 1000}}), err(kBadProfilePayload), "avatar size without its file"},
      {"profile_commit", commit({{"bannerFileId", "b"}}), err(kBadProfilePayload), "a banner file with size 0"},
      {"profile_commit", commit({{"bannerSize", "<absent>"}, {"bannerFileId", "b"}}), err(kBadProfilePayload),
       "an absent banner size reads as 0"},
      {"profile_commit", commit({{"bannerSize", 1000}, {"bannerFileId", "b"}}), err(kBadProfilePayload),
       "a banner without its type"},
      {"profile_directory", {{"usernames", {"abc", "ab"}}}, err(kBadProfileLookup), "two letters"},
      {"profile_directory", {{"usernames", {"_abc"}}}, err(kBadProfileLookup), "a leading underscore"},
      {"profile_directory", {{"usernames", {"abc_"}}}, err(kBadProfileLookup), "a trailing underscore"},
      {"profile_directory", {{"usernames", {"Abc"}}}, err(kBadProfileLookup), "a capital, not lower-cased"},
      {"profile_directory", {{"usernames", {" abc"}}}, err(kBadProfileLookup), "a leading space, not trimmed"},
      {"profile_directory", {{"usernames", {std::string(33, '1')}}}, err(kBadProfileLookup), "33 digits"},
      {"profile_directory", {{"usernames", {"a\xC3\xA4" "b"}}}, err(kBadProfileLookup), "a non-ASCII letter"},
      {"profile_directory", names(51), err(kBadProfileLookup), "51 names"},
      {"profile_directory", names(51, "A"), err(kBadProfileLookup), "51 bad names: the count first"},
      {"profile_directory", names(0), R"({"profiles":[]})", "an empty list is answered at once"},
  };
}

TEST_F(SefaCommands, RefusedArgumentsSendNothingSignedOutOrIn) {
  // The order matters: the signed-out round has to finish before sign_in(), as nothing here ends
  // the session.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& r : refused_rows()) expect_unsent(r.command, r.args, r.answer, r.why);
  }
}

// These rows leave the answer empty, because the test below sets its own expectation for each
// session state. They hold the accepted side of the limits above, along with odd inputs the checks
// let through, such as a file id of one blank.
std::vector<Row> passing_rows() {
  return {
      {"profile_get", Json::object(), "", "the own pointer"},
      {"profile_reserve", {{"nodeId", kUpperBraced}, {"bytes", 12'615'680}}, "", "12,615,680 bytes"},
      {"profile_reserve", {{"nodeId", kNode}, {"bytes", 1}}, "", "1 byte"},
      {"profile_cancel", {{"reservationId", kUpperBraced}}, "", "a braced id"},
      {"profile_commit", commit({{"avatarSize", 1000}, {"avatarFileId", "a"}}), "", "an avatar without its type"},
      {"profile_commit", commit({{"avatarFileId", "a"}}), "", "an avatar file with size 0"},
      {"profile_commit", commit({{"profileFileId", " "}, {"profileSize", 32'768}}), "", "a blank profile file id"},
      {"profile_commit",
       commit({{"bannerSize", 8'388'608}, {"bannerFileId", "b"}, {"bannerMimeType", "image/png"},
               {"avatarSize", 4'194'304}, {"avatarFileId", "a"}}),
       "", "both images at their limits"},
      {"profile_directory", {{"usernames", {"a_b", std::string(32, '7')}}}, "", "a_b and 32 digits"},
      {"profile_directory", names(50), "", "50 names"},
  };
}

TEST_F(SefaCommands, TheEdgesThatPassReachTheServiceAndSignedOutNothingDoes) {
  // The signed-out sentence, rather than one about the arguments, shows that each row got past its
  // checks and stopped at the session.
  for (const auto& r : passing_rows()) expect_unsent(r.command, r.args, kSignedOut, r.why);
  sign_in();
  // The same rows again, now expected to arrive at the service. Had sign_in() come earlier, the
  // loop above would have sent requests.
  for (const auto& r : passing_rows()) reached(r.command, r.args, r.why);
}

TEST_F(SefaCommands, RequestsCarryCanonicalIdsAndBodiesInKeyOrder) {
  sign_in();
  auto reserve = reached("profile_reserve", {{"nodeId", kUpperBraced}, {"bytes", 4096}});
  EXPECT_EQ(reserve["method"], "POST");
  EXPECT_EQ(reserve["path"], "/api/profile/reservations");
  EXPECT_EQ(reserve["headers"]["content-type"], "application/json");
  // bytes stands before nodeId although the call gave them the other way round.
  EXPECT_EQ(reserve["bodyText"], R"({"bytes":4096,"nodeId":")" + kNode + R"("})");

  // Leaves out avatarFileId and the three banner fields, which must arrive as null or 0. A type
  // without an image is not refused, so "image/webp" goes through with avatarSize 0.
  Json sparse{{"reservationId", kUpperBraced},
              {"input", {{"profileSize", 9}, {"profileFileId", "p"}, {"avatarSize", 0}, {"avatarMimeType", "image/webp"}}}};
  auto patch = reached("profile_commit", sparse);
  EXPECT_EQ(patch["method"], "PATCH");
  EXPECT_EQ(patch["path"], "/api/profile/reservations/" + kNode);
  EXPECT_EQ(patch["bodyText"],
            R"({"avatarFileId":null,"avatarMimeType":"image/webp","avatarSize":0,"bannerFileId":null,)"
            R"("bannerMimeType":null,"bannerSize":0,"profileFileId":"p","profileSize":9})");
  // The input as an array, read by position in the same order as the keys of the expected body.
  // Each size has a different number, so two swapped fields would show.
  Json positional{{"reservationId", kNode}, {"input", {"a", nullptr, 5, "b", "image/png", 7, "p", 9}}};
  EXPECT_EQ(reached("profile_commit", positional)["bodyText"],
            R"({"avatarFileId":"a","avatarMimeType":null,"avatarSize":5,"bannerFileId":"b",)"
            R"("bannerMimeType":"image/png","bannerSize":7,"profileFileId":"p","profileSize":9})");

  auto cancel = reached("profile_cancel", {{"reservationId", kUpperBraced}});
  EXPECT_EQ(cancel["method"], "DELETE");
  EXPECT_EQ(cancel["path"], "/api/profile/reservations/" + kNode);
  // A cancel names its reservation in the path alone.
  EXPECT_FALSE(cancel.contains("body"));

  // "bob_1" is given twice and must arrive twice, in place: the lookup neither sorts nor removes
  // duplicates.
  auto lookup = reached("profile_directory", {{"usernames", {"bob_1", "a_b", "bob_1"}}});
  EXPECT_EQ(lookup["path"], "/api/profile/directory");
  EXPECT_EQ(lookup["queryList"], Json::parse(R"([["username","bob_1"],["username","a_b"],["username","bob_1"]])"));
}

TEST_F(SefaCommands, AnswersArePassedOnAndFailuresGiveTheirSentences) {
  sign_in();
  // Printing this number again would give 2.5, so the trailing zero shows that the text came
  // through unchanged.
  const char* text = R"({"profile":null,"z":2.50})";
  fault({.method = "GET", .path = "/api/profile", .status = 200, .body = text});
  EXPECT_EQ(call("profile_get"), text);
  // The fault is set on the path without its query, although the request carries ?username=abc. A
  // 200 with HTML instead of JSON must not reach the page.
  fault({.method = "GET", .path = "/api/profile/directory", .status = 200, .body = "<html>"});
  EXPECT_EQ(call("profile_directory", names(1)), err(kInvalidResponse));
  // As the rows have it, a dropped connection gives kServiceUnreachable for the reserve and
  // commit, which send a body, and kAuthUnreachable for the cancel and the reads, which do not.
  struct Case {
    const char* command;
    Json args;
    const char* method;
    std::string path;
    const char* answer;
  } cases[] = {
      {"profile_reserve", {{"nodeId", kNode}, {"bytes", 10}}, "POST", "/api/profile/reservations", kServiceUnreachable},
      {"profile_commit", commit(), "PATCH", "/api/profile/reservations/" + kNode, kServiceUnreachable},
      {"profile_cancel", {{"reservationId", kNode}}, "DELETE", "/api/profile/reservations/" + kNode, kAuthUnreachable},
      {"profile_get", Json::object(), "GET", "/api/profile", kAuthUnreachable},
      {"profile_directory", names(2), "GET", "/api/profile/directory", kAuthUnreachable},
  };
  // Twice: curl retries once on a fresh connection when a reused one closes without a byte.
  for (const auto& c : cases) {
    fault({.method = c.method, .path = c.path, .times = 2, .close_connection = true});
    EXPECT_EQ(call(c.command, c.args), err(c.answer)) << c.command;
    // Removes whatever is left of the two faults, so that each case starts with its own fault
    // alone.
    ASSERT_TRUE(service_->reset_faults());
  }
}

}  // namespace
}  // namespace trelvo
