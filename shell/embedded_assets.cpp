/*
 * Answers requests for the web build out of a table of Brotli-compressed files, and builds the
 * policy text that pages carry. serve_embedded decodes the path, tries several table keys with the
 * page as the last, then decompresses the entry and derives the content type from its key.
 * embedded_file looks up one exact key with no decoding or fallback. content_security_policy and
 * is_loopback_http_origin work on their arguments alone; serve_embedded receives the policy as
 * finished text.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include "shell/asset_table.hpp"
#include "util/content_type.hpp"

namespace trelvo {
namespace {

// The space goes before each part, so an empty list adds nothing to the directive it follows.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (auto& p : parts) out += " " + p;
  return out;
}

const EmbeddedAsset* find(std::string_view key) {
  for (const EmbeddedAsset& a : embedded_assets())
    if (key == a.key) return &a;
  return nullptr;
}

std::string decompress(const EmbeddedAsset& a) {
  std::string out(a.size, '\0');
  // Holds the buffer's room going in and the bytes written coming out. A decoding failure becomes
  // an empty string, which callers cannot tell from an empty file.
  size_t out_size = a.size;
  auto r = BrotliDecoderDecompress(static_cast<size_t>(a.end - a.begin), a.begin, &out_size,
                                   reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return {};
  out.resize(out_size);
  return out;
}

}  // namespace

bool is_loopback_http_origin(std::string_view origin) {
  constexpr std::string_view scheme = "http://";
  if (!origin.starts_with(scheme)) return false;
  std::string_view host = origin.substr(scheme.size());
  // Handled before the cut at the first colon, because the address itself holds colons. A port or
  // nothing may follow, so "[::1]x" is refused.
  if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  // 127.0.0.0/8 as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  // The bound includes host.size() so that a trailing dot yields an empty last part and is
  // refused; otherwise "127.0.0.1." would pass with four parts.
  for (std::size_t at = 0; at <= host.size();) {
    std::size_t end = host.find('.', at);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(at, end - at);
    // The digit and length checks come first, so std::stoi cannot throw.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}

std::string content_security_policy(const std::vector<std::string>& script_digests,
                                    const std::vector<std::string>& script_nonces,
                                    const std::vector<std::string>& style_nonces, bool loopback_websockets) {
  // Digests arrive already quoted; nonces arrive bare and are wrapped here.
  std::vector<std::string> script_sources = script_digests;
  for (auto& n : script_nonces) script_sources.push_back("'nonce-" + n + "'");
  std::vector<std::string> style_sources;
  for (auto& n : style_nonces) style_sources.push_back("'nonce-" + n + "'");
  return "default-src 'self' customprotocol: asset:; "
         "connect-src ipc: asset: http://ipc.localhost http://localhost:1420 ws://localhost:1420 http: https: wss:" +
         std::string(loopback_websockets ? " ws://127.0.0.1:* ws://localhost:* ws://[::1]:*" : "") +
         "; "
         "img-src 'self' asset: http://asset.localhost data: blob: http: https:; "
         "media-src asset: http://asset.localhost blob: http: https:; "
         "style-src 'self' 'unsafe-inline'" +
         join(style_sources) +
         "; "
         "font-src 'self'; "
         "script-src 'self'" +
         join(script_sources);
}

std::optional<std::string> percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi << 4 | lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

std::optional<std::string> embedded_file(std::string_view key) {
  const EmbeddedAsset* a = find(key);
  if (!a) return std::nullopt;
  return decompress(*a);
}

ServedAsset serve_embedded(std::string_view request_path, const std::string& page_policy) {
  // A malformed path becomes empty and so gets the page instead of an error.
  std::string path = percent_decode(request_path).value_or("");
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path = "/" + path;
  // The exact key goes first, then the page variants: "/index" misses here and matches as
  // "/index.html" in the second lookup.
  const EmbeddedAsset* a = find(path);
  if (!a) a = find(path + ".html");
  if (!a) a = find(path + "/index.html");
  if (!a) a = find("/index.html");
  ServedAsset out;
  if (!a) return out;
  // From here on the key found counts, not the path asked for: "/no/such/file" gets the type and
  // policy of "/index.html".
  out.key = a->key;
  out.body = decompress(*a);
  out.content_type = content_type_for(out.key);
  if (out.key.size() >= 5 && out.key.compare(out.key.size() - 5, 5, ".html") == 0)
    out.content_security_policy = page_policy;
  return out;
}

}  // namespace trelvo
