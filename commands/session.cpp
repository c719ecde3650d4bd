/*
 * Reads the client's atomic session flag: unset gives kAuthRequired, set gives success, and no
 * request is sent.
 */
#include "commands/session.hpp"

#include "account/auth_client.hpp"
#include "account/request.hpp"

namespace trelvo {

Status require_session(const AuthClient& client) {
  if (!client.session_active.load()) return Error(kAuthRequired);
  return ok_status();
}

Status require_session(const CommandContext& context) { return require_session(context.client); }

}  // namespace trelvo
