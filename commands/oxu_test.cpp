// The Oxu commands against the real local account service: every refused argument is refused with
// its sentence before any request, signed out and signed in alike; what passes reaches the service
// with its body in the records' key order and comes back as the service sent it.
#include "commands/oxu.hpp"

#include "commands/answers.hpp"
#include "commands/testing/service_commands.hpp"

namespace trelvo {
namespace {

using testing::ServiceFault;

// Repeats a whole string, which std::string(n, c) can't do for characters of several bytes. A
// count of 0 gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kTwoByte = "\xC3\xA4";          // ä
// This and the next constant serve as translations made of nothing but non-ASCII white space,
// which must count as blank.
const std::string kNbsp = "\xC2\xA0";             // U+00A0
const std::string kIdeoSpace = "\xE3\x80\x80";    // U+3000
const std::string kThumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // 👍🏽, two scalars

// A card that passes validation as it stands. The patch replaces whole top-level fields, so a row
// names just the field it wants to break.
Json card(Json patch = Json::object()) {
  Json c{{"article", "das"}, {"example", "Das Haus ist alt."}, {"german", "Haus"}, {"note", ""},
         {"plural", "Häuser"}, {"theme", "home"}, {"translation", "house"}};
  c.update(patch);
  return c;
}

// The id is a required argument and isn't checked here, so rows can pass a bad one such as "xyz".
Json plan(const std::string& id, Json patch = Json::object()) {
  Json p{{"accent", false}, {"createdDate", nullptr}, {"id", id}, {"text", "Lesen"}};
  p.update(patch);
  return p;
}

Json plans(int n) {
  Json list = Json::array();
  // Twelve hex digits and the terminator need 13 bytes, so 16 are enough. The padding makes every
  // id valid and distinct: i = 10 gives 00000000000a.
  char id[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(id, sizeof id, "%012x", i);
    list.push_back(plan(id));
  }
  return list;
}

// The default mood is a single code point and the text is empty, so an unpatched diary is well
// inside both limits.
Json diary(Json patch = Json::object()) {
  Json d{{"mood", "\xF0\x9F\x99\x82"}, {"planState", Json::object()}, {"text", ""}};
  d.update(patch);
  return d;
}

// The reminder is off here, which is why the null offset passes. Turning it on without an offset
// is itself one of the refused cases.
Json event(Json patch = Json::object()) {
  Json e{{"description", ""}, {"eventAt", "2030-01-02T03:04:05.000Z"}, {"notifyAtEventTime", false},
         {"remindOffsetMin", nullptr}, {"reminderEnabled", false}, {"title", "Prüfung"}};
  e.update(patch);
  return e;
}

class OxuCommands : public testing::ServiceCommandTest {
 protected:
  std::string create_card() {
    // Exceptions are turned off in the parse, so an "ERR ..." answer gives a discarded value that
    // isn't an object. The helper then returns an empty id, which the caller has to test for.
    auto answer = Json::parse(call("oxu_create_card", {{"input", card()}}), nullptr, false);
    return answer.is_object() ? answer["card"].value("id", "") : "";
  }
};

// One refused call. `sentence` leaves out the "ERR " prefix, which the tests add, and `why` is
// passed along as the label of the case.
struct Row {
  const char* command;
  Json args;
  std::string sentence;
  const char* why;
};

// Some rows break one rule just past its limit; others break two at once to pin down which is
// reported first. Lengths are in code points: 257 thumbs of two each make 514, over the 512 for a
// note. The id "abcd12" plus ä is eight bytes, so it gets past the length test and fails on the
// digits.
std::vector<Row> card_rows() {
  return {
      {"oxu_cards", {{"q", ""}, {"theme", ""}, {"offset", 0}, {"limit", 0}}, kOxuCardPage, "limit 0"},
      {"oxu_cards", {{"q", ""}, {"theme", ""}, {"offset", 0}, {"limit", 101}}, kOxuCardPage, "limit 101"},
      {"oxu_cards", {{"q", ""}, {"theme", ""}, {"offset", 100001}, {"limit", 1}}, kOxuCardPage, "offset 100001"},
      {"oxu_cards", {{"q", std::string(65, 'a')}, {"theme", ""}, {"offset", 0}, {"limit", 0}}, kOxuCardPage,
       "the page wins over the search"},
      {"oxu_cards", {{"q", repeat(kTwoByte, 65)}, {"theme", ""}, {"offset", 0}, {"limit", 1}}, kOxuCardSearch,
       "65 two-byte letters"},
      {"oxu_cards", {{"q", ""}, {"theme", std::string(33, 't')}, {"offset", 0}, {"limit", 1}}, kOxuCardSearch,
       "33-character theme"},
      {"oxu_create_card", {{"input", card({{"german", "   "}})}}, kOxuCardFields, "german of spaces"},
      {"oxu_create_card", {{"input", card({{"german", " " + std::string(255, 'w') + " "}})}}, kOxuCardFields,
       "257 characters with edge spaces"},
      {"oxu_create_card", {{"input", card({{"translation", kNbsp}})}}, kOxuCardFields, "translation of U+00A0"},
      {"oxu_create_card", {{"input", card({{"translation", kIdeoSpace + kIdeoSpace}})}}, kOxuCardFields,
       "translation of U+3000"},
      {"oxu_create_card", {{"input", card({{"article", std::string(65, 'a')}})}}, kOxuCardFields, "article 65"},
      {"oxu_create_card", {{"input", card({{"note", repeat(kThumbTone, 257)}})}}, kOxuCardFields,
       "an emoji with a skin tone counts 2"},
      {"oxu_update_card", {{"cardId", "abc1234"}, {"input", card()}}, kOxuCardId, "7 digits"},
      {"oxu_update_card", {{"cardId", std::string(33, 'a')}, {"input", card()}}, kOxuCardId, "33 digits"},
      {"oxu_update_card", {{"cardId", "abcdefg1"}, {"input", card({{"german", ""}})}}, kOxuCardId,
       "a bad id with bad fields reports the id"},
      {"oxu_delete_card", {{"cardId", "abcd-123"}}, kOxuCardId, "a hyphen"},
      {"oxu_delete_card", {{"cardId", "abcd12\xC3\xA4"}}, kOxuCardId, "a non-ASCII letter"},
      {"oxu_delete_cards", {{"cardIds", Json::array()}}, kOxuSelection, "no entry"},
      {"oxu_delete_cards", {{"cardIds", Json(std::vector<std::string>(101, "abcdef12"))}}, kOxuSelection, "101 entries"},
      {"oxu_delete_cards", {{"cardIds", {"abcdef12", "nothex!!"}}}, kOxuCardId, "a bad second entry"},
      {"oxu_grade", {{"cardId", "abcdef12"}, {"action", "Remember"}}, kOxuGrade, "Remember"},
      {"oxu_grade", {{"cardId", "abcdefgh"}, {"action", "remember"}}, kOxuCardId, "a bad id with a good action"},
  };
}

std::vector<Row> planner_rows() {
  // Two faults in different plans: plan 0 has a text one character too long and plan 1 a bad id.
  // The loop stops at plan 0, so the length is reported, although within a single plan the id
  // would come first.
  Json long_plan = plans(2);
  long_plan[0]["text"] = std::string(513, 'p');
  long_plan[1]["id"] = "bad";
  // The save_day rows fix the order date, plans, diary by breaking two parts at a time. The
  // full-width date looks ten characters long but takes 14 bytes, so has_date_shape refuses it by
  // length. Four thumbs and an exclamation mark make a mood of 4 * 2 + 1 = 9 code points against a
  // limit of 8.
  return {
      {"oxu_plorimet_day", {{"date", "2027-1-01"}}, kPlorimetDate, "a one-digit month"},
      {"oxu_plorimet_day", {{"date", "2027/01/01"}}, kPlorimetDate, "slashes"},
      {"oxu_plorimet_day", {{"date", "2027-01-011"}}, kPlorimetDate, "11 characters"},
      {"oxu_plorimet_day", {{"date", "\xEF\xBC\x92\xEF\xBC\x90\x32\x37-01-01"}}, kPlorimetDate, "full-width digits"},
      {"oxu_plorimet_save_day", {{"input", {{"date", "2027-01"}, {"diary", diary()}, {"plans", plans(81)}}}},
       kPlorimetDate, "bad date and too many plans report the date"},
      {"oxu_plorimet_save_day",
       {{"input", {{"date", "2027-01-01"}, {"diary", diary({{"text", std::string(16001, 'd')}})}, {"plans", plans(81)}}}},
       kPlorimetTooManyPlans, "too many plans and too long a diary report the plans"},
      {"oxu_plorimet_save_day",
       {{"input", {{"date", "2027-01-01"}, {"diary", diary({{"text", std::string(16001, 'd')}})}, {"plans", plans(1)}}}},
       kPlorimetDiary, "the diary after good plans"},
      {"oxu_plorimet_save_plans", {{"date", "2027-01-01"}, {"plans", plans(81)}}, kPlorimetTooManyPlans, "81 plans"},
      {"oxu_plorimet_save_plans", {{"date", "2027-01-01"}, {"plans", long_plan}}, kPlorimetPlanTooLong,
       "plan 0 too long before plan 1's bad id"},
      {"oxu_plorimet_save_plans", {{"date", "2027-01-01"}, {"plans", {plan("xyz", {{"text", std::string(600, 'x')}})}}},
       kPlorimetId, "within a plan the id first"},
      {"oxu_plorimet_save_diary", {{"date", "2027-01-01"}, {"diary", diary({{"text", std::string(16001, 'd')}})}},
       kPlorimetDiary, "diary 16001"},
      {"oxu_plorimet_save_diary", {{"date", "2027-01-01"}, {"diary", diary({{"mood", repeat(kThumbTone, 4) + "!"}})}},
       kPlorimetDiary, "a mood of 9 code points"},
      {"oxu_plorimet_create_event", {{"input", event({{"title", "   "}})}}, kPlorimetEventTitle, "title of spaces"},
      {"oxu_plorimet_create_event", {{"input", event({{"description", std::string(2001, 'd')}})}},
       kPlorimetEventDetails, "description 2001"},
      {"oxu_plorimet_create_event", {{"input", event({{"eventAt", "  "}})}}, kPlorimetEventDetails, "eventAt of spaces"},
      {"oxu_plorimet_create_event", {{"input", event({{"reminderEnabled", true}})}}, kPlorimetReminder, "reminder null"},
      {"oxu_plorimet_create_event", {{"input", event({{"reminderEnabled", true}, {"remindOffsetMin", 0}})}},
       kPlorimetReminder, "reminder 0"},
      {"oxu_plorimet_create_event", {{"input", event({{"reminderEnabled", true}, {"remindOffsetMin", 43201}})}},
       kPlorimetReminder, "reminder 43201"},
      {"oxu_plorimet_update_event", {{"eventId", "abc1234"}, {"input", event()}}, kPlorimetId, "a 7-character id"},
      {"oxu_plorimet_delete_event", {{"eventId", "abc1234"}}, kPlorimetId, "a 7-character id"},
  };
}

TEST_F(OxuCommands, RefusedCardArgumentsSendNothingSignedOutOrIn) {
  // The signed-out pass has to come first, since sign_in changes the fixture for the rest of the
  // test. In that pass the expected sentence also shows that arguments are checked before the
  // sign-in is: otherwise the answer would be about authentication.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& r : card_rows()) expect_unsent(r.command, r.args, "ERR " + r.sentence, r.why);
  }
}

TEST_F(OxuCommands, RefusedPlannerArgumentsSendNothingSignedOutOrIn) {
  // The same two passes for the planner, so the date, plan, diary and event checks are also shown
  // to run ahead of the sign-in check.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& r : planner_rows()) expect_unsent(r.command, r.args, "ERR " + r.sentence, r.why);
  }
}

