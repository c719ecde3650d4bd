#include "workspace/library_location.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "workspace/durability.hpp"
#include "workspace/error.hpp"
#include "workspace/sys.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

bool exists_following(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Status migrate_legacy_workspace_library(const fs::path& documents) {
  fs::path current = documents / "Trelvo", legacy = documents / "Ostemira";
  if (!exists_following(legacy)) return ok_status();
  // Every command runs this, several at once: a step whose source another call has just moved or
  // removed was done by that call and counts as done here.
  if (!exists_following(current)) {
    int e = rename_without_replace(legacy, current);
    if (e == 0 || (e == ENOENT && exists_following(current))) return ok_status();
    // EEXIST: the current library appeared meanwhile; merge into it below.
    if (e != EEXIST) return Error("The Trelvo workspace library could not be migrated: " + os_error_text(e));
  }
  std::vector<std::string> names;
  if (int e = sys::list_names(legacy.native(), names)) {
    if (e == ENOENT) return ok_status();
    return Error("The previous workspace library could not be read: " + os_error_text(e));
  }
  for (const auto& name : names) {
    if (exists_no_follow(current / name)) continue;
    // Refuses to replace: an entry of that name made meanwhile stays, and so does the legacy one.
    int e = rename_without_replace(legacy / name, current / name);
    if (e && e != EEXIST && e != ENOENT) return Error("A workspace could not be migrated to Trelvo: " + os_error_text(e));
  }
  names.clear();
  if (int e = sys::list_names(legacy.native(), names)) {
    if (e == ENOENT) return ok_status();
    return Error("The previous workspace library could not be checked: " + os_error_text(e));
  }
  if (!names.empty()) return ok_status();
  int e = sys::unlink_at(AT_FDCWD, legacy.c_str(), AT_REMOVEDIR);
  // ENOTEMPTY: an entry arrived since the listing; it stays, like an entry whose name is taken.
  if (e && e != ENOENT && e != ENOTEMPTY && e != EEXIST)
    return Error("The previous empty workspace library could not be removed: " + os_error_text(e));
  return ok_status();
}

Result<WorkspaceLibrary> workspace_library_in(const fs::path& documents) {
  TRELVO_CHECK(migrate_legacy_workspace_library(documents));
  return WorkspaceLibrary(documents / "Trelvo");
}

Result<WorkspaceLibrary> workspace_library() {
  auto docs = documents_directory();
  if (!docs.ok()) return Error("The Documents directory is unavailable: " + docs.error());
  return workspace_library_in(*docs);
}

}  // namespace trelvo::workspace
