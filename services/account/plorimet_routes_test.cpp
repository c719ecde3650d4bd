// The planner's routes against the real service: real calendar days, bounded diaries and plans,
// events with ISO times, and the clock control.
#include "services/account/plorimet_routes.hpp"

#include "services/account/service_test_support.hpp"

namespace trelvo::account_service {
namespace {

// Drives the planner's day and event routes over HTTP and compares whole JSON answers, status
// codes and error texts. The small builders make valid diaries, plans and events, so a test
// changes just the part it is about. Requests go through api_ with the Bearer header kept in
// auth_, and time passes by moving the service's clock, not by waiting. Day tests write, read back
// and then check that refused writes left the stored day alone. The last test calls the ISO time
// functions directly and needs no service.
nlohmann::json diary(nlohmann::json plan_state = nlohmann::json::object()) {
  return {{"mood", "\xF0\x9F\x98\x8A"}, {"planState", std::move(plan_state)}, {"text", "Ein guter Tag."}};
}

// A null `created` is a valid value, not a missing one: the service hands it back as null.
nlohmann::json plan(const std::string& id, nlohmann::json created = nullptr) {
  return {{"accent", false}, {"createdDate", std::move(created)}, {"id", id}, {"text", "Lesen"}};
}

// By default the reminder is off and its offset null. Turning the reminder on needs an offset as
// well, because the service refuses a reminder without one.
nlohmann::json event(const std::string& at, bool reminder = false, nlohmann::json offset = nullptr) {
  return {{"description", ""},          {"eventAt", at},          {"notifyAtEventTime", false},
          {"remindOffsetMin", offset},  {"reminderEnabled", reminder}, {"title", "Prüfung"}};
}

// Makes the twelve-digit lowercase hex ids that plans and planState keys share: 1 gives
// "000000000001" and 80 gives "000000000050". The buffer holds the twelve digits and the closing
// null.
std::string hex12(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%012x", i);
  return buf;
}

// Registers a fresh desktop account for each test, so the days and events of one test do not show
// up in another's answers.
class PlorimetRoutes : public ServiceTest {
 protected:
  // The base set-up has to come first, because the registration already talks through api_.
  void SetUp() override {
    ServiceTest::SetUp();
    auth_ = bearer(register_desktop(*api_, fresh_name("planner")).key);
  }
  // Moves the service's clock forward and returns its new time in Unix seconds. advance(0) just
  // reads the clock. A failed control call marks the test as failed and returns 0.
  std::int64_t advance(std::int64_t seconds) {
    auto r = service_->control("POST", "/clock", {{"advanceSeconds", seconds}});
    EXPECT_TRUE(r.ok());
    return r.ok() ? (*r)["now"].get<std::int64_t>() : 0;
  }
  httplib::Headers auth_;
};

TEST_F(PlorimetRoutes, DaysAndEventsSurviveARestart) {
  auto state = nlohmann::json{{hex12(1), {{"checked", true}, {"status", "done"}}}};
  auto written = api_->put("/api/oxu/plorimet/day",
                           {{"date", "2027-06-01"}, {"diary", diary(state)},
                            {"plans", {plan(hex12(1), "2027-05-31"), plan(hex12(2))}}},
                           auth_);
  ASSERT_EQ(written.status, 200) << written.raw;
  auto kept = api_->post("/api/oxu/plorimet/events", event("2040-01-01T08:00:00Z", true, 30), auth_);
  // This second event is deleted before the restart, so the single event found afterwards shows
  // that deletions are kept as well as additions.
  auto gone = api_->post("/api/oxu/plorimet/events", event("2040-02-01T08:00:00Z"), auth_);
  ASSERT_EQ(kept.status, 200);
  ASSERT_EQ(api_->del("/api/oxu/plorimet/events/" + gone.body.value("id", ""), auth_).status, 200);
  auto now = advance(0);

  ASSERT_TRUE(service_->restart().ok());
  // The client is built again from the port the service reports after its restart.
  api_ = std::make_unique<Api>(service_->port());
  // Makes up for clock time lost in the restart: with 5000 before and 4400 after, it advances by
  // 600. A clock that has not fallen behind is left alone.
  if (auto lost = now - advance(0); lost > 0) advance(lost);

  EXPECT_EQ(api_->get("/api/oxu/plorimet/day?date=2027-06-01", auth_).body, written.body);
  auto events = api_->get("/api/oxu/plorimet/events?includePast=1", auth_).body["events"];
  ASSERT_EQ(events.size(), 1u);
  auto expected = kept.body;
  expected.erase("remainingSeconds");  // the clock has moved on meanwhile
  events[0].erase("remainingSeconds");
  EXPECT_EQ(events[0], expected);
  // A diary saved after the restart keeps the stored plans.
  auto diary_only = api_->put("/api/oxu/plorimet/diary", {{"date", "2027-06-01"}, {"diary", diary()}}, auth_);
  EXPECT_EQ(diary_only.body["plans"], written.body["plans"]);
}

// Reading a day without a record answers 200 with a default mood, empty text and empty lists, not
// 404, so a client can show any valid date without creating it first.
TEST_F(PlorimetRoutes, ADayNeverWrittenIsTheEmptyDay) {
  auto r = api_->get("/api/oxu/plorimet/day?date=2027-02-28", auth_);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, (nlohmann::json{{"date", "2027-02-28"},
                                    {"diary", {{"mood", "\xF0\x9F\x99\x82"}, {"planState", nlohmann::json::object()}, {"text", ""}}},
                                    {"plans", nlohmann::json::array()}}));
  auto boot = api_->get("/api/oxu/plorimet/bootstrap", auth_).body;
  EXPECT_EQ(boot["timezone"], "UTC");
  EXPECT_EQ(boot["events"], nlohmann::json::array());
  EXPECT_EQ(boot["today"]["diary"]["mood"], "\xF0\x9F\x99\x82");
}

TEST_F(PlorimetRoutes, OnlyRealCalendarDaysPass) {
  // Each date breaks one thing: month 13, 29 February outside a leap year, 31 April, month 0 and a
  // month of one digit.
  for (const char* date : {"2027-13-01", "2027-02-29", "2027-04-31", "2027-00-10", "2027-1-01"}) {
    auto r = api_->get(std::string("/api/oxu/plorimet/day?date=") + date, auth_);
    EXPECT_EQ(r.status, 400) << date;
    EXPECT_EQ(r.body["error"], kPlorimetDate);
    // The diary itself is valid here, so the date alone causes the refusal, and writes give the
    // same error as reads.
    auto put = api_->put("/api/oxu/plorimet/diary", {{"date", date}, {"diary", diary()}}, auth_);
    EXPECT_EQ(put.body["error"], kPlorimetDate) << date;
  }
  // 2028 is a leap year, so the day refused for 2027 passes.
  EXPECT_EQ(api_->get("/api/oxu/plorimet/day?date=2028-02-29", auth_).status, 200);
}

TEST_F(PlorimetRoutes, SavesDiaryAndPlansApartAndTogether) {
  auto plans = nlohmann::json::array({plan(hex12(1), "2027-05-01"), plan(hex12(2))});
  auto r = api_->put("/api/oxu/plorimet/plans", {{"date", "2027-05-02"}, {"plans", plans}}, auth_);
  ASSERT_EQ(r.status, 200) << r.raw;
  auto state = nlohmann::json{{hex12(1), {{"checked", true}, {"status", "done"}}}};
  r = api_->put("/api/oxu/plorimet/diary", {{"date", "2027-05-02"}, {"diary", diary(state)}}, auth_);
  ASSERT_EQ(r.status, 200) << r.raw;
  // Saving the diary alone must leave the two plans written before it in place.
  EXPECT_EQ(r.body["plans"].size(), 2u);
  EXPECT_EQ(r.body["plans"][0]["createdDate"], "2027-05-01");
  EXPECT_EQ(r.body["plans"][1]["createdDate"], nullptr);
  EXPECT_EQ(r.body["diary"]["planState"], state);
  auto day = api_->get("/api/oxu/plorimet/day?date=2027-05-02", auth_).body;
  EXPECT_EQ(day, r.body);
  // Writing the whole day replaces both parts: the empty array and the empty planState clear what
  // was stored and are not taken as "unchanged".
  auto whole = api_->put("/api/oxu/plorimet/day",
                         {{"date", "2027-05-02"}, {"diary", diary()}, {"plans", nlohmann::json::array()}}, auth_);
  EXPECT_EQ(whole.body["plans"], nlohmann::json::array());
  EXPECT_EQ(whole.body["diary"]["planState"], nlohmann::json::object());
}

TEST_F(PlorimetRoutes, BoundsThePlanStateCreatedDatesAndBodySize) {
  nlohmann::json many = nlohmann::json::object();
  // Keys run from 0 to 80, which makes 81 entries, one more than is accepted.
  for (int i = 0; i < 81; ++i) many[hex12(i)] = {{"checked", false}, {"status", "pending"}};
  struct Case {
    nlohmann::json plan_state;
    const char* why;
  };
  nlohmann::json eighty = many;
  // Without key 80 the entries 0 to 79 remain, exactly the largest number accepted.
  eighty.erase(hex12(80));
  for (const auto& c : {Case{many, "81 entries"}, Case{nlohmann::json::array(), "an array"},
                        Case{{{"not-hex!", {{"checked", false}, {"status", "done"}}}}, "a bad key"},
                        Case{{{hex12(1), {{"checked", false}, {"status", "later"}}}}, "a bad status"},
                        Case{{{hex12(1), {{"checked", "yes"}, {"status", "done"}}}}, "a text checked"}}) {
    auto r = api_->put("/api/oxu/plorimet/diary", {{"date", "2027-05-03"}, {"diary", diary(c.plan_state)}}, auth_);
    EXPECT_EQ(r.status, 400) << c.why;
    EXPECT_EQ(r.body["error"], kPlorimetDiary) << c.why;
  }
  // This write passes and becomes the stored state that the last check of the test expects to find
  // unchanged.
  EXPECT_EQ(api_->put("/api/oxu/plorimet/diary", {{"date", "2027-05-03"}, {"diary", diary(eighty)}}, auth_).status, 200);
  // A plan's createdDate must be a real day too, and 30 February gets the date error although the
  // day being written is fine.
  auto bad_created = api_->put("/api/oxu/plorimet/plans",
                               {{"date", "2027-05-03"}, {"plans", {plan(hex12(1), "2027-02-30")}}}, auth_);
  EXPECT_EQ(bad_created.body["error"], kPlorimetDate);
  // The text is 307,200 bytes long, which the service turns away for its size with 413 instead of
  // a diary error.
  auto huge = api_->put("/api/oxu/plorimet/diary",
                        {{"date", "2027-05-03"}, {"diary", {{"mood", ""}, {"planState", nlohmann::json::object()},
                                                            {"text", std::string(300 * 1024, 'a')}}}},
                        auth_);
  EXPECT_EQ(huge.status, 413);
  // Nothing of the refused writes was stored.
  EXPECT_EQ(api_->get("/api/oxu/plorimet/day?date=2027-05-03", auth_).body["diary"]["planState"], eighty);
}

TEST_F(PlorimetRoutes, EventsRoundTripTheirIsoTextAndPassBy) {
  auto now = advance(0);
  // The extra 250 ms show that eventIso keeps milliseconds while eventAt is in whole seconds: with
  // now at 1000, the event lies at 1,120,250 ms and eventAt is 1120.
  auto soon = format_iso_instant((now + 120) * 1000 + 250);
  auto r = api_->post("/api/oxu/plorimet/events", event(soon, true, 15), auth_);
  ASSERT_EQ(r.status, 200) << r.raw;
  auto id = r.body["id"].get<std::string>();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(r.body["eventIso"], soon);
  EXPECT_EQ(r.body["eventAt"], now + 120);
  // Checked as an upper limit because the service's clock may tick between reading `now` and the
  // answer.
  EXPECT_LE(r.body["remainingSeconds"].get<std::int64_t>(), 120);
  EXPECT_EQ(r.body["remindOffsetMin"], 15);
  EXPECT_EQ(api_->get("/api/oxu/plorimet/bootstrap", auth_).body["events"].size(), 1u);

  // Ten minutes take the clock well past an event two minutes ahead, so it leaves the upcoming
  // list and its remaining time turns negative.
  advance(600);
  EXPECT_EQ(api_->get("/api/oxu/plorimet/events?includePast=0", auth_).body["events"].size(), 0u);
  auto past = api_->get("/api/oxu/plorimet/events?includePast=1", auth_).body["events"];
  ASSERT_EQ(past.size(), 1u);
  EXPECT_LT(past[0]["remainingSeconds"].get<std::int64_t>(), 0);

  // An event already past can still be changed. The +02:00 offset is taken off, so 03:04:05 comes
  // back as 01:04:05 UTC, and the null offset in the new body replaces the earlier 15.
  auto changed = api_->patch("/api/oxu/plorimet/events/" + id, event("2030-01-02T03:04:05+02:00"), auth_);
  ASSERT_EQ(changed.status, 200) << changed.raw;
  EXPECT_EQ(changed.body["eventIso"], "2030-01-02T01:04:05.000Z");
  EXPECT_EQ(changed.body["remindOffsetMin"], nullptr);
  EXPECT_EQ(api_->del("/api/oxu/plorimet/events/" + id, auth_).status, 200);
  // Deleting an event twice is not silent: the second call finds nothing and answers 404.
  EXPECT_EQ(api_->del("/api/oxu/plorimet/events/" + id, auth_).status, 404);
}

TEST_F(PlorimetRoutes, EventChecks) {
  struct Case {
    nlohmann::json body;
    const char* error;
  };
  // Everything but the title is valid, so the refusal shows that a title of spaces counts as
  // empty.
  auto spaces = event("2030-01-01T00:00:00Z");
  spaces["title"] = "   ";
  for (const auto& c : {Case{event("tomorrow"), kPlorimetEventDetails}, Case{event("2030-02-30T00:00:00Z"), kPlorimetEventDetails},
                        Case{event("2030-01-01T25:00:00Z"), kPlorimetEventDetails},
                        Case{event("2030-01-01T00:00:00Z", true, nullptr), kPlorimetReminder},
                        Case{event("2030-01-01T00:00:00Z", true, 43201), kPlorimetReminder}, Case{spaces, kPlorimetEventTitle}}) {
    auto r = api_->post("/api/oxu/plorimet/events", c.body, auth_);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body["error"], c.error) << c.body;
  }
  // With the reminder off the offset is not held to its range, so 99999 passes. The time also
  // shows that seconds may be left out.
  EXPECT_EQ(api_->post("/api/oxu/plorimet/events", event("2030-01-01T00:00Z", false, 99999), auth_).status, 200);
}

TEST(IsoInstant, ParsesAndFormats) {
  EXPECT_EQ(parse_iso_instant("1970-01-01T00:00:00.000Z"), 0);
  // The digits after the point are a fraction of a second, so ".5" is 500 ms and not 5 ms.
  EXPECT_EQ(parse_iso_instant("1970-01-01T00:00:01.5Z"), 1500);
  EXPECT_EQ(parse_iso_instant("1970-01-01T01:00:00+01:00"), 0);
  // Times before 1970 are negative, and formatting must round down to the earlier second: -1
  // belongs to the last second of 1969, with 999 ms.
  EXPECT_EQ(parse_iso_instant("1969-12-31T23:59:59.999Z"), -1);
  EXPECT_EQ(format_iso_instant(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_iso_instant(1'700'000'000'123), "2023-11-14T22:13:20.123Z");
  // In turn: nothing, a date alone, a "T" without a time, text after the zone, and an offset cut
  // short.
  for (const char* bad : {"", "2030-01-01", "2030-01-01T", "2030-01-01T00:00:00ZZ", "2030-01-01T00:00:00+1"})
    EXPECT_FALSE(parse_iso_instant(bad)) << bad;
}

}  // namespace
}  // namespace trelvo::account_service
