#include "shell/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <string>

#include "shell/app_paths.hpp"
#include "shell/asset_scope.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/startup_trace.hpp"
#include "util/content_type.hpp"

namespace trelvo {
namespace {

constexpr const char* kAppOrigin = "trelvo://localhost";
constexpr const char* kStartUri = "trelvo://localhost/index.html";
constexpr std::uint64_t kMaxPartialAnswer = 8u << 20;

struct Shell {
  CommandRegistry* registry = nullptr;
  const AppPaths* paths = nullptr;
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

Shell* g_shell = nullptr;

bool on_app_origin(const char* uri) {
  std::string prefix = std::string(kAppOrigin) + "/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

bool is_web_link(const char* uri) {
  std::string_view u = uri ? uri : "";
  return u.substr(0, 7) == "http://" || u.substr(0, 8) == "https://";
}

// ---- answers --------------------------------------------------------------------------------

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own: without the type here, nosniff refuses style sheets.
  soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {{"Access-Control-Allow-Origin", kAppOrigin},
          {"Access-Control-Allow-Methods", "POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "*"},
          {"Cache-Control", "no-store"}};
}

// ---- the app's own pages ------------------------------------------------------------------------

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedAsset asset = serve_embedded(path ? path : "/");
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Content-Type-Options", "nosniff"}};
  if (!asset.content_security_policy.empty())
    headers.emplace_back("Content-Security-Policy", asset.content_security_policy);
  finish(request, 200, asset.content_type, std::move(asset.body), headers);
}

// ---- the IPC bridge -----------------------------------------------------------------------------

struct PendingReply {
  WebKitURISchemeRequest* request;
  bool ok;
  std::string text;
  bool binary;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> reply(static_cast<PendingReply*>(data));
  finish(reply->request, reply->ok ? 200 : 400, reply->binary ? "application/octet-stream" : "application/json",
         std::move(reply->text), cors_headers());
  g_object_unref(reply->request);
  return G_SOURCE_REMOVE;
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  g_object_unref(body);
  return out;
}

void run_window_command(const std::string& name) {
  GtkWindow* window = GTK_WINDOW(g_shell->window);
  if (name == "close") {
    gtk_window_close(window);
  } else if (name == "minimize") {
    gtk_window_iconify(window);
  } else if (name == "toggle-maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  } else if (name == "start-dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(g_shell->window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  }
}

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer) {
  // Only the app's own page may reach the commands.
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  if (caller != g_shell->view || !on_app_origin(webkit_web_view_get_uri(caller))) {
    finish(request, 403, "application/json", Json("This page may not call Trelvo commands.").dump());
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") {
    finish(request, 204, "text/plain", "", cors_headers());
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string name = percent_decode(raw_path ? raw_path : "").value_or("");
  if (!name.empty() && name.front() == '/') name.erase(0, 1);

  constexpr std::string_view kWindowPrefix = "shell:window.";
  if (std::string_view(name).substr(0, kWindowPrefix.size()) == kWindowPrefix) {
    finish(request, 200, "application/json", "null", cors_headers());
    run_window_command(name.substr(kWindowPrefix.size()));
    return;
  }

  Call call;
  call.name = name;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* key, const char* value, gpointer out) {
          std::string lower(key);
          std::transform(lower.begin(), lower.end(), lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
          // Of a repeated header the first value counts.
          static_cast<std::map<std::string, std::string>*>(out)->emplace(lower, value);
        },
        &call.body.headers);
  }
  std::vector<std::uint8_t> body = read_body(request);
  const std::string* type = call.body.header("content-type");
  if (type && type->rfind("application/octet-stream", 0) == 0) {
    call.body.body = std::move(body);
  } else {
    Json parsed = body.empty() ? Json::object() : Json::parse(body.begin(), body.end(), nullptr, false);
    call.body.body = parsed.is_discarded() ? Json() : std::move(parsed);
  }

