// Serving the embedded web build: lookup with the page fallback, decompression, content types and
// the page's content security policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo {

struct ServedAsset {
  std::string key;  // the table key that answered
  std::string body;
  std::string content_type;
  std::string content_security_policy;  // set for pages only
};

// The policy of the page: the fixed directives, with the scripts' digests and the nonces of scripts
// and styles the shell injects added to script-src and style-src. `loopback_websockets` also lets
// the page open plain WebSockets to loopback addresses (the local service's live socket), for
// builds whose account service is a loopback http:// origin.
std::string content_security_policy(const std::vector<std::string>& script_digests,
                                    const std::vector<std::string>& script_nonces = {},
                                    const std::vector<std::string>& style_nonces = {},
                                    bool loopback_websockets = false);

// Whether an origin is plain http:// to a loopback address (127.0.0.0/8, localhost or [::1]).
bool is_loopback_http_origin(std::string_view origin);

// Percent-decodes a request path; nothing when it holds a malformed escape or a NUL.
std::optional<std::string> percent_decode(std::string_view text);

// Answers a request path of the app protocol: the file, or the page for any unknown path; a page
// carries `page_policy` (start-up builds it once from the script digests).
ServedAsset serve_embedded(std::string_view request_path, const std::string& page_policy);

// The uncompressed bytes of one table key, or nothing.
std::optional<std::string> embedded_file(std::string_view key);

}  // namespace trelvo
