#include "workspace/secure_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workspace/error.hpp"
#include "workspace/manifest.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace::secure_store {
namespace {

std::string temporary_object_name() { return ".trelvo-object-" + Uuid::v7().str() + ".tmp"; }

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

struct Shards {
  sys::Fd second;
  fs::path second_path;
  std::string file_name;
  fs::path file_path;
};

// Opens the workspace, "objects" and both existing shards of `id`.
Result<Shards> open_shards(const fs::path& root, const Workspace& w, const Uuid& id) {
  fs::path objects_path = w.path / "objects";
  TRELVO_TRY(sys::Fd objects, open_objects_directory(root, w));
  std::string h = object_path_digest(id);
  fs::path first_path = objects_path / h.substr(0, 2);
  int f1 = sys::open_dir(objects.get(), h.substr(0, 2).c_str());
  if (f1 < 0) return WorkspaceError::io("open the first object shard", first_path, -f1);
  sys::Fd first(f1);
  fs::path second_path = first_path / h.substr(2, 2);
  int f2 = sys::open_dir(first.get(), h.substr(2, 2).c_str());
  if (f2 < 0) return WorkspaceError::io("open the second object shard", second_path, -f2);
  return Shards{sys::Fd(f2), second_path, h + ".qxo", second_path / (h + ".qxo")};
}

// Reads the object file at the shard and checks that it still holds `id`.
Status recheck(const Shards& s, const Uuid& id, const char* open_action, const char* changed_message) {
  int fd = sys::open_read(s.second.get(), s.file_name.c_str());
  if (fd < 0) return WorkspaceError::io(open_action, s.file_path, -fd);
  TRELVO_TRY(ObjectSummary current, read_object_file(s.file_path, fd));
  if (current.id != id) return invalid_object(s.file_path, changed_message);
  return ok_status();
}

}  // namespace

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
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kManifestLimit)
    return invalid_manifest(m, "The manifest is not a bounded regular file.");
  std::string bytes;
  if (int e = sys::read_bounded(mfd, kManifestLimit + 1, bytes)) return WorkspaceError::io("read the workspace manifest", m, e);
  if (bytes.size() > kManifestLimit) return invalid_manifest(m, "The manifest exceeds the supported size limit.");
  TRELVO_TRY(WorkspaceManifest decoded, decode_manifest(m, bytes));
  if (decoded.id != w.id || decoded.name != w.name)
    return invalid_manifest(m, "The opened workspace no longer matches the requested identifier.");
  return dir;
}

Result<sys::Fd> open_or_create_directory(int parent, const std::string& name, const fs::path& path) {
  int fd = sys::open_dir(parent, name.c_str());
  if (fd >= 0) return sys::Fd(fd);
  if (fd != -ENOENT) return WorkspaceError::io("open the object shard directory without following links", path, -fd);
  int e = sys::make_dir(parent, name.c_str(), 0700);
  if (e && e != EEXIST) return WorkspaceError::io("create the object shard directory", path, e);
  if (int s = sys::sync_dir(parent, name)) return WorkspaceError::io("synchronize the object shard parent", path, s);
  fd = sys::open_dir(parent, name.c_str());
  if (fd < 0) return WorkspaceError::io("open the new object shard directory without following links", path, -fd);
  return sys::Fd(fd);
}

Status scan_level(int dirfd, const fs::path& path, int level, ScanResult& out) {
  // A stream of its own: fdopendir takes over the descriptor it is given.
  int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!d) {
    int e = errno;
    if (own >= 0) ::close(own);
    return WorkspaceError::io("read the object shard directory", path, e);
  }
  for (;;) {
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
    if (!has_qxo_extension(name)) continue;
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

Result<ScanResult> scan(const fs::path& root, const Workspace& w) {
  fs::path objects_path = w.path / "objects";
  TRELVO_TRY(sys::Fd objects, open_objects_directory(root, w));
  ScanResult out;
  TRELVO_CHECK(scan_level(objects.get(), objects_path, 0, out));
  return out;
}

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
  std::string tmp = temporary_object_name();
  fs::path tmp_path = s2_path / tmp;
  int fd = sys::create_exclusive(s2.get(), tmp.c_str(), 0600);
  if (fd < 0) return WorkspaceError::io("create the temporary knowledge object", tmp_path, -fd);
  {
    sys::Fd file(fd);
    int e = sys::write_all(fd, bytes.data(), bytes.size(), final_name);
    if (!e) e = sys::full_sync(fd, final_name);
    if (e) {
      file.reset();
      ::unlinkat(s2.get(), tmp.c_str(), 0);
      return WorkspaceError::io("write the temporary knowledge object", tmp_path, e);
    }
  }
  if (int e = sys::rename_noreplace(s2.get(), tmp.c_str(), s2.get(), final_name.c_str())) {
    ::unlinkat(s2.get(), tmp.c_str(), 0);
    if (e == EEXIST) return WorkspaceError::with_id(ErrorKind::ObjectExists, id);
    return WorkspaceError::io("commit the knowledge object without replacing existing data", final_path, e);
  }
  if (int e = sys::sync_dir(s2.get(), final_name))
    return Warning("The object was created, but durability could not be confirmed at " + path_text(final_path) + ": " +
                   os_error_text(e));
  return Warning{};
}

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

Result<Warning> replace(const fs::path& root, const Workspace& w, const Uuid& id, std::string_view bytes) {
  TRELVO_TRY(Shards s, open_shards(root, w, id));
  TRELVO_CHECK(recheck(s, id, "open the knowledge object before updating", "The object identifier changed before updating."));
  return write_replace_at(s.second.get(), s.file_name, s.file_path, bytes);
}

Status remove(const fs::path& root, const Workspace& w, const Uuid& id) {
  TRELVO_TRY(Shards s, open_shards(root, w, id));
  TRELVO_CHECK(recheck(s, id, "open the knowledge object before deletion", "The object identifier changed before deletion."));
  if (int e = sys::unlink_at(s.second.get(), s.file_name.c_str(), 0))
    return WorkspaceError::io("delete the knowledge object", s.file_path, e);
  if (int e = sys::sync_dir(s.second.get(), s.file_name))
    return WorkspaceError::io("synchronize the object deletion", s.second_path, e);
  return ok_status();
}

}  // namespace trelvo::workspace::secure_store
