// What the engine reads of a session description, and the guard every remote description passes
// before webrtcbin sees it: the peer controls its size and its media sections, so both are bounded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::callengine {

inline constexpr size_t kMaxRemoteDescriptionBytes = 64 * 1024;
inline constexpr int kMaxIncomingPerKind = 2;

struct MediaSection {
  std::string kind;       // "audio", "video", or another media name
  std::string mid;
  std::string stream_id;  // first word of a=msid, empty when absent
  std::string direction;  // sendrecv, sendonly, recvonly or inactive, as the describing side means it
  bool turned = false;    // the guard turned it so that it sends nothing to us
  std::vector<uint32_t> ssrcs;  // the sources its a=ssrc lines name
  // Of those, the ones an ssrc group names after its first (FID: retransmission, FEC-FR: repair),
  // which carry no media of their own.
  std::vector<uint32_t> repair_ssrcs;
};

struct Description {
  std::string sdp;
  std::vector<MediaSection> sections;
};

// Parses a description (local or remote).
Result<Description> read_description(const std::string& sdp);

// Checks a remote description: at most kMaxRemoteDescriptionBytes, valid SDP, and at most
// kMaxIncomingPerKind audio and video sections that send to us; the sections beyond that are
// turned so that they send nothing to us (sendrecv to recvonly, sendonly to inactive).
Result<Description> guard_remote_description(const std::string& sdp);

// The media ids in m-line order.
std::vector<std::string> mids_of(const Description& description);

}  // namespace trelvo::callengine
