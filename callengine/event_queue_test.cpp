/*
 * Drives the queue through callbacks that run inside the call that answers them, so a check
 * straight after a call shows whether it answered.
 */
#include "callengine/event_queue.hpp"

#include <gtest/gtest.h>

namespace trelvo::callengine {
namespace {

using nlohmann::json;

TEST(EventQueue, AnswersInOrderAfterTheGivenSequence) {
  EventQueue q;
  q.push({{"type", "icecandidate"}});
  q.push({{"type", "signalingstatechange"}});
  json got;
  q.when_after(1, [&](json list) { got = list; });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["type"], "signalingstatechange");
  // Numbers start at 1, so asking for events after 1 skips the first push and leaves the second.
  EXPECT_EQ(got[0]["seq"], 2);
}

TEST(EventQueue, AHeldRequestIsAnsweredByTheNextEventOrEmptyWhenWithdrawn) {
  EventQueue q;
  // Answers are arrays, so this string remains only while the callback has not run.
  json got = "unanswered";
  uint64_t ticket = q.when_after(0, [&](json list) { got = list; });
  EXPECT_EQ(got, "unanswered");
  q.push({{"type", "negotiationneeded"}});
  ASSERT_EQ(got.size(), 1u);

  got = "unanswered";
  // last_seq() is 1 here, so the stored event does not count and the wait is held.
  ticket = q.when_after(q.last_seq(), [&](json list) { got = list; });
  q.withdraw(ticket);
  EXPECT_EQ(got, json::array());
  q.withdraw(ticket);  // a second withdrawal answers nothing twice
}

TEST(EventQueue, NewLevelsReplaceTheLevelsBeforeThem) {
  EventQueue q;
  q.push({{"type", "track"}});
  q.push({{"type", "levels"}, {"levels", {{"t1", 0.1}}}});
  q.push({{"type", "levels"}, {"levels", {{"t1", 0.2}}}});
  json got;
  q.when_after(0, [&](json list) { got = list; });
  // The track keeps 1, levels 2 is dropped and levels 3 takes its place.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["levels"]["t1"], 0.2);
}

TEST(EventQueue, EndAnswersEveryWaitEmpty) {
  EventQueue q;
  int answered = 0;
  // Adds 1 only for an empty list, so a total of 2 needs both waits answered, and both empty.
  q.when_after(0, [&](json list) { answered += list.empty(); });
  q.when_after(0, [&](json list) { answered += list.empty(); });
  q.end();
  EXPECT_EQ(answered, 2);
}

}  // namespace
}  // namespace trelvo::callengine
