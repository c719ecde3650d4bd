#include "commands/pirn.hpp"

#include <vector>

#include "account/request.hpp"
#include "commands/answers.hpp"

namespace trelvo {
namespace {

struct PirnNodesResponse {
  std::vector<std::string> node_ids;
  static std::optional<PirnNodesResponse> read(ObjectReader r) {
    PirnNodesResponse out{r.texts("nodeIds")};
    if (!r.ok()) return std::nullopt;
    return out;
  }
};

}  // namespace

CommandResult pirn_node_ids(CommandContext& ctx, const CommandArgs&) {
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Get, "/api/pirn/nodes"));
  TRELVO_TRY(PirnNodesResponse nodes, decode_response<PirnNodesResponse>(answer));
  return Json(nodes.node_ids);
}

CommandResult pirn_bootstrap(CommandContext& ctx, const CommandArgs&) {
  return authorized_request_unchanged(ctx.client, Method::Get, "/api/pirn/bootstrap");
}

}  // namespace trelvo
