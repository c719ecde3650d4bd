/*
 * Serves a trainer for German vocabulary: cards climb and fall through stages 0 to 8, and each
 * grade sets when a card is due again and adds points to the current UTC day. Every route passes
 * through `as_learner`, which identifies the caller, takes the book's lock and runs the handler
 * with the learner held in memory. That learner is read from SQLite on first use. Changes go to
 * the database first and reach memory only when the write succeeded, so the two stay in step.
 * Routes that change something answer with fresh progress and the next card to train.
 */
#include "services/account/oxu_routes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "services/account/auth_routes.hpp"
#include "services/account/learning_rules.hpp"
#include "services/account/learning_store.hpp"
#include "services/account/sqlite_stmt.hpp"

namespace trelvo::account_service {
namespace {

using nlohmann::json;
using namespace learning;

// The themes a card may carry; "other" takes everything else.
constexpr std::array<const char*, 12> kThemes = {"everyday", "food",   "travel",   "work",
                                                 "home",     "nature", "people",   "feelings",
                                                 "time",     "health", "grammar",  "other"};

// Seconds until the next review after reaching stages 1 to 8.
constexpr std::array<std::int64_t, 9> kStageInterval = {0,         600,        3600,       8 * 3600,
                                                        86400,     3 * 86400,  7 * 86400,  21 * 86400,
                                                        60 * 86400};
// Must remain the last index of `kStageInterval`, because `grade` uses the new stage directly as
// an index.
constexpr int kTopStage = 8;
// A forgotten card returns after this many seconds whatever its stage; the interval table applies
// only to remembered cards.
constexpr std::int64_t kRelearnDelay = 60;
constexpr int kRememberPoints = 10;
constexpr int kForgotPoints = 2;
// Counts today, so the history covers today and the six days before it.
constexpr int kHistoryDays = 7;
constexpr const char* kGap = "_____";

// The order of the text members matters: `read_learner` fills them by position from its SELECT, so
// a member moved or inserted here would shift the columns after it.
struct Card {
  std::string id, german, translation, theme, article, plural, example, note;
  int stage = 0;
  std::int64_t next_review_at = 0;
  int failure_count = 0;
};

struct Learner {
  std::vector<Card> cards;                    // oldest first
  std::map<std::string, std::int64_t> points;  // by UTC day
};

}  // namespace

struct OxuBook::Learners {
  std::map<std::string, Learner> by_user;  // the learners read so far
};
// The constructor and destructor are defined below `Learners` because `unique_ptr` needs the
// complete type to delete it.
OxuBook::OxuBook() : learners(std::make_unique<Learners>()) {}
OxuBook::~OxuBook() = default;

namespace {

constexpr const char* kWho = "The Oxu store";

// Ids are unique per user, not across the table. `seq` holds the order in which cards were added,
// which reading relies on for oldest first. Running the script again leaves existing tables as
// they are.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS oxu_cards (
  user_id TEXT NOT NULL,
  id TEXT NOT NULL,
  german TEXT NOT NULL,
  translation TEXT NOT NULL,
  theme TEXT NOT NULL,
  article TEXT NOT NULL,
  plural TEXT NOT NULL,
  example TEXT NOT NULL,
  note TEXT NOT NULL,
  stage INTEGER NOT NULL,
  next_review_at INTEGER NOT NULL,
  failure_count INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY (user_id, id)
);
CREATE TABLE IF NOT EXISTS oxu_points (
  user_id TEXT NOT NULL,
  day TEXT NOT NULL,
  points INTEGER NOT NULL,
  PRIMARY KEY (user_id, day)
);
)sql";

Error failed(sqlite3* db) { return sql_failure(db, kWho); }
Status done(Stmt& s, sqlite3* db) { return run_done(s, db, kWho); }

