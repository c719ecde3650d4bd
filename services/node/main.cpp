// trelvo-node-service: a local storage node instance for `make run` and the tests.
//   trelvo-node-service --name NAME --data DIR --secret S
//                       --listen <lan|public|relay>=<address>:<port>[,origin=<url>] (repeatable)
//                       --control <address>:<port> [--quota-bytes N] [--app-version V]
//                       [--ready-file PATH]
// Port 0 picks a free port; the ready file then tells which:
//   {"listeners":[{kind,name,address,port,origin?}],"controlPort":C}
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "services/node/node_service.hpp"

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "trelvo-node-service: %s\n"
               "usage: trelvo-node-service --name NAME --data DIR --secret S\n"
               "         --listen <lan|public|relay>=<address>:<port>[,origin=<url>] ...\n"
               "         --control <address>:<port> [--quota-bytes N] [--app-version V]\n"
               "         [--ready-file PATH]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace trelvo::node_service;
  NodeOptions options;
  std::optional<std::string> ready_file;
  bool have_control = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage("a local storage node");
      return 0;
    }
    if (i + 1 >= argc) return usage(("missing value after " + std::string(arg)).c_str());
    std::string value = argv[++i];
    if (arg == "--name") {
      options.name = value;
    } else if (arg == "--data") {
      options.data_dir = value;
    } else if (arg == "--secret") {
      options.secret = value;
    } else if (arg == "--listen") {
      auto l = parse_listener(value);
      if (!l.ok()) return usage(l.error().c_str());
      options.listeners.push_back(*l);
    } else if (arg == "--control") {
      auto l = parse_listener("lan=" + value);
      if (!l.ok() || l->origin) return usage("--control needs <address>:<port>");
      options.control_address = l->address;
      options.control_port = l->port;
      have_control = true;
    } else if (arg == "--quota-bytes") {
      char* end = nullptr;
      auto v = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end || v == 0) return usage("--quota-bytes needs a positive number");
      options.quota_bytes = v;
    } else if (arg == "--app-version") {
      options.app_version = value;
    } else if (arg == "--ready-file") {
      ready_file = value;
    } else {
      return usage(("unknown option " + std::string(arg)).c_str());
    }
  }
  if (options.data_dir.empty()) return usage("--data is required");
  if (options.secret.empty()) return usage("--secret is required");
  if (options.listeners.empty()) return usage("at least one --listen is required");
  if (!have_control) return usage("--control is required");

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto service = NodeService::start(options);
  if (!service.ok()) {
    std::fprintf(stderr, "trelvo-node-service: %s\n", service.error().c_str());
    return 1;
  }
  auto& s = **service;
  if (ready_file) {
    nlohmann::json j{{"listeners", s.listeners()}, {"controlPort", s.control_port()}};
    auto tmp = *ready_file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << j.dump() << "\n";
    }
    if (std::rename(tmp.c_str(), ready_file->c_str()) != 0) {
      std::fprintf(stderr, "trelvo-node-service: the ready file could not be written\n");
      return 1;
    }
  }
  std::printf("trelvo-node-service: %s, control on port %d\n", options.name.c_str(), s.control_port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  s.stop();
  return 0;
}
