/*
 * Looks up the GStreamer factory of each element a call needs and returns the names not found, in
 * table order. It creates no element, so a factory that is found proves nothing about devices.
 * GStreamer must be initialised first, as the lookup reads its registry.
 */
#include "callengine/availability.hpp"

#include <gst/gst.h>

namespace trelvo::callengine {

std::vector<std::string> missing_elements() {
  static const char* const kNeeded[] = {
      "webrtcbin",    "nicesrc",      "nicesink",     "dtlssrtpenc",     "dtlssrtpdec", "srtpenc",
      "srtpdec",      "opusenc",      "opusdec",      "rtpopuspay",      "rtpopusdepay", "vp8enc",
      "vp8dec",       "rtpvp8pay",    "rtpvp8depay",  "webrtcdsp",       "webrtcechoprobe", "audiomixer",
      "level",        "volume",       "audioconvert", "audioresample",   "audiotestsrc", "videoconvert",
      "videoscale",   "videorate",    "valve",        "tee",             "queue",       "capsfilter",
      "jpegenc",      "appsink",      "fakesink"};
  std::vector<std::string> missing;
  for (const char* name : kNeeded) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (f) {
      // A successful lookup hands over a reference that must be dropped.
      gst_object_unref(f);
    } else {
      missing.push_back(name);
    }
  }
  return missing;
}

}  // namespace trelvo::callengine
