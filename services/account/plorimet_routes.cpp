/*
 * Serves a per-user planner of dated diary pages, plans and events over HTTP, held in memory and
 * written through to SQLite. A request passes through Routes::as_planner, which finds the caller,
 * takes the book's lock and gets the user's Planner, with read_planner supplying it from the
 * tables. JSON input is turned into a Day, a list of Plan or an Event by checkers that answer
 * either the value or a Refusal. Changes are made on a copy, saved through Routes::stored, and put
 * into the Planner once the save has succeeded. add_plorimet_routes must run first, because it
 * creates the tables and gives the book its store.
 */
#include "services/account/plorimet_routes.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "services/account/auth_routes.hpp"
#include "services/account/learning_rules.hpp"
#include "services/account/learning_store.hpp"
#include "services/account/sqlite_stmt.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;
using namespace learning;

constexpr std::size_t kMaxBody = 256 * 1024;
constexpr std::size_t kMaxPlans = 80;
constexpr std::size_t kMaxPlanStates = 80;
constexpr std::int64_t kMaxReminderMinutes = 43200;
constexpr const char* kEmptyMood = "\xF0\x9F\x99\x82";  // 🙂

// Built by brace initialisation in plans_from_column and plans_of, so the order of the fields
// matters: moving one means changing both places.
struct Plan {
  bool accent = false;
  std::optional<std::string> created_date;
  std::string id;
  std::string text;
};

// The default values are also what the API answers for a date with no entry, so changing one
// changes how an empty day looks to the client.
struct Day {
  std::string mood = kEmptyMood;
  // A JSON object keyed by identifier, each entry written by diary_of as `status` and `checked`.
  // It is stored and answered as it is.
  json plan_state = json::object();
  std::string text;
  std::vector<Plan> plans;
};

struct Event {
  std::string id, title, description;
  // Milliseconds since the Unix epoch; event_json and the filter in events_in_order reduce it to
  // whole seconds.
  std::int64_t at_ms = 0;
  bool notify_at_event_time = false;
  bool reminder_enabled = false;
  // Empty means no offset was given: NULL in the table and null in JSON.
  std::optional<std::int64_t> remind_offset_min;
};

struct Planner {
  std::map<std::string, Day> days;
  // In order of creation, which is not the order of the answers; events_in_order sorts for those.
  std::vector<Event> events;
};

}  // namespace

// Defined here because it holds the file-local Planner. The constructor and destructor of
// PlorimetBook follow it, since the unique_ptr needs the complete type to create and delete it.
struct PlorimetBook::Users {
  std::map<std::string, Planner> by_user;  // the users read so far
};
PlorimetBook::PlorimetBook() : users(std::make_unique<Users>()) {}
PlorimetBook::~PlorimetBook() = default;

namespace {

constexpr const char* kWho = "The planner store";

// Each IF NOT EXISTS lets the script run at every start without touching existing rows. The
// primary keys are also the conflict targets of save_day and save_event, so those upserts depend
// on them.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS plorimet_days (
  user_id TEXT NOT NULL,
  date TEXT NOT NULL,
  mood TEXT NOT NULL,
  text TEXT NOT NULL,
  plan_state TEXT NOT NULL,
  plans TEXT NOT NULL,
  PRIMARY KEY (user_id, date)
);
CREATE TABLE IF NOT EXISTS plorimet_events (
  user_id TEXT NOT NULL,
  id TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  notify_at_event_time INTEGER NOT NULL,
  reminder_enabled INTEGER NOT NULL,
  remind_offset_min INTEGER,
  PRIMARY KEY (user_id, id)
);
)sql";

Error failed(sqlite3* db) { return sql_failure(db, kWho); }
Status done(Stmt& s, sqlite3* db) { return run_done(s, db, kWho); }

nlohmann::json plans_column(const std::vector<Plan>& plans) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : plans)
    list.push_back({{"accent", p.accent}, {"createdDate", p.created_date ? nlohmann::json(*p.created_date) : nlohmann::json(nullptr)},
                    {"id", p.id}, {"text", p.text}});
  return list;
}

