/*
 * Serves the superadmin dashboard, the usage record and account moderation over HTTP. Requests
 * under /api/admin/ pass through as_superadmin, which resolves the caller before the route's own
 * handler runs: dashboard reads the store anew, moderate changes one account. The usage record
 * lives in AdminBook, where the control route replaces it and the cloudflare route reads it, both
 * under the book's mutex. The route lambdas keep raw pointers to the context and the book, so both
 * must outlive the router.
 */
#include "services/account/admin_routes.hpp"

#include "services/common/control_access.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;

// Runs `then` for a superadmin caller; 401 without a session, 403 for any other role.
template <class Fn>
HttpResponse as_superadmin(AccountContext& ctx, const HttpRequest& request, Fn then) {
  auto caller = find_caller(ctx, request);
  // The result has two layers: an error means the lookup itself failed, an empty value means
  // nobody is signed in. The error has to be tested first, because the value is only there without
  // one.
  if (!caller.ok()) return store_failure(caller.error());
  if (!*caller) return auth_required(request);
  if ((*caller)->user.role != "superadmin") return HttpResponse::error(403, kAdminRequired);
  return then(**caller);
}

HttpResponse no_store(HttpResponse r) {
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

HttpResponse dashboard(AccountContext& ctx, AdminBook& book) {
  // The clock is read once, so the session counts, the online flags and generatedAt all refer to
  // the same second.
  auto now = ctx.now();
  auto users = ctx.store.all_users();
  if (!users.ok()) return store_failure(users.error());
  auto sessions = ctx.store.live_session_counts(now);
  if (!sessions.ok()) return store_failure(sessions.error());
  json list = json::array();
  std::uint64_t online = 0, live = 0;
  for (const User& u : *users) {
    auto status = ctx.store.status_of(u.id);
    if (!status.ok()) return store_failure(status.error());
    auto it = sessions->find(u.id);
    // A user without a live session has no entry in the map, which counts as 0.
    std::uint64_t count = it == sessions->end() ? 0 : it->second;
    // Online: a live session and a presence report within the window.
    bool is_online = count > 0 && u.last_seen_at > 0 && now - u.last_seen_at < kPresenceWindowS;
    // `online` counts users and `live` counts sessions. A user with three live sessions who
    // reported 119 s ago adds 1 and 3; at 120 s the window is over and the same user adds 0 and 3.
    online += is_online ? 1 : 0;
    live += count;
    list.push_back({{"activeSessions", count}, {"createdAt", u.created_at}, {"id", u.id},
                    {"lastSeenAt", u.last_seen_at}, {"online", is_online}, {"role", u.role},
                    {"status", *status}, {"username", u.username}});
  }
  // With an error_code, file_size does not throw. A file that cannot be measured turns
  // databaseBytes into null and leaves the rest of the dashboard intact.
  std::error_code ec;
  auto bytes = std::filesystem::file_size(book.database_file, ec);
  json usage = {{"activeSessions", live},
                {"cloudflare", nullptr},
                {"databaseBytes", ec ? json(nullptr) : json(static_cast<std::uint64_t>(bytes))},
                {"onlineUsers", online},
                {"totalUsers", users->size()}};
  return no_store(HttpResponse::json(
      200, {{"capacity", admin_capacity()}, {"generatedAt", now}, {"usage", usage}, {"users", list}}));
}

enum class Action { ban, unban, erase, reset_seed };

// The checks run from the target to the action: unknown account 404, superadmin 403, erasure under
// way 409. Nothing is written before all of them have passed.
HttpResponse moderate(AccountContext& ctx, const std::string& id, Action action) {
  auto target = ctx.store.user_by_id(id);
  if (!target.ok()) return store_failure(target.error());
  if (!*target) return HttpResponse::error(404, kAccountNotFound);
  if ((*target)->role == "superadmin") return HttpResponse::error(403, kProtectedAccount);
  auto status = ctx.store.status_of(id);
  if (!status.ok()) return store_failure(status.error());
  // Erasure is not undone: only a repeated erase is answered.
  if (*status == kErasingStatus && action != Action::erase) return HttpResponse::error(409, kAccountErasing);
  Status done = ok_status();
  switch (action) {
    case Action::ban:
      // The status is stored before the sessions end, because signed_in refuses a suspended
      // account. The other way round, a sign-in between the two steps would leave a live session
      // behind.
      done = ctx.store.set_status(id, kSuspendedStatus);
      if (done.ok()) done = ctx.store.end_sessions_of(id).ok() ? ok_status() : Error("ending sessions failed");
      break;
    case Action::unban: done = ctx.store.set_status(id, kActiveStatus); break;
    case Action::erase: {
      if (*status == kErasingStatus) break;
      done = ctx.store.set_status(id, kErasingStatus);
      if (done.ok()) done = ctx.store.end_sessions_of(id).ok() ? ok_status() : Error("ending sessions failed");
      // The hooks come last, so they do not run for an account whose new status could not be
      // stored.
      if (done.ok())
        for (const auto& forget : ctx.on_account_erased) forget(id);
      break;
    }
    // do_issue_seed refuses a user who already has a seed; clearing it lets the user request
    // another.
    case Action::reset_seed: done = ctx.store.clear_seed(id); break;
  }
  if (!done.ok()) return store_failure(done.error());
  return HttpResponse::json(200, {{"ok", true}});
}

}  // namespace

