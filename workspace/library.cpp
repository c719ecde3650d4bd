/*
 * Creates, scans, loads and deletes workspaces as directories under one root, with the disk as the
 * only record of what exists. Creation and deletion both work under a temporary dot name and use a
 * rename as the turning point, so a scan sees a workspace whole or not at all. A scan is not
 * read-only: it migrates old metadata and clears leftovers before it loads and sorts. Lookup by
 * identifier and deletion both go through a full scan. The one state shared between threads is the
 * set of deletions in flight.
 */
#include "workspace/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "workspace/durability.hpp"
#include "workspace/error.hpp"
#include "workspace/manifest.hpp"
#include "workspace/names.hpp"
#include "workspace/sys.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

// Creation makes these in this order, so "blobs" must stay ahead of "blobs/b3". Loading demands
// every one of them, so a new entry here makes existing workspaces that lack it fail to load.
constexpr const char* kStructure[] = {"objects", "schemas", "revisions", "blobs", "blobs/b3", ".trelvo"};

bool exists_following(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

int make_root(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return ec.value();
  return 0;
}

bool ascii_iequal_ext(std::string_view ext) {
  if (ext.size() != 3) return false;
  auto low = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return low(ext[0]) == 'q' && low(ext[1]) == 'x' && low(ext[2]) == 'w';
}

// Writes one code point as one to four bytes. For example 0xE9 is below 0x800: 0xE9 >> 6 is 3,
// giving 0xC3, and the low six bits are 0x29, giving 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Lower-cases a (valid UTF-8) name for sorting, with the C library's Unicode case tables.
std::string lower_for_sort(std::string_view s) {
  // Made once and kept for the life of the process. If it cannot be made the handle is null, and
  // letters outside ASCII then keep their case in the sort key.
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the string is copied as it stands, so the loop below never
    // reads past the end.
    if (i + n > s.size()) {
      out.append(s.substr(i));
      break;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp == 0x130) {  // İ lower-cases to i followed by a combining dot
      out += "i\xCC\x87";
      continue;
    }
    char32_t lower = cp;
    if (cp >= 'A' && cp <= 'Z') lower = cp + 32;
    else if (cp >= 0x80 && utf8) lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
    append_utf8(out, lower);
  }
  return out;
}

// Names of deletions in flight in this process: the scan leaves those to their deleter.
std::mutex g_deleting_mu;
std::set<std::string> g_deleting;

bool deletion_in_flight(const std::string& name) {
  std::lock_guard lock(g_deleting_mu);
  return g_deleting.count(name) != 0;
}

// Keeps a name in the set for the lifetime of the object. It has to exist before the directory
// takes that name and outlive the removal, or a scan in between would take the tree for a
// leftover.
class DeletionMark {
 public:
  explicit DeletionMark(std::string name) : name_(std::move(name)) {
    std::lock_guard lock(g_deleting_mu);
    g_deleting.insert(name_);
  }
  ~DeletionMark() {
    std::lock_guard lock(g_deleting_mu);
    g_deleting.erase(name_);
  }

 private:
  std::string name_;
};

// Finishes what a crash or a failed step left in the library root: a workspace under its
// deleting name was meant to go, and a creation older than an hour will never be committed.
void remove_root_leftover(const fs::path& root, int rootfd, const std::string& name) {
  bool deleting = is_store_temporary(name, ".trelvo-deleting-", "");
  bool creating = !deleting && is_store_temporary(name, ".trelvo-creating-", "");
  if (!deleting && !creating) return;
  if (deleting && deletion_in_flight(name)) return;
  // A creation has no in-process mark, so age is what separates a running one from an abandoned
  // one.
  if (creating && !is_stale_entry(rootfd, name.c_str())) return;
  (void)sys::remove_tree((root / name).native());
}

// Compares component by component, so "/a/b" sorts before "/a-b". Comparing whole strings would
// reverse them, because '-' has a lower byte value than '/'.
bool path_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace

