/*
 * Rewrites the direction attributes of an SDP text and works out what an answer may state.
 * with_directions parses the text, asks the callback about each section that is not rejected,
 * edits the parsed message in place and prints it again; sending_both_ways is the same walk with a
 * fixed rule.
 */
#include "callengine/directions.hpp"

#include <gst/sdp/sdp.h>

namespace trelvo::callengine {

namespace {

constexpr const char* kDirections[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

bool is_direction(const char* key) {
  for (const char* d : kDirections) {
    if (key && std::string(key) == d) return true;
  }
  return false;
}

}  // namespace

int direction_index(const GstSDPMedia* media) {
  for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
    if (is_direction(gst_sdp_media_get_attribute(media, a)->key)) return static_cast<int>(a);
  }
  return -1;
}

void set_direction(GstSDPMedia* media, const std::string& direction) {
  int at = direction_index(media);
  if (at < 0) {
    gst_sdp_media_add_attribute(media, direction.c_str(), nullptr);
    return;
  }
  GstSDPAttribute attribute;
  gst_sdp_attribute_set(&attribute, direction.c_str(), nullptr);
  // Replacing stores the struct with its copied strings in the media, so the attribute must not be
  // cleared here.
  gst_sdp_media_replace_attribute(media, static_cast<guint>(at), &attribute);
}

std::string with_directions(
    const std::string& sdp,
    const std::function<std::string(unsigned index, const std::string& mid, const std::string& stated)>& direction) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new(&message);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), static_cast<guint>(sdp.size()),
                                   message) != GST_SDP_OK ||
      gst_sdp_message_medias_len(message) == 0) {
    gst_sdp_message_free(message);
    return sdp;
  }
  // A section without its own direction takes the session's, and SDP's default is sendrecv when
  // neither states one.
  std::string session = "sendrecv";
  for (const char* d : kDirections) {
    if (gst_sdp_message_get_attribute_val(message, d)) session = d;
  }
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message, i));
    // Skipped sections still count in i: after a rejected section 0 the callback first gets index
    // 1.
    if (gst_sdp_media_get_port(media) == 0 && !gst_sdp_media_get_attribute_val(media, "bundle-only")) continue;
    const char* mid = gst_sdp_media_get_attribute_val(media, "mid");
    int at = direction_index(media);
    std::string stated = at >= 0 ? gst_sdp_media_get_attribute(media, at)->key : session;
    std::string wanted = direction(i, mid ? mid : "", stated);
    // An inherited direction is written out even when it equals the wanted one, since at is -1
    // then.
    if (at >= 0 && wanted == stated) continue;
    set_direction(media, wanted);
  }
  gchar* text = gst_sdp_message_as_text(message);
  std::string out = text;
  g_free(text);
  gst_sdp_message_free(message);
  return out;
}

std::string sending_both_ways(const std::string& sdp, const std::function<bool(unsigned index)>& keep) {
  return with_directions(sdp, [&](unsigned index, const std::string&, const std::string& stated) {
    // Calling an empty std::function throws, so keep itself is tested first.
    return keep && keep(index) ? stated : std::string("sendrecv");
  });
}

bool sends(const std::string& d) { return d == "sendrecv" || d == "sendonly"; }
bool receives(const std::string& d) { return d == "sendrecv" || d == "recvonly"; }

// The offer speaks from the other side, so sending needs an offerer that receives: wanted sendrecv
// against offered recvonly gives send true and receive false, hence sendonly.
std::string answered(const std::string& wanted, const std::string& offered) {
  bool send = sends(wanted) && receives(offered);
  bool receive = receives(wanted) && sends(offered);
  return send && receive ? "sendrecv" : send ? "sendonly" : receive ? "recvonly" : "inactive";
}

}  // namespace trelvo::callengine
