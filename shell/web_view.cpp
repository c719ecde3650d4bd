#include "shell/web_view.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/asset_scheme.hpp"
#include "shell/downloads.hpp"
#include "shell/engine_features.hpp"
#include "shell/painting_mode.hpp"
#include "shell/scheme_response.hpp"

namespace trelvo {
namespace {

bool is_web_link(const char* uri) {
  std::string_view u = uri ? uri : "";
  return u.substr(0, 7) == "http://" || u.substr(0, 8) == "https://";
}

void open_externally(const char* uri) {
  if (!is_web_link(uri)) return;
  // The browser gets the user's environment, not the malloc setting meant for the web processes.
  GAppLaunchContext* context = g_app_launch_context_new();
  if (web_process_malloc_chosen()) g_app_launch_context_unsetenv(context, "GLIBC_TUNABLES");
  g_app_info_launch_default_for_uri(uri, context, nullptr);
  g_object_unref(context);
}

// A file the app's page made (a blob URL of its own origin); it is saved, never shown, so that a
// peer's file of any type cannot run with the app's origin.
bool is_app_blob(const char* uri) {
  std::string prefix = std::string("blob:") + kAppOrigin + "/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// Test builds may show one page of another origin, named by TRELVO_TEST_PAGE_ORIGIN, so that a
// test can check what such a page may do.
bool is_test_page(const char* uri) {
#ifdef TRELVO_TEST_HOOKS
  static const char* origin = std::getenv("TRELVO_TEST_PAGE_ORIGIN");
  if (!origin || !*origin || !uri) return false;
  std::string prefix = std::string(origin) + "/";
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
#else
  (void)uri;
  return false;
#endif
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (is_app_blob(uri))
      webkit_policy_decision_download(decision);
    else if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !on_app_origin(uri) &&
             !is_test_page(uri))
      webkit_policy_decision_ignore(decision);
    else
      return FALSE;
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // The window shows the app's pages only; the app's own files go on to become downloads.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (on_app_origin(uri) || is_app_blob(uri) || is_test_page(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links out of the app open in the system browser; nothing else (data:, asset:, file: or any
  // other scheme) navigates the window.
  if (webkit_navigation_action_is_user_gesture(action) ||
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_externally(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static const WebKitContextMenuAction kNavigation[] = {
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,          WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,            WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,               WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    WebKitContextMenuAction a = webkit_context_menu_item_get_stock_action(item);
    if (std::find(std::begin(kNavigation), std::end(kNavigation), a) != std::end(kNavigation))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return FALSE;
}

// The app's own page may capture the call devices and list them; nothing else is granted (no
// location, notifications, pointer lock, clipboard, storage access or media keys), and no page
// of another origin gets anything.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  bool devices = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  if (devices && on_app_origin(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view_slot) {
  return *static_cast<WebKitWebView* const*>(view_slot);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view_slot) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Trelvo");
  webkit_application_info_set_version(info, 0, 2, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view_slot);
}

}  // namespace

WebKitWebContext* make_web_context(const AppPaths* paths, IpcBridge* bridge, const std::string* page_policy) {
  std::string data = std::string(g_get_user_data_dir()) + "/io.trelvo.editor/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/io.trelvo.editor/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // A web process measures itself against the machine's whole memory by default, so on a large
  // machine it never feels pressure and keeps what a closed workspace left (garbage, caches, freed
  // layers) for good: each open and close of a 1,000-element canvas kept about 45 MB more. With a
  // budget of its own, 1.5 GB, it drops caches and collects above 40% of it and urgently above
  // 60%, which holds a long session level; it is never killed for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 1536);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.6);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"trelvo", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  register_asset_schemes(context, paths, page_policy);
  register_ipc_scheme(context, bridge);
  handle_downloads(context);
  return context;
}

namespace {

void add_shell_info(WebKitUserContentManager* content, const std::string& shell_info) {
  WebKitUserScript* script = webkit_user_script_new(shell_info.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

WebKitWebView* make_web_view(WebKitWebContext* context, bool automation, const std::string& shell_info) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_shell_info(content, shell_info);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (composites_damage_only() && !enable_engine_feature(settings, kDamageCompositingFeature)) {
    g_warning("This WebKit cannot composite only what changed; the window is composited whole.");
  }
#ifdef TRELVO_TEST_HOOKS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  return view;
}

void replace_shell_info(WebKitWebView* view, const std::string& shell_info) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_remove_all_scripts(content);
  add_shell_info(content, shell_info);
}

void allow_automation(WebKitWebContext* context, WebKitWebView* const* view_slot) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started),
                   const_cast<WebKitWebView**>(view_slot));
}

}  // namespace trelvo