// With no .trelvo present the whole former directory is renamed. With both present only
// canvas.json moves, and only into a free place. The former directory is then removed if nothing
// is left in it, otherwise it stays and the call still succeeds.
Status migrate_workspace_metadata(const fs::path& w) {
  fs::path former = w / ".ostemira", current = w / ".trelvo";
  if (!exists_following(former)) return ok_status();
  // Another scan may be migrating the same workspace: a step whose source is already gone was
  // done by that caller and counts as done here.
  if (!exists_following(current)) {
    // Refuses to replace: a .trelvo made meanwhile is never overwritten.
    int e = rename_without_replace(former, current);
    if (e == 0 || (e == ENOENT && exists_following(current))) return ok_status();
    // EEXIST means .trelvo appeared after the check, so control falls through to the merge below.
    if (e != EEXIST) return WorkspaceError::io("migrate the workspace metadata directory to Trelvo", former, e);
  }
  if (exists_following(former / "canvas.json") && !exists_following(current / "canvas.json")) {
    // EEXIST: a canvas saved meanwhile wins, as when both exist. ENOENT: moved by another caller.
    int e = rename_without_replace(former / "canvas.json", current / "canvas.json");
    if (e && e != EEXIST && e != ENOENT)
      return WorkspaceError::io("migrate the workspace canvas document to Trelvo", former / "canvas.json", e);
  }
  std::vector<std::string> names;
  if (int e = sys::list_names(former.native(), names)) {
    if (e == ENOENT) return ok_status();
    return WorkspaceError::io("inspect the legacy workspace metadata directory", former, e);
  }
  if (!names.empty()) return ok_status();
  int e = sys::unlink_at(AT_FDCWD, former.c_str(), AT_REMOVEDIR);
  // ENOTEMPTY: something arrived since the listing; it stays, like any entry that is left.
  if (e && e != ENOENT && e != ENOTEMPTY && e != EEXIST)
    return WorkspaceError::io("remove the migrated workspace metadata directory", former, e);
  return ok_status();
}

bool is_store_temporary(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // Rules out names too short to hold both ends, which keeps the subtractions below from wrapping.
  // Equality is refused too, since the middle would be empty.
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) return false;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return middle.size() == 36 && Uuid::parse(std::string(middle)).has_value();
}

// An entry that cannot be inspected counts as fresh, and so does one dated in the future, so doubt
// never leads to removal. An age of 3600 seconds is still fresh and 3601 is stale. A link is
// judged by its own time, not its target's.
bool is_stale_entry(int dirfd, const char* name) {
  struct stat st{};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_mtim.tv_sec > kStaleLeftoverSeconds;
}