Result<Learner> read_learner(sqlite3* db, const std::string& user_id) {
  Learner l;
  Stmt cards(db, "SELECT id, german, translation, theme, article, plural, example, note, stage, next_review_at, "
                 "failure_count FROM oxu_cards WHERE user_id = ? ORDER BY seq");
  cards.bind(user_id);
  int rc;
  while ((rc = cards.step()) == SQLITE_ROW) {
    // Columns 0 to 7 go into the text members in their order of declaration; the numbers follow by
    // index.
    Card c{cards.text(0), cards.text(1), cards.text(2), cards.text(3), cards.text(4), cards.text(5),
           cards.text(6), cards.text(7)};
    c.stage = static_cast<int>(cards.i64(8));
    c.next_review_at = cards.i64(9);
    c.failure_count = static_cast<int>(cards.i64(10));
    l.cards.push_back(std::move(c));
  }
  // Only `SQLITE_DONE` means that all rows were read. With any other code the list may be cut
  // short, and keeping it in memory would make the remaining cards seem deleted.
  if (!cards.ok() || rc != SQLITE_DONE) return failed(db);
  Stmt points(db, "SELECT day, points FROM oxu_points WHERE user_id = ?");
  points.bind(user_id);
  while ((rc = points.step()) == SQLITE_ROW) l.points[points.text(0)] = points.i64(1);
  if (!points.ok() || rc != SQLITE_DONE) return failed(db);
  return l;
}

// Inserts the card after the learner's others, or replaces its fields in place.
Status save_card(sqlite3* db, const std::string& user_id, const Card& c) {
  // The new `seq` is one above the highest in the whole table: if another user's card has 41, this
  // one gets 42. Gaps within one learner do not matter, as only the order is used. The update
  // branch leaves `seq` out, so an edited card keeps its place.
  Stmt s(db,
         "INSERT INTO oxu_cards (user_id, id, german, translation, theme, article, plural, example, note, stage, "
         "next_review_at, failure_count, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
         "(SELECT COALESCE(MAX(seq), 0) + 1 FROM oxu_cards)) ON CONFLICT (user_id, id) DO UPDATE SET "
         "german = excluded.german, translation = excluded.translation, theme = excluded.theme, "
         "article = excluded.article, plural = excluded.plural, example = excluded.example, note = excluded.note, "
         "stage = excluded.stage, next_review_at = excluded.next_review_at, failure_count = excluded.failure_count");
  // Twelve values in the order of the column list; `seq` comes from the subquery and has no
  // placeholder.
  s.bind(user_id).bind(c.id).bind(c.german).bind(c.translation).bind(c.theme).bind(c.article).bind(c.plural);
  s.bind(c.example).bind(c.note).bind(std::int64_t{c.stage}).bind(c.next_review_at).bind(std::int64_t{c.failure_count});
  return done(s, db);
}

// A DELETE that matches no row still ends normally in SQLite, which lets the bulk route pass
// unknown or repeated ids.
Status drop_card(sqlite3* db, const std::string& user_id, const std::string& id) {
  Stmt s(db, "DELETE FROM oxu_cards WHERE user_id = ? AND id = ?");
  s.bind(user_id).bind(id);
  return done(s, db);
}

// `points` is the day's new total and overwrites the old one; adding it up is the caller's task,
// as `grade` does.
Status save_points(sqlite3* db, const std::string& user_id, const std::string& day, std::int64_t points) {
  Stmt s(db, "INSERT INTO oxu_points (user_id, day, points) VALUES (?, ?, ?) "
             "ON CONFLICT (user_id, day) DO UPDATE SET points = excluded.points");
  s.bind(user_id).bind(day).bind(points);
  return done(s, db);
}

}  // namespace

// Clears memory as well as the tables, or the cached learner would go on being served after its
// rows are gone.
void OxuBook::forget(const std::string& user_id) {
  std::lock_guard lock(mu);
  learners->by_user.erase(user_id);
  // The pointer is set by `add_oxu_routes`; before that there is memory to clear but no database.
  if (!store) return;
  drop_user_rows(*store, kWho, {"DELETE FROM oxu_cards WHERE user_id = ?", "DELETE FROM oxu_points WHERE user_id = ?"},
                 user_id);
}

