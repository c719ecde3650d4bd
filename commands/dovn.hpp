// The Dovn node commands and the content move's life cycle: each canonicalises its identifiers
// first (so a bad one is refused before the session is looked at, and nothing is sent), then sends
// one authorised request under /api/nodes/ and answers the service's record, passed on unchanged
// where the page reads it as the service wrote it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "account/secret.hpp"
#include "account/strict_json.hpp"
#include "commands/command.hpp"

namespace trelvo {

inline constexpr const char* kNodeRemovalRejected = "Dovn removal was rejected.";
inline constexpr const char* kSameMoveNodes = "The source and target Dovns must be different.";
inline constexpr const char* kMoveNotCompleted = "The storage move could not be completed.";
inline constexpr const char* kMoveNotCancelled = "The storage move could not be cancelled.";

// The measured state of a node, as the quick test reports it and the service stores it.
struct NodeQuickTest {
  std::optional<std::uint64_t> battery_percent;  // 0 to 255
  std::optional<bool> charging;
  std::int64_t completed_at = 0;
  std::uint64_t coordinator_latency_ms = 0;
  std::uint64_t disk_read_bps = 0;
  std::uint64_t disk_write_bps = 0;
  std::uint64_t memory_available_bytes = 0;
  std::uint64_t memory_total_bytes = 0;
  std::optional<std::uint64_t> network_down_bps;
  std::optional<bool> network_metered;
  std::string network_type;
  std::optional<std::uint64_t> network_up_bps;
  std::uint64_t storage_available_bytes = 0;

  static std::optional<NodeQuickTest> read(ObjectReader r);
  // From the argument, already read against the record's declaration.
  static NodeQuickTest from_argument(const CommandArgs& record);
  // All thirteen members in their order, null for an absent value.
  Secret write() const;
};

// Request bodies in the records' key order.
Secret node_policy_body(const CommandArgs& policy);
Secret node_spaces_body(const CommandArgs& spaces);

CommandResult dovn_list(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_access(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_delete(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_rename(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_update_policy(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_update_spaces(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_quick_test(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_complete_quick_test(CommandContext& ctx, const CommandArgs& args);

CommandResult dovn_prepare_storage_move(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_complete_storage_move(CommandContext& ctx, const CommandArgs& args);
CommandResult dovn_cancel_storage_move(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
