/*
 * Turns each card, training or planner call into one request: a handler reads its arguments from
 * CommandArgs, checks them, builds a JSON body where one is needed and passes it on to
 * authorized_request_unchanged. The validators return an empty optional when the input passes, and
 * the handlers wrap a returned sentence in an Error. The body builders check nothing, so
 * validation has to come first. Ids are put into paths unescaped, which works because
 * is_hex_identifier admits hex digits alone; free text in a query goes through query_escape.
 */
#include "commands/oxu.hpp"

#include "account/paths.hpp"
#include "account/strict_json.hpp"
#include "commands/answers.hpp"
#include "util/unicode_text.hpp"

namespace trelvo {

bool is_hex_identifier(std::string_view text) {
  if (text.size() < 8 || text.size() > 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool has_date_shape(std::string_view t) {
  if (t.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    // Positions 4 and 7 are the hyphens of 2027-01-01, and the other eight must be ASCII digits.
    // For 2027/01/01 the length fits and the loop stops at i = 4.
    bool hyphen = i == 4 || i == 7;
    if (hyphen ? t[i] != '-' : (t[i] < '0' || t[i] > '9')) return false;
  }
  return true;
}

namespace {

bool within(std::string_view text, std::size_t max) { return scalar_count_within(text, 0, max); }
// Edge spaces count towards the limit: a space, 255 letters and a space make 257 and fail a limit
// of 256. `within` alone accepts empty text.
bool filled_within(std::string_view text, std::size_t max) { return is_non_blank(text) && within(text, max); }

}  // namespace

// Only `german` and `translation` have to be filled. Every failure gives the same sentence, so the
// answer doesn't tell which field was wrong.
std::optional<std::string> validate_oxu_card(const CommandArgs& c) {
  // `theme` is the service's to judge.
  bool fine = filled_within(c.text("german"), 256) && filled_within(c.text("translation"), 512) &&
              within(c.text("article"), 64) && within(c.text("plural"), 256) && within(c.text("example"), 512) &&
              within(c.text("note"), 512);
  if (!fine) return kOxuCardFields;
  return std::nullopt;
}

std::optional<std::string> plorimet_date(std::string_view date) {
  if (!has_date_shape(date)) return kPlorimetDate;
  return std::nullopt;
}

std::optional<std::string> validate_plorimet_diary(const CommandArgs& d) {
  if (!within(d.text("text"), 16000) || !within(d.text("mood"), 8)) return kPlorimetDiary;
  return std::nullopt;
}

std::optional<std::string> validate_plorimet_plans(const std::vector<CommandArgs>& plans) {
  // The count is tested before any plan is read, so an oversized list is reported as such even if
  // its ids are bad. An empty list passes.
  if (plans.size() > 80) return kPlorimetTooManyPlans;
  // The first failure in list order wins, and within one plan the id comes before the text.
  // Swapping the two tests would change which sentence a doubly wrong plan gets.
  for (const auto& p : plans) {
    if (!is_hex_identifier(p.text("id"))) return kPlorimetId;
    if (!within(p.text("text"), 512)) return kPlorimetPlanTooLong;
  }
  return std::nullopt;
}

std::optional<std::string> validate_plorimet_event(const CommandArgs& e) {
  if (!filled_within(e.text("title"), 256)) return kPlorimetEventTitle;
  if (!within(e.text("description"), 2000) || !is_non_blank(e.text("eventAt"))) return kPlorimetEventDetails;
  // With the reminder off the offset isn't range-checked: 99999 passes here, and
  // plorimet_event_body still sends it.
  if (e.flag("reminderEnabled")) {
    auto offset = e.optional_count("remindOffsetMin");
    // The empty optional is tested first because dereferencing it would be undefined behaviour. A
    // missing offset is refused just like 0 or 43201.
    if (!offset || *offset < 1 || *offset > 43200) return kPlorimetReminder;
  }
  return std::nullopt;
}

Secret oxu_card_body(const CommandArgs& c) {
  JsonObjectWriter w;
  // The order of this list is the key order of the body, so a new field belongs at its
  // alphabetical place, not at the end.
  for (const char* key : {"article", "example", "german", "note", "plural", "theme", "translation"})
    w.text(key, c.text(key));
  return std::move(w).finish();
}

Secret oxu_grade_body(std::string_view card_id, std::string_view action) {
  return std::move(JsonObjectWriter().text("action", action).text("cardId", card_id)).finish();
}

Secret oxu_delete_cards_body(const std::vector<std::string>& card_ids) {
  JsonArrayWriter ids;
  for (const auto& id : card_ids) ids.text(id);
  return std::move(JsonObjectWriter().value("cardIds", std::move(ids).finish())).finish();
}

Secret plorimet_diary_body(const CommandArgs& d) {
  // The plan states go on as the same JSON value; the service judges their shape.
  return std::move(JsonObjectWriter()
                       .text("mood", d.text("mood"))
                       .value("planState", Secret::copy_of(d.value("planState").dump()))
                       .text("text", d.text("text")))
      .finish();
}

Secret plorimet_plans_body(const std::vector<CommandArgs>& plans) {
  JsonArrayWriter list;
  for (const auto& p : plans)
    list.value(std::move(JsonObjectWriter()
                             .boolean("accent", p.flag("accent"))
                             .optional_text("createdDate", p.optional_text("createdDate"))
                             .text("id", p.text("id"))
                             .text("text", p.text("text")))
                   .finish());
  return std::move(list).finish();
}

Secret plorimet_day_body(const CommandArgs& input) {
  return std::move(JsonObjectWriter()
                       .text("date", input.text("date"))
                       .value("diary", plorimet_diary_body(input.record("diary")))
                       .value("plans", plorimet_plans_body(input.records("plans"))))
      .finish();
}

Secret plorimet_event_body(const CommandArgs& e) {
  JsonObjectWriter w;
  w.text("description", e.text("description"))
      .text("eventAt", e.text("eventAt"))
      .boolean("notifyAtEventTime", e.flag("notifyAtEventTime"));
  // The offset is written whatever reminderEnabled says, and a missing one becomes an explicit
  // null, so the key is present in both cases.
  if (auto offset = e.optional_count("remindOffsetMin"))
    w.unsigned_integer("remindOffsetMin", *offset);
  else
    w.null("remindOffsetMin");
  w.boolean("reminderEnabled", e.flag("reminderEnabled")).text("title", e.text("title"));
  return std::move(w).finish();
}

namespace {

CommandResult get(CommandContext& ctx, const std::string& path) {
  return authorized_request_unchanged(ctx.client, Method::Get, path);
}

// The body travels as a pointer. A temporary built in a handler's argument list lives until `send`
// returns, so handlers can pass a builder's result directly.
CommandResult send(CommandContext& ctx, Method method, const std::string& path, const Secret& body) {
  return authorized_request_unchanged(ctx.client, method, path, &body);
}

}  // namespace

CommandResult oxu_bootstrap(CommandContext& ctx, const CommandArgs&) { return get(ctx, "/api/oxu/bootstrap"); }

CommandResult oxu_cards(CommandContext& ctx, const CommandArgs& a) {
  auto limit = a.count("limit"), offset = a.count("offset");
  // The page is checked before the search text, so limit 0 with a 65-letter `q` reports the page.
  // Limits 1 and 100 and offset 100000 still pass.
  if (limit < 1 || limit > 100 || offset > 100000) return Error(kOxuCardPage);
  auto q = a.text("q"), theme = a.text("theme");
  if (!within(q, 64) || !within(theme, 32)) return Error(kOxuCardSearch);
  // Both texts are sent even when empty. They need escaping because a & typed by the user would
  // otherwise start a new parameter.
  return get(ctx, "/api/oxu/cards?limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset) +
                      "&q=" + query_escape(q) + "&theme=" + query_escape(theme));
}

CommandResult oxu_create_card(CommandContext& ctx, const CommandArgs& a) {
  auto input = a.record("input");
  if (auto bad = validate_oxu_card(input)) return Error(*bad);
  return send(ctx, Method::Post, "/api/oxu/cards", oxu_card_body(input));
}

CommandResult oxu_update_card(CommandContext& ctx, const CommandArgs& a) {
  auto id = a.text("cardId");
  // The id is checked before the card, so when both are wrong the id is reported.
  if (!is_hex_identifier(id)) return Error(kOxuCardId);
  auto input = a.record("input");
  if (auto bad = validate_oxu_card(input)) return Error(*bad);
  // The PATCH body carries all seven card fields, the same as for a create, and isn't cut down to
  // the changed ones.
  return send(ctx, Method::Patch, "/api/oxu/cards/" + id, oxu_card_body(input));
}

CommandResult oxu_delete_card(CommandContext& ctx, const CommandArgs& a) {
  auto id = a.text("cardId");
  if (!is_hex_identifier(id)) return Error(kOxuCardId);
  return authorized_request_unchanged(ctx.client, Method::Delete, "/api/oxu/cards/" + id);
}

CommandResult oxu_delete_cards(CommandContext& ctx, const CommandArgs& a) {
  auto ids = a.text_list("cardIds");
  // The size is checked before the ids, and repeated ids count: 100 copies of one id pass.
  if (ids.empty() || ids.size() > 100) return Error(kOxuSelection);
  for (const auto& id : ids)
    if (!is_hex_identifier(id)) return Error(kOxuCardId);
  return send(ctx, Method::Delete, "/api/oxu/cards", oxu_delete_cards_body(ids));
}

CommandResult oxu_train_next(CommandContext& ctx, const CommandArgs&) { return get(ctx, "/api/oxu/train/next"); }

CommandResult oxu_grade(CommandContext& ctx, const CommandArgs& a) {
  auto id = a.text("cardId");
  if (!is_hex_identifier(id)) return Error(kOxuCardId);
  auto action = a.text("action");
  if (action != "remember" && action != "forgot") return Error(kOxuGrade);
  return send(ctx, Method::Post, "/api/oxu/train/grade", oxu_grade_body(id, action));
}

CommandResult oxu_progress(CommandContext& ctx, const CommandArgs&) { return get(ctx, "/api/oxu/progress"); }

CommandResult oxu_plorimet_bootstrap(CommandContext& ctx, const CommandArgs&) {
  return get(ctx, "/api/oxu/plorimet/bootstrap");
}

CommandResult oxu_plorimet_day(CommandContext& ctx, const CommandArgs& a) {
  auto date = a.text("date");
  if (auto bad = plorimet_date(date)) return Error(*bad);
  return get(ctx, "/api/oxu/plorimet/day?date=" + query_escape(date));
}

CommandResult oxu_plorimet_save_day(CommandContext& ctx, const CommandArgs& a) {
  auto input = a.record("input");
  // Plans before the diary here, unlike the diary's own save.
  if (auto bad = plorimet_date(input.text("date"))) return Error(*bad);
  if (auto bad = validate_plorimet_plans(input.records("plans"))) return Error(*bad);
  if (auto bad = validate_plorimet_diary(input.record("diary"))) return Error(*bad);
  return send(ctx, Method::Put, "/api/oxu/plorimet/day", plorimet_day_body(input));
}

CommandResult oxu_plorimet_save_diary(CommandContext& ctx, const CommandArgs& a) {
  auto date = a.text("date");
  auto diary = a.record("diary");
  if (auto bad = plorimet_date(date)) return Error(*bad);
  if (auto bad = validate_plorimet_diary(diary)) return Error(*bad);
  auto body = std::move(JsonObjectWriter().text("date", date).value("diary", plorimet_diary_body(diary))).finish();
  return send(ctx, Method::Put, "/api/oxu/plorimet/diary", body);
}

CommandResult oxu_plorimet_save_plans(CommandContext& ctx, const CommandArgs& a) {
  auto date = a.text("date");
  auto plans = a.records("plans");
  if (auto bad = plorimet_date(date)) return Error(*bad);
  if (auto bad = validate_plorimet_plans(plans)) return Error(*bad);
  auto body = std::move(JsonObjectWriter().text("date", date).value("plans", plorimet_plans_body(plans))).finish();
  return send(ctx, Method::Put, "/api/oxu/plorimet/plans", body);
}

CommandResult oxu_plorimet_events(CommandContext& ctx, const CommandArgs& a) {
  // The std::string is needed because + can't join a literal to another C string.
  return get(ctx, std::string("/api/oxu/plorimet/events?includePast=") + (a.flag("includePast") ? "1" : "0"));
}

CommandResult oxu_plorimet_create_event(CommandContext& ctx, const CommandArgs& a) {
  auto input = a.record("input");
  if (auto bad = validate_plorimet_event(input)) return Error(*bad);
  return send(ctx, Method::Post, "/api/oxu/plorimet/events", plorimet_event_body(input));
}

CommandResult oxu_plorimet_update_event(CommandContext& ctx, const CommandArgs& a) {
  auto id = a.text("eventId");
  if (!is_hex_identifier(id)) return Error(kPlorimetId);
  auto input = a.record("input");
  if (auto bad = validate_plorimet_event(input)) return Error(*bad);
  // All six event fields go out, so an update without an offset sends null for it instead of
  // leaving the key out.
  return send(ctx, Method::Patch, "/api/oxu/plorimet/events/" + id, plorimet_event_body(input));
}

CommandResult oxu_plorimet_delete_event(CommandContext& ctx, const CommandArgs& a) {
  auto id = a.text("eventId");
  if (!is_hex_identifier(id)) return Error(kPlorimetId);
  // The service's answer goes on as it is; the page does not read it.
  return authorized_request_unchanged(ctx.client, Method::Delete, "/api/oxu/plorimet/events/" + id);
}

}  // namespace trelvo
