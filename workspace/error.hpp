// The store's one error type. Every failure leaves the store as the display sentence of one of
// these variants; callers only ever see that sentence.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace trelvo::workspace {

enum class ErrorKind {
  InvalidName,
  InvalidObjectTitle,
  InvalidObjectDocument,
  InvalidCanvasDocument,
  InvalidCanvasMedia,
  InvalidManifest,
  InvalidObject,
  WorkspaceExists,
  DuplicateWorkspaceId,
  ObjectExists,
  ObjectNotFound,
  WorkspaceNotFound,
  ClockBeforeEpoch,
  Encode,
  Io,
};

struct WorkspaceError {
  ErrorKind kind;
  std::string message;            // the message variants; Io: the action phrase
  std::filesystem::path path;     // InvalidManifest, InvalidObject, WorkspaceExists, Io
  Uuid id;                        // DuplicateWorkspaceId, ObjectExists, ObjectNotFound, WorkspaceNotFound
  int os_error = 0;               // Io

  std::string display() const;
  operator Error() const { return Error(display()); }  // NOLINT: errors leave as sentences

  // Builders answer the sentence directly, so a failure can be returned as any Result<T>.
  static Error of(ErrorKind kind, std::string message) { return WorkspaceError{kind, std::move(message), {}, {}, 0}; }
  static Error at(ErrorKind kind, std::string message, std::filesystem::path path) {
    return WorkspaceError{kind, std::move(message), std::move(path), {}, 0};
  }
  static Error with_id(ErrorKind kind, const Uuid& id) { return WorkspaceError{kind, {}, {}, id, 0}; }
  static Error io(std::string action, std::filesystem::path path, int os_error) {
    return WorkspaceError{ErrorKind::Io, std::move(action), std::move(path), {}, os_error};
  }
};

// "No such file or directory (os error 2)"
std::string os_error_text(int os_error);
// A path as text, bytes that are not UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);
std::string lossy_utf8(std::string_view bytes);
using ::trelvo::is_valid_utf8;

inline Error invalid_manifest(const std::filesystem::path& path, std::string message) {
  return WorkspaceError::at(ErrorKind::InvalidManifest, std::move(message), path);
}
inline Error invalid_object(const std::filesystem::path& path, std::string message) {
  return WorkspaceError::at(ErrorKind::InvalidObject, std::move(message), path);
}

}  // namespace trelvo::workspace
