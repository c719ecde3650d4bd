/*
 * Maps a URL path to a file below root_ in two stages: the text of the path is checked first, then
 * the place it resolves to on disk is compared with the root. A file that passes is read whole
 * into the response body; a path that fails at either stage gives nothing.
 */
#include "services/account/static_files.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "util/content_type.hpp"

namespace trelvo::account_service {

StaticFiles::StaticFiles(std::filesystem::path root) {
  std::error_code ec;
  root_ = std::filesystem::canonical(root, ec);
  if (ec) root_ = std::filesystem::absolute(root);
}

std::optional<HttpResponse> StaticFiles::serve(const std::string& path) const {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos)
    return std::nullopt;
  std::filesystem::path relative;
  std::size_t at = 1;
  while (at <= path.size()) {
    auto next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    auto segment = path.substr(at, next - at);
    // Empty segments are skipped, so "/a//b" means "/a/b" and "/" leaves the root itself.
    if (!segment.empty()) {
      if (segment[0] == '.') return std::nullopt;  // "..", ".", hidden files
      relative /= segment;
    }
    at = next + 1;
  }
  std::error_code ec;
  auto file = std::filesystem::canonical(root_ / relative, ec);
  if (ec) return std::nullopt;
  if (std::filesystem::is_directory(file, ec)) file /= "index.html";
  // Resolved again because index.html, just appended, may itself be a symlink.
  file = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // Compares whole path components: with root /srv/dist, the file /srv/dist2/a stops at "dist2",
  // though a plain string prefix would match.
  auto [root_end, file_it] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
  if (root_end != root_.end()) return std::nullopt;

  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  HttpResponse r;
  r.status = 200;
  r.body = bytes.str();
  r.content_type = content_type_for(file.string(), Charset::Utf8);
  // The page names its hashed assets; it must itself be checked again on every load.
  r.headers.emplace_back("Cache-Control", file.extension() == ".html" ? "no-cache" : "max-age=3600");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace trelvo::account_service
