// The call engine: its own thread and main context, and one call per page load. Every operation
// is posted to the engine context and answered from there, so no caller ever waits on media work.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call.hpp"
#include "callengine/engine_context.hpp"
#include "callengine/leak_check.hpp"
#include "util/result.hpp"

namespace trelvo::callengine {

inline constexpr unsigned kEventsHoldMs = 20000;
inline constexpr unsigned kFrameHoldMs = 1000;

class Engine {
 public:
  using Answer = std::function<void(Result<nlohmann::json>)>;

  explicit Engine(CallOptions options);
  ~Engine();  // releases every call, then stops the thread
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // False until GStreamer has started on the engine thread.
  bool available() const { return available_; }

  // Runs `operation` for the page load `load`. A load other than the current one releases the
  // current one's call first: a reload or a navigation leaves nothing running. `answer` runs on
  // the engine thread, exactly once.
  void call(std::string load, std::string operation, nlohmann::json args, Answer answer);

  // The page went (a new document, or its web process ended): whatever call it had is released,
  // whether or not a later page ever asks the engine anything.
  void page_gone();

 private:
  void dispatch(const std::string& load, const std::string& operation, const nlohmann::json& args, Answer answer);
  void run(const std::string& load, const std::string& operation, const nlohmann::json& args, Answer answer);
  // The load's call, made when `begin` is set; null otherwise. Another load's call ends first.
  Call* call_for(const std::string& load, bool begin);
  void end_call();
  void events(Call& call, const nlohmann::json& args, Answer answer);
  void hold_events(const std::string& load, const nlohmann::json& args, Answer answer);
  void frame(Call& call, const nlohmann::json& args, Answer answer);
  void trace(const std::string& line);
  void answer_available(Answer answer);
  // What may be shared, with a picture of each, read on a thread of its own: reading windows
  // takes up to the listing's bounds, which no call's frames or events should wait for.
  void list_sources(Answer answer);

  // An events request of a load that has no call: held until a call begins or the hold ends.
  struct IdleWait {
    std::string load;
    guint timer = 0;
    Answer answer;
  };

  CallOptions options_;
  std::atomic<bool> available_{false};  // written once, on the engine thread
  std::unique_ptr<Call> call_;  // engine thread
  std::map<uint64_t, IdleWait> idle_waits_;  // engine thread
  uint64_t next_idle_wait_ = 1;
  uint64_t last_seq_ = 0;         // of the calls that ended, so a next call's events follow on
  nlohmann::json playout_ = nlohmann::json::object();  // the page's last speaker settings
  FILE* trace_ = nullptr;  // engine thread; test builds only
  guint stages_timer_ = 0;  // the trace's receive-path counts, every kStagesTraceMs
  void trace_stages();
  LeakCheck leaks_;        // engine thread; test builds only
  std::vector<Answer> held_available_;  // engine thread; test builds only
  guint available_timer_ = 0;           // polls for options_.available_once
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::thread listing_;
  std::vector<Answer> listing_answers_;  // engine thread
  std::unique_ptr<EngineContext> context_;
};

}  // namespace trelvo::callengine
