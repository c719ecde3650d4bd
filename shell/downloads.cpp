#include "shell/downloads.hpp"

#include <glib/gstdio.h>

#include <string>

#include "shell/download_names.hpp"

namespace trelvo {
namespace {

constexpr const char* kFailedKey = "trelvo-download-failed";

// The user's Downloads folder (XDG, else ~/Downloads), made when it does not exist yet.
std::string downloads_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = xdg && *xdg ? xdg : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

// Tells the page how its download of `uri` ended: the hook of web/shell/downloads.ts.
void tell_page(WebKitDownload* download, bool saved) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  if (!view || !request) return;
  const char* destination = webkit_download_get_destination(download);
  std::string name;
  if (saved && destination) {
    gchar* base = g_path_get_basename(destination);
    name = base;
    g_free(base);
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "uri", "s", webkit_uri_request_get_uri(request));
  // Arguments of a page function cannot be booleans: the flag travels as 1 or 0.
  g_variant_dict_insert(&args, "saved", "i", saved ? 1 : 0);
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  webkit_web_view_call_async_javascript_function(
      view, "const ended = window.__trelvoDownloadEnded; if (typeof ended === 'function') ended(uri, saved === 1, name);",
      -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto path = unused_destination(downloads_folder(), clean_download_name(suggested ? suggested : ""));
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Should a file of that name appear before the transfer starts, the download fails rather
  // than replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

// Emitted last, after a failure too.
void on_finished(WebKitDownload* download, gpointer) {
  tell_page(download, g_object_get_data(G_OBJECT(download), kFailedKey) == nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace trelvo