TEST_F(OxuCommands, SignedOutAValidCallIsRefusedWithoutARequest) {
  // Neither bootstrap command has arguments to refuse, so the sentence can come only from the
  // sign-in check behind authorized_request_unchanged.
  expect_unsent("oxu_bootstrap", Json::object(), "ERR Authentication is required.", "signed out");
  expect_unsent("oxu_plorimet_bootstrap", Json::object(), "ERR Authentication is required.", "signed out");
}

TEST_F(OxuCommands, TheEdgesThatPassReachTheService) {
  sign_in();
  // Builds search arguments that pass, with the patch moving one of them to its limit.
  auto page = [](Json patch) {
    Json a{{"q", ""}, {"theme", ""}, {"offset", 0}, {"limit", 1}};
    a.update(patch);
    return a;
  };
  // Each of these sits exactly on an accepted limit. The 64 two-byte letters take 128 bytes, so a
  // limit counted in bytes would refuse them.
  for (auto args : {page({{"limit", 1}}), page({{"limit", 100}}), page({{"offset", 100000}}),
                    page({{"q", repeat(kTwoByte, 64)}})})
    reached("oxu_cards", args);
  auto q = reached("oxu_cards", page({{"q", "drei kleine wörter"}, {"theme", ""}}));
  EXPECT_EQ(q["query"]["q"], "drei kleine wörter");  // sent as drei%20kleine%20w%C3%B6rter
  EXPECT_EQ(q["query"]["theme"], "");
  // One space, 254 letters and one space make exactly 256. The 80-character theme passes because
  // validate_oxu_card leaves `theme` alone, although oxu_cards would refuse it as a search filter.
  reached("oxu_create_card", {{"input", card({{"german", " " + std::string(254, 'w') + " "}, {"theme", std::string(80, 'x')}})}});
  // 256 thumbs of two code points each give 512, the longest note accepted.
  reached("oxu_create_card", {{"input", card({{"note", repeat(kThumbTone, 256)}})}});
  auto id = create_card();
  // A failed create returns an empty id, so the test stops here before the id is cut up and reused
  // below.
  ASSERT_EQ(id.size(), 16u);
  std::string upper = id;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Eight digits is the shortest id accepted, and the path must show it with its upper case kept.
  // The test looks at the path alone, not at whether such a card is found.
  auto upd = reached("oxu_update_card", {{"cardId", upper.substr(0, 8)}, {"input", card()}});
  EXPECT_EQ(upd["path"], "/api/oxu/cards/" + upper.substr(0, 8));
  // One id 100 times over reaches the upper limit of the selection, since duplicates are neither
  // removed nor refused.
  reached("oxu_delete_cards", {{"cardIds", Json(std::vector<std::string>(100, id))}});

  // Month 13 has the right shape, so the request goes out and the service refuses it with 400. The
  // sentence is the same as the local one, so `call` alone couldn't tell who refused; `reached`
  // shows that it was the service.
  auto month13 = reached("oxu_plorimet_day", {{"date", "2027-13-01"}});
  EXPECT_EQ(month13["status"], 400);
  EXPECT_EQ(call("oxu_plorimet_day", {{"date", "2027-13-01"}}), "ERR " + std::string(kPlorimetDate));
  reached("oxu_plorimet_save_plans", {{"date", "2027-01-01"}, {"plans", plans(80)}});
  reached("oxu_plorimet_save_plans", {{"date", "2027-01-01"}, {"plans", {plan("abcdef12", {{"text", std::string(512, 'p')}})}}});
  reached("oxu_plorimet_save_diary", {{"date", "2027-01-01"}, {"diary", diary({{"text", std::string(16000, 'd')}})}});
  // Four thumbs are 4 * 2 = 8 code points, just within the mood limit that the refused case
  // exceeds by one.
  reached("oxu_plorimet_save_diary", {{"date", "2027-01-01"}, {"diary", diary({{"mood", repeat(kThumbTone, 4)}})}});
  for (int offset : {1, 43200})
    reached("oxu_plorimet_create_event", {{"input", event({{"reminderEnabled", true}, {"remindOffsetMin", offset}})}});
  // The offset is far above 43200, but the reminder is off, so it isn't checked and must arrive
  // unchanged in the body.
  auto off = reached("oxu_plorimet_create_event", {{"input", event({{"remindOffsetMin", 99999}})}});
  EXPECT_EQ(off["body"]["remindOffsetMin"], 99999);
  for (bool past : {true, false}) {
    auto r = reached("oxu_plorimet_events", {{"includePast", past}});
    EXPECT_EQ(r["query"]["includePast"], past ? "1" : "0");
  }
}