namespace {

json card_json(const Card& c) {
  return {{"id", c.id},           {"german", c.german},   {"translation", c.translation},
          {"theme", c.theme},     {"article", c.article}, {"plural", c.plural},
          {"example", c.example}, {"note", c.note},       {"stage", c.stage},
          {"nextReviewAt", c.next_review_at},             {"failureCount", c.failure_count}};
}

// With a `std::string` on the left, `==` compares the text and not the pointers. Case counts, so
// `Food` is no theme.
bool is_theme(const std::string& t) {
  return std::find_if(kThemes.begin(), kThemes.end(), [&](const char* k) { return t == k; }) != kThemes.end();
}

// ASCII letters and the umlauts ä, ö, ü in lower case, the rest unchanged, for case-blind search.
std::string fold(std::string_view text) {
  std::string out = ascii_lower(text);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) != 0xC3) continue;
    // Plain `char` may be signed, and 0x84 would then read as a negative number and never match;
    // hence the unsigned view.
    auto& next = reinterpret_cast<unsigned char&>(out[i + 1]);
    // In UTF-8 these letters are 0xC3 and a second byte, and the lower-case form lies 0x20 higher:
    // Ä is C3 84 and becomes C3 A4, which is ä. The length does not change.
    if (next == 0x84 || next == 0x96 || next == 0x9C) next += 0x20;  // Ä Ö Ü
    ++i;
  }
  return out;
}

// Expects a query already passed through `fold`, so that a search folds it once and not for each
// card. An empty query matches every card; article and plural are not searched.
bool matches(const Card& c, const std::string& folded_q) {
  if (folded_q.empty()) return true;
  for (const auto* field : {&c.german, &c.translation, &c.example, &c.note})
    if (fold(*field).find(folded_q) != std::string::npos) return true;
  return false;
}

// Picks the card that has been due the longest, or null when none is due. A card whose time is
// exactly `now` counts as due.
const Card* next_due(const Learner& l, std::int64_t now) {
  const Card* best = nullptr;
  for (const auto& c : l.cards)  // oldest first, so a tie keeps the older card
    if (c.next_review_at <= now && (!best || c.next_review_at < best->next_review_at)) best = &c;
  return best;
}

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that contains `what` is not
  // replaced again. `what` must not be empty: it would be found at every step while the text
  // grows, without end.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

json train_card_json(const Card& c) {
  std::string german = c.article.empty() ? c.german : c.article + " " + c.german;
  json lines = json::array({"German: " + german, "Meaning: " + c.translation});
  if (!c.plural.empty()) lines.push_back("Plural: " + c.plural);
  if (!c.example.empty()) lines.push_back("Example: " + c.example);
  json j{{"id", c.id}, {"stage", c.stage}, {"answerLines", lines}};
  // The stage chooses the task: 0 to 2 ask for the meaning, 3 to 5 for the German word. From 6 on
  // the learner fills a gap in the example, or gives the German word if the example does not
  // contain it.
  if (c.stage <= 2) {
    j["task"] = "de_to_native";
    j["promptTitle"] = "What does this mean?";
    j["promptText"] = german;
  } else if (c.stage >= 6 && !c.german.empty() && c.example.find(c.german) != std::string::npos) {
    j["task"] = "sentence_completion";
    j["promptTitle"] = "Complete the sentence";
    // Every exact occurrence becomes a gap: `Haus` in `Das Haus ist alt.` gives `Das _____ ist
    // alt.`. The match is case-sensitive and not bound to whole words, so `Haustür` would turn
    // into `_____tür`.
    j["promptText"] = replace_all(c.example, c.german, kGap);
  } else {
    j["task"] = "native_to_de";
    j["promptTitle"] = "How do you say this in German?";
    j["promptText"] = c.translation;
  }
  return j;
}

json train_json(const Learner& l, std::int64_t now) {
  auto due = std::count_if(l.cards.begin(), l.cards.end(), [&](const Card& c) { return c.next_review_at <= now; });
  // Uses the same test for due as the count above, so the card is null exactly when `due` is 0.
  const Card* next = next_due(l, now);
  return {{"active", l.cards.size()}, {"due", due}, {"card", next ? train_card_json(*next) : json(nullptr)}};
}

