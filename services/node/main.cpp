// trelvo-node-service: a local storage node instance for `make run` and the tests.
//   trelvo-node-service --name NAME --data DIR --secret S
//                       --listen <lan|public|relay>=<address>:<port>[,origin=<url>] (repeatable)
//                       --control <address>:<port> [--quota-bytes N] [--app-version V]
//                       [--ready-file PATH]
// Port 0 picks a free port; the ready file then tells which:
//   {"listeners":[{kind,name,address,port,origin?}],"controlPort":C}
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/common/service_main.hpp"
#include "services/node/node_service.hpp"

namespace {

// Returns 2 so that a bad command line can be refused with `return usage(...)`.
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

// Reads the options, starts the service, tells its ports and then sleeps until a stop signal. Exit
// codes are 0 after a stop or the plain usage text, 1 when the start or the ready file fails, and
// 2 for a bad command line.
int main(int argc, char** argv) {
  using namespace trelvo::node_service;
  using trelvo::Error;
  // Signals are taken by wait() below, never by a server thread.
  trelvo::service::StopSignals stop;
  NodeOptions options;
  std::optional<std::string> ready_file;
  // Kept apart from the port, because port 0 is a valid request and could not show whether
  // `--control` was given.
  bool have_control = false;
  auto read = trelvo::service::read_options(argc, argv, [&](std::string_view arg, const std::string& value) -> trelvo::Status {
    if (arg == "--name") {
      options.name = value;
    } else if (arg == "--data") {
      options.data_dir = value;
    } else if (arg == "--secret") {
      options.secret = value;
    } else if (arg == "--listen") {
      TRELVO_TRY(auto l, parse_listener(value));
      // Repeats add up here, while for the other options the last value given wins.
      options.listeners.push_back(l);
    } else if (arg == "--control") {
      // Borrows the listener parser by putting a kind in front: `A:0` is read as `lan=A:0`. That
      // parser also takes an origin, which has no meaning for the control address and is refused
      // below.
      auto l = parse_listener("lan=" + value);
      if (!l.ok() || l->origin) return Error("--control needs <address>:<port>");
      options.control_address = l->address;
      options.control_port = l->port;
      have_control = true;
    } else if (arg == "--quota-bytes") {
      char* end = nullptr;
      auto v = std::strtoull(value.c_str(), &end, 10);
      // `strtoull` stops at the first character it cannot use, so for `10k` `end` points at the
      // `k` and the value is refused.
      if (value.empty() || *end || v == 0) return Error("--quota-bytes needs a positive number");
      options.quota_bytes = v;
    } else if (arg == "--app-version") {
      options.app_version = value;
    } else if (arg == "--ready-file") {
      ready_file = value;
    } else {
      return Error("unknown option " + std::string(arg));
    }
    return trelvo::ok_status();
  });
  if (!read.ok()) return usage(read.error().c_str());
  if (!*read) {
    // The 2 from `usage` is dropped on purpose, since this path is not an error.
    usage("a local storage node");
    return 0;
  }
  // Checked only after all options are read, as they may come in any order.
  if (options.data_dir.empty()) return usage("--data is required");
  if (options.secret.empty()) return usage("--secret is required");
  if (options.listeners.empty()) return usage("at least one --listen is required");
  if (!have_control) return usage("--control is required");

  auto service = NodeService::start(options);
  if (!service.ok()) {
    std::fprintf(stderr, "trelvo-node-service: %s\n", service.error().c_str());
    return 1;
  }
  // `s` refers to what `service` holds, so `service` has to outlive the call to `stop` below.
  auto& s = **service;
  // Written only after the start, since a port asked for as 0 has no number before then.
  if (ready_file) {
    auto written = trelvo::service::write_ready_file(*ready_file, {{"listeners", s.listeners()}, {"controlPort", s.control_port()}});
    if (!written.ok()) {
      std::fprintf(stderr, "trelvo-node-service: %s\n", written.error().c_str());
      return 1;
    }
  }
  std::printf("trelvo-node-service: %s, control on port %d\n", options.name.c_str(), s.control_port());
  // Output to a pipe is buffered, and without the flush this line could stay unseen for as long as
  // `wait` blocks.
  std::fflush(stdout);
  stop.wait();
  s.stop();
  return 0;
}
