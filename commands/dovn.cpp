/*
 * Turns checked call arguments into requests on a node or its storage moves, and the service's
 * answers into command results. TRELVO_TRY leaves a handler at the first error, so the order of
 * its lines decides which error the page sees and whether a request goes out. Answers take one of
 * three ways: passed on as received, decoded into a struct and written again, or reduced to a
 * single value or null. The handlers keep no state between calls except dovn_access, which stores
 * its answer in the route memory used by the relay.
 */
#include "commands/dovn.hpp"

#include "account/paths.hpp"
#include "account/request.hpp"
#include "commands/answers.hpp"
#include "commands/dovn_relay.hpp"

namespace trelvo {
namespace {

// The list and the access ticket sit on the page's path to every node screen: a slow service
// should not hold it up for long.
constexpr Timeout kNodeReadTimeout{5'000};

// Gives the node's base path without a trailing slash; callers append suffixes such as "/name".
// The identifier is put in only after node_id_path has accepted it, so raw argument text does not
// reach the URL.
Result<std::string> node_path(const CommandArgs& a) {
  TRELVO_TRY(std::string id, node_id_path(a.text("nodeId")));
  return "/api/nodes/" + id;
}

struct NodeNameResponse {
  std::string device_name;
  // The reader keeps note of failed reads, so ok() is asked once, after the last of them. Asking
  // earlier would let a missing or mistyped member through as a default value. The other read()
  // functions here follow the same order.
  static std::optional<NodeNameResponse> read(ObjectReader r) {
    NodeNameResponse out{r.text("deviceName")};
    if (!r.ok()) return std::nullopt;
    return out;
  }
};

struct NodeTestResponse {
  std::int64_t requested_at = 0;
  static std::optional<NodeTestResponse> read(ObjectReader r) {
    NodeTestResponse out{r.int64("requestedAt")};
    if (!r.ok()) return std::nullopt;
    return out;
  }
};

// `NodePolicy` inside the answer of a policy change; written again with its five members in order.
struct NodePolicyResponse {
  bool allow_downloads = false, allow_uploads = false, charging_only = false, owner_only = false, wifi_only = false;
  static std::optional<NodePolicyResponse> read(ObjectReader r) {
    ObjectReader p = r.object("policy");
    NodePolicyResponse out;
    out.allow_downloads = p.boolean("allowDownloads");
    out.allow_uploads = p.boolean("allowUploads");
    out.charging_only = p.boolean("chargingOnly");
    out.owner_only = p.boolean("ownerOnly");
    out.wifi_only = p.boolean("wifiOnly");
    // Both readers are asked: p for the five flags and r for the object that encloses them.
    if (!p.ok() || !r.ok()) return std::nullopt;
    return out;
  }
  // The writer is a temporary that lives until the end of the whole return expression, so finish()
  // may still use it. std::move makes the chain's result an rvalue for that last call. The nested
  // "policy" level of the answer is not written again: the page gets the flags directly.
  Secret write() const {
    return std::move(JsonObjectWriter()
                         .boolean("allowDownloads", allow_downloads)
                         .boolean("allowUploads", allow_uploads)
                         .boolean("chargingOnly", charging_only)
                         .boolean("ownerOnly", owner_only)
                         .boolean("wifiOnly", wifi_only))
        .finish();
  }
};

// Sends a record written here down the same path as text received from the service, so the page
// sees the members in the writer's order.
CommandResult written(const Secret& json) { return passed_unchanged(json.view()); }

// These two are the shape checks handed to member_unchanged. is_any accepts whatever value the
// member holds, null included.
bool is_array(const Json& v) { return v.is_array(); }
bool is_any(const Json&) { return true; }

// The JSON-body requests: the shared authorised path with a body, 30 s.
Result<HttpAnswer> send_json(CommandContext& ctx, Method method, const std::string& path, const Secret& body) {
  return authenticated_json_request_with_timeout(ctx.client, method, path, body, kApiTimeout);
}

}  // namespace

// Decodes the report from a service answer. The nullable members come back as an absent optional
// when the service sends null; the others must hold a value of their type, or the whole record is
// refused.
std::optional<NodeQuickTest> NodeQuickTest::read(ObjectReader r) {
  NodeQuickTest t;
  // 0xff is the largest value taken: 255 is read, 256 fails the record.
  t.battery_percent = r.nullable_uint64("batteryPercent", 0xff);
  t.charging = r.nullable_boolean("charging");
  t.completed_at = r.int64("completedAt");
  t.coordinator_latency_ms = r.uint64("coordinatorLatencyMs");
  t.disk_read_bps = r.uint64("diskReadBps");
  t.disk_write_bps = r.uint64("diskWriteBps");
  t.memory_available_bytes = r.uint64("memoryAvailableBytes");
  t.memory_total_bytes = r.uint64("memoryTotalBytes");
  t.network_down_bps = r.nullable_uint64("networkDownBps");
  t.network_metered = r.nullable_boolean("networkMetered");
  t.network_type = r.text("networkType");
  t.network_up_bps = r.nullable_uint64("networkUpBps");
  t.storage_available_bytes = r.uint64("storageAvailableBytes");
  if (!r.ok()) return std::nullopt;
  return t;
}

// Nothing is checked here, neither presence nor range, so the battery's limit of 255 has to come
// from the record's declaration. Each getter has to agree with the kind declared for its key; a
// change to one needs the same change in the other.
NodeQuickTest NodeQuickTest::from_argument(const CommandArgs& a) {
  NodeQuickTest t;
  t.battery_percent = a.optional_size("batteryPercent");
  t.charging = a.optional_flag("charging");
  t.completed_at = a.integer("completedAt");
  t.coordinator_latency_ms = a.size("coordinatorLatencyMs");
  t.disk_read_bps = a.size("diskReadBps");
  t.disk_write_bps = a.size("diskWriteBps");
  t.memory_available_bytes = a.size("memoryAvailableBytes");
  t.memory_total_bytes = a.size("memoryTotalBytes");
  t.network_down_bps = a.optional_size("networkDownBps");
  t.network_metered = a.optional_flag("networkMetered");
  t.network_type = a.text("networkType");
  t.network_up_bps = a.optional_size("networkUpBps");
  t.storage_available_bytes = a.size("storageAvailableBytes");
  return t;
}

// Uses the same keys as read(), because one struct serves as both the request body and the decoded
// answer. A member added to one of the two must be added to the other and to from_argument, or it
// is lost on the way.
Secret NodeQuickTest::write() const {
  return std::move(JsonObjectWriter()
                       .optional_unsigned_integer("batteryPercent", battery_percent)
                       .optional_boolean("charging", charging)
                       .integer("completedAt", completed_at)
                       .unsigned_integer("coordinatorLatencyMs", coordinator_latency_ms)
                       .unsigned_integer("diskReadBps", disk_read_bps)
                       .unsigned_integer("diskWriteBps", disk_write_bps)
                       .unsigned_integer("memoryAvailableBytes", memory_available_bytes)
                       .unsigned_integer("memoryTotalBytes", memory_total_bytes)
                       .optional_unsigned_integer("networkDownBps", network_down_bps)
                       .optional_boolean("networkMetered", network_metered)
                       .text("networkType", network_type)
                       .optional_unsigned_integer("networkUpBps", network_up_bps)
                       .unsigned_integer("storageAvailableBytes", storage_available_bytes))
      .finish();
}

// ownerOnly is not sent, although the answer to the same request carries it and NodePolicyResponse
// requires it.
Secret node_policy_body(const CommandArgs& p) {
  return std::move(JsonObjectWriter()
                       .boolean("allowDownloads", p.flag("allowDownloads"))
                       .boolean("allowUploads", p.flag("allowUploads"))
                       .boolean("chargingOnly", p.flag("chargingOnly"))
                       .boolean("wifiOnly", p.flag("wifiOnly")))
      .finish();
}

// Both quotas are in each body, so a caller changing one has to supply the other as well.
Secret node_spaces_body(const CommandArgs& s) {
  return std::move(JsonObjectWriter()
                       .unsigned_integer("privateQuotaBytes", s.size("privateQuotaBytes"))
                       .unsigned_integer("publicQuotaBytes", s.size("publicQuotaBytes")))
      .finish();
}

CommandResult dovn_list(CommandContext& ctx, const CommandArgs&) {
  TRELVO_TRY(HttpAnswer answer,
             authenticated_request_with_timeout(ctx.client, Method::Get, "/api/nodes", kNodeReadTimeout));
  // Only the "nodes" member goes to the page, and only when it is an array; the rest of the answer
  // is left behind.
  return member_unchanged(answer, "nodes", is_array);
}

CommandResult dovn_access(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, node_path(a));
  TRELVO_TRY(HttpAnswer answer,
             authenticated_request_with_timeout(ctx.client, Method::Post, path + "/access", kNodeReadTimeout));
  // An answer that fails here returns at once, leaving the route memory as it was.
  TRELVO_TRY(std::string text, json_text(answer));
  // The relay sends only to a route offered with its ticket.
  dovn_route_memory().remember(text, unix_seconds_now());
  // The page receives the very text that was remembered, so the ticket it holds and the routes
  // known to the relay come from the same answer.
  return passed_unchanged(text);
}

CommandResult dovn_delete(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, node_path(a));
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Delete, path));
  TRELVO_TRY(OkResponse ok, decode_response<OkResponse>(answer));
  // A failed request or an undecodable answer has already returned its own error. This covers a
  // well-formed answer in which the service says no, and gives it a fixed message.
  if (!ok.ok) return Error(kNodeRemovalRejected);
  return Json(nullptr);
}

