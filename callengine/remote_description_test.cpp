/*
 * Checks the reading and the guarding of session descriptions on small SDP texts, without a
 * pipeline. section and offer put a description together; the tests then compare the parsed
 * sections or the error text. For the guard, its output text is parsed again as well, because the
 * list it returns and the text could otherwise differ unnoticed.
 */
#include "callengine/remote_description.hpp"

#include <gtest/gtest.h>

namespace trelvo::callengine {
namespace {

// The track name is made from the mid: stream "streamA" with mid 0 gives "a=msid:streamA track0".
std::string section(const std::string& kind, int mid, const std::string& direction, const std::string& stream) {
  std::string pt = kind == "audio" ? "111" : "96";
  return "m=" + kind + " 9 UDP/TLS/RTP/SAVPF " + pt + "\r\nc=IN IP4 0.0.0.0\r\na=mid:" + std::to_string(mid) +
         "\r\na=" + direction + "\r\na=msid:" + stream + " track" + std::to_string(mid) + "\r\n";
}

std::string offer(const std::vector<std::string>& sections) {
  std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (const auto& s : sections) sdp += s;
  return sdp;
}

TEST(RemoteDescription, ReadsKindsMidsStreamsAndDirections) {
  auto d = read_description(offer({section("audio", 0, "sendrecv", "streamA"), section("video", 1, "recvonly", "streamB")}));
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_EQ(d->sections.size(), 2u);
  EXPECT_EQ(d->sections[0].kind, "audio");
  EXPECT_EQ(d->sections[0].stream_id, "streamA");
  EXPECT_EQ(d->sections[1].direction, "recvonly");
  // The numeric mids come back as text, in the order of the m-lines.
  EXPECT_EQ(mids_of(*d), (std::vector<std::string>{"0", "1"}));
}

TEST(RemoteDescription, ReadsTheStreamFromSsrcLinesWhenTheMediaHasNoMsid) {
  std::string sdp = offer({"m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:a0\r\na=sendrecv\r\n"
                           "a=ssrc:42 msid:page-stream webrtctransceiver0\r\na=ssrc:42 cname:x\r\n"});
  auto d = read_description(sdp);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->sections[0].stream_id, "page-stream");
  // Two lines name source 42, and it is expected once.
  EXPECT_EQ(d->sections[0].ssrcs, (std::vector<uint32_t>{42}));
}

TEST(RemoteDescription, TellsTheRetransmissionSourceOfAGroupFromTheMedia) {
  std::string sdp = offer({"m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:v1\r\na=sendonly\r\n"
                           "a=ssrc-group:FID 42 43\r\na=ssrc:42 cname:x\r\na=ssrc:43 cname:x\r\n"});
  auto d = read_description(sdp);
  ASSERT_TRUE(d.ok());
  // The retransmission source stays among the ssrcs; repair_ssrcs only marks it.
  EXPECT_EQ(d->sections[0].ssrcs, (std::vector<uint32_t>{42, 43}));
  EXPECT_EQ(d->sections[0].repair_ssrcs, (std::vector<uint32_t>{43}));
}

TEST(RemoteDescription, TurnsIncomingSectionsBeyondTwoPerKind) {
  std::vector<std::string> sections;
  // Audio 0 to 2 are sendrecv and 3 is sendonly; video 4 to 7 are sendrecv and 8 is recvonly. The
  // first two of each kind stay. Then 2, 6 and 7 become recvonly and 3 inactive, while 8 sends
  // nothing to us and keeps its direction.
  for (int i = 0; i < 4; ++i) sections.push_back(section("audio", i, i == 3 ? "sendonly" : "sendrecv", "a"));
  for (int i = 4; i < 8; ++i) sections.push_back(section("video", i, "sendrecv", "v"));
  sections.push_back(section("video", 8, "recvonly", "v"));
  auto d = guard_remote_description(offer(sections));
  ASSERT_TRUE(d.ok()) << d.error();
  std::vector<std::string> directions;
  for (const auto& s : d->sections) directions.push_back(s.direction);
  EXPECT_EQ(directions, (std::vector<std::string>{"sendrecv", "sendrecv", "recvonly", "inactive", "sendrecv",
                                                   "sendrecv", "recvonly", "recvonly", "recvonly"}));
  // What webrtcbin is given says the same.
  auto reread = read_description(d->sdp);
  ASSERT_TRUE(reread.ok());
  for (size_t i = 0; i < directions.size(); ++i) EXPECT_EQ(reread->sections[i].direction, directions[i]) << i;
}

TEST(RemoteDescription, RefusesTooLargeAndInvalid) {
  // Filled up with whole attribute lines until it passes the limit; the guard looks at the size
  // before it parses, so the size error is the one expected.
  std::string big = offer({section("audio", 0, "sendrecv", "a")});
  while (big.size() <= kMaxRemoteDescriptionBytes) big += "a=x-filler:" + std::string(200, 'f') + "\r\n";
  EXPECT_EQ(guard_remote_description(big).error(), "The remote description is too large.");
  // Neither this text nor the empty one has a media section.
  EXPECT_EQ(guard_remote_description("hello").error(), "The remote description is not valid SDP.");
  EXPECT_EQ(guard_remote_description("").error(), "The remote description is not valid SDP.");
}

}  // namespace
}  // namespace trelvo::callengine
