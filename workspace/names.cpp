#include "workspace/names.hpp"

#include "workspace/error.hpp"

namespace trelvo::workspace {
namespace {

// Decodes the code point at s[i] (input already valid UTF-8), advancing i.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// Length in bytes of the last code point of s.
std::size_t last_code_point_size(std::string_view s) {
  std::size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}

Error invalid_name(const char* message) { return WorkspaceError::of(ErrorKind::InvalidName, message); }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t i = 0;
    char32_t cp = next_code_point(s, i);
    if (!is_unicode_space(cp)) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    std::size_t n = last_code_point_size(s);
    std::size_t i = s.size() - n;
    char32_t cp = next_code_point(s, i);
    if (!is_unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool has_qxw_suffix(std::string_view s) { return s.size() >= 4 && ascii_iequal(s.substr(s.size() - 4), ".qxw"); }

bool is_reserved_windows_filename(std::string_view part) {
  for (const char* r : {"CON", "PRN", "AUX", "NUL"})
    if (ascii_iequal(part, r)) return true;
  if (part.size() == 4 && part[3] >= '1' && part[3] <= '9')
    return ascii_iequal(part.substr(0, 3), "COM") || ascii_iequal(part.substr(0, 3), "LPT");
  return false;
}

Result<std::string> normalize_library_workspace_name(std::string_view name) {
  if (!is_valid_utf8(name))
    return invalid_name("Workspace names cannot contain path separators or reserved filename characters.");
  if (trim_unicode_space(name).size() != name.size())
    return invalid_name("Workspace names cannot start or end with whitespace.");
  while (has_qxw_suffix(name)) name.remove_suffix(4);
  if (name.empty()) return invalid_name("Enter a workspace name.");
  if (name == "." || name == "..") return invalid_name("Choose a workspace name without path components.");
  if (name.back() == '.') return invalid_name("Workspace names cannot end with a period.");
  if (name.size() > 200) return invalid_name("Workspace names must be 200 bytes or fewer.");
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = next_code_point(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U'/' || c == U':' ||
        c == U'<' || c == U'>' || c == U'?' || c == U'\\' || c == U'|')
      return invalid_name("Workspace names cannot contain path separators or reserved filename characters.");
  }
  std::string_view device = name.substr(0, name.find('.'));
  if (is_reserved_windows_filename(device))
    return invalid_name("Choose a workspace name that is portable across operating systems.");
  return std::string(name);
}

Result<std::string> workspace_name(const std::filesystem::path& path) {
  std::string stem = path.filename().stem().native();
  if (path.filename().empty() || stem.empty() || !is_valid_utf8(stem))
    return invalid_name("Choose a name for the new workspace.");
  if (trim_unicode_space(stem).size() != stem.size())
    return invalid_name("Workspace names cannot start or end with whitespace.");
  return stem;
}

Result<std::filesystem::path> normalize_workspace_path(const std::filesystem::path& path) {
  std::string last = path.filename().native();
  if (last.empty() || !is_valid_utf8(last) || trim_unicode_space(last).empty())
    return invalid_name("Choose a name for the new workspace.");
  std::string ext = path.filename().extension().native();
  if (ascii_iequal(ext, ".qxw")) return path;
  std::filesystem::path out = path;
  out.replace_filename(last + ".qxw");
  return out;
}

}  // namespace trelvo::workspace
