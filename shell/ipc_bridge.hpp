// The IPC bridge: the ipc:// scheme through which the app's own page calls the named commands
// (handed to the command registry) and the shell's window commands ("shell:window.*").
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/command_registry.hpp"

namespace trelvo {

struct IpcBridge {
  CommandRegistry* registry = nullptr;
  WebKitWebView* view = nullptr;  // the one view whose page may call; set once it exists
  std::function<void(const std::string&)> window_command;  // "close", "minimize", ...
  // The call endpoints ("call:<operation>"): name, query, body, and the reply, which the endpoint
  // runs on the main context.
  std::function<void(const std::string&, const std::string&, std::vector<std::uint8_t>,
                     std::function<void(bool, std::string)>)>
      call_endpoint;
};

// Registers the ipc scheme on `context`; `bridge` must outlive it.
void register_ipc_scheme(WebKitWebContext* context, IpcBridge* bridge);

}  // namespace trelvo