Result<Workspace> load_workspace(const fs::path& w) {
  fs::path m = w / "manifest.qxm";
  int fd = sys::open_read(AT_FDCWD, m.c_str());
  if (fd < 0) return WorkspaceError::io("open the workspace manifest without following links", m, -fd);
  sys::Fd owned(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return WorkspaceError::io("inspect the opened workspace manifest", m, errno);
  if (!S_ISREG(st.st_mode)) return invalid_manifest(m, "The manifest is not a regular file.");
  if (static_cast<std::uint64_t>(st.st_size) > kManifestLimit)
    return invalid_manifest(m, "The manifest exceeds the supported size limit.");
  std::string bytes;
  // The file can grow after fstat, so one byte more than the limit is requested. Getting that byte
  // is how the check below learns that the file is too large.
  if (int e = sys::read_bounded(fd, kManifestLimit + 1, bytes)) return WorkspaceError::io("read the workspace manifest", m, e);
  owned.reset();
  if (bytes.size() > kManifestLimit) return invalid_manifest(m, "The manifest exceeds the supported size limit.");
  TRELVO_TRY(WorkspaceManifest manifest, decode_manifest(m, bytes));
  auto canonical = normalize_library_workspace_name(manifest.name);
  if (!canonical.ok()) return invalid_manifest(m, canonical.error());
  // The stored name must already be in normal form; it is refused rather than corrected, because
  // the directory name has to equal it.
  if (*canonical != manifest.name) return invalid_manifest(m, "The manifest contains a non-canonical workspace name.");
  // Only the last extension is dropped: "v1.2.qxw" gives "v1.2".
  std::string stem = w.filename().stem().native();
  if (!is_valid_utf8(stem) || stem != manifest.name)
    return invalid_manifest(m, "The manifest name does not match the workspace directory.");
  for (const char* entry : kStructure) {
    struct stat es{};
    // lstat does not follow links, so a symbolic link to a directory fails the S_ISDIR test below.
    if (::lstat((w / entry).c_str(), &es) != 0) return invalid_manifest(m, "The workspace directory structure is incomplete.");
    if (!S_ISDIR(es.st_mode)) return invalid_manifest(m, "The workspace directory structure is invalid.");
  }
  return Workspace{manifest.name, w, std::nullopt, manifest.created_at, manifest.id};
}

Result<fs::path> resolve_library_root(const fs::path& root) {
  if (int e = make_root(root)) return WorkspaceError::io("create the workspace library", root, e);
  // Given a null buffer, realpath allocates the result with malloc, hence the free once it is
  // copied.
  char* real = ::realpath(root.c_str(), nullptr);
  if (!real) return WorkspaceError::io("read the workspace library", root, errno);
  fs::path out(real);
  std::free(real);
  return out;
}

Result<WorkspaceLibraryScan> WorkspaceLibrary::list() const {
  TRELVO_TRY(fs::path real, resolve_library_root(root_));
  return list_library(real);
}

// Fails as a whole only when the root cannot be opened. A problem with a single entry becomes an
// issue and the scan goes on.
Result<WorkspaceLibraryScan> list_library(const fs::path& root) {
  // Opened without following a link: the root was resolved to its real path by the caller.
  int rootfd = sys::open_dir(AT_FDCWD, root.c_str());
  DIR* dir = rootfd >= 0 ? ::fdopendir(rootfd) : nullptr;
  if (!dir) {
    // errno is saved before close can change it. Once fdopendir succeeds the stream owns the
    // descriptor, and closedir releases both.
    int e = rootfd >= 0 ? errno : -rootfd;
    if (rootfd >= 0) ::close(rootfd);
    return WorkspaceError::io("read the workspace library", root, e);
  }
  WorkspaceLibraryScan scan;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno first is what tells them
    // apart.
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0) {
        scan.issues.push_back({"Could not read a library entry: " + os_error_text(errno), root});
        // A directory stream does not move past a failed read; what was listed so far still counts.
      }
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    std::string ext = fs::path(name).extension().native();  // a leading "." does not count
    // The size test comes first because substr(1) throws on an empty extension.
    if (ext.size() != 4 || !ascii_iequal_ext(std::string_view(ext).substr(1))) {
      if (name.front() == '.') remove_root_leftover(root, ::dirfd(dir), name);
      continue;
    }
    fs::path entry = root / name;
    struct stat st{};
    if (::lstat(entry.c_str(), &st) != 0) {
      scan.issues.push_back({"Could not inspect the workspace entry: " + os_error_text(errno), entry});
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      scan.issues.push_back({"A .qxw entry is not a workspace directory.", entry});
      continue;
    }
    // Must come before loading, which refuses a workspace that has no .trelvo directory.
    if (auto m = migrate_workspace_metadata(entry); !m.ok()) {
      scan.issues.push_back({m.error(), entry});
      continue;
    }
    auto loaded = load_workspace(entry);
    if (!loaded.ok()) {
      scan.issues.push_back({loaded.error(), entry});
      continue;
    }
    scan.workspaces.push_back(std::move(*loaded));
  }
  ::closedir(dir);
  std::vector<std::pair<std::string, Workspace>> keyed;
  keyed.reserve(scan.workspaces.size());
  // The sort key is computed once per workspace, not at each comparison. Reading w.name beside
  // std::move(w) is fine, as the move itself happens inside the pair's constructor, after both
  // arguments are evaluated.
  for (auto& w : scan.workspaces) keyed.emplace_back(lower_for_sort(w.name), std::move(w));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // Newest first, then by lower-cased name, then by path, so that ties do not depend on the
    // order in which the directory was read.
    if (a.second.created_at != b.second.created_at) return a.second.created_at > b.second.created_at;
    if (a.first != b.first) return a.first < b.first;
    return path_less(a.second.path, b.second.path);
  });
  scan.workspaces.clear();
  for (auto& [k, w] : keyed) scan.workspaces.push_back(std::move(w));
  return scan;
}

Result<Workspace> WorkspaceLibrary::find_workspace(const Uuid& id) const {
  TRELVO_TRY(fs::path real, resolve_library_root(root_));
  return find_in_library(real, id);
}

// The loop runs to the end even after a match, because a second workspace with the same identifier
// must be reported instead of one being picked. Workspaces that failed to load are not considered,
// so their identifiers are not found.
Result<Workspace> find_in_library(const fs::path& real_root, const Uuid& id) {
  TRELVO_TRY(auto scan, list_library(real_root));
  const Workspace* found = nullptr;
  for (const auto& w : scan.workspaces) {
    if (w.id != id) continue;
    if (found) return WorkspaceError::with_id(ErrorKind::DuplicateWorkspaceId, id);
    found = &w;
  }
  if (!found) return WorkspaceError::with_id(ErrorKind::WorkspaceNotFound, id);
  return *found;
}