// Text that is not a JSON array gives an empty list, and array items that are not objects are
// skipped, so such a column does not stop the rest of the planner from being read.
std::vector<Plan> plans_from_column(const std::string& text) {
  std::vector<Plan> plans;
  auto list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array()) return plans;
  for (const auto& p : list) {
    if (!p.is_object()) continue;
    Plan plan{p.value("accent", false), std::nullopt, p.value("id", ""), p.value("text", "")};
    if (p.contains("createdDate") && p["createdDate"].is_string()) plan.created_date = p["createdDate"].get<std::string>();
    plans.push_back(std::move(plan));
  }
  return plans;
}

// Builds the whole planner from two queries. The column numbers follow the order of each SELECT
// list, so the two must be changed together.
Result<Planner> read_planner(sqlite3* db, const std::string& user_id) {
  Planner p;
  int rc;
  Stmt days(db, "SELECT date, mood, text, plan_state, plans FROM plorimet_days WHERE user_id = ?");
  days.bind(user_id);
  while ((rc = days.step()) == SQLITE_ROW) {
    Day d;
    d.mood = days.text(1);
    d.text = days.text(2);
    auto state = nlohmann::json::parse(days.text(3), nullptr, false);
    d.plan_state = state.is_object() ? state : nlohmann::json::object();
    d.plans = plans_from_column(days.text(4));
    p.days[days.text(0)] = std::move(d);
  }
  // The loop ends on anything but a row, so the last code has to be checked: without this, a read
  // that broke off halfway would pass for a complete planner.
  if (!days.ok() || rc != SQLITE_DONE) return failed(db);
  // Row order restores the order of creation. An upsert updates the row in place and keeps its
  // rowid, so an edited event stays where it was, as it does in memory.
  Stmt events(db, "SELECT id, title, description, at_ms, notify_at_event_time, reminder_enabled, remind_offset_min "
                  "FROM plorimet_events WHERE user_id = ? ORDER BY rowid");
  events.bind(user_id);
  while ((rc = events.step()) == SQLITE_ROW) {
    Event e;
    e.id = events.text(0);
    e.title = events.text(1);
    e.description = events.text(2);
    e.at_ms = events.i64(3);
    e.notify_at_event_time = events.i64(4) != 0;
    e.reminder_enabled = events.i64(5) != 0;
    e.remind_offset_min = events.opt_i64(6);
    p.events.push_back(std::move(e));
  }
  if (!events.ok() || rc != SQLITE_DONE) return failed(db);
  return p;
}

// Overwrites every column of an existing day, so the caller must pass the full merged day and not
// just the part that changed.
Status save_day(sqlite3* db, const std::string& user_id, const std::string& date, const Day& d) {
  Stmt s(db, "INSERT INTO plorimet_days (user_id, date, mood, text, plan_state, plans) VALUES (?, ?, ?, ?, ?, ?) "
             "ON CONFLICT (user_id, date) DO UPDATE SET mood = excluded.mood, text = excluded.text, "
             "plan_state = excluded.plan_state, plans = excluded.plans");
  s.bind(user_id).bind(date).bind(d.mood).bind(d.text).bind(d.plan_state.dump()).bind(plans_column(d.plans).dump());
  return done(s, db);
}

// One statement serves both creating and editing: a new id inserts a row, a known one replaces its
// fields. The binds must follow the column list.
Status save_event(sqlite3* db, const std::string& user_id, const Event& e) {
  Stmt s(db,
         "INSERT INTO plorimet_events (user_id, id, title, description, at_ms, notify_at_event_time, "
         "reminder_enabled, remind_offset_min) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, id) DO UPDATE "
         "SET title = excluded.title, description = excluded.description, at_ms = excluded.at_ms, "
         "notify_at_event_time = excluded.notify_at_event_time, reminder_enabled = excluded.reminder_enabled, "
         "remind_offset_min = excluded.remind_offset_min");
  s.bind(user_id).bind(e.id).bind(e.title).bind(e.description).bind(e.at_ms);
  // The flags are stored as 0 or 1 and read back with `!= 0`.
  s.bind(std::int64_t{e.notify_at_event_time}).bind(std::int64_t{e.reminder_enabled}).bind(e.remind_offset_min);
  return done(s, db);
}

Status drop_event(sqlite3* db, const std::string& user_id, const std::string& id) {
  Stmt s(db, "DELETE FROM plorimet_events WHERE user_id = ? AND id = ?");
  s.bind(user_id).bind(id);
  return done(s, db);
}

}  // namespace

