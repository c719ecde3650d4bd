// The trainer's routes against the real service: cards, search, the scheduler through the clock
// control, points by UTC day, and the browser's cookie form.
#include "services/account/oxu_routes.hpp"

#include "services/account/service_test_support.hpp"

namespace trelvo::account_service {
namespace {

// The example sentence contains the German word, which is what lets a stage 6 card be asked as a
// gap: "Hund" gives "Das Hund ist alt." and the prompt "Das _____ ist alt." The translation holds
// the word too, so searches can be tried on a second field.
nlohmann::json card_input(const std::string& german, const std::string& theme = "home") {
  return {{"article", "das"}, {"example", "Das " + german + " ist alt."}, {"german", german},
          {"note", ""},       {"plural", ""},                          {"theme", theme},
          {"translation", "meaning of " + german}};
}

// SetUp registers a fresh learner for each test, so card counts, points and due counts start at
// zero and can be compared as exact numbers.
class OxuRoutes : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    me_ = register_desktop(*api_, fresh_name("learner"));
    auth_ = bearer(me_.key);
  }
  // Steps add up, so a test that advances 9 and then 2 minutes stands 11 minutes on. A failed
  // ASSERT here only leaves this helper; the calling test runs on.
  void advance(std::int64_t seconds) {
    ASSERT_TRUE(service_->control("POST", "/clock", {{"advanceSeconds", seconds}}).ok());
  }
  // EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
  // After a failed request the caller may get an empty id.
  std::string create(const std::string& german, const std::string& theme = "home") {
    auto r = api_->post("/api/oxu/cards", card_input(german, theme), auth_);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["card"].value("id", "");
  }
  Reply grade(const std::string& id, const std::string& action) {
    return api_->post("/api/oxu/train/grade", {{"action", action}, {"cardId", id}}, auth_);
  }
  int due() { return api_->get("/api/oxu/train/next", auth_).body["due"].get<int>(); }

  DesktopAccount me_;
  httplib::Headers auth_;
};

TEST_F(OxuRoutes, CardsScheduleAndPointsSurviveARestart) {
  auto kept = create("Haus");
  // This card is never graded, so deleting it leaves the points total untouched and only the card
  // count shows it.
  auto gone = create("Baum");
  auto failed = create("Tisch");
  ASSERT_EQ(grade(kept, "remember").status, 200);
  ASSERT_EQ(grade(failed, "forgot").status, 200);
  ASSERT_EQ(api_->del("/api/oxu/cards/" + gone, auth_).status, 200);
  auto cards = api_->get("/api/oxu/cards", auth_).body;
  auto progress = api_->get("/api/oxu/progress", auth_).body;
  auto train = api_->get("/api/oxu/train/next", auth_).body;
  // Advancing by zero seconds moves nothing; it is a way to read the service's current time from
  // the answer.
  auto before = service_->control("POST", "/clock", {{"advanceSeconds", 0}});
  ASSERT_TRUE(before.ok());

  ASSERT_TRUE(service_->restart().ok());
  // The port is read again after the restart and a new client made for it. The old Bearer header
  // is kept, so the session has to survive as well.
  api_ = std::make_unique<Api>(service_->port());
  // The clock's offset is the control's and starts again at nothing; bring it back.
  auto after = service_->control("POST", "/clock", {{"advanceSeconds", 0}});
  ASSERT_TRUE(after.ok());
  // A positive difference means the clock fell back. With 1000 before and 940 after, the test
  // advances 60 seconds, since due counts depend on the time.
  auto lost = (*before)["now"].get<std::int64_t>() - (*after)["now"].get<std::int64_t>();
  if (lost > 0) advance(lost);

  EXPECT_EQ(api_->get("/api/oxu/cards", auth_).body, cards);
  EXPECT_EQ(api_->get("/api/oxu/progress", auth_).body, progress);
  EXPECT_EQ(api_->get("/api/oxu/train/next", auth_).body, train);
  EXPECT_EQ(cards["cards"].size(), 2u);
  // One "remember" earns 10 points and one "forgot" earns 2.
  EXPECT_EQ(progress["todayPoints"], 12);
  // Written after the restart, the same rows change; nothing doubles.
  ASSERT_EQ(grade(kept, "remember").status, 200);
  // 12 and another 10. The card was remembered moments ago and is not due yet, so grading does not
  // depend on being due.
  EXPECT_EQ(api_->get("/api/oxu/progress", auth_).body["todayPoints"], 22);
  EXPECT_EQ(api_->get("/api/oxu/cards", auth_).body["cards"].size(), 2u);
}

