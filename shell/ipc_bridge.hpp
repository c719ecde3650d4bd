// The IPC bridge: the ipc:// scheme through which the app's own page calls the named commands
// (handed to the command registry) and the shell's window commands ("shell:window.*").
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/command_registry.hpp"

namespace trelvo {

struct IpcBridge {
  CommandRegistry* registry = nullptr;
  WebKitWebView* view = nullptr;  // the one view whose page may call; set once it exists
  std::function<void(const std::string&)> window_command;  // "close", "minimize", ...
};

// Registers the ipc scheme on `context`; `bridge` must outlive it.
void register_ipc_scheme(WebKitWebContext* context, IpcBridge* bridge);

}  // namespace trelvo
