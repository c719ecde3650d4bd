/*
 * Keeps each knowledge object in one file whose place follows from its identifier, and reads,
 * writes, replaces and deletes it through directory descriptors. scan, write and locate begin with
 * open_workspace_directory, which checks the manifest before anything below it is used. New bytes
 * go to a temporary file in the target shard, are flushed, take their final name by a rename, and
 * then the shard itself is flushed. replace and remove need a Located from locate, because they
 * work on the shard descriptor it holds. scan ignores the digest, walks the shards and gathers
 * problems as issues beside the objects it could read.
 */
#include "workspace/secure_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "workspace/error.hpp"
#include "workspace/manifest.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace::secure_store {
namespace {

// The prefix and suffix must match those scan_level tests for, or leftovers of a crashed write
// would never be removed. The ending also keeps the scan from reading a half-written file as an
// object.
std::string temporary_object_name() { return ".trelvo-object-" + Uuid::v7().str() + ".tmp"; }

// Matches the last extension without regard to ASCII case: "AB.QXO" passes, "ab.qxo.tmp" fails on
// "tmp", and a bare ".qxo" fails because its dot is at position 0.
bool has_qxo_extension(const std::string& name) {
  if (!is_valid_utf8(name)) return false;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 3) return false;
  auto low = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return low(ext[0]) == 'q' && low(ext[1]) == 'x' && low(ext[2]) == 'o';
}

// Opens the workspace and its "objects" directory without following links.
Result<sys::Fd> open_objects_directory(const fs::path& root, const Workspace& w) {
  TRELVO_TRY(sys::Fd dir, open_workspace_directory(root, w));
  int ofd = sys::open_dir(dir.get(), "objects");
  if (ofd < 0) return WorkspaceError::io("open the object store directory", w.path / "objects", -ofd);
  return sys::Fd(ofd);
}

// Removes what a crashed canvas save left in ".trelvo" over an hour ago.
void remove_stale_canvas_leftovers(int workspace_fd) {
  // Cleaning up is best effort: if the directory cannot be opened, the scan goes on without it.
  int meta = sys::open_dir(workspace_fd, ".trelvo");
  if (meta < 0) return;
  DIR* d = ::fdopendir(meta);
  // fdopendir owns the descriptor only when it succeeds, so the failure path must close it here.
  if (!d) {
    ::close(meta);
    return;
  }
  // Names are collected first and unlinked after the loop, so the directory does not change under
  // the stream being read.
  std::vector<std::string> stale;
  while (dirent* ent = ::readdir(d))
    if (is_store_temporary(ent->d_name, ".canvas-", ".tmp") && is_stale_entry(::dirfd(d), ent->d_name))
      stale.emplace_back(ent->d_name);
  for (const auto& name : stale) (void)sys::unlink_at(::dirfd(d), name.c_str(), 0);
  ::closedir(d);
}

// One entry of "objects" as the listing reported it.
struct TopEntry {
  std::string name;
  unsigned char type;
};

// Scans what lies below one entry of "objects" into `out`, as scan_level does for that entry.
void scan_top_entry(int objects_fd, const fs::path& objects_path, const TopEntry& entry, ScanResult& out) {
  fs::path e = objects_path / entry.name;
  if (entry.type == DT_LNK) {
    out.issues.push_back({"Symbolic links are not allowed in the object store.", e});
    return;
  }
  // DT_UNKNOWN goes on because some file systems do not report a type; open_dir then settles it by
  // failing on anything but a directory. Known plain files directly in "objects" are passed over
  // without an issue.
  if (entry.type != DT_DIR && entry.type != DT_UNKNOWN) return;
  int sub = sys::open_dir(objects_fd, entry.name.c_str());
  if (sub < 0) {
    out.issues.push_back({"Could not safely open the object shard directory: " + os_error_text(-sub), e});
    return;
  }
  sys::Fd subfd(sub);
  // "objects" counts as level 0, so its entries are scanned as level 1. A shard that cannot be
  // listed becomes an issue and does not end the whole scan.
  if (auto s = scan_level(sub, e, 1, out); !s.ok()) out.issues.push_back({s.error(), e});
}

// Below this many first shards one thread reads them all; above it the work is spread.
constexpr std::size_t kParallelShardThreshold = 16;

}  // namespace

