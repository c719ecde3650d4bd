/*
 * Answers the page's ipc requests by command name. The handler first checks which view is calling
 * and from where, then answers preflights, then tries the shell's own names in turn; a name none
 * of them takes is decoded into a call for the registry. Replies that come later hold a reference
 * on the request until it is finished, and the registry's replies pass through the main context
 * first. The bridge is read anew at each request, so its view and callbacks may be filled in after
 * registration.
 */
#include "shell/ipc_bridge.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/app_info.hpp"
#include "shell/ipc_call.hpp"
#include "shell/scheme_response.hpp"

namespace trelvo {
namespace {

// The page's origin is not the ipc scheme's, so the engine would withhold a reply without these
// headers from the page's script.
HeaderList cors_headers() {
  return {{"Access-Control-Allow-Origin", kAppOrigin},
          {"Access-Control-Allow-Methods", "POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "*"},
          {"Cache-Control", "no-store"}};
}

// One registry reply on its way to the main context. It carries the reference on the request taken
// in on_ipc_scheme, which deliver_reply drops.
struct PendingReply {
  WebKitURISchemeRequest* request;
  bool ok;
  std::string text;
  bool binary;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> reply(static_cast<PendingReply*>(data));
  finish_scheme_request(reply->request, reply->ok ? 200 : 400,
                        reply->binary ? "application/octet-stream" : "application/json", std::move(reply->text),
                        cors_headers());
  g_object_unref(reply->request);
  // Runs once only: the reply is freed on return, so a second run would read freed memory.
  return G_SOURCE_REMOVE;
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  // A content move hands over tens of megabytes in one call: read straight into the body, sized
  // by the length the request gives (within a bound, as that is the page's word), in large reads.
  constexpr gssize kRead = 1 << 20;
  // Bounds only the reservation, not the body: a stated length of 5 GiB reserves 1 GiB, and a
  // longer body still grows the vector through the spare buffer.
  constexpr goffset kMostReserved = goffset{1} << 30;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) out.reserve(static_cast<std::size_t>(std::min(length, kMostReserved)));
  }
  std::uint8_t spare[64 * 1024];
  for (;;) {
    std::size_t at = out.size(), room = out.capacity() - at;
    gssize n;
    // With 3,000,000 bytes reserved and full reads, two reads of 1,048,576 leave room for 902,848,
    // which the third fills; the read that finds the end then goes through the spare buffer, so
    // the vector need not grow for it.
    if (room >= sizeof spare) {
      std::size_t want = std::min<std::size_t>(room, kRead);
      // Never more than the free capacity, so this resize does not reallocate.
      out.resize(at + want);
      n = g_input_stream_read(body, out.data() + at, want, nullptr, nullptr);
      // Cuts the vector back to what arrived; a failed read returns -1 and counts as 0, leaving
      // the earlier bytes alone.
      out.resize(at + static_cast<std::size_t>(std::max<gssize>(n, 0)));
    } else {
      n = g_input_stream_read(body, spare, sizeof spare, nullptr, nullptr);
      if (n > 0) out.insert(out.end(), spare, spare + n);
    }
    if (n <= 0) break;
  }
  g_object_unref(body);
  return out;
}

// A repeated header gives one entry per occurrence; decode_ipc_call settles which one counts.
HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* key, const char* value, gpointer list) {
          static_cast<HeaderList*>(list)->emplace_back(key, value);
        },
        &out);
  }
  return out;
}

