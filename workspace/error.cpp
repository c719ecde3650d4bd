#include "workspace/error.hpp"

#include <cstring>

namespace trelvo::workspace {

std::string os_error_text(int e) {
  char buf[256];
  const char* text = strerror_r(e, buf, sizeof buf);  // GNU form
  return std::string(text) + " (os error " + std::to_string(e) + ")";
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string WorkspaceError::display() const {
  switch (kind) {
    case ErrorKind::InvalidName:
    case ErrorKind::InvalidObjectTitle:
    case ErrorKind::InvalidObjectDocument:
    case ErrorKind::InvalidCanvasDocument:
    case ErrorKind::InvalidCanvasMedia:
      return message;
    case ErrorKind::InvalidManifest:
      return "Invalid workspace manifest at " + path_text(path) + ": " + message;
    case ErrorKind::InvalidObject:
      return "Invalid knowledge object at " + path_text(path) + ": " + message;
    case ErrorKind::WorkspaceExists:
      return "A workspace already exists at " + path_text(path) + ".";
    case ErrorKind::DuplicateWorkspaceId:
      return "More than one workspace uses identifier " + id.str() +
             "; resolve the duplicate manifests before opening it.";
    case ErrorKind::ObjectExists:
      return "A knowledge object with identifier " + id.str() + " already exists.";
    case ErrorKind::ObjectNotFound:
      return "Object " + id.str() + " could not be found.";
    case ErrorKind::WorkspaceNotFound:
      return "Workspace " + id.str() + " was not found in the library.";
    case ErrorKind::ClockBeforeEpoch:
      return "The system clock is before the Unix epoch.";
    case ErrorKind::Encode:
      return "Could not encode workspace data: " + message;
    case ErrorKind::Io:
      return "Could not " + message + " at " + path_text(path) + ": " + os_error_text(os_error);
  }
  return message;
}

}  // namespace trelvo::workspace
