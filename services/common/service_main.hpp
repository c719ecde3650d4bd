// What the service binaries' main() share: their command lines of `--option value` pairs, the
// ready file a launcher or a test waits on, and the wait for the signal to stop.
#pragma once

#include <nlohmann/json.hpp>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace trelvo::service {

// Reads argv as `--option value` pairs, handing each to `take`, which answers a sentence for an
// option it does not know or a value it refuses. Answers false for --help or -h (nothing further is
// read), and a sentence for an option without a value.
Result<bool> read_options(int argc, char** argv,
                          const std::function<Status(std::string_view option, const std::string& value)>& take);

// Writes `content` through a file beside `path` renamed over it, so a reader never sees half of it.
Status write_ready_file(const std::filesystem::path& path, const nlohmann::json& content);

// Made first in main(): the stop signals (SIGTERM, SIGINT, SIGHUP) are blocked in every thread
// started afterwards, so only wait() takes them, and a peer that hangs up (SIGPIPE) stops nothing.
class StopSignals {
 public:
  StopSignals();
  // Returns once a stop signal has come.
  void wait();

 private:
  sigset_t signals_;
};

}  // namespace trelvo::service
