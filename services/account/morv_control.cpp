// Control calls of the direct-message area (tests only, on the control port):
//   POST /morv/clock   {"frozenAtMs": n}: every delivery from now on gets the time n (ms), so
//                      pages can be tried across equal times; {"frozenAtMs": null} lets it run.
#include "services/account/morv.hpp"
#include "services/common/control_access.hpp"

namespace trelvo::account_service {

void add_morv_control_routes(Router& router, MorvContext& ctx) {
  auto* c = &ctx;
  router.add("POST", "/morv/clock", [c](const HttpRequest& r) {
    auto body = service::object_body(r);
    if (!body || !body->contains("frozenAtMs") ||
        !((*body)["frozenAtMs"].is_null() ||
          ((*body)["frozenAtMs"].is_number_unsigned() && (*body)["frozenAtMs"].get<std::uint64_t>() > 0 &&
           (*body)["frozenAtMs"].get<std::uint64_t>() < (1ull << 53))))
      return HttpResponse::error(400, "Give `frozenAtMs` as a time in ms, or null.");
    c->frozen_ms = (*body)["frozenAtMs"].is_null() ? 0 : (*body)["frozenAtMs"].get<std::int64_t>();
    return service::control_ok();
  });
}

}  // namespace trelvo::account_service
