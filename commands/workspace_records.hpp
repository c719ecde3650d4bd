// The answers of the workspace commands, built from the store's values. to_json() gives the exact
// camelCase keys; dump() of the result is the compact form the commands answer.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "workspace/library.hpp"

namespace trelvo {

struct WorkspaceInfo {
  std::string id, name, path;
  std::optional<std::string> warning;
  nlohmann::json to_json() const;
};

struct ObjectInfo {
  std::string document_json, id, title;
  std::optional<std::string> warning;
  nlohmann::json to_json() const;  // "type" is always "Knowledge object"
};

struct WorkspaceDetailInfo {
  std::string id, name;
  std::vector<ObjectInfo> objects;
  std::string path;
  std::optional<std::string> warning;
  std::vector<std::string> warnings;
  nlohmann::json to_json() const;
};

struct WorkspaceLibraryInfo {
  std::vector<WorkspaceInfo> files;
  std::vector<std::string> warnings;
  nlohmann::json to_json() const;
};

WorkspaceInfo workspace_info(const workspace::Workspace& w);
ObjectInfo object_info(const workspace::ObjectSummary& o);
WorkspaceDetailInfo workspace_detail_info(const workspace::WorkspaceDetail& d);
// files through workspace_info; each issue as "<entry name>: <message>".
WorkspaceLibraryInfo workspace_library_info(workspace::WorkspaceLibraryScan scan);

}  // namespace trelvo
