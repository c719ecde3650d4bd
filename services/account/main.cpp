// trelvo-account-service: the local account service for `make run` and the tests.
//   trelvo-account-service [--port N] [--control-port N] [--live-port N] [--data DIR] [--web-root DIR]
//                          [--ready-file PATH] [--node-secret S] [--node-instance ORIGIN]...
//                          [--first-user-superadmin on|off]
// --node-instance (repeatable) names the control origin of a storage node instance to poll and
// give nodes from; --node-secret is the secret those instances were started with.
// --live-port is the live message socket's (a free one when not given).
// Binds 127.0.0.1 only. Port 0 picks a free port; the ready file then tells which.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/account/service.hpp"
#include "services/common/service_main.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "trelvo-account-service: %s\n"
               "usage: trelvo-account-service [--port N] [--control-port N] [--live-port N] [--data DIR]\n"
               "                              [--web-root DIR] [--ready-file PATH]\n"
               "                              [--node-secret S] [--node-instance ORIGIN]...\n"
               "                              [--first-user-superadmin on|off]\n",
               why);
  return 2;
}

bool parse_port(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace trelvo::account_service;
  using trelvo::Error;
  // Signals are taken by wait() below, never by a server thread.
  trelvo::service::StopSignals stop;
  ServiceOptions options;
  options.data_dir = "trelvo-account-data";
  std::optional<std::filesystem::path> ready_file;
  auto read = trelvo::service::read_options(argc, argv, [&](std::string_view arg, const std::string& value) -> trelvo::Status {
    if (arg == "--port") {
      if (!parse_port(value.c_str(), options.port)) return Error("--port needs a number from 0 to 65535");
    } else if (arg == "--control-port") {
      int p = 0;
      if (!parse_port(value.c_str(), p)) return Error("--control-port needs a number from 0 to 65535");
      options.control_port = p;
    } else if (arg == "--live-port") {
      if (!parse_port(value.c_str(), options.live_port)) return Error("--live-port needs a number from 0 to 65535");
    } else if (arg == "--data") {
      options.data_dir = value;
    } else if (arg == "--web-root") {
      options.web_root = value;
    } else if (arg == "--node-secret") {
      options.node_secret = value;
    } else if (arg == "--node-instance") {
      options.node_instances.push_back(value);
    } else if (arg == "--first-user-superadmin") {
      if (value != "on" && value != "off") return Error("--first-user-superadmin needs on or off");
      options.first_user_superadmin = value == "on";
    } else if (arg == "--ready-file") {
      ready_file = value;
    } else {
      return Error("unknown option " + std::string(arg));
    }
    return trelvo::ok_status();
  });
  if (!read.ok()) return usage(read.error().c_str());
  if (!*read) {
    usage("the local account service");
    return 0;
  }

  auto service = AccountService::start(options);
  if (!service.ok()) {
    std::fprintf(stderr, "trelvo-account-service: %s\n", service.error().c_str());
    return 1;
  }
  auto& s = **service;
  if (ready_file) {
    auto control = s.control_port() ? nlohmann::json(*s.control_port()) : nlohmann::json();
    auto written = trelvo::service::write_ready_file(*ready_file, {{"port", s.port()}, {"controlPort", control}, {"livePort", s.live_port()}});
    if (!written.ok()) {
      std::fprintf(stderr, "trelvo-account-service: %s\n", written.error().c_str());
      return 1;
    }
  }
  std::printf("trelvo-account-service: http://127.0.0.1:%d, live socket on port %d", s.port(), s.live_port());
  if (s.control_port()) std::printf(", control on port %d", *s.control_port());
  std::printf("\n");
  std::fflush(stdout);

  stop.wait();
  s.stop();
  return 0;
}
