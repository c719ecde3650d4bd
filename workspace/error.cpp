/*
 * Turns a failure into the one sentence that callers see. The error's kind picks the wording and
 * decides which fields are read: message, path, id or the errno. Paths pass through lossy_utf8
 * first, so a file name with stray bytes cannot make the sentence invalid UTF-8.
 */
#include "workspace/error.hpp"

#include "util/utf8.hpp"

#include <cstring>

namespace trelvo::workspace {

std::string os_error_text(int e) {
  char buf[256];
  // The GNU form may return a static string and leave buf untouched, so only the returned pointer
  // may be read.
  const char* text = strerror_r(e, buf, sizeof buf);  // GNU form
  return std::string(text) + " (os error " + std::to_string(e) + ")";
}



std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      // One bad byte is replaced and skipped, then decoding resumes at the next: "a", 0xFF, "b"
      // becomes "a", U+FFFD, "b".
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
      // The message must be a bare verb phrase, such as "write the workspace manifest", to fit
      // after "Could not".
      return "Could not " + message + " at " + path_text(path) + ": " + os_error_text(os_error);
  }
  return message;
}

}  // namespace trelvo::workspace
