/*
 * Checks workspace names and brings them to one form, and derives names and suffixed paths from
 * workspace directories. A library name is tested for UTF-8 and outer whitespace, then loses its
 * suffixes, then meets the content rules, so the order decides which message a bad name gets.
 * Refusals come back as InvalidName errors. The functions hold no state and work on text alone,
 * without looking at the disk.
 */
#include "workspace/names.hpp"

#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "workspace/error.hpp"

namespace trelvo::workspace {
namespace {

Error invalid_name(const char* message) { return WorkspaceError::of(ErrorKind::InvalidName, message); }

// Folds A to Z by adding 32 and compares other bytes as they are, so the locale has no influence
// and non-ASCII letters match only themselves.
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

bool has_qxw_suffix(std::string_view s) { return s.size() >= 4 && ascii_iequal(s.substr(s.size() - 4), ".qxw"); }

bool is_reserved_windows_filename(std::string_view part) {
  for (const char* r : {"CON", "PRN", "AUX", "NUL"})
    if (ascii_iequal(part, r)) return true;
  // The digit must be the fourth and last byte, so COM7 is reserved while COM0 and COM10 pass.
  if (part.size() == 4 && part[3] >= '1' && part[3] <= '9')
    return ascii_iequal(part.substr(0, 3), "COM") || ascii_iequal(part.substr(0, 3), "LPT");
  return false;
}

Result<std::string> normalize_library_workspace_name(std::string_view name) {
  if (!is_valid_utf8(name))
    return invalid_name("Workspace names cannot contain path separators or reserved filename characters.");
  if (trim_white_space(name).size() != name.size())
    return invalid_name("Workspace names cannot start or end with whitespace.");
  while (has_qxw_suffix(name)) name.remove_suffix(4);
  if (name.empty()) return invalid_name("Enter a workspace name.");
  if (name == "." || name == "..") return invalid_name("Choose a workspace name without path components.");
  if (name.back() == '.') return invalid_name("Workspace names cannot end with a period.");
  // Counted after the suffixes are gone, so 200 letters followed by .qxw still fit.
  if (name.size() > 200) return invalid_name("Workspace names must be 200 bytes or fewer.");
  for (std::size_t i = 0, n = 0; i < name.size(); i += n) {
    char32_t c = decode_scalar(name, i, n);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U'/' || c == U':' ||
        c == U'<' || c == U'>' || c == U'?' || c == U'\\' || c == U'|')
      return invalid_name("Workspace names cannot contain path separators or reserved filename characters.");
  }
  // The part before the first period decides: con.notes is refused for con, while .aux gives an
  // empty part and passes. Without a period, find returns npos and the whole name is taken.
  std::string_view device = name.substr(0, name.find('.'));
  if (is_reserved_windows_filename(device))
    return invalid_name("Choose a workspace name that is portable across operating systems.");
  return std::string(name);
}

Result<std::string> workspace_name(const std::filesystem::path& path) {
  std::string stem = path.filename().stem().native();
  if (path.filename().empty() || stem.empty() || !is_valid_utf8(stem))
    return invalid_name("Choose a name for the new workspace.");
  if (trim_white_space(stem).size() != stem.size())
    return invalid_name("Workspace names cannot start or end with whitespace.");
  return stem;
}

Result<std::filesystem::path> normalize_workspace_path(const std::filesystem::path& path) {
  std::string last = path.filename().native();
  if (last.empty() || !is_valid_utf8(last) || trim_white_space(last).empty())
    return invalid_name("Choose a name for the new workspace.");
  // std::filesystem sees no extension in a name that is just .qxw, so that one becomes .qxw.qxw.
  std::string ext = path.filename().extension().native();
  if (ascii_iequal(ext, ".qxw")) return path;
  std::filesystem::path out = path;
  out.replace_filename(last + ".qxw");
  return out;
}

}  // namespace trelvo::workspace
