#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <fstream>
#include <string>

#include "shell/asset_scope.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/scheme_response.hpp"
#include "util/content_type.hpp"

namespace trelvo {
namespace {

constexpr std::uint64_t kMaxPartialAnswer = 8u << 20;

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedAsset asset = serve_embedded(path ? path : "/");
  HeaderList headers = {{"X-Content-Type-Options", "nosniff"}};
  if (!asset.content_security_policy.empty())
    headers.emplace_back("Content-Security-Policy", asset.content_security_policy);
  finish_scheme_request(request, 200, asset.content_type, std::move(asset.body), headers);
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* paths = static_cast<const AppPaths*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = resolve_scoped_file(playback_scope(*paths), path ? path : "");
  if (!file) {
    finish_scheme_request(request, 403, "text/plain", file.error());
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
  HeaderList headers = {{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", kAppOrigin}};
  if (range.answer == RangeAnswer::Unsatisfiable) {
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    finish_scheme_request(request, 416, "text/plain", "", headers);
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
  finish_scheme_request(request, range.answer == RangeAnswer::Partial ? 206 : 200, content_type_for(*file),
                        std::move(body), headers);
}

}  // namespace

void register_asset_schemes(WebKitWebContext* context, const AppPaths* paths) {
  webkit_web_context_register_uri_scheme(context, "trelvo", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, const_cast<AppPaths*>(paths), nullptr);
}

}  // namespace trelvo
