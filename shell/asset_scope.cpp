/*
 * Decides which file an asset URL may reach and which bytes of it are sent. A path is decoded,
 * checked for "..", made canonical and compared with the canonical scope root. A range header is
 * parsed separately into whole, partial or unsatisfiable, with inclusive bounds that stay inside
 * the file.
 */
#include "shell/asset_scope.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "shell/embedded_assets.hpp"

namespace trelvo {
namespace {

std::optional<std::string> canonical(const std::string& path) {
  // realpath follows symlinks and fails for a path that does not exist. It allocates the result
  // with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whole-component prefix test: "/a/morv-media/x" is below "/a/morv-media", "/a/morv-media-x" is not.
bool is_below(const std::string& path, const std::string& root) {
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

bool parse_decimal(std::string_view s, std::uint64_t& out) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits. `out` is left untouched on
  // failure.
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    std::uint64_t next = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Detects wrap-around: 18446744073709551616 would wrap to 0, and 0 / 10 is not the previous
    // value.
    if (next / 10 != v) return false;
    v = next;
  }
  out = v;
  return true;
}

}  // namespace

Result<std::string> resolve_scoped_file(const std::string& scope_root, std::string_view url_path) {
  const Error refused("The file is outside the playback cache.");
  auto decoded = percent_decode(url_path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return refused;
  // Refuse traversal outright rather than trusting canonicalisation alone.
  std::string_view p = *decoded;
  // Compares whole components, so a name such as "a..b" is allowed. The step past each slash also
  // ends the loop after the last part.
  for (std::size_t start = 0; start <= p.size();) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (part == "..") return refused;
    start = end + 1;
  }
  // Both sides are canonical: a link inside the scope is judged by its target, and a scope root
  // that is itself reached through a link still matches.
  auto root = canonical(scope_root);
  auto file = canonical(*decoded);
  if (!root || !file || !is_below(*file, *root)) return refused;
  struct stat st {};
  if (stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refused;
  return *file;
}

RangeRequest parse_range(const std::string* header, std::uint64_t size, std::uint64_t max_partial) {
  RangeRequest whole;
  if (!header) return whole;
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  if (h.substr(0, 6) != "bytes=" || h.find(',') != std::string_view::npos) return whole;
  h.remove_prefix(6);
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  RangeRequest out;
  out.answer = RangeAnswer::Partial;
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last N bytes
    std::uint64_t n = 0;
    if (!parse_decimal(b, n)) return whole;
    // An empty file has no last byte, so this must come before `size - 1`, which would wrap.
    if (n == 0 || size == 0) return {RangeAnswer::Unsatisfiable, {0, 0}};
    first = n >= size ? 0 : size - n;
    last = size - 1;
  } else {
    if (!parse_decimal(a, first)) return whole;
    // Also covers size 0, so the subtractions below cannot wrap.
    if (first >= size) return {RangeAnswer::Unsatisfiable, {0, 0}};
    if (b.empty()) {
      last = size - 1;
    } else {
      if (!parse_decimal(b, last) || last < first) return whole;
      if (last >= size) last = size - 1;
    }
  }
  // A cap of 0 means no limit. With a cap of 3, first 2 and last 9 become 2 to 4.
  if (max_partial > 0 && last - first + 1 > max_partial) last = first + max_partial - 1;
  out.range = {first, last};
  return out;
}

}  // namespace trelvo
