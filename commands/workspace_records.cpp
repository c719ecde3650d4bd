/*
 * Turns the store's values into plain records of strings, and those records into JSON. Identifiers
 * and paths become text in the first step, so to_json only has to place the fields.
 */
#include "commands/workspace_records.hpp"

#include "workspace/error.hpp"

namespace trelvo {

using workspace::ObjectSummary;
using workspace::Workspace;
using workspace::WorkspaceDetail;
using workspace::WorkspaceLibraryScan;
using workspace::path_text;

nlohmann::json WorkspaceInfo::to_json() const {
  nlohmann::json j = {{"id", id}, {"name", name}, {"path", path}};
  // Without a warning the key is left out, not written as null.
  if (warning) j["warning"] = *warning;
  return j;
}

nlohmann::json ObjectInfo::to_json() const {
  nlohmann::json j = {{"documentJson", document_json}, {"id", id}, {"title", title}, {"type", "Knowledge object"}};
  if (warning) j["warning"] = *warning;
  return j;
}

nlohmann::json WorkspaceDetailInfo::to_json() const {
  nlohmann::json objs = nlohmann::json::array();
  for (const auto& o : objects) objs.push_back(o.to_json());
  nlohmann::json j = {{"id", id}, {"name", name}, {"objects", objs}, {"path", path}};
  if (warning) j["warning"] = *warning;
  // Unlike the single "warning", this list is written even when empty, as [].
  j["warnings"] = warnings;
  return j;
}

nlohmann::json WorkspaceLibraryInfo::to_json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : files) list.push_back(f.to_json());
  return {{"files", list}, {"warnings", warnings}};
}

WorkspaceInfo workspace_info(const Workspace& w) { return {w.id.str(), w.name, path_text(w.path), w.warning}; }

ObjectInfo object_info(const ObjectSummary& o) { return {o.document_json, o.id.str(), o.title, o.warning}; }

WorkspaceDetailInfo workspace_detail_info(const WorkspaceDetail& d) {
  // The values are matched by position, so their order must follow the struct: id, name, objects,
  // path, warning, warnings. The two {} are lists filled below.
  WorkspaceDetailInfo info{d.workspace.id.str(), d.workspace.name, {}, path_text(d.workspace.path), d.workspace.warning, {}};
  for (const auto& o : d.objects) info.objects.push_back(object_info(o));
  for (const auto& i : d.issues) info.warnings.push_back(i.message);
  return info;
}

WorkspaceLibraryInfo workspace_library_info(WorkspaceLibraryScan scan) {
  WorkspaceLibraryInfo info;
  for (const auto& issue : scan.issues) {
    std::string name = issue.path.filename().native();
    if (name.empty() || !is_valid_utf8(name)) name = "Unknown workspace";
    info.warnings.push_back(name + ": " + issue.message);
  }
  // Taking the workspaces uses up the scan, so the issues must be read before this.
  for (const auto& w : std::move(scan).into_workspaces()) info.files.push_back(workspace_info(w));
  return info;
}

}  // namespace trelvo
