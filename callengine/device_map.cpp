/*
 * Lists the system's devices as labelled entries, finds the one a label names and builds its
 * element. The constructor fills two parallel vectors, labels that callers can read and device
 * handles. pick_device returns a position in the first, which make_element applies to the second,
 * so it fits only the map whose entries were searched. GStreamer must be initialised before a map
 * is built.
 */
#include "callengine/device_map.hpp"

#include <algorithm>

namespace trelvo::callengine {

namespace {

const char* absent_text(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::microphone: return "No microphone is connected.";
    case DeviceKind::camera: return "No camera is connected.";
    case DeviceKind::speaker: return "";
  }
  return "";
}

std::optional<DeviceKind> kind_of_class(const std::string& device_class) {
  if (device_class == "Audio/Source") return DeviceKind::microphone;
  if (device_class == "Video/Source") return DeviceKind::camera;
  if (device_class == "Audio/Sink") return DeviceKind::speaker;
  return std::nullopt;
}

}  // namespace

Result<std::optional<size_t>> pick_device(const std::vector<DeviceEntry>& entries, DeviceKind kind,
                                          const std::string& label) {
  bool any = std::any_of(entries.begin(), entries.end(), [&](const DeviceEntry& e) { return e.kind == kind; });
  // Without any audio output the call still goes on; remote audio is dropped.
  if (!any && kind != DeviceKind::speaker) return Error(absent_text(kind));
  // Tested after the presence check, so asking for the default microphone still fails when none is
  // listed.
  if (label.empty()) return std::optional<size_t>();
  // The position counts entries of every kind, and the first match wins when two devices of one
  // kind share a label.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == kind && entries[i].label == label) return std::optional<size_t>(i);
  }
  switch (kind) {
    case DeviceKind::microphone: return Error("The selected microphone is not connected.");
    case DeviceKind::camera: return Error("The selected camera is not connected.");
    case DeviceKind::speaker: return std::optional<size_t>();  // the system default plays instead
  }
  return std::optional<size_t>();
}

DeviceMap::DeviceMap() {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
  gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    gchar* klass = gst_device_get_device_class(device);
    gchar* name = gst_device_get_display_name(device);
    // A device class lists its kind first ("Audio/Source", sometimes with more after it).
    std::string device_class = klass ? klass : "";
    // Cuts the class at its second slash: in "Audio/Source/Virtual" the slashes are at 5 and 12,
    // which leaves "Audio/Source". With fewer slashes the search ends in npos and the whole string
    // stays.
    if (auto kind = kind_of_class(device_class.substr(0, device_class.find('/', device_class.find('/') + 1)))) {
      entries_.push_back({name ? name : "", *kind});
      // The list's own reference is dropped below, so the map takes one that its destructor
      // releases.
      devices_.push_back(GST_DEVICE(gst_object_ref(device)));
    }
    g_free(klass);
    g_free(name);
  }
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
}

DeviceMap::~DeviceMap() {
  for (GstDevice* d : devices_) gst_object_unref(d);
}

GstElement* DeviceMap::make_element(DeviceKind kind, std::optional<size_t> index) const {
  // A valid index decides alone and kind is ignored; one past the end falls back to the default
  // element.
  if (index && *index < devices_.size()) return gst_device_create_element(devices_[*index], nullptr);
  switch (kind) {
    case DeviceKind::microphone: return gst_element_factory_make("autoaudiosrc", nullptr);
    case DeviceKind::camera: return gst_element_factory_make("autovideosrc", nullptr);
    case DeviceKind::speaker: return gst_element_factory_make("autoaudiosink", nullptr);
  }
  return nullptr;
}

}  // namespace trelvo::callengine