CommandResult dovn_rename(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, node_path(a));
  // The name goes as typed; trimming and the empty-name check are the page's.
  Secret body = std::move(JsonObjectWriter().text("name", a.text("name"))).finish();
  TRELVO_TRY(HttpAnswer answer, send_json(ctx, Method::Patch, path + "/name", body));
  TRELVO_TRY(NodeNameResponse named, decode_response<NodeNameResponse>(answer));
  // The result is the name the service reports, not the one typed, so the page shows what was
  // stored even if the two differ. The request key is "name", the answer's is "deviceName".
  return Json(named.device_name);
}

CommandResult dovn_update_policy(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, node_path(a));
  // The policy is patched on the node's own path; the name and the spaces each have a sub-path.
  TRELVO_TRY(HttpAnswer answer, send_json(ctx, Method::Patch, path, node_policy_body(a.record("policy"))));
  TRELVO_TRY(NodePolicyResponse policy, decode_response<NodePolicyResponse>(answer));
  return written(policy.write());
}

CommandResult dovn_update_spaces(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, node_path(a));
  TRELVO_TRY(HttpAnswer answer, send_json(ctx, Method::Patch, path + "/spaces", node_spaces_body(a.record("spaces"))));
  // Unlike the policy, the spaces are not decoded into a struct, so their contents reach the page
  // without a check of their members.
  return member_unchanged(answer, "spaces", is_any);
}

