/*
 * Answers the page's requests for two custom URI schemes. Embedded pages are looked up and
 * finished directly in the handler. Files from the playback cache go through a GTask: the handler
 * copies what is needed into a job, a worker thread builds the answer, and a callback finishes the
 * request.
 */
#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/asset_answer.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/scheme_response.hpp"

namespace trelvo {
namespace {

void on_app_scheme(WebKitURISchemeRequest* request, gpointer page_policy) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedAsset asset = serve_embedded(path ? path : "/", *static_cast<const std::string*>(page_policy));
  HeaderList headers = {{"X-Content-Type-Options", "nosniff"}};
  // The header is sent only when the asset comes with a policy, so other assets do not carry an
  // empty one.
  if (!asset.content_security_policy.empty())
    headers.emplace_back("Content-Security-Policy", asset.content_security_policy);
  finish_scheme_request(request, 200, asset.content_type, std::move(asset.body), headers);
}

// Holds copies of everything the worker needs, so the worker never touches the WebKit request.
struct AssetJob {
  std::string scope;
  std::string path;
  std::optional<std::string> range;
};

void answer_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto* job = static_cast<const AssetJob*>(data);
  auto* answer = new AssetAnswer(answer_asset_request(job->scope, job->path, job->range ? &*job->range : nullptr));
  // The task owns the answer from here; the deleter runs only if nobody takes the pointer out.
  g_task_return_pointer(task, answer, [](gpointer a) { delete static_cast<AssetAnswer*>(a); });
}

// Runs in the main context the task was created in, not on the worker. Taking the pointer out
// moves ownership to the unique_ptr, so the answer is freed on every branch.
void deliver_answer(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  std::unique_ptr<AssetAnswer> answer(static_cast<AssetAnswer*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  if (!answer) {
    finish_scheme_request(request, 500, "text/plain", "The file could not be read.");
  } else if (answer->body) {
    finish_scheme_request_with_stream(request, answer->status, answer->content_type, answer->body, answer->length,
                                      answer->headers);
  } else {
    finish_scheme_request(request, answer->status, answer->content_type, std::move(answer->text), answer->headers);
  }
  // Drops the reference on_asset_scheme took for this callback.
  g_object_unref(request);
}

// The file is found, opened and positioned on a worker; the web view then reads the body from
// the stream as it plays, never the whole file at once and never on the UI thread.
void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* paths = static_cast<const AppPaths*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto* job = new AssetJob{playback_scope(*paths), path ? path : "", std::nullopt};
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* range = soup_message_headers_get_one(headers, "Range")) job->range = range;
  // The extra reference keeps the request alive after the handler returns, until deliver_answer
  // has finished it.
  GTask* task = g_task_new(nullptr, nullptr, deliver_answer, g_object_ref(request));
  // The task frees the job when it is itself destroyed, which is after the worker has stopped
  // using it.
  g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<AssetJob*>(j); });
  g_task_run_in_thread(task, answer_on_worker);
  // The running task holds its own reference, so releasing this one does not end it early.
  g_object_unref(task);
}

}  // namespace

void register_asset_schemes(WebKitWebContext* context, const AppPaths* paths, const std::string* page_policy) {
  // The casts only fit the untyped user data; the handlers cast back to const. Without a destroy
  // function the context never frees these objects.
  webkit_web_context_register_uri_scheme(context, "trelvo", on_app_scheme, const_cast<std::string*>(page_policy),
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, const_cast<AppPaths*>(paths), nullptr);
}

}  // namespace trelvo
