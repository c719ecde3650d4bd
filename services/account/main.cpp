// trelvo-account-service: the local account service for `make run` and the tests.
//   trelvo-account-service [--port N] [--control-port N] [--data DIR] [--web-root DIR]
//                          [--ready-file PATH] [--node-secret S] [--node-instance ORIGIN]...
// --node-instance (repeatable) names the control origin of a storage node instance to poll and
// give nodes from; --node-secret is the secret those instances were started with.
// Binds 127.0.0.1 only. Port 0 picks a free port; the ready file then tells which.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/account/service.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "trelvo-account-service: %s\n"
               "usage: trelvo-account-service [--port N] [--control-port N] [--data DIR]\n"
               "                              [--web-root DIR] [--ready-file PATH]\n"
               "                              [--node-secret S] [--node-instance ORIGIN]...\n",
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
  ServiceOptions options;
  options.data_dir = "trelvo-account-data";
  std::optional<std::filesystem::path> ready_file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage("the local account service");
      return 0;
    }
    if (i + 1 >= argc) return usage(("missing value after " + std::string(arg)).c_str());
    const char* value = argv[++i];
    if (arg == "--port") {
      if (!parse_port(value, options.port)) return usage("--port needs a number from 0 to 65535");
    } else if (arg == "--control-port") {
      int p = 0;
      if (!parse_port(value, p)) return usage("--control-port needs a number from 0 to 65535");
      options.control_port = p;
    } else if (arg == "--data") {
      options.data_dir = value;
    } else if (arg == "--web-root") {
      options.web_root = value;
    } else if (arg == "--node-secret") {
      options.node_secret = value;
    } else if (arg == "--node-instance") {
      options.node_instances.push_back(value);
    } else if (arg == "--ready-file") {
      ready_file = value;
    } else {
      return usage(("unknown option " + std::string(arg)).c_str());
    }
  }

  // Signals are taken by sigwait below, never by a server thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto service = AccountService::start(options);
  if (!service.ok()) {
    std::fprintf(stderr, "trelvo-account-service: %s\n", service.error().c_str());
    return 1;
  }
  auto& s = **service;
  if (ready_file) {
    auto written = write_ready_file(*ready_file, s.port(), s.control_port());
    if (!written.ok()) {
      std::fprintf(stderr, "trelvo-account-service: %s\n", written.error().c_str());
      return 1;
    }
  }
  std::printf("trelvo-account-service: http://127.0.0.1:%d", s.port());
  if (s.control_port()) std::printf(", control on port %d", *s.control_port());
  std::printf("\n");
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  s.stop();
  return 0;
}
