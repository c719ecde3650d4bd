/*
 * Runs a service binary as a child process for tests and calls control interfaces over HTTP. start
 * forks and then polls both the ready file and the child, so an early exit is reported without
 * sitting out the full wait. stop ends the child and reaps it. They share pid_, which is positive
 * while a started child has not been reaped and -1 otherwise.
 */
#include "services/common/testing/service_process.hpp"

#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace trelvo::testing {
namespace {

using namespace std::chrono_literals;

// Nothing for a file that is missing, incomplete or lacks `key`; start takes that as "not yet" and
// polls again.
std::optional<nlohmann::json> read_ready(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains(key)) return std::nullopt;
  return j;
}

}  // namespace

Result<std::filesystem::path> make_temp_dir(const std::string& stem) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + stem + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return Error("The temporary folder " + pattern + " could not be made.");
  return std::filesystem::path(buf.data());
}

Result<nlohmann::json> ServiceProcess::start(std::vector<std::string> args, const std::filesystem::path& ready,
                                             const std::string& ready_key) {
  stop();
  std::error_code ec;
  // A ready file left by an earlier run would otherwise pass for the new child's.
  std::filesystem::remove(ready, ec);
  std::vector<char*> argv;
  // These pointers reach into `args`, which must not change before execvp.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return Error(what_ + " could not be started.");
  if (pid == 0) {
    // Never outlive the test.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Had the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and output buffers copied from
    // the test process.
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto j = read_ready(ready, ready_key)) return *j;
    int status = 0;
    // WNOHANG gives 0 while the child runs. Once it is reaped its pid may be reused, so pid_ is
    // cleared. The status is the raw wait value: exit code 127 shows as 32512.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Error(what_ + " stopped while starting (status " + std::to_string(status) + ").");
    }
    std::this_thread::sleep_for(5ms);
  }
  stop();
  return Error(what_ + " did not become ready in time.");
}

void ServiceProcess::stop() {
  // Also keeps kill from getting 0 or -1, which would signal a whole group or every process it may
  // reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // Waits without WNOHANG, since the killed child must still be reaped.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  pid_ = -1;
}

Status start_again(const std::function<Status()>& launch) {
  Status last = ok_status();
  // Sleeps add up to one second at most; the time `launch` takes comes on top.
  for (int attempt = 0; attempt < 20; ++attempt) {
    last = launch();
    if (last.ok()) return last;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

Result<nlohmann::json> control_call(const std::string& host, int port, const std::string& method,
                                    const std::string& path, const nlohmann::json& body,
                                    const std::string& bearer) {
  httplib::Client client(host, port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(30, 0);
  httplib::Headers h;
  if (!bearer.empty()) h.emplace("Authorization", "Bearer " + bearer);
  std::string text = body.is_null() ? "" : body.dump();
  // GET and DELETE send no body, and a method not named here goes out as PUT.
  httplib::Result res = method == "GET"      ? client.Get(path, h)
                        : method == "DELETE" ? client.Delete(path, h)
                        : method == "POST"   ? client.Post(path, h, text, "application/json")
                        : method == "PATCH"  ? client.Patch(path, h, text, "application/json")
                                             : client.Put(path, h, text, "application/json");
  if (!res) return Error("The control interface could not be reached.");
  // Parsed without exceptions, since an error answer need not be JSON; the status is judged first.
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  if (res->status < 200 || res->status > 299) {
    if (!j.is_discarded() && j.is_object() && j.contains("error") && j["error"].is_string())
      return Error(j["error"].get<std::string>());
    return Error("The control call failed with status " + std::to_string(res->status) + ".");
  }
  // An empty 2xx body also ends here, as it does not parse.
  if (j.is_discarded()) return Error("The control interface answered something that is not JSON.");
  return j;
}

}  // namespace trelvo::testing
