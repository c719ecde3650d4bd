// The planner's routes under /api/oxu/plorimet/: days with plans and a diary, and dated events.
// Desktop Bearer and browser cookie sessions alike; days are UTC days. Kept in memory.
#pragma once

#include <memory>
#include <mutex>

#include "services/account/session_auth.hpp"

namespace trelvo::account_service {

inline constexpr const char* kPlorimetDate = "The Plorimetvanta date is invalid.";
inline constexpr const char* kPlorimetDiary = "Plorimetvanta diary content is invalid.";
inline constexpr const char* kPlorimetTooManyPlans = "Too many Plorimetvanta plans.";
inline constexpr const char* kPlorimetId = "The Plorimetvanta identifier is invalid.";
inline constexpr const char* kPlorimetPlanTooLong = "A Plorimetvanta plan is too long.";
inline constexpr const char* kPlorimetEventTitle = "Plorimetvanta event title is invalid.";
inline constexpr const char* kPlorimetEventDetails = "Plorimetvanta event details are invalid.";
inline constexpr const char* kPlorimetReminder = "Plorimetvanta reminder interval is invalid.";
inline constexpr const char* kPlorimetEventMissing = "The Plorimetvanta event was not found.";
inline constexpr const char* kPlorimetTooLarge = "The Plorimetvanta request is too large.";

// Every user's days and events, behind one lock.
class PlorimetBook {
 public:
  PlorimetBook();
  ~PlorimetBook();
  struct Users;
  std::mutex mu;
  std::unique_ptr<Users> users;
};

void add_plorimet_routes(Router& router, AccountContext& ctx, PlorimetBook& book);

// ISO 8601 date and time ("2027-03-04T05:06:07.089Z", an offset, or no zone meaning UTC) as Unix
// milliseconds; nothing for anything else.
std::optional<std::int64_t> parse_iso_instant(std::string_view text);
// Unix milliseconds as "YYYY-MM-DDTHH:mm:ss.sssZ".
std::string format_iso_instant(std::int64_t unix_ms);

}  // namespace trelvo::account_service
