/*
 * Moves canvas media between a call and the workspace library. Each command checks the session
 * first, then validates what the caller sent, then opens the library and runs the storage work
 * through run_blocking. The first failure ends the call with its sentence, so no storage work
 * starts before the input has passed. Writing takes its metadata from headers and its data from
 * the byte body, while the other commands read named arguments.
 */
#include "commands/canvas_media.hpp"

#include "commands/raw_body.hpp"
#include "commands/session.hpp"
#include "commands/workspace.hpp"
#include "util/task_pool.hpp"
#include "workspace/library.hpp"

namespace trelvo {
namespace {

using workspace::WorkspaceLibrary;

constexpr RawBodyMessages kMediaMessages{"The canvas media metadata is incomplete.",
                                         "The canvas media metadata is invalid.",
                                         "The canvas media data is invalid."};

Result<Uuid> parse_media_id(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return Error("The canvas media identifier is invalid.");
  return *id;
}

// Two failures stay apart: a header that cannot be read answers from kMediaMessages, while one
// that is read but is not a decimal number answers with refusal, which names the offset or the
// size.
Result<std::uint64_t> number_header(const RawCall& call, const char* name, const char* refusal) {
  TRELVO_TRY(std::string text, plain_header(call, name, kMediaMessages));
  auto value = parse_decimal_u64(text);
  if (!value) return Error(refusal);
  return *value;
}

}  // namespace

CommandResult canvas_write_media_chunk(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  const RawCall& call = args.raw();
  TRELVO_TRY(std::string workspace_text, decoded_header(call, "x-trelvo-workspace-id", kMediaMessages));
  TRELVO_TRY(Uuid workspace_id, parse_workspace_id(workspace_text));
  TRELVO_TRY(std::string media_text, decoded_header(call, "x-trelvo-media-id", kMediaMessages));
  TRELVO_TRY(Uuid media_id, parse_media_id(media_text));
  TRELVO_TRY(std::uint64_t offset, number_header(call, "x-trelvo-offset", "The canvas media offset is invalid."));
  TRELVO_TRY(std::uint64_t total, number_header(call, "x-trelvo-total", "The canvas media size is invalid."));
  TRELVO_TRY(std::vector<std::uint8_t> bytes, raw_request_bytes(call, kMediaMessages));
  // Accepts 1 to 8,388,608 bytes; 8,388,609 is refused, and so is an empty chunk, which would add
  // nothing.
  if (bytes.empty() || bytes.size() > kMaxMediaChunk) return Error("The canvas media chunk is invalid.");
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  // The view borrows bytes and the lambda below captures by reference, so bytes has to stay alive
  // and unchanged until run_blocking has returned.
  std::string_view chunk(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  TRELVO_CHECK(run_blocking([&] { return lib.write_canvas_media_chunk(workspace_id, media_id, offset, total, chunk); },
                            "The canvas media write task failed: {}"));
  return Json();
}

CommandResult canvas_read_media_chunk(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  std::uint64_t length = args.size("length");
  // Checked before the range reaches the library, so one call cannot ask for more than the largest
  // chunk a write may carry.
  if (length == 0 || length > kMaxMediaChunk) return Error("The canvas media chunk size is invalid.");
  TRELVO_TRY(Uuid workspace_id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(Uuid media_id, parse_media_id(args.text("mediaId")));
  std::uint64_t offset = args.size("offset");
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_TRY(std::string bytes, run_blocking([&] { return lib.read_canvas_media_chunk(workspace_id, media_id, offset, length); },
                                             "The canvas media read task failed: {}"));
  // Bytes travel as bytes when the page asks for them, else as a JSON array of byte values.
  return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

CommandResult canvas_media_size(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid workspace_id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(Uuid media_id, parse_media_id(args.text("mediaId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_TRY(std::optional<std::uint64_t> size, run_blocking([&] { return lib.canvas_media_size(workspace_id, media_id); },
                                                             "The canvas media size task failed: {}"));
  // null says there is no size to report, which a caller can tell from a size of 0.
  return size ? Json(*size) : Json();
}

CommandResult canvas_delete_media(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid workspace_id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(Uuid media_id, parse_media_id(args.text("mediaId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_CHECK(run_blocking([&] { return lib.delete_canvas_media(workspace_id, media_id); },
                            "The canvas media deletion task failed: {}"));
  return Json();
}

CommandResult canvas_list_media(CommandContext& context, const CommandArgs& args) {
  TRELVO_CHECK(require_session(context));
  TRELVO_TRY(Uuid workspace_id, parse_workspace_id(args.text("workspaceId")));
  TRELVO_TRY(WorkspaceLibrary lib, library(context));
  TRELVO_TRY(std::vector<Uuid> ids, run_blocking([&] { return lib.list_canvas_media(workspace_id); },
                                                  "The canvas media listing task failed: {}"));
  // Started as an array so that a workspace without media answers [] and not null, which is what a
  // default Json would give.
  Json out = Json::array();
  for (const Uuid& id : ids) out.push_back(id.str());
  return out;
}

}  // namespace trelvo
