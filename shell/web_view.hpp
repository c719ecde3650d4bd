// The web view and its policies: the web context with the shell's schemes and its own data
// folders, the view's settings, and what the page may do (navigation stays on the app's origin,
// web links open in the system browser, no navigation entries in the context menu, permissions
// for the app's own page only).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_paths.hpp"
#include "shell/ipc_bridge.hpp"

namespace trelvo {

// The context with the trelvo, asset and ipc schemes; `paths`, `bridge` and `page_policy` (the
// content security policy of the app's pages) must outlive it.
WebKitWebContext* make_web_context(const AppPaths* paths, IpcBridge* bridge, const std::string* page_policy);

// The view on `context` with its settings and policies; `automation` marks it as driven by
// WebDriver (test builds). `shell_info` runs before any script of each of its documents
// (shell/stored_session.hpp).
WebKitWebView* make_web_view(WebKitWebContext* context, bool automation, const std::string& shell_info);

// Documents of the view not yet begun get `shell_info` in place of the script it had: the change
// reaches the web process ahead of the shell's answer to any later request of the view, the
// request of a document already on its way included.
void replace_shell_info(WebKitWebView* view, const std::string& shell_info);

// Lets WebDriver sessions drive the view that `*view_slot` holds by the time a session starts
// (test builds); called before the view is made.
void allow_automation(WebKitWebContext* context, WebKitWebView* const* view_slot);

}  // namespace trelvo
