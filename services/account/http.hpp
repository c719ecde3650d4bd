// The shared service layer (HTTP server, fault book, request log) under the names this service's
// modules use.
#pragma once

#include "services/common/faults.hpp"
#include "services/common/http_server.hpp"
#include "services/common/request_log.hpp"

namespace trelvo::account_service {

using service::FaultBook;
using service::FaultRule;
using service::Handler;
using service::HttpRequest;
using service::HttpResponse;
using service::HttpServer;
using service::RequestHooks;
using service::RequestLog;
using service::RequestPlan;
using service::Router;
using service::ServerOptions;

}  // namespace trelvo::account_service
