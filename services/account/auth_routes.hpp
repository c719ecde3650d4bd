// The account endpoints under /api/auth/: registration, password and seed sign-in in the desktop
// form (/api/auth/desktop/..., the session key in the answer) and the browser form (the session in
// an HttpOnly, SameSite=Strict cookie), and the signed-in user's own account and sessions.
#pragma once

#include "services/account/http.hpp"
#include "services/account/session_auth.hpp"

namespace trelvo::account_service {

// The sentences the client shows as they are.
inline constexpr const char* kBadSignIn = "Invalid username or password.";
inline constexpr const char* kAccountSuspended = "This account is suspended.";
inline constexpr const char* kBadSeed = "The seed phrase is not valid.";
inline constexpr const char* kNameTaken = "That username is already taken.";
inline constexpr const char* kWrongPassword = "The current password is incorrect.";
inline constexpr const char* kSeedAlreadyIssued = "The sign-in seed has already been issued.";
inline constexpr const char* kBadBody = "The request body is invalid.";
inline constexpr const char* kBadProof = "The password proof is invalid.";
inline constexpr const char* kBadSessionId = "The session identifier is invalid.";
inline constexpr const char* kSessionNotFound = "The session was not found.";

void add_auth_routes(Router& router, AccountContext& ctx);

}  // namespace trelvo::account_service
