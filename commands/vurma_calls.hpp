// The call endpoints of the desktop app, ipc://localhost/call:<operation>, beside the command
// registry: each is handed to the native call engine and answered from the engine's context, so
// no pool thread waits on media. The page's adapter is their only caller.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "callengine/call.hpp"
#include "util/result.hpp"

namespace trelvo {

namespace callengine {
class Engine;
}

inline constexpr const char* kCallEngineSilent = "The call engine did not answer.";

class CallEndpoints {
 public:
  // `ok` with the answer's JSON, or not with the sentence as a JSON string.
  using Reply = std::function<void(bool ok, std::string json)>;

  // What carries an operation to the engine (`callengine::Engine::call` in the app).
  using Dispatch = std::function<void(std::string load, std::string operation, nlohmann::json args,
                                      std::function<void(Result<nlohmann::json>)> answer)>;

  // Replies are delivered on `reply_context` (the GTK main context in the app). `answer_ms` is how
  // long an operation may take before it fails with kCallEngineSilent; held requests get their hold
  // on top of it. The engine is made at once, so GStreamer starts on its thread before a first call.
  CallEndpoints(callengine::CallOptions options, GMainContext* reply_context, unsigned answer_ms = 10000);
  CallEndpoints(Dispatch dispatch, GMainContext* reply_context, unsigned answer_ms = 10000);
  ~CallEndpoints();
  CallEndpoints(const CallEndpoints&) = delete;
  CallEndpoints& operator=(const CallEndpoints&) = delete;

  static bool handles(std::string_view name);

  // `name` is "call:<operation>"; `query` the request's query ("after=12"), whose fields join the
  // JSON body's. The body names the page's load ("load").
  void handle(std::string_view name, std::string_view query, const std::vector<std::uint8_t>& body, Reply reply);

  // The page's document went (a reload, a navigation, or its web process ended): the engine
  // releases the call it had, so nothing runs on until a next page asks the engine something.
  void page_gone();

  // Stops the engine (its calls released, its thread joined) while the shell is still whole; later
  // operations fail with kCallEngineSilent's sentence.
  void shutdown();

  // The engine's options for this build: test builds may take generated sources and a loopback ICE
  // address from the environment; other builds never read it.
  static callengine::CallOptions options_for_this_build();

 private:
  callengine::CallOptions options_;
  Dispatch dispatch_;
  GMainContext* reply_context_;
  unsigned answer_ms_;
  std::unique_ptr<callengine::Engine> engine_;  // until shutdown
};

}  // namespace trelvo
