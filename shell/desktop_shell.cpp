#include "shell/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "commands/vurma_calls.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/secret_clipboard.hpp"
#include "shell/move_drag.hpp"
#include "shell/playback_server.hpp"
#include "shell/startup_trace.hpp"
#include "shell/web_view.hpp"

namespace trelvo {
namespace {

constexpr const char* kStartUri = "trelvo://localhost/index.html";
// How long the start waits for the read of whether a session key is stored, which has run since
// the process started. Without its answer the page asks the backend, as later pages do.
constexpr int kStoredSessionWaitMs = 150;

// How long a close waits for the page to store its pending writes before the window goes anyway.
constexpr guint kSettleSeconds = 5;
// Runs in the page: its settle hook (web/shell/windowClose.ts) resolves once the pending canvas
// and panel writes are stored, and never rejects.
constexpr const char* kSettleScript =
    "const settle = window.__trelvoSettleBeforeClose;"
    "if (typeof settle === 'function') await settle();"
    "return true;";

struct Shell {
  IpcBridge bridge;
  std::unique_ptr<CallEndpoints> calls;
  std::unique_ptr<SecretClipboard> secrets;
  const AppPaths* paths = nullptr;
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // A close in progress: the page is settling its writes, bounded by the timer.
  bool closing = false;
  GCancellable* settling = nullptr;
  guint settle_timer = 0;
  // The playback cache's listener, started when the page first asks for it.
  std::unique_ptr<PlaybackServer> playback;
  bool playback_tried = false;
  PressMemory presses;  // for the page's move-drag
  bool first_document = true;  // the one told whether a session key was stored at start
};

Shell* g_shell = nullptr;

void close_now() {
  if (g_shell->settle_timer) g_source_remove(g_shell->settle_timer);
  g_shell->settle_timer = 0;
  if (g_shell->settling) {
    g_cancellable_cancel(g_shell->settling);
    g_clear_object(&g_shell->settling);
  }
  if (GtkWidget* window = g_shell->window) {
    g_shell->window = nullptr;
    gtk_widget_destroy(window);
  }
}

void on_settled(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  // A cancelled settle was ended by the close itself; a failed one (no page, a crashed web
  // process) has nothing more to store.
  if (!cancelled) close_now();
}

gboolean on_settle_timeout(gpointer) {
  g_shell->settle_timer = 0;
  close_now();
  return G_SOURCE_REMOVE;
}

// Every way of closing the window comes here: the page's close button, the window manager and
// Ctrl+Q. The page stores its pending writes first, for a few seconds at most.
void request_close() {
  if (g_shell->closing || !g_shell->window) return;
  g_shell->closing = true;
  g_shell->settling = g_cancellable_new();
  g_shell->settle_timer = g_timeout_add_seconds(kSettleSeconds, on_settle_timeout, nullptr);
  webkit_web_view_call_async_javascript_function(g_shell->view, kSettleScript, -1, nullptr, nullptr, nullptr,
                                                 g_shell->settling, on_settled, nullptr);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  request_close();
  return TRUE;
}

// The page's window.close() and the end of an automation session close as the window does:
// the pending writes are stored first.
void on_view_close(WebKitWebView*, gpointer) { request_close(); }

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
  if ((event->state & kModifiers) == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_q) {
    request_close();
    return TRUE;
  }
  return FALSE;
}

void run_window_command(const std::string& name) {
  if (!g_shell->window) return;
  GtkWindow* window = GTK_WINDOW(g_shell->window);
  if (name == "close") {
    request_close();
  } else if (name == "minimize") {
    gtk_window_iconify(window);
  } else if (name == "toggle-maximize") {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  } else if (name == "start-dragging") {
    if (auto drag = g_shell->presses.drag())
      gtk_window_begin_move_drag(window, drag->button, drag->root_x, drag->root_y, drag->time);
  }
}

gboolean on_button_event(GtkWidget*, GdkEvent* event, gpointer) {
  g_shell->presses.note(event);
  return FALSE;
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
  if (event == WEBKIT_LOAD_COMMITTED && g_shell->first_document) {
    startup_mark("page committed");
    // The start's fact is stale once the page can sign in or out: a reload asks the backend.
    g_shell->first_document = false;
    replace_shell_info(view, shell_info_script(g_shell->options.automation, StoredSession::Unknown));
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  startup_mark("page loaded");
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
}

// A call lives as long as the document that holds it: the next document, or a web process that
// ended, leaves nothing of it running.
void on_document_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_shell->calls->page_gone();
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) { g_shell->calls->page_gone(); }

// The window's first document is told whether a session key is stored. The read has run since the
// process started and is awaited here, while the web process starts. The script reaches the web
// process ahead of the answer to the document's own request, which this loop gives once it runs
// again; without a fact in time the page asks the backend.
void tell_stored_session() {
  if (!g_shell->options.stored_session) return;
  StoredSession stored = g_shell->options.stored_session->answer(kStoredSessionWaitMs);
  g_shell->options.stored_session.reset();
  if (stored == StoredSession::Unknown) {
    startup_mark("stored session unknown");
    return;
  }
  replace_shell_info(g_shell->view, shell_info_script(g_shell->options.automation, stored));
  startup_mark("stored session told");
}

gboolean create_main_window(gpointer) {
  startup_mark("event loop");
  WebKitWebContext* context = make_web_context(g_shell->paths, &g_shell->bridge, &g_shell->options.page_policy);
  if (g_shell->options.automation) allow_automation(context, &g_shell->view);
  bool automation = g_shell->options.automation;
  g_shell->view = make_web_view(context, automation, shell_info_script(automation, StoredSession::Unknown));
  g_shell->bridge.view = g_shell->view;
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
  // Transparent where a compositor can show it: the window paints nothing of its own and the view
  // a clear background, so only the page's own surfaces (and its rounded frame) are drawn.
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(g_shell->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_shell->view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  // Seen before the view handles them, so the page's "start dragging" finds its press.
  g_signal_connect(g_shell->view, "button-press-event", G_CALLBACK(on_button_event), nullptr);
  g_signal_connect(g_shell->view, "button-release-event", G_CALLBACK(on_button_event), nullptr);
  // The view asks to close (window.close() from the page, or the end of an automation session).
  g_signal_connect(g_shell->view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_first_map), nullptr);
  g_signal_connect(g_shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(g_shell->view, "load-changed", G_CALLBACK(on_document_changed), nullptr);
  g_signal_connect(g_shell->view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
  startup_mark("view created");
  webkit_web_view_load_uri(g_shell->view, kStartUri);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(g_shell->view));
  startup_mark("window shown");
  tell_stored_session();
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
  shell.bridge.registry = &registry;
  shell.bridge.window_command = run_window_command;
  shell.calls = std::make_unique<CallEndpoints>(CallEndpoints::options_for_this_build(), g_main_context_default());
  shell.bridge.call_endpoint = [](const std::string& name, const std::string& query, std::vector<std::uint8_t> body,
                                  std::function<void(bool, std::string)> reply) {
    g_shell->calls->handle(name, query, body, std::move(reply));
  };
  shell.bridge.playback_base = []() -> std::optional<std::string> {
    if (!g_shell->playback_tried) {
      g_shell->playback_tried = true;
      auto started = PlaybackServer::start(playback_scope(*g_shell->paths));
      if (started)
        g_shell->playback = std::move(*started);
      else
        g_warning("%s Videos are read whole into memory instead.", started.error().c_str());
    }
    if (!g_shell->playback) return std::nullopt;
    return g_shell->playback->base();
  };
  shell.secrets = std::make_unique<SecretClipboard>(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  shell.bridge.secret_copy = [](std::string_view body) {
    std::string refused;
    if (auto copy = read_secret_copy(body, &refused)) g_shell->secrets->put(std::move(copy->text), copy->keep);
    return refused;
  };
  shell.paths = &paths;
  shell.options = options;
  g_shell = &shell;
  g_set_prgname("io.trelvo.editor");
  g_set_application_name("Trelvo");
  g_idle_add(create_main_window, nullptr);
  gtk_main();
  // The engine stops here, its calls released and its thread joined, not in a static destructor
  // after GLib and GStreamer may already be going.
  shell.calls->shutdown();
  shell.playback.reset();
  // A copied secret leaves with the app, not later in a static destructor.
  shell.bridge.secret_copy = nullptr;
  shell.secrets.reset();
  return true;
}

}  // namespace trelvo
