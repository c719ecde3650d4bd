// The planner's routes under /api/oxu/plorimet/: days with plans and a diary, and dated events.
// Desktop Bearer and browser cookie sessions alike; days are UTC days. Kept in the
// service's SQLite file (tables plorimet_days, plorimet_events), each user read once into memory.
#pragma once

#include <memory>
#include <mutex>

#include "services/account/session_auth.hpp"
#include "services/account/store.hpp"
#include "util/oxu_sentences.hpp"

namespace trelvo::account_service {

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
  // Set when the routes are added; its tables are made then.
  Store* store = nullptr;
  // Drops the user's days, diary, plans and events.
  void forget(const std::string& user_id);
};

void add_plorimet_routes(Router& router, AccountContext& ctx, PlorimetBook& book);

// ISO 8601 date and time ("2027-03-04T05:06:07.089Z", an offset, or no zone meaning UTC) as Unix
// milliseconds; nothing for anything else.
std::optional<std::int64_t> parse_iso_instant(std::string_view text);
// Unix milliseconds as "YYYY-MM-DDTHH:mm:ss.sssZ".
std::string format_iso_instant(std::int64_t unix_ms);

}  // namespace trelvo::account_service
