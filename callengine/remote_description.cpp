/*
 * Turns SDP text into a list of media sections and limits what a remote description may send to
 * us. Both entry points parse with GStreamer's SDP library and let sections_of work out the
 * sections with their effective directions. The guard then counts the sending sections per kind
 * and turns the surplus in the parsed message and in the list alike. It prints the message anew
 * only when something was turned, so an untouched description keeps its exact text.
 */
#include "callengine/remote_description.hpp"

#include <gst/sdp/sdp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "callengine/directions.hpp"

namespace trelvo::callengine {

namespace {

struct SdpFree {
  void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};
using SdpMessage = std::unique_ptr<GstSDPMessage, SdpFree>;

constexpr const char* kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

Result<SdpMessage> parse(const std::string& sdp) {
  GstSDPMessage* raw = nullptr;
  gst_sdp_message_new(&raw);
  // Owned from here on, so the error return frees it too. A message without a media section is
  // refused like one that does not parse.
  SdpMessage message(raw);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()),
                                   static_cast<guint>(sdp.size()), raw) != GST_SDP_OK ||
      gst_sdp_message_medias_len(raw) == 0) {
    return Error("The remote description is not valid SDP.");
  }
  return message;
}

// The direction for sections that state none of their own; sendrecv is SDP's default when the
// session states none either.
std::string session_direction(const GstSDPMessage* message) {
  for (const char* d : kDirections) {
    if (gst_sdp_message_get_attribute_val(message, d)) return d;
  }
  return "sendrecv";
}

std::vector<MediaSection> sections_of(const GstSDPMessage* message) {
  std::vector<MediaSection> out;
  std::string fallback = session_direction(message);
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    MediaSection s;
    s.kind = gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "";
    if (const char* mid = gst_sdp_media_get_attribute_val(media, "mid")) s.mid = mid;
    if (const char* msid = gst_sdp_media_get_attribute_val(media, "msid")) {
      std::string v = msid;
      // "streamA track0" gives "streamA"; without a space the whole value is taken.
      s.stream_id = v.substr(0, v.find(' '));
    }
    // Without a media-level msid, the ssrc lines carry it ("<ssrc> msid:<stream> <track>").
    for (guint a = 0; s.stream_id.empty() && a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      if (!attribute->value || std::string(attribute->key) != "ssrc") continue;
      std::string v = attribute->value;
      size_t at = v.find(" msid:");
      // In "42 msid:page-stream webrtctransceiver0" the match is at 2, so the name starts at 8 and
      // ends before the space at 19: 11 characters. Without a following space, substr stops at the
      // end of the value.
      if (at != std::string::npos) s.stream_id = v.substr(at + 6, v.find(' ', at + 6) - at - 6);
    }
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      if (!attribute->value || std::string(attribute->key) != "ssrc") continue;
      // strtoul stops at the space, so "42 cname:x" gives 42. A source often has several lines and
      // is listed once.
      auto ssrc = static_cast<uint32_t>(std::strtoul(attribute->value, nullptr, 10));
      if (std::find(s.ssrcs.begin(), s.ssrcs.end(), ssrc) == s.ssrcs.end()) s.ssrcs.push_back(ssrc);
    }
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      if (!attribute->value || std::string(attribute->key) != "ssrc-group") continue;
      // "<semantics> <primary> <secondary>...": every source after the first repairs the first.
      const char* at = attribute->value;
      char* end = nullptr;
      at = std::strchr(at, ' ');
      // For "FID 42 43" the scan starts at the first space: 42 is number 0 and passed over, 43 is
      // number 1 and noted. Text without digits leaves end at the start, and the break prevents an
      // endless loop.
      for (int n = 0; at && *at; ++n, at = end) {
        unsigned long ssrc = std::strtoul(at, &end, 10);
        if (end == at) break;
        if (n > 0) s.repair_ssrcs.push_back(static_cast<uint32_t>(ssrc));
      }
    }
    int d = direction_index(media);
    s.direction = d >= 0 ? gst_sdp_media_get_attribute(media, d)->key : fallback;
    // Port 0 rejects a section, unless it is bundle-only: a bundled section of an offer.
    if (gst_sdp_media_get_port(media) == 0 && !gst_sdp_media_get_attribute_val(media, "bundle-only")) {
      s.direction = "inactive";
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

Result<Description> read_description(const std::string& sdp) {
  TRELVO_TRY(auto message, parse(sdp));
  return Description{sdp, sections_of(message.get())};
}

Result<Description> guard_remote_description(const std::string& sdp) {
  if (sdp.size() > kMaxRemoteDescriptionBytes) return Error("The remote description is too large.");
  TRELVO_TRY(auto message, parse(sdp));

  std::map<std::string, int> incoming;
  bool rewritten = false;
  std::vector<MediaSection> sections = sections_of(message.get());
  for (guint i = 0; i < sections.size(); ++i) {
    MediaSection& s = sections[i];
    if (s.kind != "audio" && s.kind != "video") continue;
    if (s.direction != "sendrecv" && s.direction != "sendonly") continue;
    // The third sending audio section counts to 3, over the limit of 2, and is turned. Video has a
    // count of its own, and sections that do not send to us use up nothing.
    if (++incoming[s.kind] <= kMaxIncomingPerKind) continue;

    std::string turned = s.direction == "sendrecv" ? "recvonly" : "inactive";
    // The library hands out a const pointer into the message, which is ours to change; the new
    // direction must be in it for the text printed below.
    GstSDPMedia* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message.get(), i));
    set_direction(media, turned);
    s.direction = turned;
    s.turned = true;
    rewritten = true;
  }

  if (!rewritten) return Description{sdp, std::move(sections)};
  gchar* text = gst_sdp_message_as_text(message.get());
  Description out{text, std::move(sections)};
  g_free(text);
  return out;
}

std::vector<std::string> mids_of(const Description& description) {
  std::vector<std::string> mids;
  // A section without a mid adds an empty string, so that positions still match the m-lines.
  for (const auto& s : description.sections) mids.push_back(s.mid);
  return mids;
}

}  // namespace trelvo::callengine
