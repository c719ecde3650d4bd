// The devices the engine may open: only those its device monitor lists, chosen by the label the
// page shows for the chosen device (an empty label means the system default).
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::callengine {

enum class DeviceKind { microphone, camera, speaker };

struct DeviceEntry {
  std::string label;
  DeviceKind kind;
};

// Which entry to open: nullopt means the system default. Fails with the user's sentence when the
// kind has no device at all, or when the chosen one is not connected.
Result<std::optional<size_t>> pick_device(const std::vector<DeviceEntry>& entries, DeviceKind kind,
                                          const std::string& label);

// A snapshot of the system's devices through GstDeviceMonitor.
class DeviceMap {
 public:
  DeviceMap();
  ~DeviceMap();
  DeviceMap(const DeviceMap&) = delete;
  DeviceMap& operator=(const DeviceMap&) = delete;

  const std::vector<DeviceEntry>& entries() const { return entries_; }
  // A source or sink element for the entry, or for the system default when `index` is empty.
  GstElement* make_element(DeviceKind kind, std::optional<size_t> index) const;

 private:
  std::vector<DeviceEntry> entries_;
  std::vector<GstDevice*> devices_;
};

}  // namespace trelvo::callengine
