// The native side of the window: one GTK window holding the web view, the three URI schemes (the
// app's own pages, the IPC bridge, the playback cache) and the safety policies around navigation,
// new windows, context menus and permissions.
#pragma once

#include "shell/command_registry.hpp"
#include "shell/app_paths.hpp"

namespace trelvo {

struct ShellOptions {
  bool automation = false;  // test builds only: let WebDriver drive the window
};

// Creates the window `main` once the event loop is ready and runs the loop until the window closes.
// Answers false, with the reason in `error`, when the display or the window cannot be set up.
bool run_desktop_shell(CommandRegistry& registry, const AppPaths& paths, const ShellOptions& options,
                       std::string& error);

}  // namespace trelvo
