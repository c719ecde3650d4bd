/*
 * Holds helpers without state of their own that the learning tools build on. Bad input comes back
 * as an empty optional or false, not as an exception, so the caller picks the answer. Day strings
 * become day counts through parse_civil_day and days_from_civil, and go back through
 * civil_from_days and format_civil_day. in_transaction puts the caller's work between run_sql
 * calls on the same connection.
 */
#include "services/account/learning_rules.hpp"

#include <cstdio>

#include "services/account/secrets.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace trelvo::account_service::learning {

Who caller_of(AccountContext& ctx, const HttpRequest& request) {
  auto found = find_caller(ctx, request);
  // Two levels: a failed result means the store could not be asked, while a good but empty one
  // means nobody is signed in.
  if (!found.ok()) return {std::nullopt, store_failure(found.error())};
  if (!*found) return {std::nullopt, auth_required(request)};
  return {(*found)->user.id, {}};
}

std::optional<nlohmann::json> object_body(const HttpRequest& request) {
  // The last argument turns exceptions off; broken JSON comes back as a discarded value instead.
  auto j = nlohmann::json::parse(request.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string new_hex_id() {
  // 128 random bits, hashed down to 64 bits of lower-case hex.
  return sha256_hex(random_token(16)).substr(0, 16);
}

bool is_hex_id(std::string_view text) {
  if (text.size() < 8 || text.size() > 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::size_t> scalar_length(std::string_view text) {
  std::size_t count = 0;
  // The loop counts sequences, not bytes: a two-byte "é" moves i by 2 and count by 1.
  for (std::size_t i = 0; i < text.size(); ++count) {
    auto n = utf8_sequence_length(text, i);
    if (n == 0) return std::nullopt;
    i += n;
  }
  return count;
}

bool is_non_blank(std::string_view text) { return ::trelvo::is_non_blank(text); }

bool text_within(std::string_view text, std::size_t max) {
  auto n = scalar_length(text);
  return n && *n <= max;
}

std::optional<CivilDay> parse_civil_day(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  auto num = [&](int from, int len) {
    int v = 0;
    for (int i = from; i < from + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  CivilDay d{num(0, 4), static_cast<unsigned>(num(5, 2)), static_cast<unsigned>(num(8, 2))};
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  // 2000 and 2024 give 29 days for February, 1900 gives 28.
  unsigned last = kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0);
  if (d.day > last) return std::nullopt;
  return d;
}

// Howard Hinnant's days-from-civil and its inverse, for the proleptic Gregorian calendar.
std::int64_t days_from_civil(const CivilDay& d) {
  // Years are counted from March, so the leap day comes last. 1970-01-01 has y = 1969, era 4, yoe
  // 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (d.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDay civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // Months 10 and 11 of the March-based year are January and February, which belong to the next
  // civil year; hence the 1 added below.
  unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

std::string format_civil_day(const CivilDay& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
  return buf;
}

std::string utc_day_of(std::int64_t unix_seconds) {
  // Rounds down before 1970 as well: -1 gives -(86400 / 86400) = -1, which is 1969-12-31, where
  // plain division would give day 0.
  std::int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : -((-unix_seconds + 86399) / 86400);
  return format_civil_day(civil_from_days(days));
}

Status run_sql(sqlite3* db, const char* sql, const char* who) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return Error(std::string(who) + " failed: " + why);
  }
  return ok_status();
}

Status in_transaction(sqlite3* db, const char* who, const std::function<Status()>& body) {
  // IMMEDIATE takes the write lock at the start, so a competing writer shows up here and not
  // halfway through the body.
  TRELVO_CHECK(run_sql(db, "BEGIN IMMEDIATE", who));
  auto result = body();
  if (result.ok()) result = run_sql(db, "COMMIT", who);
  // Also runs after a failed COMMIT, which can leave the transaction open. Its own status is
  // ignored so that the caller gets the first error.
  if (!result.ok()) (void)run_sql(db, "ROLLBACK", who);
  return result;
}

}  // namespace trelvo::account_service::learning
