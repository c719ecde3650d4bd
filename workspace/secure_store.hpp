// Descriptor-relative access to a workspace's object tree. Only the library root is opened by its
// full path; everything below it is opened by name relative to its parent's descriptor, and no
// open follows a final symbolic link, so a directory swapped for a link after the workspace was
// found cannot redirect a write or a delete.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "workspace/library.hpp"
#include "workspace/sys.hpp"

namespace trelvo::workspace::secure_store {

using Warning = std::optional<std::string>;

struct ScanResult {
  std::vector<ObjectSummary> objects;
  std::vector<WorkspaceObjectIssue> issues;
};

// An object file found at the place its identifier determines, read and checked as the scan
// checks it, with its second shard still open for the write that follows.
struct Located {
  sys::Fd shard;
  std::filesystem::path shard_path;
  std::string file_name;
  std::filesystem::path file_path;
  ObjectSummary object;
};

// The workspace directory, whose manifest must still name `w`.
Result<sys::Fd> open_workspace_directory(const std::filesystem::path& root, const Workspace& w);
Result<sys::Fd> open_or_create_directory(int parent, const std::string& name, const std::filesystem::path& path);
Result<ScanResult> scan(const std::filesystem::path& root, const Workspace& w);
Status scan_level(int dirfd, const std::filesystem::path& path, int level, ScanResult& out);
Result<Warning> write(const std::filesystem::path& root, const Workspace& w, const Uuid& id, std::string_view bytes);
// Opens the object of `id` directly: anything that would make the scan skip it or report it as
// an issue is ObjectNotFound; failures of the workspace or of "objects" pass unchanged.
Result<Located> locate(const std::filesystem::path& root, const Workspace& w, const Uuid& id);
Result<Warning> replace(const Located& at, std::string_view bytes);
Result<Warning> write_replace_at(int shard, const std::string& name, const std::filesystem::path& path, std::string_view bytes);
Status remove(const Located& at);

}  // namespace trelvo::workspace::secure_store