json progress_json(const Learner& l, std::int64_t now) {
  auto points_on = [&](const std::string& day) {
    auto it = l.points.find(day);
    return it == l.points.end() ? std::int64_t{0} : it->second;
  };
  // Rounds down to whole days for times before 1970 too, where plain division would round towards
  // zero: -1 gives day -1 and not day 0.
  std::int64_t today = now >= 0 ? now / 86400 : -((-now + 86399) / 86400);
  json history = json::array();
  // Runs from 6 days back to 0, so the oldest day comes first and today last. Days without points
  // are listed with 0.
  for (int back = kHistoryDays - 1; back >= 0; --back) {
    // This text is the key looked up in `points`, so it must have the same form as what
    // `utc_day_of` gives, under which `grade` stores the points.
    auto day = format_civil_day(civil_from_days(today - back));
    history.push_back({{"date", day}, {"points", points_on(day)}});
  }
  json stages = json::object();
  // Each stage starts at 0 so that the answer lists stages without cards as well.
  for (int s = 0; s <= kTopStage; ++s) stages[std::to_string(s)] = 0;
  for (const auto& c : l.cards) stages[std::to_string(c.stage)] = stages[std::to_string(c.stage)].get<int>() + 1;
  // Points above 0 also mark the day as learned, and a forgotten card earns points too, so one
  // grade of either kind is enough.
  auto today_points = points_on(utc_day_of(now));
  auto due = std::count_if(l.cards.begin(), l.cards.end(), [&](const Card& c) { return c.next_review_at <= now; });
  return {{"active", l.cards.size()},    {"due", due},        {"learnedToday", today_points > 0},
          {"pointsHistory", history},    {"stages", stages},  {"todayPoints", today_points}};
}

// Call this after the change has reached `l`, since progress and the next card are computed from
// it. `card` may point into `l.cards`; null stands for a deletion or a grade.
json mutation_json(const Learner& l, std::int64_t now, const Card* card) {
  return {{"card", card ? card_json(*card) : json(nullptr)}, {"progress", progress_json(l, now)}, {"train", train_json(l, now)}};
}

// The seven text fields of a card body; the failure is a 400 sentence.
Result<Card> card_of(const HttpRequest& request) {
  auto body = object_body(request);
  if (!body) return Error(kBadBody);
  Card c;
  const std::pair<const char*, std::string*> fields[] = {
      {"article", &c.article}, {"example", &c.example}, {"german", &c.german},   {"note", &c.note},
      {"plural", &c.plural},   {"theme", &c.theme},     {"translation", &c.translation}};
  // All seven members must be present as strings, even those that may be empty; the loop copies
  // each into its field before any length is tested.
  for (auto [key, into] : fields) {
    auto it = body->find(key);
    if (it == body->end() || !it->is_string()) return Error(kBadBody);
    *into = it->get<std::string>();
  }
  // Only the German text and the translation must not be blank; the other fields just have an
  // upper limit.
  bool fine = is_non_blank(c.german) && text_within(c.german, 256) && is_non_blank(c.translation) &&
              text_within(c.translation, 512) && text_within(c.article, 64) && text_within(c.plural, 256) &&
              text_within(c.example, 512) && text_within(c.note, 512);
  if (!fine) return Error(kOxuCardFields);
  if (!is_theme(c.theme)) return Error(kOxuCardTheme);
  return c;
}