TEST_F(OxuRoutes, BootstrapOfANewLearner) {
  auto r = api_->get("/api/oxu/bootstrap", auth_);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["settings"], (nlohmann::json{{"nativeLabel", "english"}, {"onboarded", true}}));
  EXPECT_NE(std::find(r.body["themes"].begin(), r.body["themes"].end(), "other"), r.body["themes"].end());
  EXPECT_EQ(r.body["train"], (nlohmann::json{{"active", 0}, {"card", nullptr}, {"due", 0}}));
  // The history has its seven days and the stages their nine entries even when the learner has no
  // cards, so a reader need not handle gaps.
  EXPECT_EQ(r.body["progress"]["pointsHistory"].size(), 7u);
  EXPECT_EQ(r.body["progress"]["stages"].size(), 9u);
  EXPECT_EQ(api_->get("/api/oxu/bootstrap").status, 401);
}

TEST_F(OxuRoutes, ANewCardIsDueAtOnceAndRememberWaitsTheStageInterval) {
  auto id = create("Haus");
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto next = api_->get("/api/oxu/train/next", auth_);
  EXPECT_EQ(next.body["due"], 1);
  EXPECT_EQ(next.body["card"]["id"], id);
  EXPECT_EQ(next.body["card"]["task"], "de_to_native");
  // The prompt joins article and word. The empty note and plural get no line among the answers
  // below.
  EXPECT_EQ(next.body["card"]["promptText"], "das Haus");
  EXPECT_EQ(next.body["card"]["answerLines"],
            (nlohmann::json{"German: das Haus", "Meaning: meaning of Haus", "Example: Das Haus ist alt."}));

  auto r = grade(id, "remember");
  ASSERT_EQ(r.status, 200) << r.raw;
  // The only card has just been put off, so there is no next one to hand out.
  EXPECT_EQ(r.body["card"], nullptr);
  EXPECT_EQ(r.body["progress"]["stages"]["1"], 1);
  EXPECT_EQ(r.body["progress"]["todayPoints"], 10);
  EXPECT_EQ(r.body["progress"]["learnedToday"], true);
  EXPECT_EQ(r.body["train"]["due"], 0);
  // These two steps bracket the stage 1 interval: still waiting after 9 minutes, due after 11.
  advance(9 * 60);
  EXPECT_EQ(due(), 0);
  advance(2 * 60);
  EXPECT_EQ(due(), 1);
}

TEST_F(OxuRoutes, ForgotLowersAStageCountsAFailureAndComesBackAfterAMinute) {
  auto id = create("Baum");
  ASSERT_EQ(grade(id, "remember").status, 200);
  advance(11 * 60);
  auto r = grade(id, "forgot");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["progress"]["stages"]["0"], 1);
  // Normally the total is 10 + 2 = 12. If the 11 minutes cross midnight UTC, today holds only the
  // 2. The remainder by 10 is 2 in both cases, so the hour of the run does not matter.
  EXPECT_EQ(r.body["progress"]["todayPoints"].get<int>() % 10, 2);
  // Empty q and theme values filter nothing, so the card is still listed.
  auto listed = api_->get("/api/oxu/cards?limit=10&offset=0&q=&theme=", auth_).body["cards"][0];
  EXPECT_EQ(listed["failureCount"], 1);
  EXPECT_EQ(listed["stage"], 0);
  EXPECT_EQ(due(), 0);
  advance(61);
  EXPECT_EQ(due(), 1);
  // Forgetting at stage 0 stays at stage 0.
  EXPECT_EQ(grade(id, "forgot").body["progress"]["stages"]["0"], 1);
}