Result<Workspace> WorkspaceLibrary::create_named(std::string_view name) const {
  TRELVO_TRY(std::string canonical, normalize_library_workspace_name(name));
  TRELVO_TRY(fs::path real, resolve_library_root(root_));
  return create_workspace_at(real / (canonical + ".qxw"));
}

Result<Workspace> create_workspace_at(const fs::path& requested) {
  TRELVO_TRY(fs::path dest, normalize_workspace_path(requested));
  fs::path parent = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  struct stat st{};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return WorkspaceError::of(ErrorKind::InvalidName, "The selected parent directory does not exist.");
  if (::stat(dest.c_str(), &st) == 0) return WorkspaceError::at(ErrorKind::WorkspaceExists, {}, dest);
  // Only ENOENT shows that the name is free; another error, such as a denied search, leaves that
  // unknown and stops the creation.
  if (errno != ENOENT) return WorkspaceError::io("check the workspace destination", dest, errno);
  TRELVO_TRY(std::string name, workspace_name(dest));
  Uuid id = Uuid::v7();
  TRELVO_TRY(std::uint64_t created_at, current_unix_millis());
  TRELVO_TRY(std::string manifest, encode_manifest(name, id, created_at));
  fs::path tmp = temporary_workspace_path(parent);
  if (int e = sys::make_dir(AT_FDCWD, tmp.c_str(), 0777)) return WorkspaceError::io("create the temporary workspace directory", tmp, e);
  // Every early return from here to guard.commit() leaves the guard uncommitted, so commit() must
  // follow the rename into place and not precede it.
  PendingDirectory guard(tmp);
  for (const char* entry : kStructure) {
    fs::path d = tmp / entry;
    int e = sys::make_dir(AT_FDCWD, d.c_str(), 0777);
    if (e == EEXIST && ::lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) e = 0;
    if (e) return WorkspaceError::io("create the workspace directory structure", d, e);
  }
  fs::path mpath = tmp / "manifest.qxm";
  int fd = sys::create_exclusive(AT_FDCWD, mpath.c_str(), 0666);
  if (fd < 0) return WorkspaceError::io("create the workspace manifest", mpath, -fd);
  {
    sys::Fd file(fd);
    int e = sys::write_all(fd, manifest.data(), manifest.size(), "manifest.qxm");
    if (!e) e = sys::full_sync(fd, "manifest.qxm");
    if (e) return WorkspaceError::io("write the workspace manifest", mpath, e);
  }
  // Children are synced before their parents and the temporary root last, so the tree is on disk
  // before the commit gives it its final name.
  for (const char* entry : {".trelvo", "blobs/b3", "blobs", "revisions", "schemas", "objects"})
    TRELVO_CHECK(sync_directory(tmp / entry));
  TRELVO_CHECK(sync_directory(tmp));
  TRELVO_CHECK(commit_workspace(tmp, dest));
  guard.commit();
  Workspace w{name, dest, std::nullopt, created_at, id};
  // The workspace already stands under its final name here, so a failed sync becomes a warning; an
  // error would tell the caller that nothing was created.
  if (auto s = sync_directory(parent); !s.ok())
    w.warning = "The workspace was created, but durability could not be confirmed: " + s.error();
  return w;
}

// Renames the workspace to a deleting name in the same root, syncs the root, then removes the
// tree. After the rename no scan lists it, even if the removal takes long or is interrupted.
Status WorkspaceLibrary::delete_workspace(const Uuid& id) const {
  TRELVO_TRY(fs::path root, resolve_library_root(root_));
  TRELVO_TRY(Workspace w, find_in_library(root, id));
  std::string doomed_name = ".trelvo-deleting-" + Uuid::v7().str();
  // Set before the rename and held until return, which covers the removal and the attempt to
  // restore the name.
  DeletionMark mark(doomed_name);
  fs::path doomed = root / doomed_name;
  if (int e = rename_without_replace(w.path, doomed)) return WorkspaceError::io("prepare the workspace for deletion", w.path, e);
  // From here a workspace that stays under the deleting name is finished off by the next scan.
  TRELVO_CHECK(sync_directory(root));
  std::size_t removed = 0;
  if (int e = sys::remove_tree(doomed.native(), &removed)) {
    // Only a tree that lost nothing may take its name back; a half-removed one is left to go.
    if (removed == 0) (void)rename_without_replace(doomed, w.path);
    return WorkspaceError::io("delete the workspace directory", doomed, e);
  }
  // Makes the removal of the directory entry durable. An error here comes after the tree is gone,
  // so repeating the call would answer that the workspace is not found.
  return sync_directory(root);
}

}  // namespace trelvo::workspace