// Opens the root by path and the rest by name, then proves through the manifest that this is still
// the workspace the caller means. The returned descriptor stays on that directory even if its path
// is renamed or swapped later.
Result<sys::Fd> open_workspace_directory(const fs::path& root, const Workspace& w) {
  int rfd = sys::open_dir(AT_FDCWD, root.c_str());
  if (rfd < 0) return WorkspaceError::io("open the workspace library without following links", root, -rfd);
  sys::Fd root_fd(rfd);
  std::string name = w.path.filename().native();
  if (name.empty()) return WorkspaceError::of(ErrorKind::InvalidName, "The workspace path has no directory name.");
  int wfd = sys::open_dir(root_fd.get(), name.c_str());
  if (wfd < 0) return WorkspaceError::io("open the workspace directory without following links", w.path, -wfd);
  sys::Fd dir(wfd);
  fs::path m = w.path / "manifest.qxm";
  int mfd = sys::open_read(dir.get(), "manifest.qxm");
  if (mfd < 0) return WorkspaceError::io("open the workspace manifest without following links", m, -mfd);
  sys::Fd manifest(mfd);
  struct stat st{};
  if (::fstat(mfd, &st) != 0) return WorkspaceError::io("inspect the workspace manifest", m, errno);
  // The type check turns away pipes and devices, and the size check avoids reading a file already
  // known to be too large.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kManifestLimit)
    return invalid_manifest(m, "The manifest is not a bounded regular file.");
  std::string bytes;
  // One byte more than the limit is asked for, so a file that grew after fstat shows up as too
  // long instead of being cut to a length that looks valid.
  if (int e = sys::read_bounded(mfd, kManifestLimit + 1, bytes)) return WorkspaceError::io("read the workspace manifest", m, e);
  if (bytes.size() > kManifestLimit) return invalid_manifest(m, "The manifest exceeds the supported size limit.");
  TRELVO_TRY(WorkspaceManifest decoded, decode_manifest(m, bytes));
  if (decoded.id != w.id || decoded.name != w.name)
    return invalid_manifest(m, "The opened workspace no longer matches the requested identifier.");
  return dir;
}

// Tries to open first, so a shard that already exists costs neither a mkdir nor a flush.
Result<sys::Fd> open_or_create_directory(int parent, const std::string& name, const fs::path& path) {
  int fd = sys::open_dir(parent, name.c_str());
  if (fd >= 0) return sys::Fd(fd);
  if (fd != -ENOENT) return WorkspaceError::io("open the object shard directory without following links", path, -fd);
  int e = sys::make_dir(parent, name.c_str(), 0700);
  // EEXIST means another writer made the directory since the open above; it is then used like one
  // made here.
  if (e && e != EEXIST) return WorkspaceError::io("create the object shard directory", path, e);
  // The parent is flushed before anything is stored in the new shard. Without this a power cut
  // could drop the shard's own entry, and with it an object whose file had been flushed.
  if (int s = sys::sync_dir(parent, name)) return WorkspaceError::io("synchronize the object shard parent", path, s);
  fd = sys::open_dir(parent, name.c_str());
  if (fd < 0) return WorkspaceError::io("open the new object shard directory without following links", path, -fd);
  return sys::Fd(fd);
}

// Level 1 holds second shards, level 2 holds object files. Problems with single entries are added
// to `out` and the walk continues; an error is returned only when this directory cannot be read at
// all.
Status scan_level(int dirfd, const fs::path& path, int level, ScanResult& out) {
  // A stream of its own: fdopendir takes over the descriptor it is given.
  int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!d) {
    // Saved at once, because close may overwrite errno.
    int e = errno;
    if (own >= 0) ::close(own);
    return WorkspaceError::io("read the object shard directory", path, e);
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) out.issues.push_back({"Could not read an object directory entry: " + os_error_text(errno), path});
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    fs::path e = path / name;
    unsigned char type = ent->d_type;
    if (level < 2) {
      if (type == DT_LNK) {
        out.issues.push_back({"Symbolic links are not allowed in the object store.", e});
      } else if (type == DT_DIR || type == DT_UNKNOWN) {
        int sub = sys::open_dir(::dirfd(d), name.c_str());
        if (sub < 0) {
          out.issues.push_back({"Could not safely open the object shard directory: " + os_error_text(-sub), e});
          continue;
        }
        sys::Fd subfd(sub);
        if (auto s = scan_level(sub, e, level + 1, out); !s.ok()) out.issues.push_back({s.error(), e});
      }
      continue;
    }
    // Other names are ignored without an issue. A temporary file is removed only once stale, since
    // a fresh one may belong to a write still under way.
    if (!has_qxo_extension(name)) {
      if (is_store_temporary(name, ".trelvo-object-", ".tmp") && is_stale_entry(::dirfd(d), name.c_str()))
        (void)sys::unlink_at(::dirfd(d), name.c_str(), 0);
      continue;
    }
    if (type == DT_LNK || type == DT_DIR) {
      out.issues.push_back({"A .qxo entry is not a regular object file.", e});
      continue;
    }
    int fd = sys::open_read(::dirfd(d), name.c_str());
    if (fd < 0) {
      out.issues.push_back({"Could not safely open the knowledge object: " + os_error_text(-fd), e});
      continue;
    }
    auto read = read_object_file(e, fd);
    if (read.ok()) out.objects.push_back(std::move(*read));
    else out.issues.push_back({read.error(), e});
  }
  ::closedir(d);
  return ok_status();
}

