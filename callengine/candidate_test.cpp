/*
 * Runs the candidate translation through a table of page inputs, accepted and refused, and then
 * through a round trip from webrtcbin's form to the page's and back. Both tests share one list of
 * media ids and one valid candidate line.
 */
#include "callengine/candidate.hpp"

#include <gtest/gtest.h>

namespace trelvo::callengine {
namespace {

using nlohmann::json;

// The third id is not its own position, so a lookup by mid has to return 2 from the search and not
// from reading the text as a number.
const std::vector<std::string> kMids = {"0", "1", "video-2"};
const std::string kLine = "candidate:1 1 UDP 2122252543 127.0.0.1 40000 typ host";

struct PageCase {
  const char* name;
  json candidate;
  bool ok;
  unsigned mline;
  std::optional<std::string> line;
};

TEST(Candidate, FromThePageForm) {
  // The first row gives mid "0" and index 1 and expects 1, which pins down that the index wins.
  // Index 3 is the first value out of range for three mids.
  const PageCase cases[] = {
      {"index given", {{"candidate", kLine}, {"sdpMid", "0"}, {"sdpMLineIndex", 1}}, true, 1, kLine},
      {"mid only", {{"candidate", kLine}, {"sdpMid", "video-2"}}, true, 2, kLine},
      {"a= prefix", {{"candidate", "a=" + kLine}, {"sdpMLineIndex", 0}}, true, 0, kLine},
      {"null is the end", nullptr, true, 0, std::nullopt},
      {"empty candidate is the end", {{"candidate", ""}, {"sdpMLineIndex", 2}}, true, 2, std::nullopt},
      {"unknown mid", {{"candidate", kLine}, {"sdpMid", "x"}}, false, 0, std::nullopt},
      {"no place", {{"candidate", kLine}}, false, 0, std::nullopt},
      {"index beyond the sections", {{"candidate", kLine}, {"sdpMLineIndex", 3}}, false, 0, std::nullopt},
      {"a second SDP line smuggled", {{"candidate", kLine + "\r\na=ice-pwd:x"}, {"sdpMLineIndex", 0}}, false, 0,
       std::nullopt},
      {"not a candidate line", {{"candidate", "ice-ufrag:abc"}, {"sdpMLineIndex", 0}}, false, 0, std::nullopt},
      {"negative index", {{"candidate", kLine}, {"sdpMLineIndex", -1}}, false, 0, std::nullopt},
      {"too long", {{"candidate", kLine + std::string(2000, 'x')}, {"sdpMLineIndex", 0}}, false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = candidate_from_page(c.candidate, kMids);
    ASSERT_EQ(got.ok(), c.ok);
    // Refused rows stop here, so their mline and line values are placeholders that are not
    // compared.
    if (!c.ok) {
      EXPECT_EQ(got.error(), "The call engine cannot use this ICE candidate.");
      continue;
    }
    EXPECT_EQ(got->mline, c.mline);
    EXPECT_EQ(got->line, c.line);
  }
}

TEST(Candidate, ToThePageFormAndBack) {
  json page = candidate_to_page(2, kLine, kMids);
  EXPECT_EQ(page, (json{{"candidate", kLine}, {"sdpMid", "video-2"}, {"sdpMLineIndex", 2}}));
  auto back = candidate_from_page(page, kMids);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->mline, 2u);
  EXPECT_EQ(back->line, kLine);
  EXPECT_TRUE(candidate_to_page(0, std::nullopt, kMids).is_null());
  // Index 5 lies past the three ids, so the page gets a null mid instead of a read out of bounds.
  EXPECT_TRUE(candidate_to_page(5, kLine, kMids)["sdpMid"].is_null());
}

}  // namespace
}  // namespace trelvo::callengine