json admin_capacity() {
  return {{"d1",
           {{"accountStorageBytes", 5'000'000'000ull}, {"databaseBytes", 500'000'000ull}, {"databases", 10},
            {"rowsReadDaily", 5'000'000}, {"rowsWrittenDaily", 100'000}, {"timeTravelDays", 7}}},
          {"r2",
           {{"classAOperationsMonthly", 1'000'000}, {"classBOperationsMonthly", 10'000'000},
            {"storageBytesMonthly", 10'000'000'000ull}}},
          {"turn", {{"egressBytesMonthly", 1'000'000'000'000ull}, {"overageUsdPerGb", 0.05}}},
          {"worker",
           {{"cpuMsPerRequest", 10}, {"cronTriggers", 5}, {"memoryBytes", 128'000'000}, {"requestsDaily", 100'000},
            {"scripts", 100}, {"simultaneousConnections", 6}, {"startupMs", 400}, {"subrequestsPerRequest", 50},
            {"workerBytes", 3'000'000}}}};
}

void add_admin_routes(Router& router, AccountContext& ctx, AdminBook& book) {
  auto* c = &ctx;
  auto* b = &book;
  // `fresh=1` is accepted: the answers are built anew every time anyway.
  router.add("GET", "/api/admin/dashboard", [c, b](const HttpRequest& r) {
    return as_superadmin(*c, r, [c, b](const Caller&) { return dashboard(*c, *b); });
  });
  router.add("GET", "/api/admin/cloudflare", [c, b](const HttpRequest& r) {
    return as_superadmin(*c, r, [b](const Caller&) {
      // The lock covers reading the record into the response, since the control route may be
      // replacing it on another thread.
      std::lock_guard lock(b->mu);
      return no_store(HttpResponse::json(200, b->usage));
    });
  });
  // A body is ignored: the browser form sends a JSON content type with none.
  for (auto [name, action] : {std::pair{"ban", Action::ban}, std::pair{"unban", Action::unban},
                              std::pair{"erase", Action::erase}, std::pair{"reset-seed", Action::reset_seed}}) {
    // `action` is copied because the loop variable is gone when a request arrives. The inner
    // lambda may hold the request by reference, as it runs before as_superadmin returns.
    router.add("POST", std::string("/api/admin/users/:id/") + name, [c, action](const HttpRequest& r) {
      return as_superadmin(*c, r, [c, &r, action](const Caller&) { return moderate(*c, r.params.at("id"), action); });
    });
  }
}

void add_admin_control_routes(Router& router, AdminBook& book) {
  auto* b = &book;
  router.add("POST", "/admin/usage", [b](const HttpRequest& r) {
    // No body clears the record, as null does.
    auto body = r.body.empty() ? json(nullptr) : json::parse(r.body, nullptr, false);
    // Parsing does not throw here: malformed text comes back as a discarded value. Arrays, strings
    // and numbers are valid JSON but get the same 400.
    if (body.is_discarded() || !(body.is_object() || body.is_null()))
      return HttpResponse::error(400, "Give the usage record as a JSON object, or null.");
    std::lock_guard lock(b->mu);
    b->usage = std::move(body);
    return service::control_ok();
  });
}

}  // namespace trelvo::account_service