std::optional<std::uint32_t> decimal_of(const std::string& text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // `from_chars` takes no sign or leading space for an unsigned number and reports overflow in
  // `ec`. The comparison of `end` refuses leftovers, as in `50x`.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// A missing key and an empty value look alike here. `list_cards` therefore tests for `limit` and
// `offset` itself: a missing one takes its default, an empty one is an error.
std::string query_value(const HttpRequest& r, const char* key) {
  auto it = r.query.find(key);
  return it == r.query.end() ? "" : it->second;
}

// Lowers only the wanted id, so cards must be stored with lower-case ids to be found. The pointer
// goes stale once a card is added to or erased from the list.
Card* find_card(Learner& l, const std::string& id) {
  auto wanted = ascii_lower(id);
  for (auto& c : l.cards)
    if (c.id == wanted) return &c;
  return nullptr;
}

// One object serves all requests, kept alive by the handlers, each of which holds a shared pointer
// to it. `ctx_` and `book_` are plain references and must outlive the router.
class Routes : public std::enable_shared_from_this<Routes> {
 public:
  Routes(AccountContext& ctx, OxuBook& book) : ctx_(ctx), book_(book) {}

  // Runs `body` for the caller's learner under the book's lock, or answers the refusal. A learner
  // is read from the store the first time; `body` may write through with `stored`.
  template <class F>
  HttpResponse as_learner(const HttpRequest& r, F body) {
    // Comes before the lock, so a refused caller neither waits for it nor causes a learner to be
    // read.
    auto who = caller_of(ctx_, r);
    if (!who.user_id) return who.refusal;
    std::lock_guard lock(book_.mu);
    auto learner = user_entry(ctx_.store, book_.learners->by_user, *who.user_id, read_learner);
    if (!learner.ok()) return store_failure(learner.error());
    // `stored` takes the user from this member, so it may be called only from within `body`, while
    // the lock keeps another request from changing it.
    user_id_ = *who.user_id;
    // The clock is read once per request, so due cards, points and the day all rest on the same
    // moment.
    return body(**learner, ctx_.now());
  }

  // Writes one change of the current learner in one transaction; memory changes only after it.
  template <class F>
  Status stored(F write) {
    return write_user(ctx_.store, kWho, user_id_, write);
  }

  void add(Router& router) {
    // Works only on an object already owned by a shared pointer, which is why `add_oxu_routes`
    // creates it with `make_shared`.
    auto self = shared_from_this();
    router.add("GET", "/api/oxu/bootstrap", [self](const HttpRequest& r) {
      return self->as_learner(r, [](Learner& l, std::int64_t now) {
        json themes = json::array();
        for (const char* t : kThemes) themes.push_back(t);
        return HttpResponse::json(200, {{"progress", progress_json(l, now)},
                                        {"settings", {{"nativeLabel", "english"}, {"onboarded", true}}},
                                        {"themes", themes},
                                        {"train", train_json(l, now)}});
      });
    });
    router.add("GET", "/api/oxu/progress", [self](const HttpRequest& r) {
      return self->as_learner(r, [](Learner& l, std::int64_t now) { return HttpResponse::json(200, progress_json(l, now)); });
    });
    router.add("GET", "/api/oxu/train/next", [self](const HttpRequest& r) {
      return self->as_learner(r, [](Learner& l, std::int64_t now) { return HttpResponse::json(200, train_json(l, now)); });
    });
    router.add("GET", "/api/oxu/cards", [self](const HttpRequest& r) { return self->list_cards(r); });
    router.add("POST", "/api/oxu/cards", [self](const HttpRequest& r) {
      // Checked before the lock is taken but reported inside the handler, so a caller who is
      // refused gets that refusal and not a 400 about the card.
      auto card = card_of(r);
      return self->as_learner(r, [&](Learner& l, std::int64_t now) {
        if (!card.ok()) return HttpResponse::error(400, card.error());
        Card c = std::move(*card);
        // Draws again until the id is new among this learner's cards, which is all that the
        // primary key asks for. A duplicate would make `save_card` overwrite the other card.
        do c.id = new_hex_id(); while (find_card(l, c.id));
        c.next_review_at = now;  // new cards are due at once
        if (auto saved = self->stored([&](sqlite3* db, const std::string& u) { return save_card(db, u, c); }); !saved.ok())
          return store_failure(saved.error());
        l.cards.push_back(std::move(c));
        return HttpResponse::json(200, mutation_json(l, now, &l.cards.back()));
      });
    });
    router.add("PATCH", "/api/oxu/cards/:id", [self](const HttpRequest& r) {
      auto card = card_of(r);
      return self->as_learner(r, [&](Learner& l, std::int64_t now) {
        const auto& id = r.params.at("id");
        if (!is_hex_id(id)) return HttpResponse::error(400, kOxuCardId);
        if (!card.ok()) return HttpResponse::error(400, card.error());
        Card* c = find_card(l, id);
        if (!c) return HttpResponse::error(404, kOxuCardMissing);
        // The edit is made on a copy, so a failed save leaves the card in memory as it was. Id,
        // stage, due time and failure count carry over: correcting a text does not reset the
        // learning progress.
        Card next = *c;
        next.german = card->german;
        next.translation = card->translation;
        next.theme = card->theme;
        next.article = card->article;
        next.plural = card->plural;
        next.example = card->example;
        next.note = card->note;
        if (auto saved = self->stored([&](sqlite3* db, const std::string& u) { return save_card(db, u, next); }); !saved.ok())
          return store_failure(saved.error());
        *c = std::move(next);
        return HttpResponse::json(200, mutation_json(l, now, c));
      });
    });
    router.add("DELETE", "/api/oxu/cards/:id", [self](const HttpRequest& r) {
      return self->as_learner(r, [&](Learner& l, std::int64_t now) {
        const auto& id = r.params.at("id");
        if (!is_hex_id(id)) return HttpResponse::error(400, kOxuCardId);
        Card* c = find_card(l, id);
        if (!c) return HttpResponse::error(404, kOxuCardMissing);
        if (auto gone = self->stored([&](sqlite3* db, const std::string& u) { return drop_card(db, u, c->id); }); !gone.ok())
          return store_failure(gone.error());
        // Turns the pointer into an index for `erase`. From here on `c` no longer points to the
        // deleted card, so the answer gets null.
        l.cards.erase(l.cards.begin() + (c - l.cards.data()));
        return HttpResponse::json(200, mutation_json(l, now, nullptr));
      });
    });
    router.add("DELETE", "/api/oxu/cards", [self](const HttpRequest& r) {
      return self->as_learner(r, [&](Learner& l, std::int64_t now) {
        auto body = object_body(r);
        if (!body || !body->contains("cardIds") || !(*body)["cardIds"].is_array()) return HttpResponse::error(400, kBadBody);
        const auto& ids = (*body)["cardIds"];
        if (ids.empty() || ids.size() > 100) return HttpResponse::error(400, kOxuSelection);
        // All ids are checked before the first deletion, so one bad id refuses the whole
        // selection.
        for (const auto& id : ids)
          if (!id.is_string() || !is_hex_id(id.get<std::string>())) return HttpResponse::error(400, kOxuCardId);
        auto gone = self->stored([&](sqlite3* db, const std::string& u) -> Status {
          // SQLite compares text by case here, so the id is lowered first; `find_card` does that
          // for itself. The first failure ends the loop and makes the whole transaction fail, so
          // memory is left alone.
          for (const auto& id : ids) TRELVO_CHECK(drop_card(db, u, ascii_lower(id.get<std::string>())));
          return ok_status();
        });
        if (!gone.ok()) return store_failure(gone.error());
        // A repeated or unknown id deletes nothing more.
        for (const auto& id : ids)
          if (Card* c = find_card(l, id.get<std::string>())) l.cards.erase(l.cards.begin() + (c - l.cards.data()));
        return HttpResponse::json(200, mutation_json(l, now, nullptr));
      });
    });
    router.add("POST", "/api/oxu/train/grade", [self](const HttpRequest& r) { return self->grade(r); });
  }

 private:
  HttpResponse list_cards(const HttpRequest& r) {
    auto limit = r.query.count("limit") ? decimal_of(query_value(r, "limit")) : std::optional<std::uint32_t>(50);
    auto offset = r.query.count("offset") ? decimal_of(query_value(r, "offset")) : std::optional<std::uint32_t>(0);
    auto q = query_value(r, "q");
    auto theme = query_value(r, "theme");
    return as_learner(r, [&](Learner& l, std::int64_t) {
      // Values read before the lock are judged only here, after the caller has been identified. A
      // number that did not parse is empty and is refused like one out of range.
      if (!limit || !offset || *limit < 1 || *limit > 100 || *offset > 100000) return HttpResponse::error(400, kOxuCardPage);
      if (!text_within(q, 64) || !text_within(theme, 32)) return HttpResponse::error(400, kOxuCardSearch);
      auto folded = fold(q);
      json cards = json::array();
      std::size_t seen = 0;
      bool more = false;
      for (auto it = l.cards.rbegin(); it != l.cards.rend(); ++it) {  // newest first
        if (!matches(*it, folded) || (!theme.empty() && it->theme != theme)) continue;
        // `seen` counts only cards that passed the filters, so the offset is a position within the
        // search result and not within all cards.
        if (seen++ < *offset) continue;
        // The page is full and one more match has turned up, which proves that a next page exists.
        // With limit 2 and three matches `nextOffset` is 2; with exactly two the loop runs out and
        // it stays null.
        if (cards.size() == *limit) {
          more = true;
          break;
        }
        cards.push_back(card_json(*it));
      }
      json next = more ? json(static_cast<std::uint64_t>(*offset) + *limit) : json(nullptr);
      return HttpResponse::json(200, {{"cards", cards}, {"nextOffset", next}});
    });
  }

  HttpResponse grade(const HttpRequest& r) {
    return as_learner(r, [&](Learner& l, std::int64_t now) {
      auto body = object_body(r);
      if (!body) return HttpResponse::error(400, kBadBody);
      // A missing member becomes null, which is not a string, so it is refused together with the
      // wrong types.
      auto action = body->value("action", json()), id = body->value("cardId", json());
      if (!action.is_string() || !id.is_string()) return HttpResponse::error(400, kBadBody);
      if (!is_hex_id(id.get<std::string>())) return HttpResponse::error(400, kOxuCardId);
      bool remembered = action == "remember";
      if (!remembered && action != "forgot") return HttpResponse::error(400, kOxuGrade);
      Card* c = find_card(l, id.get<std::string>());
      if (!c) return HttpResponse::error(404, kOxuCardMissing);
      Card next = *c;
      if (remembered) {
        next.stage = std::min(kTopStage, next.stage + 1);
        // Indexed by the stage just reached: a card going from 0 to 1 is due in 600 s. At stage 8
        // it stays there and comes back after 60 days.
        next.next_review_at = now + kStageInterval[next.stage];
      } else {
        // Forgetting costs one stage and not all of them: a card at 5 drops to 4, and one at 0
        // remains there.
        next.stage = std::max(0, next.stage - 1);
        next.failure_count += 1;
        next.next_review_at = now + kRelearnDelay;
      }
      auto day = utc_day_of(now);
      // The day's new total: 10 points so far and a forgotten card make 12. The map is not changed
      // here, because the save can still fail.
      auto points = (l.points.count(day) ? l.points[day] : 0) + (remembered ? kRememberPoints : kForgotPoints);
      // Card and points are written in one transaction, so a grade cannot move the card without
      // counting its points, or the reverse.
      auto saved = stored([&](sqlite3* db, const std::string& u) -> Status {
        TRELVO_CHECK(save_card(db, u, next));
        return save_points(db, u, day, points);
      });
      if (!saved.ok()) return store_failure(saved.error());
      *c = std::move(next);
      l.points[day] = points;
      return HttpResponse::json(200, mutation_json(l, now, nullptr));
    });
  }

  AccountContext& ctx_;
  OxuBook& book_;
  std::string user_id_;  // the learner of the running request, under the book's lock
};

}  // namespace

// Call this once the store is open and before requests arrive. It prepares the tables and gives
// the book its store, without which `forget` would clear memory only. `ctx` and `book` must live
// as long as the router's handlers.
void add_oxu_routes(Router& router, AccountContext& ctx, OxuBook& book) {
  create_tables(ctx.store, kSchema, kWho);
  book.store = &ctx.store;
  std::make_shared<Routes>(ctx, book)->add(router);
}

}  // namespace trelvo::account_service
