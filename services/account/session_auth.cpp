/*
 * Finds out who is calling and builds the answers that depend on it. One parser pulls the session
 * key from the request; find_caller uses it to look the session up, and auth_required uses it
 * again to decide whether the 401 should also clear a cookie. The store is given the SHA-256 hash
 * of the key, not the key itself, and a successful lookup renews the session as a side effect.
 */
#include "services/account/session_auth.hpp"

#include <cstdio>

#include "services/account/secrets.hpp"

namespace trelvo::account_service {

std::optional<std::pair<std::string, bool>> session_key_of(const HttpRequest& request) {
  if (request.has_header("authorization")) {
    auto value = request.header("authorization");
    constexpr std::string_view scheme = "Bearer ";
    // The size test is strict, so at least one character must follow the 7-character scheme:
    // "bearer abc" gives "abc", while "Bearer " alone ends in the empty key below.
    if (value.size() > scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), value.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return std::pair{value.substr(scheme.size()), false};
    return std::pair{std::string(), false};  // a malformed header never falls back to the cookie
  }
  for (const auto& [name, value] : request.headers) {
    if (name != "cookie") continue;
    std::size_t at = 0;
    while (at < value.size()) {
      auto end = value.find(';', at);
      if (end == std::string::npos) end = value.size();
      auto pair = value.substr(at, end - at);
      while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
      // Splits at the first '=' only, so a value may contain more of them. In "a=1;
      // trelvo_session=K" the second pass starts at 4, drops the space and returns "K".
      auto eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == kSessionCookie)
        return std::pair{pair.substr(eq + 1), true};
      at = end + 1;
    }
  }
  return std::nullopt;
}

Result<std::optional<Caller>> find_caller(AccountContext& ctx, const HttpRequest& request) {
  auto key = session_key_of(request);
  // A key of any other length, including the empty one from a malformed header, counts as no
  // caller and costs no store access.
  if (!key || key->first.size() != 43) return std::optional<Caller>{};
  auto hash = sha256_hex(key->first);
  wipe(key->first);
  TRELVO_TRY(auto found, ctx.store.use_session(hash, ctx.now(), ctx.session_lifetime_s));
  if (!found) return std::optional<Caller>{};
  return std::optional<Caller>{Caller{std::move(found->session), std::move(found->user), key->second}};
}

HttpResponse auth_required(const HttpRequest& request) {
  auto r = HttpResponse::error(401, kAuthRequired);
  auto key = session_key_of(request);
  // A key sent as Bearer leaves the browser's cookie alone.
  if (key && key->second) r.headers.emplace_back("Set-Cookie", cleared_session_cookie());
  return r;
}

std::string session_cookie(const std::string& key, std::int64_t max_age_s) {
  // No Secure attribute: the service speaks plain HTTP on loopback only, where browsers would
  // otherwise refuse to send the cookie back.
  return std::string(kSessionCookie) + "=" + key + "; Path=/; Max-Age=" + std::to_string(max_age_s) +
         "; HttpOnly; SameSite=Strict";
}

std::string cleared_session_cookie() {
  // Name and Path must match session_cookie, or the browser would keep the old cookie beside this
  // one.
  return std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
}

HttpResponse store_failure(const std::string& why) {
  std::fprintf(stderr, "trelvo-account-service: %s\n", why.c_str());
  return HttpResponse::error(500, "The account service failed.");
}

// proof_record is left out of the answer.
nlohmann::json user_json(const User& user) {
  return nlohmann::json{{"createdAt", user.created_at},
                        {"id", user.id},
                        {"role", user.role},
                        {"seedIssued", user.seed_issued},
                        {"username", user.username}};
}

}  // namespace trelvo::account_service
