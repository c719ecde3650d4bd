// ICE candidates between the page's JSON form ({candidate, sdpMid, sdpMLineIndex}) and webrtcbin's
// (m-line index, candidate line). The end of candidates is the page's null (or empty candidate)
// and webrtcbin's null candidate.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::callengine {

struct WebrtcbinCandidate {
  unsigned mline = 0;
  std::optional<std::string> line;  // empty: the end of candidates
};

// `mids` are the description's media ids in m-line order; they resolve an `sdpMid` given without
// an index. A candidate the engine cannot place is refused, never guessed.
Result<WebrtcbinCandidate> candidate_from_page(const nlohmann::json& candidate,
                                               const std::vector<std::string>& mids);

// The page's form of a candidate webrtcbin gathered, or of the end of candidates (a null line).
nlohmann::json candidate_to_page(unsigned mline, const std::optional<std::string>& line,
                                 const std::vector<std::string>& mids);

}  // namespace trelvo::callengine