void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* bridge = static_cast<IpcBridge*>(data);
  // Only the app's own page may reach the commands.
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  // Both must hold: even the bridge's own view is refused when on_app_origin turns down its
  // current address. This comes before every other branch, preflights included.
  if (caller != bridge->view || !on_app_origin(webkit_web_view_get_uri(caller))) {
    finish_scheme_request(request, 403, "application/json", Json("This page may not call Trelvo commands.").dump());
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A preflight is answered from the headers alone, before the name is read, so it runs no
  // command.
  if (method && std::string_view(method) == "OPTIONS") {
    finish_scheme_request(request, 204, "text/plain", "", cors_headers());
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string name = ipc_command_name(raw_path ? raw_path : "");

  constexpr std::string_view kWindowPrefix = "shell:window.";
  if (std::string_view(name).substr(0, kWindowPrefix.size()) == kWindowPrefix) {
    // Finished before the command runs, so the reply does not depend on what the command does to
    // the window. "shell:window.close" hands over "close".
    finish_scheme_request(request, 200, "application/json", "null", cors_headers());
    if (bridge->window_command) bridge->window_command(name.substr(kWindowPrefix.size()));
    return;
  }

  // The application-information service: the product name, version and identifier.
  constexpr std::string_view kAppPrefix = "shell:app.";
  if (std::string_view(name).substr(0, kAppPrefix.size()) == kAppPrefix) {
    if (auto answer = app_info_answer(std::string_view(name).substr(kAppPrefix.size())))
      finish_scheme_request(request, 200, "application/json", *answer, cors_headers());
    else
      finish_scheme_request(request, 400, "application/json", Json(CommandRegistry::not_found(name)).dump(), cors_headers());
    return;
  }

  // Only the app's page learns the listener's token, so only it can name a cached file there.
  if (name == "shell:playback.base") {
    std::optional<std::string> base = bridge->playback_base ? bridge->playback_base() : std::nullopt;
    finish_scheme_request(request, 200, "application/json", base ? Json(*base).dump() : "null", cors_headers());
    return;
  }

  // Without a secret_copy callback the name falls through to the registry like any other.
  if (name == "shell:clipboard.secret" && bridge->secret_copy) {
    std::vector<std::uint8_t> body = read_body(request);
    // The view points into the local body, so the callback must not keep it past its return.
    std::string refused = bridge->secret_copy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    std::fill(body.begin(), body.end(), 0);
    if (refused.empty())
      finish_scheme_request(request, 200, "application/json", "null", cors_headers());
    else
      finish_scheme_request(request, 400, "application/json", Json(refused).dump(), cors_headers());
    return;
  }

  constexpr std::string_view kCallPrefix = "call:";
  if (bridge->call_endpoint && std::string_view(name).substr(0, kCallPrefix.size()) == kCallPrefix) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view whole = uri ? uri : "";
    // The name came from the path, which carries no query, so the query is cut from the whole
    // address: "a?b=1" gives "b=1", and no mark gives an empty one.
    size_t mark = whole.find('?');
    std::string query(mark == std::string_view::npos ? std::string_view() : whole.substr(mark + 1));
    // The reply below drops this reference, so the endpoint must run it exactly once: without it
    // the request is never finished, and a second run would touch a request already let go.
    g_object_ref(request);
    bridge->call_endpoint(name, query, read_body(request), [request](bool ok, std::string text) {
      finish_scheme_request(request, ok ? 200 : 400, "application/json", std::move(text), cors_headers());
      g_object_unref(request);
    });
    return;
  }

  // The name is copied, not moved, because the not-found answer below still needs it.
  Call call = decode_ipc_call(name, request_headers(request), read_body(request));
  g_object_ref(request);
  bool taken = bridge->registry->handle(std::move(call), [request](bool ok, std::string text, bool binary) {
    // Null means the default main context: the delivery runs at once when this thread can own that
    // context, and is queued for it otherwise.
    g_main_context_invoke(nullptr, deliver_reply, new PendingReply{request, ok, std::move(text), binary});
  });
  // An untaken call is answered and its reference dropped here, so the registry must not run the
  // reply as well. The name may hold bytes that are not UTF-8, on which a plain dump would throw;
  // replace substitutes them.
  if (!taken) {
    finish_scheme_request(request, 400, "application/json", Json(CommandRegistry::not_found(name)).dump(-1, ' ', false, Json::error_handler_t::replace),
                          cors_headers());
    g_object_unref(request);
  }
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context, IpcBridge* bridge) {
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, bridge, nullptr);
}

}  // namespace trelvo
