/*
 * Keeps a workspace's canvas document in .trelvo/canvas.json and its media in blobs, one file per
 * identifier. Operations look up the workspace, open the subdirectory and then work relative to
 * that descriptor, while full paths serve the error messages. New content goes to a temporary
 * name, is flushed, renamed to the final name and sealed by a directory flush, in that order, so a
 * reader meets the old file or the complete new one. Media grow chunk by chunk in a partial file;
 * writing and deleting one blob take turns under a lock, and reading takes none.
 */
#include "workspace/canvas_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "workspace/error.hpp"
#include "workspace/json_depth.hpp"
#include "workspace/key_lock.hpp"
#include "workspace/library.hpp"
#include "workspace/sys.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

Error invalid_media(const char* m) { return WorkspaceError::of(ErrorKind::InvalidCanvasMedia, m); }
Error invalid_canvas(std::string m) { return WorkspaceError::of(ErrorKind::InvalidCanvasDocument, std::move(m)); }

// The partial name below differs at both its start and its end, so list_canvas_media does not take
// an unfinished upload for a blob.
std::string blob_name(const Uuid& id) { return "media-" + id.str() + ".blob"; }
std::string part_name(const Uuid& id) { return ".media-" + id.str() + ".part"; }
// With both identifiers in the key, only work on the same blob of the same workspace has to wait.
std::string media_lock_key(const Uuid& workspace_id, const Uuid& media_id) {
  return workspace_id.str() + "/" + media_id.str();
}

// A subdirectory of the workspace, opened without following a link at either level. Answers the
// descriptor or -errno.
int open_workspace_subdir(const Workspace& w, const char* name) {
  int wfd = sys::open_dir(AT_FDCWD, w.path.c_str());
  if (wfd < 0) return wfd;
  // Only the workspace descriptor is owned here. The one returned stays open and the caller must
  // take charge of it.
  sys::Fd dir(wfd);
  return sys::open_dir(wfd, name);
}