TEST_F(OxuCommands, AnswersComeBackAsTheServiceSentThem) {
  sign_in();
  const char* text = R"({"z":1,"a":[1.50,2],"q":"\u00e4"})";
  fault({.method = "GET", .path = "/api/oxu/bootstrap", .status = 200, .body = text});
  EXPECT_EQ(call("oxu_bootstrap"), text);
  fault({.method = "DELETE", .path = "/api/oxu/plorimet/events/abcdef12", .status = 200, .body = R"({"ok":true})"});
  EXPECT_EQ(call("oxu_plorimet_delete_event", {{"eventId", "abcdef12"}}), R"({"ok":true})");
}

TEST_F(OxuCommands, TransportFailuresNameTheirPath) {
  // Twice: curl retries once on a fresh connection when a reused one closes without a byte.
  sign_in();
  // The two sentences in this test follow the body, not the method: both DELETE calls fail alike,
  // yet the one with a list of ids names the Trelvo service and the one without a body names the
  // authentication service.
  fault({.method = "POST", .path = "/api/oxu/cards", .times = 2, .close_connection = true});
  EXPECT_EQ(call("oxu_create_card", {{"input", card()}}), "ERR The Trelvo service could not be reached.");
  fault({.method = "DELETE", .path = "/api/oxu/cards", .times = 2, .close_connection = true});
  EXPECT_EQ(call("oxu_delete_cards", {{"cardIds", {"abcdef12"}}}), "ERR The Trelvo service could not be reached.");
  fault({.method = "GET", .path = "/api/oxu/progress", .times = 2, .close_connection = true});
  EXPECT_EQ(call("oxu_progress"), "ERR The authentication service could not be reached.");
  fault({.method = "DELETE", .path = "/api/oxu/cards/abcdef12", .times = 2, .close_connection = true});
  EXPECT_EQ(call("oxu_delete_card", {{"cardId", "abcdef12"}}), "ERR The authentication service could not be reached.");
}

