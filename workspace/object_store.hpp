// The knowledge objects of one workspace: objects/h[0..2]/h[2..4]/h.qxo, written crash-safely
// through secure_store. The object operations themselves are members of WorkspaceLibrary.
#pragma once

#include <filesystem>
#include <vector>

#include "util/result.hpp"
#include "workspace/library.hpp"

namespace trelvo::workspace {

struct ObjectScan {
  std::vector<ObjectSummary> objects;        // newest first, then greater id, then title
  std::vector<WorkspaceObjectIssue> issues;  // by path
};

Result<ObjectScan> scan_objects(const std::filesystem::path& root, const Workspace& workspace);

}  // namespace trelvo::workspace
