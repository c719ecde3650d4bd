/*
 * Lists, creates, changes and deletes the knowledge objects of a workspace, with secure_store
 * doing the file access. The WorkspaceLibrary methods here keep no object in memory: each resolves
 * the library root, finds the workspace by identifier and then works on the files. Rename and
 * document save share rewrite_object, which locks, reads, edits, encodes and replaces. Deletion
 * takes the same lock, while creation takes none because its identifier is new.
 */
#include "workspace/object_store.hpp"

#include <algorithm>

#include "workspace/durability.hpp"
#include "workspace/error.hpp"
#include "workspace/key_lock.hpp"
#include "workspace/secure_store.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {

Result<ObjectScan> scan_objects(const fs::path& root, const Workspace& w) {
  TRELVO_TRY(auto raw, secure_store::scan(root, w));
  ObjectScan out{std::move(raw.objects), std::move(raw.issues)};
  std::stable_sort(out.objects.begin(), out.objects.end(), [](const ObjectSummary& a, const ObjectSummary& b) {
    // Objects made in the same millisecond fall through to the identifier, so the list does not
    // depend on the order in which the directory was read.
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    if (a.id.bytes != b.id.bytes) return a.id.bytes > b.id.bytes;
    return a.title < b.title;
  });
  std::stable_sort(out.issues.begin(), out.issues.end(), [](const WorkspaceObjectIssue& a, const WorkspaceObjectIssue& b) {
    // Paths are compared part by part, not as one string: "a/x" sorts before "a-b/x" because "a"
    // is a prefix of "a-b", although '-' comes before '/' as a character.
    return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  });
  return out;
}

namespace {

// One object's read-modify-write is serialised inside the process, so that a rename and a document
// save of the same object at the same moment both land: each reads the file the other wrote.
std::string object_lock_key(const Uuid& workspace_id, const Uuid& object_id) {
  return workspace_id.str() + "/" + object_id.str();
}

// Finds the object at the place its identifier determines, applies `edit` and replaces its file.
template <typename Edit>
Result<ObjectSummary> rewrite_object(const fs::path& configured_root, const Uuid& workspace_id, const Uuid& object_id,
                                     Edit edit) {
  TRELVO_TRY(fs::path root, resolve_library_root(configured_root));
  TRELVO_TRY(Workspace w, find_in_library(root, workspace_id));
  // Must be taken before locate and held until replace returns; locking after the read would let
  // two edits start from the same old object.
  auto guard = object_locks().lock(object_lock_key(workspace_id, object_id));
  TRELVO_TRY(secure_store::Located at, secure_store::locate(root, w, object_id));
  ObjectSummary object = at.object;
  edit(object);
  // Encoding comes before the file is touched, so an object that cannot be encoded leaves the
  // stored one as it was.
  TRELVO_TRY(std::string bytes, encode_object(object));
  TRELVO_TRY(object.warning, secure_store::replace(at, bytes));
  return object;
}

}  // namespace

Result<WorkspaceDetail> WorkspaceLibrary::open_workspace(const Uuid& id) const {
  TRELVO_TRY(fs::path root, resolve_library_root(root_));
  TRELVO_TRY(Workspace w, find_in_library(root, id));
  TRELVO_TRY(ObjectScan scan, scan_objects(root, w));
  return WorkspaceDetail{std::move(w), std::move(scan.objects), std::move(scan.issues)};
}

Result<ObjectSummary> WorkspaceLibrary::create_object(const Uuid& workspace_id, std::string_view title) const {
  TRELVO_TRY(std::string canonical, normalize_object_title(title));
  TRELVO_TRY(fs::path root, resolve_library_root(root_));
  TRELVO_TRY(Workspace w, find_in_library(root, workspace_id));
  TRELVO_TRY(std::uint64_t created_at, current_unix_millis());
  ObjectSummary object{"", std::move(canonical), std::nullopt, created_at, Uuid::v7()};
  TRELVO_TRY(std::string bytes, encode_object(object));
  // The bytes are already fixed here, so a warning from this write reaches the caller but not the
  // file.
  TRELVO_TRY(object.warning, secure_store::write(root, w, object.id, bytes));
  return object;
}

Status WorkspaceLibrary::delete_object(const Uuid& workspace_id, const Uuid& object_id) const {
  TRELVO_TRY(fs::path root, resolve_library_root(root_));
  TRELVO_TRY(Workspace w, find_in_library(root, workspace_id));
  // Shares the key with rewrite_object, so a deletion cannot fall between the read and the
  // replacement of a running edit and have its object written back.
  auto guard = object_locks().lock(object_lock_key(workspace_id, object_id));
  TRELVO_TRY(secure_store::Located at, secure_store::locate(root, w, object_id));
  return secure_store::remove(at);
}

Result<ObjectSummary> WorkspaceLibrary::rename_object(const Uuid& workspace_id, const Uuid& object_id,
                                                      std::string_view title) const {
  TRELVO_TRY(std::string canonical, normalize_object_title(title));
  // The title is moved out of the captured variable, so the edit may run only once.
  return rewrite_object(root_, workspace_id, object_id, [&](ObjectSummary& o) { o.title = std::move(canonical); });
}

Result<ObjectSummary> WorkspaceLibrary::update_object_document(const Uuid& workspace_id, const Uuid& object_id,
                                                               std::string_view document_json) const {
  TRELVO_CHECK(validate_document_json(document_json));
  return rewrite_object(root_, workspace_id, object_id,
                        [&](ObjectSummary& o) { o.document_json = std::string(document_json); });
}

}  // namespace trelvo::workspace
