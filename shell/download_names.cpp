/*
 * Turns a suggested name into one usable as a file name and finds a free path for it.
 * clean_download_name filters the text and numbered_name inserts a counter; both split off a short
 * extension and hand the pieces to fit, which shortens only the stem. unused_destination tries
 * numbered_name with rising counters until lstat finds nothing there. It joins folder and name as
 * they are, so the name has to be cleaned beforehand.
 */
#include "shell/download_names.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "util/utf8.hpp"

namespace trelvo {
namespace {

// Counts the dot; a longer tail stays part of the stem. With " (9999)" in front, the suffix is at
// most 23 bytes, far below the limit that fit subtracts it from.
constexpr std::size_t kMaxExtensionBytes = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The longest prefix of `s` of at most `max` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t n = utf8_sequence_length(s, end);
    if (n == 0 || end + n > max) break;
    end += n;
  }
  return s.substr(0, end);
}

// Splits "photo.final.jpg" into "photo.final" and ".jpg"; a name without a short extension, or one
// that is all extension, has none.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string fit(std::string_view stem, std::string_view suffix) {
  if (stem.size() + suffix.size() <= kMaxFileNameBytes) return std::string(stem) + std::string(suffix);
  std::string_view cut = utf8_prefix(stem, kMaxFileNameBytes - suffix.size());
  while (!cut.empty() && is_blank(cut.back())) cut.remove_suffix(1);
  return std::string(cut) + std::string(suffix);
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string text;
  for (std::size_t i = 0; i < suggested.size();) {
    std::size_t n = utf8_sequence_length(suggested, i);
    if (n == 0) {
      ++i;  // a byte that is not UTF-8
      continue;
    }
    auto first = static_cast<unsigned char>(suggested[i]);
    // A two-byte sequence of 0xc2 and a byte below 0xa0 is U+0080 to U+009F, the C1 controls: c2
    // 85 is dropped, c3 a9 stays.
    bool control = (n == 1 && (first < 0x20 || first == 0x7f)) ||
                   (n == 2 && first == 0xc2 && static_cast<unsigned char>(suggested[i + 1]) < 0xa0);
    if (!control) text.append(suggested, i, n);
    i += n;
  }
  std::string_view t = text;
  while (!t.empty() && (is_blank(t.front()) || t.front() == '.')) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  if (t.empty()) return "download";
  auto [stem, extension] = split_extension(t);
  return fit(stem, extension);
}

std::string numbered_name(const std::string& name, int n) {
  if (n <= 1) return name;
  auto [stem, extension] = split_extension(name);
  return fit(stem, " (" + std::to_string(n) + ")" + std::string(extension));
}

Result<std::string> unused_destination(const std::string& folder, const std::string& name) {
  for (int n = 1; n <= 9999; ++n) {
    std::string path = folder + "/" + numbered_name(name, n);
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as taken. Only ENOENT shows the name
    // to be free; another error ends the search.
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return Error("The Downloads folder could not be read.");
    }
  }
  return Error("The Downloads folder has too many files of that name.");
}

}  // namespace trelvo
