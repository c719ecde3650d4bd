// The Sefa profile commands: the own profile pointer, the directory of other users' pointers, and
// the reservation, commit and cancel of a profile save. Every argument is checked before the
// session flag, so a bad one is reported to a signed-out user and nothing is sent; answers go to
// the page as the service sent them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/secret.hpp"
#include "commands/command.hpp"

namespace trelvo {

inline constexpr std::size_t kMaxDirectoryNames = 50;
inline constexpr std::uint64_t kMaxProfileFileBytes = 32'768;
inline constexpr std::uint64_t kMaxAvatarBytes = 4'194'304;
inline constexpr std::uint64_t kMaxBannerBytes = 8'388'608;
inline constexpr std::uint64_t kMaxProfileReservationBytes = kMaxProfileFileBytes + kMaxAvatarBytes + kMaxBannerBytes;

inline constexpr const char* kBadProfileLookup = "The public profile lookup is invalid.";
inline constexpr const char* kBadProfileReservation = "Profile storage reservation is invalid.";
inline constexpr const char* kBadProfilePayload = "Profile payload is invalid.";

// 3 to 32 bytes of a-z, 0-9 and `_`, beginning and ending with a letter or digit; taken as sent.
bool is_directory_name(std::string_view name);

// The commit payload rules on a read `ProfileCommitInput`; true when all pass.
bool profile_payload_passes(const CommandArgs& input);

// Request bodies in the records' key order.
Secret profile_reservation_body(std::uint64_t bytes, std::string_view node_id);
Secret profile_commit_body(const CommandArgs& input);

CommandResult profile_get(CommandContext& ctx, const CommandArgs& args);
CommandResult profile_directory(CommandContext& ctx, const CommandArgs& args);
CommandResult profile_reserve(CommandContext& ctx, const CommandArgs& args);
CommandResult profile_commit(CommandContext& ctx, const CommandArgs& args);
CommandResult profile_cancel(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
