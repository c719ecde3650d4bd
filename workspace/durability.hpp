// The primitives every write of the store rests on: directory flush, the rename that refuses to
// replace, the clock, fresh temporary names and the clean-up guard of a half-built directory.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/result.hpp"

namespace trelvo::workspace {

Status sync_directory(const std::filesystem::path& directory);
// 0 or the errno; EEXIST when `to` exists. Never replaces anything.
int rename_without_replace(const std::filesystem::path& from, const std::filesystem::path& to);
Status commit_workspace(const std::filesystem::path& temporary, const std::filesystem::path& destination);
Result<std::uint64_t> current_unix_millis();
std::filesystem::path temporary_workspace_path(const std::filesystem::path& parent);

// Removes the directory tree at `path` when dropped, unless committed.
class PendingDirectory {
 public:
  explicit PendingDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  PendingDirectory(const PendingDirectory&) = delete;
  PendingDirectory& operator=(const PendingDirectory&) = delete;
  ~PendingDirectory();
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  bool committed_ = false;
};

}  // namespace trelvo::workspace
