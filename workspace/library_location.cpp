#include "workspace/library_location.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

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

std::optional<std::string> home_directory() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs: a quoted value, $HOME expanded only
// at its start, as the format allows.
std::optional<fs::path> xdg_documents(const std::string& home) {
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  else config = fs::path(home) / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    if (l.size() < 2 || l.front() != '"') continue;
    auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value(l.substr(1, close - 1));
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    else if (value.empty() || value.front() != '/') continue;
    // "$HOME/" alone means the feature is off: no separate documents folder.
    std::string bare = value, bare_home = home;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    while (bare_home.size() > 1 && bare_home.back() == '/') bare_home.pop_back();
    if (bare == bare_home) continue;
    found = fs::path(value);
  }
  return found;
}

}  // namespace

Result<fs::path> documents_directory() {
  auto home = home_directory();
  if (!home) return Error("unknown path");
  if (auto xdg = xdg_documents(*home)) return *xdg;
  return fs::path(*home) / "Documents";
}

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
