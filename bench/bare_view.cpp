// The baseline of the real-engine benchmark: a GTK window of the app's size holding one WebKitGTK
// view with a plain page, and nothing of the app. With --automation it can be driven by
// WebKitWebDriver exactly as the app is. With TRELVO_BARE_PAINT_AS_APP=1 in the environment it
// paints and composites as the app chooses to on this machine (with the CPU where there is no GPU
// render node, compositing only what changed), so that the two differ only in their pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "shell/engine_features.hpp"
#include "shell/painting_mode.hpp"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare view</title>
<style>
  body { margin: 0; font: 15px sans-serif; background: #fafbf8; color: #202522; }
  main { max-width: 560px; margin: 120px auto; }
  input { font: inherit; padding: 8px; width: 100%; }
</style></head>
<body><main><h1>A plain page</h1><p>Text and one field, painted by the same engine.</p>
<input aria-label="Field" placeholder="Type here"></main></body></html>)";

WebKitWebView* g_view = nullptr;

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-view");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  const char* as_app = std::getenv("TRELVO_BARE_PAINT_AS_APP");
  const bool paint_as_app = as_app != nullptr && std::strcmp(as_app, "1") == 0;
  if (paint_as_app) trelvo::choose_painting_mode();
  gtk_init(nullptr, nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitSettings* settings = webkit_settings_new();
  if (paint_as_app && trelvo::composites_damage_only())
    trelvo::enable_engine_feature(settings, trelvo::kDamageCompositingFeature);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
  webkit_web_view_load_html(g_view, kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
