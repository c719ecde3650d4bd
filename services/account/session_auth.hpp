// Who is calling: the session behind a request's Bearer key (desktop) or session cookie (browser).
// Every area's routes start here; a request without a live session gets 401.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/account/http.hpp"
#include "services/account/store.hpp"

namespace trelvo::account_service {

inline constexpr const char* kSessionCookie = "trelvo_session";
inline constexpr const char* kAuthRequired = "Authentication is required.";

struct AccountContext {
  Store& store;
  std::function<std::int64_t()> now;  // seconds since the epoch
  std::int64_t session_lifetime_s = 30 * 24 * 3600;
  // Called once for every account made (the node areas give it its nodes).
  std::function<void(const User&)> on_account_created = {};
  // Called once when an account's erasure starts (each area drops what it keeps of the user).
  std::vector<std::function<void(const std::string& user_id)>> on_account_erased = {};
  // The first account registered on an empty store becomes superadmin (for `make run`).
  bool first_user_superadmin = false;
  // Called when a session signs out, before it ends (the live socket closes its sockets quietly).
  std::function<void(const std::string& session_id)> on_sign_out = {};
};

struct Caller {
  Session session;
  User user;
  bool by_cookie = false;
};

// The session key a request carries, and whether it came in the cookie; nothing when none.
std::optional<std::pair<std::string, bool>> session_key_of(const HttpRequest& request);

// The caller, nothing when the request carries no live session, or a store failure.
Result<std::optional<Caller>> find_caller(AccountContext& ctx, const HttpRequest& request);

// The 401 answer; a stale cookie is cleared with it.
HttpResponse auth_required(const HttpRequest& request);

// Set-Cookie values that start and end the browser's session.
std::string session_cookie(const std::string& key, std::int64_t max_age_s);
std::string cleared_session_cookie();

// The service's failure for a store error; the cause goes to the service's own log only.
HttpResponse store_failure(const std::string& why);

// `AuthUser`: createdAt, id, role, seedIssued, username.
nlohmann::json user_json(const User& user);

}  // namespace trelvo::account_service
