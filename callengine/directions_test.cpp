/*
 * Checks the direction rewriting on small SDP texts put together by the helpers, and the answer
 * rule on a table. Rewritten texts are mostly read back through read_description, with a few
 * searches for exact lines.
 */
#include "callengine/directions.hpp"

#include <gtest/gtest.h>

#include "callengine/remote_description.hpp"

namespace trelvo::callengine {
namespace {

// Port 0 makes a rejected section unless bundle_only is set; an empty direction leaves the
// attribute out.
std::string section(int mid, const std::string& direction, int port = 9, bool bundle_only = false) {
  return "m=video " + std::to_string(port) + " UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:" + std::to_string(mid) +
         "\r\n" + (bundle_only ? "a=bundle-only\r\n" : "") + (direction.empty() ? "" : "a=" + direction + "\r\n") +
         "a=rtpmap:96 VP8/90000\r\n";
}

// The session part states no direction, so a section without one inherits sendrecv.
std::string sdp(const std::vector<std::string>& sections) {
  std::string out = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (const auto& s : sections) out += s;
  return out;
}

std::vector<std::string> directions(const std::string& text) {
  auto d = read_description(text);
  EXPECT_TRUE(d.ok()) << text;
  std::vector<std::string> out;
  for (const auto& s : d->sections) out.push_back(s.direction);
  return out;
}

TEST(Directions, WebrtcbinIsGivenEverySectionBothWaysButRejectedAndKeptOnes) {
  std::string text = sdp({section(0, "recvonly"), section(1, "sendonly"), section(2, "inactive"), section(3, ""),
                          section(4, "recvonly", 0), section(5, "inactive")});
  std::string given = sending_both_ways(text, [](unsigned i) { return i == 5; });
  // Section 5 is kept and stays inactive. Section 4 has port 0 and is left alone; it is expected
  // to read as inactive although its text says recvonly.
  EXPECT_EQ(directions(given),
            (std::vector<std::string>{"sendrecv", "sendrecv", "sendrecv", "sendrecv", "inactive", "inactive"}));
  // One direction attribute per section, and the rest of each section as it was.
  EXPECT_EQ(given.substr(0, given.find("m=video 0 ")).find("a=recvonly"), std::string::npos);
  // Only section 3 can match: its attribute is added after rtpmap, while the others have theirs
  // before it.
  EXPECT_NE(given.find("a=rtpmap:96 VP8/90000\r\na=sendrecv"), std::string::npos);
  EXPECT_EQ(sending_both_ways("not sdp"), "not sdp");
}

TEST(Directions, StatedDirectionsComeFromTheCallback) {
  // webrtcbin's offers put the bundled sections after the first at port 0, bundle-only.
  std::string text = sdp({section(0, "sendrecv"), section(7, "sendrecv", 0, true)});
  // The second section has port 0 but is bundle-only, so it must reach the callback. Asking for
  // index 1 and mid 7 together shows that the two arguments are not mixed up.
  std::string stated = with_directions(text, [](unsigned i, const std::string& mid, const std::string& was) {
    EXPECT_EQ(was, "sendrecv");
    return i == 1 && mid == "7" ? "recvonly" : was;
  });
  EXPECT_EQ(directions(stated), (std::vector<std::string>{"sendrecv", "recvonly"}));
}

TEST(Directions, AnAnswerAllowsWhatTheOfferLets) {
  struct Case {
    const char* wanted;
    const char* offered;
    const char* answer;
  };
  // In the recvonly pair both sides want only to receive, so nothing can flow and the answer is
  // inactive.
  for (const Case& c : {Case{"sendrecv", "sendrecv", "sendrecv"}, Case{"sendrecv", "recvonly", "sendonly"},
                        Case{"sendrecv", "sendonly", "recvonly"}, Case{"recvonly", "sendrecv", "recvonly"},
                        Case{"recvonly", "recvonly", "inactive"}, Case{"sendrecv", "inactive", "inactive"}}) {
    EXPECT_EQ(answered(c.wanted, c.offered), c.answer) << c.wanted << " " << c.offered;
  }
}

}  // namespace
}  // namespace trelvo::callengine