// Starts a test and returns only the time of the request. The measurements travel separately,
// through dovn_complete_quick_test.
CommandResult dovn_quick_test(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, node_path(a));
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Post, path + "/test"));
  TRELVO_TRY(NodeTestResponse test, decode_response<NodeTestResponse>(answer));
  return Json(test.requested_at);
}

CommandResult dovn_complete_quick_test(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string path, node_path(a));
  Secret body = NodeQuickTest::from_argument(a.record("result")).write();
  TRELVO_TRY(HttpAnswer answer, send_json(ctx, Method::Patch, path + "/test", body));
  // The report is expected at the top level of the answer, not inside a member. What the page gets
  // is the service's stored version, which may differ from the argument.
  TRELVO_TRY(NodeQuickTest stored, decode_response<NodeQuickTest>(answer));
  return written(stored.write());
}

CommandResult dovn_prepare_storage_move(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string source, node_id_path(a.text("sourceNodeId")));
  TRELVO_TRY(std::string target, node_id_path(a.text("targetNodeId")));
  // The comparison uses the converted identifiers, so two spellings that node_id_path turns into
  // the same text count as one node. It comes before the request, so such a move never reaches the
  // service.
  if (source == target) return Error(kSameMoveNodes);
  // The converted target goes into the body, the same form as was compared above.
  Secret body = std::move(JsonObjectWriter().text("targetNodeId", target)).finish();
  return authorized_request_unchanged(ctx.client, Method::Post, "/api/nodes/" + source + "/storage-moves", &body);
}

// Finishes a move under its source node: source S and move M give a POST to
// /api/nodes/S/storage-moves/M/complete. The move's identifier passes through the same check as
// the nodes' and is checked first, so when several are bad the error is about the move.
CommandResult dovn_complete_storage_move(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string move, node_id_path(a.text("moveId")));
  TRELVO_TRY(std::string source, node_id_path(a.text("sourceNodeId")));
  // The target is only compared; the service knows it from the move.
  TRELVO_TRY(std::string target, node_id_path(a.text("targetNodeId")));
  if (source == target) return Error(kSameMoveNodes);
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Post,
                                                      "/api/nodes/" + source + "/storage-moves/" + move + "/complete"));
  TRELVO_TRY(OkResponse ok, decode_response<OkResponse>(answer));
  if (!ok.ok) return Error(kMoveNotCompleted);
  return Json(nullptr);
}

// Deletes the move itself, on the path used for completing it but without "/complete". No target
// is taken, so there is no comparison of nodes here. As with completion, an answer whose ok is
// false becomes a fixed message and success is null.
CommandResult dovn_cancel_storage_move(CommandContext& ctx, const CommandArgs& a) {
  TRELVO_TRY(std::string move, node_id_path(a.text("moveId")));
  TRELVO_TRY(std::string source, node_id_path(a.text("sourceNodeId")));
  TRELVO_TRY(HttpAnswer answer,
             authenticated_request(ctx.client, Method::Delete, "/api/nodes/" + source + "/storage-moves/" + move));
  TRELVO_TRY(OkResponse ok, decode_response<OkResponse>(answer));
  if (!ok.ok) return Error(kMoveNotCancelled);
  return Json(nullptr);
}

}  // namespace trelvo