// Lists the first level itself and leaves each shard to scan_top_entry. A shard's trouble ends up
// in the issues; failing to open the workspace or "objects" fails the call.
Result<ScanResult> scan(const fs::path& root, const Workspace& w) {
  fs::path objects_path = w.path / "objects";
  TRELVO_TRY(sys::Fd dir, open_workspace_directory(root, w));
  remove_stale_canvas_leftovers(dir.get());
  int ofd = sys::open_dir(dir.get(), "objects");
  if (ofd < 0) return WorkspaceError::io("open the object store directory", objects_path, -ofd);
  sys::Fd objects(ofd);
  // The first level is listed here and its shards are read on several threads when there are
  // many; each shard's findings are kept apart and joined in listing order, so the result is
  // exactly what one thread reading them in turn would give.
  int own = ::openat(objects.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!d) {
    int e = errno;
    if (own >= 0) ::close(own);
    return WorkspaceError::io("read the object shard directory", objects_path, e);
  }
  std::vector<TopEntry> entries;
  std::optional<WorkspaceObjectIssue> listing_issue;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0) listing_issue = {"Could not read an object directory entry: " + os_error_text(errno), objects_path};
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::move(name), ent->d_type});
  }
  ::closedir(d);
  // One slot per entry, sized before any thread starts: each worker fills only the slot of the
  // index it drew, so no lock is needed and the vector never moves.
  std::vector<ScanResult> parts(entries.size());
  // hardware_concurrency may answer 0 when it does not know, which becomes 1 and so the sequential
  // path; 32 cores are capped at 8.
  std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  if (entries.size() < kParallelShardThreshold || threads < 2) {
    for (std::size_t i = 0; i < entries.size(); ++i) scan_top_entry(objects.get(), objects_path, entries[i], parts[i]);
  } else {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // fetch_add gives each index to exactly one worker, so a thread held up by a large shard
      // does not delay the others.
      for (std::size_t i; (i = next.fetch_add(1)) < entries.size();)
        scan_top_entry(objects.get(), objects_path, entries[i], parts[i]);
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too: 8 threads are 7 in the pool plus this one.
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // Joining must come before `parts` is read, and before the locals captured by reference go
    // away.
    for (auto& t : pool) t.join();
  }
  ScanResult out;
  for (auto& p : parts) {
    for (auto& o : p.objects) out.objects.push_back(std::move(o));
    for (auto& i : p.issues) out.issues.push_back(std::move(i));
  }
  // Added last, where scan_level would also put it, since a failed readdir ends the listing.
  if (listing_issue) out.issues.push_back(std::move(*listing_issue));
  return out;
}

// Creates an object and never overwrites one. An error means it was not committed; a filled
// Warning means it is in place but its directory entry may not survive a power cut. A digest
// starting "ab12" goes to objects/ab/12.
Result<Warning> write(const fs::path& root, const Workspace& w, const Uuid& id, std::string_view bytes) {
  fs::path objects_path = w.path / "objects";
  TRELVO_TRY(sys::Fd objects, open_objects_directory(root, w));
  std::string h = object_path_digest(id);
  fs::path s1_path = objects_path / h.substr(0, 2);
  TRELVO_TRY(sys::Fd s1, open_or_create_directory(objects.get(), h.substr(0, 2), s1_path));
  fs::path s2_path = s1_path / h.substr(2, 2);
  TRELVO_TRY(sys::Fd s2, open_or_create_directory(s1.get(), h.substr(2, 2), s2_path));
  std::string final_name = h + ".qxo";
  fs::path final_path = s2_path / final_name;
  // The temporary file lives in the final shard, so the rename stays within one file system and a
  // single directory flush covers it.
  std::string tmp = temporary_object_name();
  fs::path tmp_path = s2_path / tmp;
  int fd = sys::create_exclusive(s2.get(), tmp.c_str(), 0600);
  if (fd < 0) return WorkspaceError::io("create the temporary knowledge object", tmp_path, -fd);
  {
    sys::Fd file(fd);
    // The final name is passed, not the temporary one, so hooks and observers can recognise object
    // files by ".qxo".
    int e = sys::write_all(fd, bytes.data(), bytes.size(), final_name);
    // This must precede the rename; otherwise a power cut could leave the final name on an empty
    // or partial file.
    if (!e) e = sys::full_sync(fd, final_name);
    if (e) {
      // The cleanup below calls unlinkat directly, so it does not pass the fault hook that may
      // have caused this failure.
      file.reset();
      ::unlinkat(s2.get(), tmp.c_str(), 0);
      return WorkspaceError::io("write the temporary knowledge object", tmp_path, e);
    }
  }
  if (int e = sys::rename_noreplace(s2.get(), tmp.c_str(), s2.get(), final_name.c_str())) {
    ::unlinkat(s2.get(), tmp.c_str(), 0);
    // Another file already has this name; it is left untouched and only the temporary file goes.
    if (e == EEXIST) return WorkspaceError::with_id(ErrorKind::ObjectExists, id);
    return WorkspaceError::io("commit the knowledge object without replacing existing data", final_path, e);
  }
  // The object is already visible under its name, so a failed flush is reported as a warning and
  // nothing is rolled back.
  if (int e = sys::sync_dir(s2.get(), final_name))
    return Warning("The object was created, but durability could not be confirmed at " + path_text(final_path) + ": " +
                   os_error_text(e));
  return Warning{};
}

