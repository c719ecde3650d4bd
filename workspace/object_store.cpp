#include "workspace/object_store.hpp"

#include <algorithm>

#include "workspace/durability.hpp"
#include "workspace/error.hpp"
#include "workspace/secure_store.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

Result<ObjectSummary> find_object(const ObjectScan& scan, const Uuid& id) {
  for (const auto& o : scan.objects)
    if (o.id == id) return o;
  return WorkspaceError::with_id(ErrorKind::ObjectNotFound, id);
}

}  // namespace

Result<ObjectScan> scan_objects(const fs::path& root, const Workspace& w) {
  TRELVO_TRY(auto raw, secure_store::scan(root, w));
  ObjectScan out{std::move(raw.objects), std::move(raw.issues)};
  std::stable_sort(out.objects.begin(), out.objects.end(), [](const ObjectSummary& a, const ObjectSummary& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    if (a.id.bytes != b.id.bytes) return a.id.bytes > b.id.bytes;
    return a.title < b.title;
  });
  std::stable_sort(out.issues.begin(), out.issues.end(), [](const WorkspaceObjectIssue& a, const WorkspaceObjectIssue& b) {
    return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
  });
  return out;
}

namespace {

// Finds the object, applies `edit` and replaces its file in place; the input was checked before.
template <typename Edit>
Result<ObjectSummary> rewrite_object(const WorkspaceLibrary& lib, const Uuid& workspace_id, const Uuid& object_id,
                                     Edit edit) {
  TRELVO_TRY(Workspace w, lib.find_workspace(workspace_id));
  TRELVO_TRY(ObjectScan scan, scan_objects(lib.root(), w));
  TRELVO_TRY(ObjectSummary object, find_object(scan, object_id));
  edit(object);
  TRELVO_TRY(std::string bytes, encode_object(object));
  TRELVO_TRY(object.warning, secure_store::replace(lib.root(), w, object.id, bytes));
  return object;
}

}  // namespace

Result<WorkspaceDetail> WorkspaceLibrary::open_workspace(const Uuid& id) const {
  TRELVO_TRY(Workspace w, find_workspace(id));
  TRELVO_TRY(ObjectScan scan, scan_objects(root_, w));
  return WorkspaceDetail{std::move(w), std::move(scan.objects), std::move(scan.issues)};
}

Result<ObjectSummary> WorkspaceLibrary::create_object(const Uuid& workspace_id, std::string_view title) const {
  TRELVO_TRY(std::string canonical, normalize_object_title(title));
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  TRELVO_TRY(std::uint64_t created_at, current_unix_millis());
  ObjectSummary object{"", std::move(canonical), std::nullopt, created_at, Uuid::v7()};
  TRELVO_TRY(std::string bytes, encode_object(object));
  TRELVO_TRY(object.warning, secure_store::write(root_, w, object.id, bytes));
  return object;
}

Status WorkspaceLibrary::delete_object(const Uuid& workspace_id, const Uuid& object_id) const {
  TRELVO_TRY(Workspace w, find_workspace(workspace_id));
  TRELVO_TRY(ObjectScan scan, scan_objects(root_, w));
  TRELVO_CHECK(find_object(scan, object_id));
  return secure_store::remove(root_, w, object_id);
}

Result<ObjectSummary> WorkspaceLibrary::rename_object(const Uuid& workspace_id, const Uuid& object_id,
                                                      std::string_view title) const {
  TRELVO_TRY(std::string canonical, normalize_object_title(title));
  return rewrite_object(*this, workspace_id, object_id, [&](ObjectSummary& o) { o.title = std::move(canonical); });
}

Result<ObjectSummary> WorkspaceLibrary::update_object_document(const Uuid& workspace_id, const Uuid& object_id,
                                                               std::string_view document_json) const {
  TRELVO_CHECK(validate_document_json(document_json));
  return rewrite_object(*this, workspace_id, object_id,
                        [&](ObjectSummary& o) { o.document_json = std::string(document_json); });
}

}  // namespace trelvo::workspace
