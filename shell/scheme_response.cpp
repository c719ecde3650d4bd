/*
 * Builds a WebKit response from a status, a content type, headers and a body, and finishes the
 * scheme request with it. The string version wraps its body in a memory stream and goes through
 * the stream version, so both set the headers in the same way.
 */
#include "shell/scheme_response.hpp"

#include <libsoup/soup.h>

#include <string_view>

namespace trelvo {

void finish_scheme_request_with_stream(WebKitURISchemeRequest* request, int status,
                                       const std::string& content_type, GInputStream* body, gint64 length,
                                       const HeaderList& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // These headers replace the response's own: without the type here, nosniff refuses style sheets.
  soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The response takes over `h` here, which is why only `response` is unreferenced below.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::string body, const HeaderList& headers) {
  // g_bytes_new copies the characters, so the stream can still be read after `body` is gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_scheme_request_with_stream(request, status, content_type, stream, static_cast<gint64>(body.size()),
                                    headers);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool on_app_origin(const char* uri) {
  // The slash ends the origin; without it a longer host that begins the same would match too.
  std::string prefix = std::string(kAppOrigin) + "/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

}  // namespace trelvo
