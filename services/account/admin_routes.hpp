// The administration routes under /api/admin/: the dashboard, the hosting provider's usage and the
// moderation of accounts. Only a caller whose role is superadmin may use them, desktop Bearer and
// browser cookie alike; the service, not the page, enforces that.
//
// The stand-in has no provider telemetry: the usage answer is null unless a record was set through
// the control interface (POST /admin/usage with the record, or null to clear it).
#pragma once

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "services/account/session_auth.hpp"

namespace trelvo::account_service {

inline constexpr const char* kAdminRequired = "Administrator rights are required.";
inline constexpr const char* kProtectedAccount = "Protected accounts cannot be moderated.";
inline constexpr const char* kAccountNotFound = "The account was not found.";
inline constexpr const char* kAccountErasing = "The account is being erased.";
// Presence counts as online for this long after the last presence report.
inline constexpr std::int64_t kPresenceWindowS = 120;

struct AdminBook {
  std::filesystem::path database_file;  // its size is the dashboard's databaseBytes
  std::mutex mu;
  nlohmann::json usage;  // null, or the record the control interface set
};

// The plan ceilings the dashboard reports (fixed; the README lists them).
nlohmann::json admin_capacity();

void add_admin_routes(Router& router, AccountContext& ctx, AdminBook& book);
void add_admin_control_routes(Router& router, AdminBook& book);

}  // namespace trelvo::account_service
