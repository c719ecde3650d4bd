// The IPC bridge: the ipc:// scheme through which the app's own page calls the named commands
// (handed to the command registry), the shell's window commands ("shell:window.*"), asks where
// the playback cache is streamed from ("shell:playback.base") and its few own answers ("shell:app.*",
// "shell:clipboard.secret").
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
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
  // The base address of the playback listener (shell/playback_server.hpp), started on first use;
  // nothing when it could not listen.
  std::function<std::optional<std::string>()> playback_base;
  // "shell:clipboard.secret": the page's copy of a secret, with the time it may stay; answers an
  // error sentence, empty when copied.
  std::function<std::string(std::string_view body)> secret_copy;
};

// Registers the ipc scheme on `context`; `bridge` must outlive it.
void register_ipc_scheme(WebKitWebContext* context, IpcBridge* bridge);

}  // namespace trelvo
