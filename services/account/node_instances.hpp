// The node instances the account service knows: each is polled at once and then every 5 s (2 s
// time-out) for reachability, usage and telemetry, and told in the background what it must know:
// its hosted nodes with owner names, quotas and policy, the open moves and reservations of those
// nodes, and the holders of fresh tickets. After an instance restarts, it is told everything again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/account/dovn.hpp"

namespace trelvo::account_service {

class NodeInstances {
 public:
  explicit NodeInstances(DovnContext& ctx) : ctx_(ctx) {}
  ~NodeInstances() { stop(); }

  // "http://127.0.0.1:8431" or "127.0.0.1:8431"; answers the canonical origin, or a sentence.
  Result<std::string> add(const std::string& origin);
  // Tells the instance everything now, waiting at most 2 s; false when it did not answer.
  bool announce_now(const std::string& origin);
  // Tells it in the background, as soon as its worker is free.
  void announce_soon(const std::string& origin);
  void announce_all_soon();
  void stop();

 private:
  struct Worker {
    std::string origin;
    std::thread thread;
    bool dirty = true;
    // Held from taking an announcement's snapshot until the instance has answered it, so that the
    // instance is told in the order the snapshots were taken: an older one sent late would take
    // back a move or reservation opened or closed in between.
    std::timed_mutex telling;
  };
  void run(Worker* w);
  bool poll(const std::string& origin);
  nlohmann::json announcement(const std::string& origin);
  Worker* worker(const std::string& origin);
  bool tell(Worker& w, std::chrono::steady_clock::time_point deadline);

  DovnContext& ctx_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool stopping_ = false;
};

}  // namespace trelvo::account_service