// Takes the same lock as the requests, so a planner is not erased while a handler still holds a
// reference to it. With no store attached, just the memory is cleared.
void PlorimetBook::forget(const std::string& user_id) {
  std::lock_guard lock(mu);
  users->by_user.erase(user_id);
  if (!store) return;
  drop_user_rows(*store, kWho, {"DELETE FROM plorimet_days WHERE user_id = ?", "DELETE FROM plorimet_events WHERE user_id = ?"},
                 user_id);
}

namespace {

// C++ division rounds towards zero; this rounds down, which times before 1970 need. For -1500 and
// 1000 the quotient is -1 with a remainder, so the result is -2. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Reads a date, a separator, hours and minutes, then optional seconds, fraction and zone, and
// gives UTC milliseconds. Without a zone the time counts as UTC. Text left over at the end makes
// the whole value invalid.
std::optional<std::int64_t> parse_iso_instant(std::string_view t) {
  auto day = parse_civil_day(t.substr(0, std::min<std::size_t>(10, t.size())));
  if (!day || t.size() < 16 || (t[10] != 'T' && t[10] != 't' && t[10] != ' ')) return std::nullopt;
  std::size_t i = 11;
  // Reads exactly two digits at `i` and moves past them. False means a digit is missing or the
  // number is above `max`; the callers then give up, so the moved index does no harm.
  auto two = [&](int max, int& into) {
    if (i + 2 > t.size() || t[i] < '0' || t[i] > '9' || t[i + 1] < '0' || t[i + 1] > '9') return false;
    into = (t[i] - '0') * 10 + (t[i + 1] - '0');
    i += 2;
    return into <= max;
  };
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (!two(23, hour) || i >= t.size() || t[i++] != ':' || !two(59, minute)) return std::nullopt;
  if (i < t.size() && t[i] == ':') {
    ++i;
    if (!two(59, second)) return std::nullopt;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
      ++i;
      int digits = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // Digits after the third are read but dropped, so `.1239` gives 123 ms without rounding.
        if (digits < 3) ms = ms * 10 + (t[i] - '0');
        ++digits;
        ++i;
      }
      if (digits == 0) return std::nullopt;
      // Pads a short fraction to milliseconds: `.5` is read as 5 and becomes 50, then 500.
      for (int d = digits; d < 3; ++d) ms *= 10;
    }
  }
  std::int64_t offset_min = 0;
  if (i < t.size()) {
    if ((t[i] == 'Z' || t[i] == 'z') && i + 1 == t.size()) {
      ++i;
    } else if (t[i] == '+' || t[i] == '-') {
      // The minutes are required and the colon is optional: `+02:00` and `+0200` pass, `+02` does
      // not.
      int sign = t[i++] == '-' ? -1 : 1, oh = 0, om = 0;
      if (!two(23, oh)) return std::nullopt;
      if (i < t.size() && t[i] == ':') ++i;
      if (!two(59, om) || i != t.size()) return std::nullopt;
      offset_min = sign * (oh * 60 + om);
    } else {
      return std::nullopt;
    }
  }
  // The offset is subtracted to reach UTC: 10:30 at `+02:00` has an offset of 120 minutes and
  // becomes 08:30.
  std::int64_t seconds = days_from_civil(*day) * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  return seconds * 1000 + ms;
}

// Both divisions round down, which keeps the time of day and the milliseconds from going negative.
// For -1 ms the second is -1 and the day is -1, leaving 23:59:59 and 999 ms on 1969-12-31.
std::string format_iso_instant(std::int64_t unix_ms) {
  std::int64_t seconds = floor_div(unix_ms, 1000);
  std::int64_t days = floor_div(seconds, 86400);
  std::int64_t in_day = seconds - days * 86400;
  auto d = civil_from_days(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", d.year, d.month, d.day,
                static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60),
                static_cast<int>(unix_ms - seconds * 1000));
  return buf;
}

