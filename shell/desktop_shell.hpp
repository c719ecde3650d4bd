// The window: one GTK window holding the web view (shell/web_view.hpp, with its schemes and
// policies), the window commands of the page's title bar, and the native event loop.
#pragma once

#include <memory>
#include <string>

#include "shell/command_registry.hpp"
#include "shell/app_paths.hpp"
#include "shell/stored_session.hpp"

namespace trelvo {

struct ShellOptions {
  std::string page_policy;  // the content security policy of the app's pages
  bool automation = false;  // test builds only: let WebDriver drive the window
  // Whether a session key is stored, read since the process started; the first document is told.
  std::shared_ptr<StoredSessionProbe> stored_session;
};

// Creates the window `main` once the event loop is ready and runs the loop until the window closes.
// Answers false, with the reason in `error`, when the display or the window cannot be set up.
bool run_desktop_shell(CommandRegistry& registry, const AppPaths& paths, const ShellOptions& options,
                       std::string& error);

}  // namespace trelvo
