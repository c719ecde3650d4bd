/*
 * Covers a service process from its command line to its stop signal. StopSignals blocks the
 * signals in its constructor because new threads inherit the mask of the thread that starts them,
 * and wait then collects one.
 */
#include "services/common/service_main.hpp"

#include <pthread.h>

#include <fstream>

namespace trelvo::service {

Result<bool> read_options(int argc, char** argv,
                          const std::function<Status(std::string_view option, const std::string& value)>& take) {
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    // Looked for only where an option is expected: in `--name -h`, "-h" is a value.
    if (option == "--help" || option == "-h") return false;
    if (i + 1 >= argc) return Error("missing value after " + std::string(option));
    TRELVO_CHECK(take(option, argv[++i]));
  }
  return true;
}

Status write_ready_file(const std::filesystem::path& path, const nlohmann::json& content) {
  auto tmp = path;
  tmp += ".tmp";
  {
    // The inner scope closes the file before it is renamed.
    std::ofstream out(tmp, std::ios::trunc);
    out << content.dump() << "\n";
    // Flushed so that a failed write shows in the check below and is not lost in the destructor.
    out.flush();
    if (!out) return Error("The ready file " + path.string() + " could not be written.");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Error("The ready file " + path.string() + " could not be written: " + ec.message());
  return ok_status();
}

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void StopSignals::wait() {
  int sig = 0;
  // sigwait needs these signals blocked; otherwise their default action could end the process
  // first.
  sigwait(&signals_, &sig);
}

}  // namespace trelvo::service