// Follows the same order as write, but the rename takes the place of an existing file, so a reader
// opening the name gets the whole old or the whole new content. All access goes through `shard`;
// `path` serves only for messages.
Result<Warning> write_replace_at(int shard, const std::string& name, const fs::path& path, std::string_view bytes) {
  std::string tmp = temporary_object_name();
  fs::path tmp_path = path.parent_path() / tmp;
  int fd = sys::create_exclusive(shard, tmp.c_str(), 0600);
  if (fd < 0) return WorkspaceError::io("create the temporary object update", tmp_path, -fd);
  {
    sys::Fd file(fd);
    int e = sys::write_all(fd, bytes.data(), bytes.size(), name);
    if (!e) e = sys::full_sync(fd, name);
    if (e) {
      file.reset();
      ::unlinkat(shard, tmp.c_str(), 0);
      return WorkspaceError::io("write the temporary object update", tmp_path, e);
    }
  }
  if (int e = sys::rename_replace(shard, tmp.c_str(), shard, name.c_str())) {
    ::unlinkat(shard, tmp.c_str(), 0);
    return WorkspaceError::io("commit the knowledge object update", path, e);
  }
  if (int e = sys::sync_dir(shard, name))
    return Warning("The object was updated, but durability could not be confirmed at " + path_text(path) + ": " +
                   os_error_text(e));
  return Warning{};
}

Result<Located> locate(const fs::path& root, const Workspace& w, const Uuid& id) {
  TRELVO_TRY(sys::Fd objects, open_objects_directory(root, w));
  auto not_found = [&] { return WorkspaceError::with_id(ErrorKind::ObjectNotFound, id); };
  std::string h = object_path_digest(id);
  int f1 = sys::open_dir(objects.get(), h.substr(0, 2).c_str());
  // Whatever the reason a shard or file cannot be opened, the answer is ObjectNotFound.
  if (f1 < 0) return not_found();
  sys::Fd first(f1);
  int f2 = sys::open_dir(first.get(), h.substr(2, 2).c_str());
  if (f2 < 0) return not_found();
  Located at{sys::Fd(f2), w.path / "objects" / h.substr(0, 2) / h.substr(2, 2), h + ".qxo", {}, {}};
  at.file_path = at.shard_path / at.file_name;
  int fd = sys::open_read(at.shard.get(), at.file_name.c_str());
  if (fd < 0) return not_found();
  auto read = read_object_file(at.file_path, fd);
  // The identifier inside the file must agree as well, so a file copied to another object's place
  // is not taken for that object.
  if (!read.ok() || read->id != id) return not_found();
  at.object = std::move(*read);
  return at;
}

// Uses the shard descriptor kept by locate, so a path swapped since then does not redirect the
// write. `at.object` still describes the old content afterwards.
Result<Warning> replace(const Located& at, std::string_view bytes) {
  return write_replace_at(at.shard.get(), at.file_name, at.file_path, bytes);
}

// A failed flush is an error here, yet the name is already gone: a caller who then calls locate
// again gets ObjectNotFound.
Status remove(const Located& at) {
  if (int e = sys::unlink_at(at.shard.get(), at.file_name.c_str(), 0))
    return WorkspaceError::io("delete the knowledge object", at.file_path, e);
  if (int e = sys::sync_dir(at.shard.get(), at.file_name))
    return WorkspaceError::io("synchronize the object deletion", at.shard_path, e);
  return ok_status();
}

}  // namespace trelvo::workspace::secure_store
