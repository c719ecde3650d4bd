// The GStreamer leaks tracer as a release check: the objects made since tracking started that are
// still alive, by type. Only a process started with GST_TRACERS=leaks has the tracer; test builds
// reach it through a test-only endpoint.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace trelvo::callengine {

class LeakCheck {
 public:
  // Starts tracking anew, forgetting what was seen before. False without the tracer.
  bool start();
  // Takes what the tracer saw since the last checkpoint into the tally and answers the objects
  // made since `start` and alive now, as {"tracer", "tracking", "alive": {type: count},
  // "addresses": {type: [the first few addresses]}, "kept": {type: count}}; "kept" are those
  // GStreamer keeps for the whole process once made (static caps, pad templates), which the tracer
  // does not count as leaks either.
  nlohmann::json checkpoint();

 private:
  struct Seen {
    std::string type;
    long count = 0;
  };
  // By address and type: made minus gone. The tracer reports sets, not an order, so an address that an
  // object from before the start gave back and a new one took within one checkpoint counts as
  // free; checkpoints taken often keep that rare.
  std::map<std::string, Seen> tally_;
  bool tracking_ = false;
};

}  // namespace trelvo::callengine