// Kind of a workspace entry, not following a link: 0 and the mode, or the errno.
int lstat_in(const Workspace& w, const char* name, mode_t& mode) {
  int wfd = sys::open_dir(AT_FDCWD, w.path.c_str());
  // open_dir answers a negative errno, while this function reports a positive one and keeps 0 for
  // success.
  if (wfd < 0) return -wfd;
  sys::Fd dir(wfd);
  struct stat st{};
  if (::fstatat(wfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  mode = st.st_mode;
  return 0;
}

}  // namespace

Status validate_canvas_document(std::string_view document) {
  // The size is tested before parsing, so an oversized text costs no parse. Saving runs this check
  // before it writes and loading after it reads, so both apply the same rules.
  if (document.size() > kCanvasDocumentLimit)
    return invalid_canvas("Workspace canvas documents must be 4194304 bytes or fewer.");
  auto parsed = parse_json_bounded(document);
  if (!parsed) return invalid_canvas("The workspace canvas document must be valid JSON.");
  if (!has_document_schema(*parsed)) return invalid_canvas("The workspace canvas document schema is unsupported.");
  return ok_status();
}

fs::path canvas_media_path(const fs::path& workspace_dir, const Uuid& media_id) {
  return workspace_dir / "blobs" / blob_name(media_id);
}

Result<std::optional<std::string>> WorkspaceLibrary::load_canvas_document(const Uuid& workspace_id) const {
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  fs::path file = w.path / ".trelvo" / "canvas.json";
  int mfd = open_workspace_subdir(w, ".trelvo");
  if (mfd == -ENOENT) return std::optional<std::string>();
  if (mfd < 0) return WorkspaceError::io("open the workspace canvas document", file, -mfd);
  sys::Fd meta(mfd);
  int fd = sys::open_read(mfd, "canvas.json");
  if (fd == -ENOENT) return std::optional<std::string>();
  if (fd < 0) return WorkspaceError::io("open the workspace canvas document", file, -fd);
  sys::Fd owned(fd);
  struct stat st{};
  // The check is made on the open descriptor, so it describes the very file that is read below,
  // even if another one takes over the name meanwhile.
  if (::fstat(fd, &st) != 0) return WorkspaceError::io("inspect the workspace canvas document", file, errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kCanvasDocumentLimit)
    return invalid_canvas("The workspace canvas document is not a bounded regular file.");
  std::string text;
  // One byte beyond the limit is allowed for, so a file that grew after the size check shows as
  // too long and is refused, not silently cut to a length that fits.
  if (int e = sys::read_bounded(fd, kCanvasDocumentLimit + 1, text))
    return WorkspaceError::io("read the workspace canvas document", file, e);
  if (!is_valid_utf8(text)) return invalid_canvas("The workspace canvas document must be UTF-8 JSON.");
  TRELVO_CHECK(validate_canvas_document(text));
  return std::optional<std::string>(std::move(text));
}

// The document is checked before the disk is touched, so a refused one leaves the saved document
// as it was. Unlike loading, saving treats a missing .trelvo as an error and does not create it.
Status WorkspaceLibrary::save_canvas_document(const Uuid& workspace_id, std::string_view document) const {
  TRELVO_CHECK(validate_canvas_document(document));
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  fs::path meta_path = w.path / ".trelvo";
  mode_t mode = 0;
  if (int e = lstat_in(w, ".trelvo", mode)) return WorkspaceError::io("inspect the workspace metadata directory", meta_path, e);
  // The mode is that of the entry itself, so a symbolic link named .trelvo is refused here even
  // when it leads to a directory.
  if (!S_ISDIR(mode)) return invalid_canvas("The workspace metadata directory is invalid.");
  int mfd = open_workspace_subdir(w, ".trelvo");
  if (mfd < 0) return WorkspaceError::io("inspect the workspace metadata directory", meta_path, -mfd);
  sys::Fd meta(mfd);
  // The temporary file lies beside its target because a rename cannot cross file systems. A new
  // identifier for each save keeps two saves at the same time out of each other's file.
  std::string tmp = ".canvas-" + Uuid::v7().str() + ".tmp";
  fs::path tmp_path = meta_path / tmp;
  int fd = sys::create_exclusive(mfd, tmp.c_str(), 0666);
  if (fd < 0) return WorkspaceError::io("create the temporary canvas document", tmp_path, -fd);
  {
    sys::Fd file(fd);
    int e = sys::write_all(fd, document.data(), document.size(), "canvas.json");
    // The contents must reach the device before the rename. Otherwise a power loss could leave
    // canvas.json naming a file whose data never arrived.
    if (!e) e = sys::full_sync(fd, "canvas.json");
    if (e) {
      file.reset();
      ::unlinkat(mfd, tmp.c_str(), 0);
      return WorkspaceError::io("write the temporary canvas document", tmp_path, e);
    }
  }
  if (int e = sys::rename_replace(mfd, tmp.c_str(), mfd, "canvas.json")) {
    ::unlinkat(mfd, tmp.c_str(), 0);
    return WorkspaceError::io("commit the workspace canvas document", meta_path / "canvas.json", e);
  }
  // The new name is an entry of the directory and needs a flush of its own. An error here is
  // reported although canvas.json already shows the new document.
  if (int e = sys::sync_dir(mfd, ".trelvo")) return WorkspaceError::io("synchronize the workspace directory", meta_path, e);
  return ok_status();
}

// Only the final name is looked at, so media still being uploaded count as absent and give an
// empty optional, as does a missing blobs folder. An entry that is not a regular file is an error.
Result<std::optional<std::uint64_t>> WorkspaceLibrary::canvas_media_size(const Uuid& workspace_id, const Uuid& media_id) const {
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  fs::path blob = canvas_media_path(w.path, media_id);
  int bfd = open_workspace_subdir(w, "blobs");
  if (bfd == -ENOENT) return std::optional<std::uint64_t>();
  if (bfd < 0) return WorkspaceError::io("inspect the canvas media", blob, -bfd);
  sys::Fd blobs(bfd);
  struct stat st{};
  if (::fstatat(bfd, blob_name(media_id).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<std::uint64_t>();
    return WorkspaceError::io("inspect the canvas media", blob, errno);
  }
  if (!S_ISREG(st.st_mode)) return invalid_media("Canvas media must be a regular file.");
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

Result<std::vector<Uuid>> WorkspaceLibrary::list_canvas_media(const Uuid& workspace_id) const {
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  fs::path blobs_path = w.path / "blobs";
  int bfd = open_workspace_subdir(w, "blobs");
  if (bfd == -ENOENT) return std::vector<Uuid>();
  if (bfd < 0) return WorkspaceError::io("list the canvas media", blobs_path, -bfd);
  // fdopendir takes over the descriptor it is given.
  DIR* d = ::fdopendir(bfd);
  // When fdopendir fails, the descriptor still belongs to this function and is closed by hand.
  // errno is saved first because close may change it.
  if (!d) {
    int e = errno;
    ::close(bfd);
    return WorkspaceError::io("list the canvas media", blobs_path, e);
  }
  std::vector<Uuid> out;
  for (;;) {
    // readdir answers null both at the end and on failure, and sets errno only on failure. Without
    // clearing it, an old value would turn a normal end into an error.
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) {
      int e = errno;
      ::closedir(d);
      if (e) return WorkspaceError::io("list the canvas media", blobs_path, e);
      break;
    }
    std::string_view name = ent->d_name;
    constexpr std::string_view prefix = "media-", suffix = ".blob";
    // The name must have exactly 6 + 36 + 5 = 47 characters, which leaves only the hyphenated form
    // for the identifier.
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    // parse also accepts upper-case digits, but blob_name writes lower case, so a file with an
    // upper-case identifier fails the comparison that follows and is skipped.
    auto id = Uuid::parse(name.substr(prefix.size(), 36));
    // Only a blob under the name the store itself gives that identifier is one of its blobs.
    if (!id || blob_name(*id) != name) continue;
    struct stat st{};
    // An entry that vanished since readdir, or is a link or a folder, is left out and does not
    // fail the whole listing.
    if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(*id);
  }
  // readdir promises no order, so sorting gives the same list for the same blobs.
  std::sort(out.begin(), out.end(), [](const Uuid& a, const Uuid& b) { return a.str() < b.str(); });
  return out;
}

// Unlike canvas_media_size, this treats a missing blob or blobs folder as an error. The result may
// be shorter than the length asked for, but only where the file ends.
Result<std::string> WorkspaceLibrary::read_canvas_media_chunk(const Uuid& workspace_id, const Uuid& media_id,
                                                              std::uint64_t offset, std::uint64_t length) const {
  // Checked before anything is allocated, so the buffer below cannot exceed kMediaChunkLimit.
  if (length == 0 || length > kMediaChunkLimit) return invalid_media("Canvas media reads must be between 1 byte and 8 MiB.");
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  fs::path blob = canvas_media_path(w.path, media_id);
  int bfd = open_workspace_subdir(w, "blobs");
  if (bfd < 0) return WorkspaceError::io("open the canvas media", blob, -bfd);
  sys::Fd blobs(bfd);
  int fd = sys::open_read(bfd, blob_name(media_id).c_str());
  if (fd < 0) return WorkspaceError::io("open the canvas media", blob, -fd);
  sys::Fd file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return WorkspaceError::io("inspect the canvas media", blob, errno);
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || offset > size) return invalid_media("The canvas media range is outside the stored file.");
  // A range past the end is shortened: with size 10, offset 8 and length 5, two bytes are read. An
  // offset equal to the size gives an empty string. The test above keeps the subtraction from
  // wrapping around.
  std::size_t want = static_cast<std::size_t>(std::min(length, size - offset));
  std::string out(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    // pread may deliver less than asked, so each round continues behind the bytes already
    // received.
    ssize_t n = ::pread(fd, out.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return WorkspaceError::io("read the canvas media", blob, errno);
    }
    // Without this case a file cut short during the read would keep the loop going for ever, as
    // got would stop growing.
    if (n == 0) return WorkspaceError::io("read the canvas media", blob, ENODATA);  // shrank meanwhile
    got += static_cast<std::size_t>(n);
  }
  return out;
}

// An upload is a series of calls with the same total, and the chunk that ends exactly there
// commits the blob. With total 10, chunks of 4, 4 and 2 bytes end at 4, 8 and 10: the first two
// only extend the partial file, and the third also flushes and renames it.
Status WorkspaceLibrary::write_canvas_media_chunk(const Uuid& workspace_id, const Uuid& media_id, std::uint64_t offset,
                                                  std::uint64_t total, std::string_view bytes) const {
  if (total == 0 || bytes.empty() || bytes.size() > kMediaChunkLimit)
    return invalid_media("Canvas media chunks must be non-empty and no larger than 8 MiB.");
  // Tested before the addition, because a sum that wrapped around would come out small and pass
  // the comparison with total.
  if (offset > UINT64_MAX - bytes.size()) return invalid_media("Canvas media offset is too large.");
  std::uint64_t end = offset + bytes.size();
  if (end > total) return invalid_media("Canvas media chunk exceeds the declared file size.");
  // Chunks of one blob share its partial file: one writer at a time, so that a chunk's truncation
  // can never land between another's flush and its rename.
  auto guard = media_locks().lock(media_lock_key(workspace_id, media_id));
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  fs::path blobs_path = w.path / "blobs";
  mode_t mode = 0;
  if (int e = lstat_in(w, "blobs", mode)) return WorkspaceError::io("inspect the canvas media directory", blobs_path, e);
  if (!S_ISDIR(mode)) return invalid_media("The canvas media directory is invalid.");
  int bfd = open_workspace_subdir(w, "blobs");
  if (bfd < 0) return WorkspaceError::io("inspect the canvas media directory", blobs_path, -bfd);
  sys::Fd blobs(bfd);
  std::string part = part_name(media_id);
  fs::path part_path = blobs_path / part;
  struct stat st{};
  // A failed look is not reported here: a missing partial file is normal for the first chunk, and
  // the open below creates it or gives the error.
  if (::fstatat(bfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return invalid_media("The canvas media temporary file is invalid.");
  // No link is followed and a FIFO planted after the check cannot block the open.
  int fd = sys::open_or_create_rw(bfd, part.c_str(), 0666);
  if (fd < 0) return WorkspaceError::io("open the temporary canvas media", part_path, -fd);
  sys::Fd file(fd);
  if (::fstat(fd, &st) != 0) return WorkspaceError::io("open the temporary canvas media", part_path, errno);
  // The type is checked again on the open file, since the name may have changed hands after the
  // first look. The same fstat supplies the size used below.
  if (!S_ISREG(st.st_mode)) return invalid_media("The canvas media temporary file is invalid.");
  // The partial file holds exactly the bytes written so far, from offset 0 on. A chunk at 0 starts
  // the file again; a chunk beyond its end would leave a gap and is refused, so the committing chunk
  // can only ever commit a file whose every byte was written.
  auto written = static_cast<std::uint64_t>(st.st_size);
  if (offset == 0) {
    if (int e = sys::truncate_fd(fd, 0, part)) return WorkspaceError::io("size the temporary canvas media", part_path, e);
    written = 0;
  }
  // An offset inside the file is allowed, so a chunk can be sent again: with 8 bytes written,
  // offset 4 overwrites, 8 appends and 9 is refused.
  if (offset > written) return invalid_media(kMediaGapMessage);
  // A failed write leaves the partial file in place. The next call measures it afresh, and a chunk
  // at offset 0 starts over.
  if (int e = sys::pwrite_all(fd, bytes.data(), bytes.size(), offset, part))
    return WorkspaceError::io("write the temporary canvas media", part_path, e);
  if (end != total) {
    // Sent to the device now, while the next chunk crosses the bridge, so the commit's flush waits
    // only for the last chunk.
    sys::start_writeback(fd, offset, bytes.size());
    return ok_status();
  }
  // Bytes beyond the total are left from a longer earlier upload.
  if (int e = sys::truncate_fd(fd, total, part)) return WorkspaceError::io("size the temporary canvas media", part_path, e);
  // The order is that of save_canvas_document: contents first, then the name, then the directory.
  if (int e = sys::full_sync(fd, part)) return WorkspaceError::io("write the temporary canvas media", part_path, e);
  file.reset();
  std::string blob = blob_name(media_id);
  if (int e = sys::rename_replace(bfd, part.c_str(), bfd, blob.c_str()))
    return WorkspaceError::io("commit the canvas media", blobs_path / blob, e);
  if (int e = sys::sync_dir(bfd, "blobs")) return WorkspaceError::io("synchronize the workspace directory", blobs_path, e);
  return ok_status();
}

// Shares the lock of write_canvas_media_chunk, so a file is not removed in the middle of another
// call's write and commit. Deleting media that are not there succeeds, so a deletion can be
// repeated.
Status WorkspaceLibrary::delete_canvas_media(const Uuid& workspace_id, const Uuid& media_id) const {
  auto guard = media_locks().lock(media_lock_key(workspace_id, media_id));
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  fs::path blobs_path = w.path / "blobs";
  int bfd = open_workspace_subdir(w, "blobs");
  if (bfd == -ENOENT) return ok_status();
  if (bfd < 0) return WorkspaceError::io("delete canvas media", blobs_path / blob_name(media_id), -bfd);
  sys::Fd blobs(bfd);
  bool removed = false;
  // The partial file goes too; if it stayed, a later chunk could continue the upload that was just
  // deleted.
  for (const std::string& name : {blob_name(media_id), part_name(media_id)}) {
    int e = sys::unlink_at(bfd, name.c_str(), 0);
    if (e && e != ENOENT) return WorkspaceError::io("delete canvas media", blobs_path / name, e);
    // Set once either name was really removed, so a call that found nothing skips the directory
    // flush.
    removed |= e == 0;
  }
  // Without the flush a deletion reported as done could be undone by a power loss.
  if (removed)
    if (int e = sys::sync_dir(bfd, "blobs")) return WorkspaceError::io("synchronize the workspace directory", blobs_path, e);
  return ok_status();
}

}  // namespace trelvo::workspace