TEST_F(OxuRoutes, DueCountAndTheNextCardAgree) {
  auto older = create("Tisch");
  auto newer = create("Stuhl");
  auto queue = api_->get("/api/oxu/train/next", auth_).body;
  EXPECT_EQ(queue["due"], 2);
  EXPECT_EQ(queue["active"], 2);
  EXPECT_EQ(queue["card"]["id"], older);  // same due time: the older card
  ASSERT_EQ(grade(older, "remember").status, 200);
  queue = api_->get("/api/oxu/train/next", auth_).body;
  EXPECT_EQ(queue["due"], 1);
  EXPECT_EQ(queue["card"]["id"], newer);
  // The progress and the queue each report a due count, and the two must not drift apart.
  EXPECT_EQ(api_->get("/api/oxu/progress", auth_).body["due"], queue["due"]);
}

TEST_F(OxuRoutes, TasksFollowTheStage) {
  auto id = create("Hund");
  // Each round first lets the card fall due and then raises it one stage. The last advance makes
  // it due again, because the queue hands out a card only when its time has come.
  auto task_after = [&](int remembered) {
    for (int i = 0; i < remembered; ++i) {
      advance(8 * 86400);  // longer than every interval up to stage 6, shorter than a session lives
      EXPECT_EQ(grade(id, "remember").status, 200);
    }
    advance(8 * 86400);
    return api_->get("/api/oxu/train/next", auth_).body["card"];
  };
  EXPECT_EQ(task_after(3)["task"], "native_to_de");  // stage 3
  auto gap = task_after(3);                          // stage 6, the example holds the word
  EXPECT_EQ(gap["task"], "sentence_completion");
  EXPECT_EQ(gap["promptText"], "Das _____ ist alt.");
  auto edited = card_input("Katze");
  // Editing keeps the stage. The new example still holds the new word here; the next edit takes it
  // out, and a stage 6 card with nothing to blank falls back to native_to_de.
  ASSERT_EQ(api_->patch("/api/oxu/cards/" + id, edited, auth_).status, 200);
  edited["example"] = "Kein Beispiel.";
  ASSERT_EQ(api_->patch("/api/oxu/cards/" + id, edited, auth_).status, 200);
  EXPECT_EQ(api_->get("/api/oxu/train/next", auth_).body["card"]["task"], "native_to_de");
}

TEST_F(OxuRoutes, SevenDaysOfHistoryOldestFirstAcrossADayBoundary) {
  auto id = create("Licht");
  ASSERT_EQ(grade(id, "remember").status, 200);
  auto before = api_->get("/api/oxu/progress", auth_).body;
  auto today = before["pointsHistory"][6]["date"].get<std::string>();
  EXPECT_EQ(before["pointsHistory"][6]["points"], 10);
  // Exactly one day later, what was today's entry at index 6 has moved to index 5 with its points,
  // and a new empty day stands last.
  advance(86400);
  auto after = api_->get("/api/oxu/progress", auth_).body;
  ASSERT_EQ(after["pointsHistory"].size(), 7u);
  EXPECT_EQ(after["pointsHistory"][5], (nlohmann::json{{"date", today}, {"points", 10}}));
  EXPECT_EQ(after["pointsHistory"][6]["points"], 0);
  // The dates are compared as strings, so this relies on their text sorting in calendar order.
  EXPECT_GT(after["pointsHistory"][6]["date"].get<std::string>(), today);
  EXPECT_EQ(after["todayPoints"], 0);
  EXPECT_EQ(after["learnedToday"], false);
}

TEST_F(OxuRoutes, SearchPagesNewestFirstAndMatchesUmlautsInEitherCase) {
  create("Übung", "grammar");
  create("Apfel", "food");
  auto birne = create("Birne", "food");
  auto page = api_->get("/api/oxu/cards?limit=1&offset=0&q=&theme=food", auth_).body;
  ASSERT_EQ(page["cards"].size(), 1u);
  EXPECT_EQ(page["cards"][0]["id"], birne);
  // One card was returned from offset 0 and Apfel is still to come, so the next page starts at 1.
  // The last page answers null instead.
  EXPECT_EQ(page["nextOffset"], 1);
  EXPECT_EQ(api_->get("/api/oxu/cards?limit=1&offset=1&theme=food", auth_).body["nextOffset"], nullptr);
  // The query has a small ü and capital BUNG while the card has them the other way round, so case
  // must be folded in both directions and beyond ASCII.
  auto umlaut = api_->get("/api/oxu/cards?limit=10&offset=0&q=%C3%BCBUNG", auth_).body;  // "üBUNG"
  ASSERT_EQ(umlaut["cards"].size(), 1u);
  EXPECT_EQ(umlaut["cards"][0]["german"], "Übung");
  // The words occur only in the translation, so the search covers more than the German field.
  EXPECT_EQ(api_->get("/api/oxu/cards?limit=10&offset=0&q=meaning%20of%20apf", auth_).body["cards"].size(), 1u);
  EXPECT_EQ(api_->get("/api/oxu/cards?limit=101&offset=0", auth_).status, 400);
}