namespace {

json day_json(const std::string& date, const Day& d) {
  json plans = json::array();
  for (const auto& p : d.plans)
    plans.push_back({{"id", p.id}, {"text", p.text}, {"accent", p.accent},
                     {"createdDate", p.created_date ? json(*p.created_date) : json(nullptr)}});
  return {{"date", date}, {"diary", {{"mood", d.mood}, {"planState", d.plan_state}, {"text", d.text}}}, {"plans", plans}};
}

// `now` is in seconds. An event at 90500 ms with `now` at 60 has `eventAt` 90 and 30 seconds
// remaining; a past event gives a negative number. `eventIso` keeps the milliseconds.
json event_json(const Event& e, std::int64_t now) {
  std::int64_t at = floor_div(e.at_ms, 1000);
  return {{"id", e.id},
          {"title", e.title},
          {"description", e.description},
          {"eventAt", at},
          {"eventIso", format_iso_instant(e.at_ms)},
          {"notifyAtEventTime", e.notify_at_event_time},
          {"reminderEnabled", e.reminder_enabled},
          {"remindOffsetMin", e.remind_offset_min ? json(*e.remind_offset_min) : json(nullptr)},
          {"remainingSeconds", at - now}};
}

// A planner failure: the status and the sentence.
struct Refusal {
  int status;
  // Not owned, so it must point to text that outlives the answer, such as the constants used here.
  const char* text;
};
template <class T>
using Checked = std::variant<T, Refusal>;

// An empty result means the date is acceptable. A value of the wrong type is reported as a bad
// body, a string that is no calendar day as a bad date.
std::optional<Refusal> date_refusal(const json& v) {
  if (!v.is_string()) return Refusal{400, kBadBody};
  if (!parse_civil_day(v.get<std::string>())) return Refusal{400, kPlorimetDate};
  return std::nullopt;
}

// The diary's mood, text and plan states, each bounded; plan states keyed by identifiers.
Checked<Day> diary_of(const json& v) {
  if (!v.is_object()) return Refusal{400, kBadBody};
  auto mood = v.find("mood"), text = v.find("text"), state = v.find("planState");
  if (mood == v.end() || !mood->is_string() || text == v.end() || !text->is_string() || state == v.end())
    return Refusal{400, kBadBody};
  Day d;
  d.mood = mood->get<std::string>();
  d.text = text->get<std::string>();
  if (!text_within(d.text, 16000) || !text_within(d.mood, 8)) return Refusal{400, kPlorimetDiary};
  // The number of entries is checked before the loop, so an oversized object is refused without
  // looking at its entries.
  if (!state->is_object() || state->size() > kMaxPlanStates) return Refusal{400, kPlorimetDiary};
  for (const auto& [id, entry] : state->items()) {
    if (!is_hex_id(id) || !entry.is_object()) return Refusal{400, kPlorimetDiary};
    auto status = entry.find("status"), checked = entry.find("checked");
    // A status that is not a string compares unequal to all three words and is refused here as
    // well.
    if (status == entry.end() || checked == entry.end() || !checked->is_boolean() ||
        !(*status == "pending" || *status == "done" || *status == "skipped"))
      return Refusal{400, kPlorimetDiary};
    // Copies just the two checked members, so anything else the client put into the entry is not
    // stored.
    d.plan_state[id] = {{"status", *status}, {"checked", *checked}};
  }
  return d;
}

// One bad plan refuses the whole list. The caller gets either every plan, in the order sent, or
// none.
Checked<std::vector<Plan>> plans_of(const json& v) {
  if (!v.is_array()) return Refusal{400, kBadBody};
  if (v.size() > kMaxPlans) return Refusal{400, kPlorimetTooManyPlans};
  std::vector<Plan> plans;
  for (const auto& p : v) {
    if (!p.is_object()) return Refusal{400, kBadBody};
    auto accent = p.find("accent"), id = p.find("id"), text = p.find("text"), created = p.find("createdDate");
    if (accent == p.end() || !accent->is_boolean() || id == p.end() || !id->is_string() || text == p.end() ||
        !text->is_string())
      return Refusal{400, kBadBody};
    if (!is_hex_id(id->get<std::string>())) return Refusal{400, kPlorimetId};
    if (!text_within(text->get<std::string>(), 512)) return Refusal{400, kPlorimetPlanTooLong};
    Plan plan{accent->get<bool>(), std::nullopt, id->get<std::string>(), text->get<std::string>()};
    // A missing `createdDate` and an explicit null mean the same: the plan has no creation date.
    if (created != p.end() && !created->is_null()) {
      if (auto refused = date_refusal(*created)) return *refused;
      plan.created_date = created->get<std::string>();
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

// The result has an empty id; the POST handler gives it a new one and the PATCH handler the stored
// one. Types are checked before contents, so a body with both kinds of mistake is answered with
// kBadBody.
Checked<Event> event_of(const json& v) {
  if (!v.is_object()) return Refusal{400, kBadBody};
  auto title = v.find("title"), description = v.find("description"), at = v.find("eventAt"),
       notify = v.find("notifyAtEventTime"), enabled = v.find("reminderEnabled"), offset = v.find("remindOffsetMin");
  if (title == v.end() || !title->is_string() || description == v.end() || !description->is_string() ||
      at == v.end() || !at->is_string() || notify == v.end() || !notify->is_boolean() || enabled == v.end() ||
      !enabled->is_boolean() || (offset != v.end() && !offset->is_null() && !offset->is_number_unsigned()))
    return Refusal{400, kBadBody};
  Event e;
  e.title = title->get<std::string>();
  e.description = description->get<std::string>();
  e.notify_at_event_time = notify->get<bool>();
  e.reminder_enabled = enabled->get<bool>();
  if (offset != v.end() && !offset->is_null()) {
    // Checked while still unsigned, so the cast below cannot overflow.
    if (offset->get<std::uint64_t>() > 0xFFFFFFFFull) return Refusal{400, kBadBody};
    e.remind_offset_min = static_cast<std::int64_t>(offset->get<std::uint64_t>());
  }
  if (!is_non_blank(e.title) || !text_within(e.title, 256)) return Refusal{400, kPlorimetEventTitle};
  auto instant = parse_iso_instant(at->get<std::string>());
  if (!text_within(e.description, 2000) || !instant) return Refusal{400, kPlorimetEventDetails};
  e.at_ms = *instant;
  // The range applies just when the reminder is on: an offset of 50000 is kept with it off and
  // refused with it on, and 0 or no offset is refused with it on.
  if (e.reminder_enabled && !(e.remind_offset_min && *e.remind_offset_min >= 1 && *e.remind_offset_min <= kMaxReminderMinutes))
    return Refusal{400, kPlorimetReminder};
  return e;
}

// Null when the check passed. The pointer leads into `c`, so it must not outlive it.
template <class T>
const Refusal* refusal_of(const Checked<T>& c) {
  return std::get_if<Refusal>(&c);
}

// The pointers lead into `p.events` and are good until that vector changes, so use them under the
// same lock and before any edit.
std::vector<const Event*> events_in_order(const Planner& p, std::int64_t now, bool include_past) {
  std::vector<const Event*> out;
  for (const auto& e : p.events)
    if (include_past || floor_div(e.at_ms, 1000) >= now) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const Event* a, const Event* b) {
    // The id breaks ties, so events at the same instant come out in the same order each time.
    return a->at_ms != b->at_ms ? a->at_ms < b->at_ms : a->id < b->id;
  });
  return out;
}

json events_json(const Planner& p, std::int64_t now, bool include_past) {
  json list = json::array();
  for (const Event* e : events_in_order(p, now, include_past)) list.push_back(event_json(*e, now));
  return list;
}

// Looks the date up with `find`, so reading an empty day does not add an entry to the planner.
json day_of(Planner& p, const std::string& date) {
  auto it = p.days.find(date);
  return day_json(date, it == p.days.end() ? Day{} : it->second);
}

class Routes : public std::enable_shared_from_this<Routes> {
 public:
  Routes(AccountContext& ctx, PlorimetBook& book) : ctx_(ctx), book_(book) {}

  // `body` runs with the book's lock held, database writes included, so it must not take that lock
  // again or call PlorimetBook::forget. The caller and the body size are checked before the lock
  // is taken.
  template <class F>
  HttpResponse as_planner(const HttpRequest& r, F body) {
    auto who = caller_of(ctx_, r);
    if (!who.user_id) return who.refusal;
    if (r.body.size() > kMaxBody) return HttpResponse::error(413, kPlorimetTooLarge);
    std::lock_guard lock(book_.mu);
    auto planner = user_entry(ctx_.store, book_.users->by_user, *who.user_id, read_planner);
    if (!planner.ok()) return store_failure(planner.error());
    // One Routes object serves all requests, so this field is set under the lock; without it,
    // `stored` could write under the id of another request's user.
    user_id_ = *who.user_id;
    return body(**planner, ctx_.now());
  }

  // Writes one change of the current user in one transaction; memory changes only after it.
  template <class F>
  Status stored(F write) {
    return write_user(ctx_.store, kWho, user_id_, write);
  }

  // A write of a day with a JSON body: `apply` changes the stored day or refuses.
  template <class F>
  HttpResponse day_write(const HttpRequest& r, F apply) {
    return as_planner(r, [&](Planner& p, std::int64_t) {
      auto body = object_body(r);
      if (!body || !body->contains("date")) return HttpResponse::error(400, kBadBody);
      if (auto refused = date_refusal((*body)["date"])) return HttpResponse::error(refused->status, refused->text);
      auto date = (*body)["date"].get<std::string>();
      // A copy, so when `apply` refuses or the save fails, the day in memory is as it was.
      Day day = p.days.count(date) ? p.days[date] : Day{};
      if (auto refused = apply(*body, day)) return HttpResponse::error(refused->status, refused->text);
      if (auto saved = stored([&](sqlite3* db, const std::string& u) { return save_day(db, u, date, day); }); !saved.ok())
        return store_failure(saved.error());
      p.days[date] = std::move(day);
      return HttpResponse::json(200, day_json(date, p.days[date]));
    });
  }

  void add(Router& router) {
    // Each handler holds a shared pointer to this object, which keeps it alive as long as the
    // router keeps the handlers.
    auto self = shared_from_this();
    router.add("GET", "/api/oxu/plorimet/bootstrap", [self](const HttpRequest& r) {
      return self->as_planner(r, [](Planner& p, std::int64_t now) {
        return HttpResponse::json(200, {{"events", events_json(p, now, false)},
                                        {"timezone", "UTC"},
                                        {"today", day_of(p, utc_day_of(now))}});
      });
    });
    router.add("GET", "/api/oxu/plorimet/day", [self](const HttpRequest& r) {
      return self->as_planner(r, [&](Planner& p, std::int64_t) {
        auto it = r.query.find("date");
        if (it == r.query.end() || !parse_civil_day(it->second)) return HttpResponse::error(400, kPlorimetDate);
        return HttpResponse::json(200, day_of(p, it->second));
      });
    });
    // Replaces the diary part and leaves the plans of the day alone; take_plans does the reverse.
    // That is how the narrower routes keep the other half.
    auto take_diary = [](const json& v, Day& day) -> std::optional<Refusal> {
      auto diary = diary_of(v);
      if (auto* refused = refusal_of(diary)) return *refused;
      auto& d = std::get<Day>(diary);
      day.mood = d.mood;
      day.text = d.text;
      day.plan_state = d.plan_state;
      return std::nullopt;
    };
    auto take_plans = [](const json& v, Day& day) -> std::optional<Refusal> {
      auto plans = plans_of(v);
      if (auto* refused = refusal_of(plans)) return *refused;
      day.plans = std::get<std::vector<Plan>>(std::move(plans));
      return std::nullopt;
    };
    // A missing member becomes null, which diary_of and plans_of refuse as a bad body, so leaving
    // out `plans` does not clear the list.
    auto member = [](const json& body, const char* key) { return body.contains(key) ? body[key] : json(); };
    router.add("PUT", "/api/oxu/plorimet/day", [self, take_diary, take_plans, member](const HttpRequest& r) {
      return self->day_write(r, [&](const json& body, Day& day) {
        // Plans are checked before the diary, as the client does.
        Day next = day;
        if (auto refused = take_plans(member(body, "plans"), next)) return refused;
        if (auto refused = take_diary(member(body, "diary"), next)) return refused;
        day = std::move(next);
        // The type is spelled out because every return of the lambda must have the same type, and
        // a plain nullopt has another.
        return std::optional<Refusal>{};
      });
    });
    router.add("PUT", "/api/oxu/plorimet/diary", [self, take_diary, member](const HttpRequest& r) {
      return self->day_write(r, [&](const json& body, Day& day) { return take_diary(member(body, "diary"), day); });
    });
    router.add("PUT", "/api/oxu/plorimet/plans", [self, take_plans, member](const HttpRequest& r) {
      return self->day_write(r, [&](const json& body, Day& day) { return take_plans(member(body, "plans"), day); });
    });
    router.add("GET", "/api/oxu/plorimet/events", [self](const HttpRequest& r) {
      return self->as_planner(r, [&](Planner& p, std::int64_t now) {
        auto it = r.query.find("includePast");
        bool include_past = it != r.query.end() && (it->second == "1" || it->second == "true");
        return HttpResponse::json(200, {{"events", events_json(p, now, include_past)}});
      });
    });
    router.add("POST", "/api/oxu/plorimet/events", [self](const HttpRequest& r) {
      return self->as_planner(r, [&](Planner& p, std::int64_t now) {
        auto body = object_body(r);
        // An unreadable body is passed on as null, which event_of refuses, so both cases share one
        // 400.
        auto event = event_of(body ? *body : json());
        if (auto* refused = refusal_of(event)) return HttpResponse::error(refused->status, refused->text);
        Event e = std::get<Event>(std::move(event));
        // save_event overwrites a row with the same user and id, so a repeated id would replace an
        // existing event; draw again until it is unused.
        do e.id = new_hex_id();
        while (std::any_of(p.events.begin(), p.events.end(), [&](const Event& o) { return o.id == e.id; }));
        if (auto saved = self->stored([&](sqlite3* db, const std::string& u) { return save_event(db, u, e); }); !saved.ok())
          return store_failure(saved.error());
        p.events.push_back(std::move(e));
        return HttpResponse::json(200, event_json(p.events.back(), now));
      });
    });
    // Replaces the whole event, so all required fields must be sent again. The body is checked
    // before the lookup: a bad body for an unknown id gets 400, not 404.
    router.add("PATCH", "/api/oxu/plorimet/events/:id", [self](const HttpRequest& r) {
      return self->as_planner(r, [&](Planner& p, std::int64_t now) {
        const auto& id = r.params.at("id");
        if (!is_hex_id(id)) return HttpResponse::error(400, kPlorimetId);
        auto body = object_body(r);
        auto event = event_of(body ? *body : json());
        if (auto* refused = refusal_of(event)) return HttpResponse::error(refused->status, refused->text);
        auto it = std::find_if(p.events.begin(), p.events.end(), [&](const Event& e) { return e.id == ascii_lower(id); });
        if (it == p.events.end()) return HttpResponse::error(404, kPlorimetEventMissing);
        Event e = std::get<Event>(std::move(event));
        // The stored id is kept so that the upsert hits the existing row whatever letter case the
        // path used.
        e.id = it->id;
        if (auto saved = self->stored([&](sqlite3* db, const std::string& u) { return save_event(db, u, e); }); !saved.ok())
          return store_failure(saved.error());
        *it = std::move(e);
        return HttpResponse::json(200, event_json(*it, now));
      });
    });
    router.add("DELETE", "/api/oxu/plorimet/events/:id", [self](const HttpRequest& r) {
      return self->as_planner(r, [&](Planner& p, std::int64_t) {
        const auto& id = r.params.at("id");
        if (!is_hex_id(id)) return HttpResponse::error(400, kPlorimetId);
        auto it = std::find_if(p.events.begin(), p.events.end(), [&](const Event& e) { return e.id == ascii_lower(id); });
        if (it == p.events.end()) return HttpResponse::error(404, kPlorimetEventMissing);
        // The row goes first, while `it` still supplies the id; if that fails, the event stays in
        // memory too.
        if (auto gone = self->stored([&](sqlite3* db, const std::string& u) { return drop_event(db, u, it->id); }); !gone.ok())
          return store_failure(gone.error());
        p.events.erase(it);
        return HttpResponse::json(200, {{"ok", true}});
      });
    });
  }

 private:
  AccountContext& ctx_;
  PlorimetBook& book_;
  // Set anew by as_planner for each request and read by `stored`, so `stored` may be called just
  // from within an as_planner body.
  std::string user_id_;  // the user of the running request, under the book's lock
};

}  // namespace

// `ctx` and `book` are kept by reference and must outlive the router's handlers. Routes has to be
// made as a shared pointer, because `add` calls shared_from_this.
void add_plorimet_routes(Router& router, AccountContext& ctx, PlorimetBook& book) {
  create_tables(ctx.store, kSchema, kWho);
  book.store = &ctx.store;
  std::make_shared<Routes>(ctx, book)->add(router);
}

}  // namespace trelvo::account_service