std::string text_of(const Secret& s) { return std::string(s.view()); }

TEST(OxuBodies, AreWrittenInTheRecordsKeyOrder) {
  Json args{{"input", card({{"note", "n\"1"}})}};
  RawCall raw{args, {}, {}};
  // read_arguments needs the argument description of each command, so the specs are looked up by
  // name in the command table. A pointer stays null if its name isn't found, and the assertion
  // below then stops the test before it is dereferenced.
  const CommandSpec* create = nullptr;
  const CommandSpec* day = nullptr;
  const CommandSpec* make_event = nullptr;
  for (const auto& s : command_table()) {
    if (std::strcmp(s.name, "oxu_create_card") == 0) create = &s;
    if (std::strcmp(s.name, "oxu_plorimet_save_day") == 0) day = &s;
    if (std::strcmp(s.name, "oxu_plorimet_create_event") == 0) make_event = &s;
  }
  ASSERT_TRUE(create && day && make_event);
  // Reading the arguments the usual way hands the builder the same kind of CommandArgs that a
  // handler gets.
  auto read = read_arguments("oxu_create_card", create->args, raw);
  ASSERT_TRUE(read);
  CommandArgs a("oxu_create_card", &*read, &raw);
  EXPECT_EQ(text_of(oxu_card_body(a.record("input"))),
            R"({"article":"das","example":"Das Haus ist alt.","german":"Haus","note":"n\"1","plural":"Häuser","theme":"home","translation":"house"})");
  // The upper-case id must come out as it went in; the next check does the same for a repeated id.
  EXPECT_EQ(text_of(oxu_grade_body("ABCDEF12", "forgot")), R"({"action":"forgot","cardId":"ABCDEF12"})");
  EXPECT_EQ(text_of(oxu_delete_cards_body({"abcdef12", "abcdef12", "0123456789"})),
            R"({"cardIds":["abcdef12","abcdef12","0123456789"]})");

  // A plan without createdDate goes out with createdDate null.
  Json plan_without = plan("abcdef123456");
  // plan() sets createdDate to null, so the key has to be erased to test a missing one.
  plan_without.erase("createdDate");
  Json day_args{{"input", {{"plans", {plan_without, plan("00000000", {{"accent", true}, {"createdDate", "2027-01-01"}})}},
                           {"diary", {{"text", "t"}, {"planState", {{"abcdef123456", {{"status", "done"}, {"checked", true}}}}}, {"mood", ""}}},
                           {"date", "2027-01-02"}}}};
  RawCall day_raw{day_args, {}, {}};
  auto day_read = read_arguments("oxu_plorimet_save_day", day->args, day_raw);
  ASSERT_TRUE(day_read) << day_read.error();
  CommandArgs d("oxu_plorimet_save_day", &*day_read, &day_raw);
  // The input lists plans first and date last, but the body starts with date, as the builder fixes
  // the order. Inside planState the order comes from `dump`, which puts checked before status.
  EXPECT_EQ(text_of(plorimet_day_body(d.record("input"))),
            R"({"date":"2027-01-02","diary":{"mood":"","planState":{"abcdef123456":{"checked":true,"status":"done"}},"text":"t"},)"
            R"("plans":[{"accent":false,"createdDate":null,"id":"abcdef123456","text":"Lesen"},)"
            R"({"accent":true,"createdDate":"2027-01-01","id":"00000000","text":"Lesen"}]})");

  Json event_args{{"input", event({{"description", "d"}})}};
  // Without the key, optional_count gives nothing and the builder must write null itself.
  event_args["input"].erase("remindOffsetMin");
  RawCall event_raw{event_args, {}, {}};
  auto event_read = read_arguments("oxu_plorimet_create_event", make_event->args, event_raw);
  ASSERT_TRUE(event_read) << event_read.error();
  CommandArgs e("oxu_plorimet_create_event", &*event_read, &event_raw);
  EXPECT_EQ(text_of(plorimet_event_body(e.record("input"))),
            R"({"description":"d","eventAt":"2030-01-02T03:04:05.000Z","notifyAtEventTime":false,)"
            R"("remindOffsetMin":null,"reminderEnabled":false,"title":"Prüfung"})");
}

TEST(OxuArguments, ANegativeOrFractionalReminderIsRefusedByTheReader) {
  const CommandSpec* make_event = nullptr;
  for (const auto& s : command_table())
    if (std::strcmp(s.name, "oxu_plorimet_create_event") == 0) make_event = &s;
  ASSERT_TRUE(make_event);
  // The reminder is off in these events, so validate_plorimet_event wouldn't look at the offset.
  // The refusal therefore has to come while the arguments are read.
  for (Json bad : {Json(-1), Json(1.5)}) {
    RawCall raw{Json{{"input", event({{"remindOffsetMin", bad}})}}, {}, {}};
    EXPECT_FALSE(read_arguments("oxu_plorimet_create_event", make_event->args, raw)) << bad;
  }
}

}  // namespace
}  // namespace trelvo