TEST_F(OxuRoutes, BoundsWhatTheCommandsLetThrough) {
  struct Case {
    nlohmann::json body;
    int status;
    const char* error;
  };
  auto bad_theme = card_input("Wort", "holidays");
  auto long_theme = card_input("Wort", std::string(40, 'x'));
  // The other fields are filled in, so it is the word alone that gets the card refused, and blank
  // has to include white space outside ASCII.
  auto blank = card_input("\xE3\x80\x80");  // U+3000 only
  for (const auto& c : {Case{bad_theme, 400, kOxuCardTheme}, Case{long_theme, 400, kOxuCardTheme},
                        Case{blank, 400, kOxuCardFields}, Case{{{"german", "x"}}, 400, "The request body is invalid."}}) {
    auto r = api_->post("/api/oxu/cards", c.body, auth_);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body["error"], c.error);
  }
  // A refused body must leave no card behind.
  EXPECT_EQ(api_->get("/api/oxu/cards?limit=10&offset=0", auth_).body["cards"].size(), 0u);
  auto id = create("Wort");
  // Actions are matched with their case. The id below is well formed but belongs to no card, which
  // gives 404 rather than 400.
  EXPECT_EQ(grade(id, "Remember").body["error"], kOxuGrade);
  EXPECT_EQ(grade("0123456789abcdef", "remember").status, 404);
}

TEST_F(OxuRoutes, ChangesAnswerTheNewProgressAndQueue) {
  auto a = create("Eins");
  auto b = create("Zwei");
  // Ids are handed out in lower case, yet a path with the same id in capitals must find the card.
  std::string upper = a;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto updated = api_->patch("/api/oxu/cards/" + upper, card_input("Drei"), auth_);
  ASSERT_EQ(updated.status, 200) << updated.raw;
  EXPECT_EQ(updated.body["card"]["german"], "Drei");
  EXPECT_EQ(updated.body["train"]["active"], 2);
  // The repeated id counts once and the unknown one is passed over, so two active cards become
  // one. Deleting an unknown card by its path is answered with 404 instead, as the last line
  // shows.
  auto gone = api_->del("/api/oxu/cards", {{"cardIds", {a, a, "ffffffffffffffff"}}}, auth_);
  ASSERT_EQ(gone.status, 200) << gone.raw;
  EXPECT_EQ(gone.body["progress"]["active"], 1);
  EXPECT_EQ(gone.body["card"], nullptr);
  EXPECT_EQ(api_->del("/api/oxu/cards", {{"cardIds", nlohmann::json::array()}}, auth_).body["error"], kOxuSelection);
  auto last = api_->del("/api/oxu/cards/" + b, auth_);
  EXPECT_EQ(last.body["train"], (nlohmann::json{{"active", 0}, {"card", nullptr}, {"due", 0}}));
  EXPECT_EQ(api_->del("/api/oxu/cards/" + b, auth_).status, 404);
}

TEST_F(OxuRoutes, TheBrowserFormUsesTheSessionCookieAndSeesOnlyItsOwnCards) {
  auto name = fresh_name("browser");
  auto reg = api_->post("/api/auth/register", {{"passwordProof", new_proof()}, {"username", name}});
  ASSERT_EQ(reg.status, 201) << reg.raw;
  auto cookie = cookie_of(reg);
  // This card goes to the Bearer learner. The cookie learner's list must then hold only its own,
  // whichever form of session made the request.
  create("Meins");
  auto r = api_->post("/api/oxu/cards", card_input("Deins"), cookie);
  ASSERT_EQ(r.status, 200) << r.raw;
  auto list = api_->get("/api/oxu/cards?limit=10&offset=0", cookie).body["cards"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["german"], "Deins");
}

}  // namespace
}  // namespace trelvo::account_service
