// What the learning tools' two route modules (cards and training, the planner) share: who is
// calling, JSON bodies, identifiers, text measures and calendar days.
#pragma once

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/account/session_auth.hpp"
#include "util/result.hpp"

namespace trelvo::account_service::learning {

// The caller's user id, or the answer to give instead (401, or a store failure).
struct Who {
  std::optional<std::string> user_id;
  HttpResponse refusal;
};
Who caller_of(AccountContext& ctx, const HttpRequest& request);

// The body as a JSON object; nothing when it is not one.
std::optional<nlohmann::json> object_body(const HttpRequest& request);

// 16 lower-case hexadecimal digits from a strong random source.
std::string new_hex_id();
// 8 to 32 ASCII hexadecimal digits, either case.
bool is_hex_id(std::string_view text);
std::string ascii_lower(std::string_view text);

// Unicode scalar values of valid UTF-8; nothing for invalid text.
std::optional<std::size_t> scalar_length(std::string_view text);
// Something is left after removing Unicode White_Space at both ends.
bool is_non_blank(std::string_view text);
// Valid UTF-8 of at most `max` scalar values.
bool text_within(std::string_view text, std::size_t max);

// A civil day, "YYYY-MM-DD" with a real month and day.
struct CivilDay {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};
std::optional<CivilDay> parse_civil_day(std::string_view text);
std::int64_t days_from_civil(const CivilDay& d);
CivilDay civil_from_days(std::int64_t days);
std::string format_civil_day(const CivilDay& d);
// The UTC day of a Unix time, as "YYYY-MM-DD".
std::string utc_day_of(std::int64_t unix_seconds);

// The learning tools' tables in the service's SQLite file: `sql` run as is, and `body` as one
// transaction (rolled back when it fails). Failures name the store in `who`.
Status run_sql(sqlite3* db, const char* sql, const char* who);
Status in_transaction(sqlite3* db, const char* who, const std::function<Status()>& body);

}  // namespace trelvo::account_service::learning
