/*
 * Checks and translates ICE candidates in both directions between the page's JSON and webrtcbin's
 * pair of index and text. Incoming JSON passes through stages: find the m-line, read the text,
 * then test the two together. Malformed input yields one fixed error, while a null or empty
 * candidate succeeds with no line.
 */
#include "callengine/candidate.hpp"

#include <algorithm>

namespace trelvo::callengine {

namespace {

constexpr size_t kMaxCandidateLength = 1024;
constexpr const char* kBadCandidate = "The call engine cannot use this ICE candidate.";

// One attribute value: no line break may smuggle another SDP line into webrtcbin.
bool single_line(const std::string& s) {
  // NUL counts as a break too, because code that reads the text as a C string would stop there.
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

Result<WebrtcbinCandidate> candidate_from_page(const nlohmann::json& candidate,
                                               const std::vector<std::string>& mids) {
  if (candidate.is_null()) return WebrtcbinCandidate{0, std::nullopt};
  if (!candidate.is_object()) return Error(kBadCandidate);

  std::optional<unsigned> mline;
  if (auto it = candidate.find("sdpMLineIndex"); it != candidate.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 1024) {
      return Error(kBadCandidate);
    }
    mline = static_cast<unsigned>(it->get<long long>());
  }
  if (auto it = candidate.find("sdpMid"); !mline && it != candidate.end() && !it->is_null()) {
    if (!it->is_string()) return Error(kBadCandidate);
    auto found = std::find(mids.begin(), mids.end(), it->get<std::string>());
    if (found == mids.end()) return Error(kBadCandidate);
    mline = static_cast<unsigned>(found - mids.begin());
  }

  std::string line;
  if (auto it = candidate.find("candidate"); it != candidate.end() && !it->is_null()) {
    if (!it->is_string()) return Error(kBadCandidate);
    line = it->get<std::string>();
  }
  if (line.rfind("a=", 0) == 0) line.erase(0, 2);
  if (line.empty()) return WebrtcbinCandidate{mline.value_or(0), std::nullopt};

  if (!mline) return Error(kBadCandidate);
  // With no mids known there is nothing to compare against, so the index passes as given.
  if (!mids.empty() && *mline >= mids.size()) return Error(kBadCandidate);
  if (line.size() > kMaxCandidateLength || !single_line(line) || line.rfind("candidate:", 0) != 0) {
    return Error(kBadCandidate);
  }
  return WebrtcbinCandidate{*mline, line};
}

nlohmann::json candidate_to_page(unsigned mline, const std::optional<std::string>& line,
                                 const std::vector<std::string>& mids) {
  if (!line || line->empty()) return nullptr;
  std::string text = *line;
  if (text.rfind("a=", 0) == 0) text.erase(0, 2);
  // An index past the known mids keeps its number and gets a null mid.
  nlohmann::json mid = mline < mids.size() ? nlohmann::json(mids[mline]) : nlohmann::json(nullptr);
  return {{"candidate", text}, {"sdpMid", mid}, {"sdpMLineIndex", mline}};
}

}  // namespace trelvo::callengine
