// The signed-in check every local command makes before it touches a file: the account client's
// session flag, with the account layer's sentence.
#pragma once

#include "commands/command.hpp"

namespace trelvo {

Status require_session(const AuthClient& client);
Status require_session(const CommandContext& context);

}  // namespace trelvo
