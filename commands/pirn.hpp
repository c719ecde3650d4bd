// The Pirn feed commands: the feed's start-up bundle and node list, and the like state of posts.
// The like commands canonicalise every target before anything is sent; posts themselves never
// pass through here, the page reads them from the nodes.
#pragma once

#include <string_view>
#include <vector>

#include "account/request.hpp"
#include "account/secret.hpp"
#include "commands/command.hpp"

namespace trelvo {

inline constexpr Timeout kLikeTimeout{8'000};
inline constexpr std::size_t kMaxLikeTargets = 100;
inline constexpr const char* kTooManyLikeTargets = "Too many Pirn posts were requested.";
inline constexpr const char* kBadPostSpace = "The Pirn post space is invalid.";

struct PirnLikeTarget {
  std::string node_id;
  std::string post_id;
  std::string space;
};

// The target with both identifiers in canonical form, or the sentence of its first bad field.
Result<PirnLikeTarget> normalize_pirn_like_target(std::string_view node_id, std::string_view post_id,
                                                  std::string_view space);

// Request bodies in the records' key order.
Secret pirn_like_states_body(const std::vector<PirnLikeTarget>& targets);
Secret pirn_set_like_body(bool liked, const PirnLikeTarget& target);

CommandResult pirn_node_ids(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_bootstrap(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_like_states(CommandContext& ctx, const CommandArgs& args);
CommandResult pirn_set_like(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