  g_object_ref(request);
  bool taken = g_shell->registry->handle(std::move(call), [request](bool ok, std::string text, bool binary) {
    g_main_context_invoke(nullptr, deliver_reply, new PendingReply{request, ok, std::move(text), binary});
  });
  if (!taken) {
    finish(request, 400, "application/json", Json(CommandRegistry::not_found(name)).dump(), cors_headers());
    g_object_unref(request);
  }
}

// ---- the playback cache -------------------------------------------------------------------------

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = resolve_scoped_file(playback_scope(*g_shell->paths), path ? path : "");
  if (!file) {
    finish(request, 403, "text/plain", file.error());
    return;
  }
  std::ifstream in(*file, std::ios::binary);
  in.seekg(0, std::ios::end);
  auto size = static_cast<std::uint64_t>(in.tellg());
  const std::string* range_header = nullptr;
  std::string range_value;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(headers, "Range")) {
      range_value = r;
      range_header = &range_value;
    }
  RangeRequest range = parse_range(range_header, size, kMaxPartialAnswer);
  std::vector<std::pair<std::string, std::string>> headers = {{"Accept-Ranges", "bytes"},
                                                              {"Access-Control-Allow-Origin", kAppOrigin}};
  if (range.answer == RangeAnswer::Unsatisfiable) {
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    finish(request, 416, "text/plain", "", headers);
    return;
  }
  std::uint64_t first = 0, length = size;
  if (range.answer == RangeAnswer::Partial) {
    first = range.range.first;
    length = range.range.length();
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                              std::to_string(range.range.last) + "/" + std::to_string(size));
  }
  std::string body(length, '\0');
  in.seekg(static_cast<std::streamoff>(first));
  in.read(body.data(), static_cast<std::streamsize>(length));
  body.resize(static_cast<std::size_t>(in.gcount()));
  finish(request, range.answer == RangeAnswer::Partial ? 206 : 200, content_type_for(*file), std::move(body), headers);
}

// ---- policies -----------------------------------------------------------------------------------

void open_externally(const char* uri) {
  if (is_web_link(uri)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_app_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links out of the app open in the system browser; nothing else navigates the window.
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

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (on_app_origin(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// ---- window -------------------------------------------------------------------------------------

WebKitWebContext* make_context() {
  std::string data = std::string(g_get_user_data_dir()) + "/io.trelvo.editor/webview";
  std::string cache = std::string(g_get_user_cache_dir()) + "/io.trelvo.editor/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"trelvo", "ipc", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "trelvo", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, nullptr, nullptr);
  return context;
}

WebKitWebView* make_view(WebKitWebContext* context, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* flag = webkit_user_script_new(
      "window.__TRELVO_SHELL__ = Object.freeze({ desktop: true });", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, flag);
  webkit_user_script_unref(flag);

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

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Trelvo");
  webkit_application_info_set_version(info, 0, 2, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// The default window icon: 32 × 32 RGBA, a rounded tile in the theme colour with a light mark.
GdkPixbuf* window_icon() {
  constexpr int kSize = 32;
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kSize, kSize);
  guchar* pixels = gdk_pixbuf_get_pixels(icon);
  int stride = gdk_pixbuf_get_rowstride(icon);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      guchar* p = pixels + y * stride + x * 4;
      int dx = std::max({0, 6 - x, x - 25}), dy = std::max({0, 6 - y, y - 25});
      bool inside = dx * dx + dy * dy <= 36;
      bool mark = (y >= 9 && y <= 12 && x >= 9 && x <= 22) || (x >= 14 && x <= 17 && y >= 9 && y <= 23);
      p[0] = mark ? 0xe8 : 0x1d;
      p[1] = mark ? 0xf1 : 0x28;
      p[2] = mark ? 0xec : 0x25;
      p[3] = inside ? 0xff : 0x00;
    }
  return icon;
}

gboolean on_first_map(GtkWidget* window, GdkEvent*, gpointer) {
  startup_mark("window mapped");
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_map), nullptr);
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) startup_mark("page committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  startup_mark("page loaded");
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
}

gboolean create_main_window(gpointer) {
  startup_mark("event loop");
  WebKitWebContext* context = make_context();
  if (g_shell->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  g_shell->view = make_view(context, g_shell->options.automation);
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_shell->window = window;
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Trelvo");
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GdkGeometry geometry{};
  geometry.min_width = 1024;
  geometry.min_height = 680;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  // No native title bar: an empty title-bar widget keeps the client-side frame (edges to resize
  // from, the shadow where a compositor draws one) while the page draws its own title bar.
  GtkWidget* no_titlebar = gtk_event_box_new();
  gtk_widget_set_size_request(no_titlebar, -1, 0);
  gtk_window_set_titlebar(GTK_WINDOW(window), no_titlebar);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_shell->view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The view asks to close (window.close() from the page, or the end of an automation session).
  g_signal_connect_swapped(g_shell->view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "map-event", G_CALLBACK(on_first_map), nullptr);
  g_signal_connect(g_shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  startup_mark("view created");
  webkit_web_view_load_uri(g_shell->view, kStartUri);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(g_shell->view));
  startup_mark("window shown");
  return G_SOURCE_REMOVE;
}

}  // namespace

bool run_desktop_shell(CommandRegistry& registry, const AppPaths& paths, const ShellOptions& options,
                       std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "the display could not be opened";
    return false;
  }
  startup_mark("display open");
  static Shell shell;
  shell.registry = &registry;
  shell.paths = &paths;
  shell.options = options;
  g_shell = &shell;
  g_set_prgname("io.trelvo.editor");
  g_set_application_name("Trelvo");
  g_idle_add(create_main_window, nullptr);
  gtk_main();
  return true;
}

}  // namespace trelvo
