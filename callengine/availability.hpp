// Whether this system can hold a call: webrtcbin, libnice, DTLS, SRTP, Opus, VP8 and the elements
// the engine builds its pipelines from must all be there.
#pragma once

#include <string>
#include <vector>

namespace trelvo::callengine {

inline constexpr const char* kNoWebrtcMedia = "This device does not provide WebRTC media access.";

// The factories that are missing; empty when the engine can run.
std::vector<std::string> missing_elements();

}  // namespace trelvo::callengine
