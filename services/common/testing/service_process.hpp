// A local service binary run as a child of a test: it never outlives the test, its standard output
// is dropped, and it counts as started once it has written its ready file. The fixtures of both
// services (local_service.hpp, local_node.hpp) start their binaries through it.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace trelvo::testing {

// A fresh folder "$TMPDIR/<stem>-XXXXXX" (/tmp when TMPDIR is unset).
Result<std::filesystem::path> make_temp_dir(const std::string& stem);

class ServiceProcess {
 public:
  // `what` begins the sentences of failures: "The account service", "The node".
  explicit ServiceProcess(std::string what) : what_(std::move(what)) {}
  ~ServiceProcess() { stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Removes `ready_file`, runs `argv` (argv[0] looked up on PATH when it has no "/"), and waits up
  // to 30 s until the file holds a JSON object with `ready_key`; answers that object.
  Result<nlohmann::json> start(std::vector<std::string> argv, const std::filesystem::path& ready_file,
                               const std::string& ready_key);
  // SIGTERM, then SIGKILL after 5 s; nothing when it is not running.
  void stop();

 private:
  std::string what_;
  pid_t pid_ = -1;
};

// Runs `launch` until it succeeds, 20 times at most, 50 ms apart: a service started again on the
// ports its last process had may still race that process's last sockets. Answers the last failure.
Status start_again(const std::function<Status()>& launch);

// A JSON call to a control interface, with `bearer` as its credential when one is given: the parsed
// body of a 2xx answer, else its `error` text.
Result<nlohmann::json> control_call(const std::string& host, int port, const std::string& method,
                                    const std::string& path, const nlohmann::json& body,
                                    const std::string& bearer = "");

}  // namespace trelvo::testing
