// The control interface that tests drive the service with; see control.cpp for its calls.
#pragma once

#include <functional>

#include "services/account/http.hpp"
#include "services/account/session_auth.hpp"

namespace trelvo::account_service {

struct ControlContext {
  AccountContext& accounts;
  FaultBook& faults;
  RequestLog& log;
  // Moves the service's clock ahead by some seconds; answers the new time.
  std::function<std::int64_t(std::int64_t)> advance_clock;
  int control_port = 0;  // for the Host check
};

void add_control_routes(Router& router, ControlContext& ctx);

}  // namespace trelvo::account_service
