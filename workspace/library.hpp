// The workspace library: one root folder holding one "<name>.qxw" directory per workspace. Every
// operation reads the disk afresh from the root, takes no lock and answers its value or the
// store's sentence. Operations block; callers run them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/uuid.hpp"
#include "workspace/object_format.hpp"

namespace trelvo::workspace {

struct Workspace {
  std::string name;
  std::filesystem::path path;
  std::optional<std::string> warning;  // only from create_named
  std::uint64_t created_at = 0;
  Uuid id;
};

struct WorkspaceLibraryIssue {
  std::string message;
  std::filesystem::path path;
};

struct WorkspaceLibraryScan {
  std::vector<WorkspaceLibraryIssue> issues;
  std::vector<Workspace> workspaces;
  std::vector<Workspace> into_workspaces() && { return std::move(workspaces); }
};

struct WorkspaceObjectIssue {
  std::string message;
  std::filesystem::path path;
};

struct WorkspaceDetail {
  Workspace workspace;
  std::vector<ObjectSummary> objects;
  std::vector<WorkspaceObjectIssue> issues;
};

class WorkspaceLibrary {
 public:
  explicit WorkspaceLibrary(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  // Library operations.
  Result<WorkspaceLibraryScan> list() const;
  Result<Workspace> find_workspace(const Uuid& id) const;
  Result<Workspace> create_named(std::string_view name) const;
  Status delete_workspace(const Uuid& id) const;

  // Objects.
  Result<WorkspaceDetail> open_workspace(const Uuid& id) const;
  Result<ObjectSummary> create_object(const Uuid& workspace_id, std::string_view title) const;
  Status delete_object(const Uuid& workspace_id, const Uuid& object_id) const;
  Result<ObjectSummary> rename_object(const Uuid& workspace_id, const Uuid& object_id, std::string_view title) const;
  Result<ObjectSummary> update_object_document(const Uuid& workspace_id, const Uuid& object_id,
                                               std::string_view document_json) const;

  // Canvas document and media.
  Result<std::optional<std::string>> load_canvas_document(const Uuid& workspace_id) const;
  Status save_canvas_document(const Uuid& workspace_id, std::string_view document) const;
  Result<std::optional<std::uint64_t>> canvas_media_size(const Uuid& workspace_id, const Uuid& media_id) const;
  Result<std::string> read_canvas_media_chunk(const Uuid& workspace_id, const Uuid& media_id, std::uint64_t offset,
                                              std::uint64_t length) const;
  Status write_canvas_media_chunk(const Uuid& workspace_id, const Uuid& media_id, std::uint64_t offset,
                                  std::uint64_t total, std::string_view bytes) const;
  Status delete_canvas_media(const Uuid& workspace_id, const Uuid& media_id) const;
  // The identifiers of the workspace's complete media blobs, in ascending order; partial uploads and
  // entries that are not regular files under a blob's own name are left out.
  Result<std::vector<Uuid>> list_canvas_media(const Uuid& workspace_id) const;

 private:
  std::filesystem::path root_;
};

// The library root of one call: created when missing, then resolved to its real path, so that
// the listing and every descriptor-relative open below it start from the same directory even when
// the root itself is a symbolic link. Each operation resolves it once and passes it down.
Result<std::filesystem::path> resolve_library_root(const std::filesystem::path& root);
Result<WorkspaceLibraryScan> list_library(const std::filesystem::path& real_root);
Result<Workspace> find_in_library(const std::filesystem::path& real_root, const Uuid& id);

// Leftovers of a crashed write older than this are removed by the scans that meet them.
inline constexpr long kStaleLeftoverSeconds = 3600;
// Whether `name` is `prefix`, a UUID and `suffix`: a temporary name the store itself makes.
bool is_store_temporary(std::string_view name, std::string_view prefix, std::string_view suffix);
// Whether the entry `name` of the directory `dirfd` was last changed over an hour ago.
bool is_stale_entry(int dirfd, const char* name);

// Builds a workspace at any directory path (".qxw" ensured); create_named's body.
Result<Workspace> create_workspace_at(const std::filesystem::path& destination);
// Moves a workspace's former ".ostemira" metadata directory into ".trelvo".
Status migrate_workspace_metadata(const std::filesystem::path& workspace_dir);
// Loads one workspace directory: manifest, name rules, directory structure.
Result<Workspace> load_workspace(const std::filesystem::path& workspace_dir);

}  // namespace trelvo::workspace
