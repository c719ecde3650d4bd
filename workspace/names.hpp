// Workspace names: the canonical form (trailing ".qxw" suffixes removed, nothing else changed) and
// the rules a name must pass to be portable as a directory name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace trelvo::workspace {

Result<std::string> normalize_library_workspace_name(std::string_view name);
bool is_reserved_windows_filename(std::string_view part);
// The name taken from a workspace directory path (its file stem).
Result<std::string> workspace_name(const std::filesystem::path& path);
// The path with the ".qxw" extension ensured.
Result<std::filesystem::path> normalize_workspace_path(const std::filesystem::path& path);

// True when `s` ends in ".qxw" in any ASCII case.
bool has_qxw_suffix(std::string_view s);

}  // namespace trelvo::workspace
