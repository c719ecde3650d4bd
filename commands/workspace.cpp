/*
 * Runs one store operation for each command and turns its outcome into JSON. A command checks the
 * session, then its identifiers, then finds the library, and returns the first failure, so nothing
 * in the store is touched for a refused call. The work itself goes through run_blocking, and the
 * store's value is converted by the functions of workspace_records. No state is kept here between
 * calls. Commands on a single object share their checks through object_target.
 */
#include "commands/workspace.hpp"

#include "commands/session.hpp"
#include "commands/workspace_records.hpp"
#include "util/task_pool.hpp"
#include "workspace/error.hpp"
#include "workspace/library.hpp"
#include "workspace/library_location.hpp"

namespace trelvo {

using workspace::ObjectSummary;
using workspace::Workspace;
using workspace::WorkspaceLibrary;

// A text that can't be read as a Uuid becomes one fixed sentence for the caller. What goes on is
// the parsed value, so different spellings of one identifier lead to the same workspace.
Result<Uuid> parse_workspace_id(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return Error("The workspace identifier is invalid.");
  return *id;
}

namespace {

// Kept apart from parse_workspace_id so that the sentence tells the caller which of the two
// identifiers was bad.
Result<Uuid> parse_object_id(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return Error("The object identifier is invalid.");
  return *id;
}

}  // namespace

Result<WorkspaceLibrary> library(const CommandContext&) {
  // Resolved on every call: a Documents folder the user moves while the app runs is followed.
  return workspace::workspace_library();
}

namespace {

// One object of one workspace, for a signed-in caller, with the library that holds it.
struct ObjectTarget {
  Uuid workspace;
  Uuid object;
  // Held by value, so the library lives as long as the target that the command's blocking task
  // refers to.
  WorkspaceLibrary lib;
};

// Checks in the order the caller sees the sentences: session, workspace id, object id, library.
Result<ObjectTarget> object_target(const CommandContext& context, const CommandArgs& args) {
  // With both identifiers bad, a signed-out caller gets the session's refusal and a signed-in one
  // gets the workspace sentence.
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid workspace, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(Uuid object, parse_object_id(args.text("objectId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  return ObjectTarget{workspace, object, std::move(lib)};
}

}  // namespace

CommandResult create_workspace(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  std::string name = args.text("name");
  // The lambda refers to the local `lib` and `name`. That holds only because the result is waited
  // for here, while both still exist; a task that outlived this call would need its own copies.
  TRELVO_TRY(Workspace w, run_blocking([&] { return lib.create_named(name); },
                                       "The workspace creation task failed: {}"));
  return workspace_info(w).to_json();
}

CommandResult list_workspaces(CommandContext& context, const CommandArgs&) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_TRY(workspace::WorkspaceLibraryScan scan,
             run_blocking([&] { return lib.list(); }, "The workspace library scan failed: {}"));
  // The scan is handed over by move because the conversion takes the workspaces out of it. Entries
  // that could not be read don't fail the command; they come back as warnings beside the files.
  return workspace_library_info(std::move(scan)).to_json();
}

CommandResult open_workspace(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_TRY(workspace::WorkspaceDetail detail,
             run_blocking([&] { return lib.open_workspace(id); }, "The workspace loading task failed: {}"));
  return workspace_detail_info(detail).to_json();
}

CommandResult delete_workspace(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_CHECK(run_blocking([&] { return lib.delete_workspace(id); }, "The workspace deletion task failed: {}"));
  // Success is answered as JSON null, since nothing is left to describe.
  return Json();
}

// There is no object identifier yet, so object_target can't be used; the remaining checks follow
// in the same order.
CommandResult create_object(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  std::string title = args.text("title");
  TRELVO_TRY(ObjectSummary o,
             run_blocking([&] { return lib.create_object(id, title); }, "The object creation task failed: {}"));
  return object_info(o).to_json();
}

CommandResult delete_object(CommandContext& context, const CommandArgs& args) {
  TRELVO_TRY(ObjectTarget t, object_target(context, args));
  TRELVO_CHECK(run_blocking([&] { return t.lib.delete_object(t.workspace, t.object); }, "The object deletion task failed: {}"));
  return Json();
}

CommandResult rename_object(CommandContext& context, const CommandArgs& args) {
  TRELVO_TRY(ObjectTarget t, object_target(context, args));
  std::string title = args.text("title");
  TRELVO_TRY(ObjectSummary o, run_blocking([&] { return t.lib.rename_object(t.workspace, t.object, title); },
                                           "The object rename task failed: {}"));
  return object_info(o).to_json();
}

CommandResult update_object_document(CommandContext& context, const CommandArgs& args) {
  TRELVO_TRY(ObjectTarget t, object_target(context, args));
  // The document travels as text inside the arguments and is passed to the store unparsed.
  std::string document = args.text("documentJson");
  TRELVO_TRY(ObjectSummary o, run_blocking([&] { return t.lib.update_object_document(t.workspace, t.object, document); },
                                           "The object update task failed: {}"));
  return object_info(o).to_json();
}

CommandResult load_canvas_document(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_TRY(std::optional<std::string> text,
             run_blocking([&] { return lib.load_canvas_document(id); }, "The canvas loading task failed: {}"));
  // No stored canvas gives null, while an empty stored text gives "", so the caller can tell them
  // apart. Json(*text) wraps the text as a string value and doesn't parse it.
  return text ? Json(*text) : Json();
}

// The canvas belongs to the workspace as a whole, so one identifier is enough.
CommandResult save_canvas_document(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  std::string document = args.text("documentJson");
  TRELVO_CHECK(run_blocking([&] { return lib.save_canvas_document(id, document); },
                            "The canvas saving task failed: {}"));
  return Json();
}

}  // namespace trelvo
