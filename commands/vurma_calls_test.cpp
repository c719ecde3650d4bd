/*
 * Exercises CallEndpoints from request to reply on a private GLib context that the test thread
 * itself drives. start() sends a request and returns a slot for its reply, wait() turns the
 * context until the slot is filled, and run() does both. The first two tests use the real engine
 * with test sources and a loopback address; the other two pass a Dispatch of their own, to control
 * when an answer comes and see what was dispatched. A test must fill endpoints_ before its first
 * request.
 */
#include "commands/vurma_calls.hpp"

#include <gtest/gtest.h>
#include <gst/gst.h>

#include <chrono>
#include <optional>

#include "callengine/availability.hpp"

namespace trelvo {
namespace {

using nlohmann::json;

struct Answer {
  bool ok = false;
  json value;
};

// Replies come on the test's own context, as they come on the GTK main context in the app.
class CallEndpointsTest : public ::testing::Test {
 protected:
  // Without the needed GStreamer elements a test fails where CI is "true" and is skipped
  // elsewhere, so a missing install cannot pass unnoticed there. In both cases context_ stays
  // null, which TearDown allows for.
  void SetUp() override {
    gst_init(nullptr, nullptr);
    if (!callengine::missing_elements().empty()) {
      const char* ci = getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "GStreamer's WebRTC elements are missing";
      GTEST_SKIP() << "GStreamer's WebRTC elements are missing";
    }
    context_ = g_main_context_new();
  }
  void TearDown() override {
    // The endpoints go first, so the engine is gone before the test gives up its context.
    endpoints_.reset();
    if (context_) g_main_context_unref(context_);
  }

  CallEndpoints& endpoints(unsigned answer_ms = 10000) {
    callengine::CallOptions options;
    options.test.enabled = true;
    options.playout.test_output = true;
    options.peer.ice_addresses = {"127.0.0.1"};
    endpoints_ = std::make_unique<CallEndpoints>(options, context_, answer_ms);
    return *endpoints_;
  }

  // Starts a request; `wait` runs the reply context until it is answered.
  std::shared_ptr<std::optional<Answer>> start(const std::string& name, json body, std::string query = "") {
    // The slot is shared with the reply, so one arriving after wait() has given up still writes to
    // live memory.
    auto got = std::make_shared<std::optional<Answer>>();
    std::string text = body.dump();
    endpoints_->handle(name, query, std::vector<std::uint8_t>(text.begin(), text.end()),
                       [got](bool ok, std::string value) {
                         EXPECT_FALSE(got->has_value()) << "answered twice";
                         *got = Answer{ok, json::parse(value)};
                       });
    return got;
  }

  // Each iteration blocks until the context has work, and `limit` is looked at only between
  // iterations; the request's own deadline timer wakes it when the engine stays silent. With no
  // reply it records a failure and returns a default Answer, whose `ok` is false.
  Answer wait(const std::shared_ptr<std::optional<Answer>>& got, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!got->has_value() && std::chrono::steady_clock::now() < until) g_main_context_iteration(context_, TRUE);
    EXPECT_TRUE(got->has_value()) << "no reply";
    return got->value_or(Answer{});
  }

  Answer run(const std::string& name, json body, std::string query = "") { return wait(start(name, body, query)); }

  GMainContext* context_ = nullptr;
  std::unique_ptr<CallEndpoints> endpoints_;
};

// The unknown operation and the missing load pass handle() and are refused behind the dispatch, so
// their sentences come back through the reply context; the malformed body is refused in handle()
// itself.
TEST_F(CallEndpointsTest, AnswersOperationsAndTheirFailures) {
  endpoints();
  EXPECT_TRUE(CallEndpoints::handles("call:events"));
  EXPECT_FALSE(CallEndpoints::handles("vurma_voice_ice"));
  Answer a = run("call:available", json::object());
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["available"], true);

  Answer peer = run("call:createPeer", {{"load", "L1"}, {"configuration", {{"iceServers", json::array()}}}});
  ASSERT_TRUE(peer.ok) << peer.value;
  EXPECT_EQ(peer.value["signalingState"], "stable");
  EXPECT_EQ(peer.value["connectionState"], "new");

  Answer unknown = run("call:nothing", {{"load", "L1"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "The call engine does not know this operation.");
  Answer no_load = run("call:createPeer", json::object());
  EXPECT_FALSE(no_load.ok);
  EXPECT_EQ(no_load.value, "The call engine needs the page's load.");

  std::string junk = "{not json";
  std::optional<Answer> bad;
  endpoints_->handle("call:createPeer", "", std::vector<std::uint8_t>(junk.begin(), junk.end()),
                     [&](bool ok, std::string value) { bad = Answer{ok, json::parse(value)}; });
  // No context iteration is needed, and capturing `bad` by reference works, because this reply
  // comes before handle() returns.
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->value, "The call request is not valid.");
}

TEST_F(CallEndpointsTest, TheHeldEventsRequestTakesItsSequenceFromTheQuery) {
  endpoints();
  Answer peer = run("call:createPeer", {{"load", "L1"}});
  ASSERT_TRUE(peer.ok);
  Answer mic = run("call:capture", {{"load", "L1"}, {"kind", "microphone"}});
  ASSERT_TRUE(mic.ok) << mic.value;
  Answer added = run("call:addTrack", {{"load", "L1"}, {"peer", peer.value["peer"]}, {"track", mic.value["id"]}, {"stream", "s"}});
  ASSERT_TRUE(added.ok) << added.value;
  // merge_query turns the query's "0" into the number 0 and adds it to the body's fields as
  // `after`.
  Answer first = run("call:events", {{"load", "L1"}}, "after=0");
  ASSERT_TRUE(first.ok);
  ASSERT_FALSE(first.value["events"].empty());
  // The next request asks past `last` + 1000, so events still arriving should not end its hold:
  // with `last` at 5 it asks after 1005.
  uint64_t last = first.value["events"].back()["seq"];
  // Nothing after the newest: held, then answered empty at the end of its hold.
  Answer held = run("call:events", {{"load", "L1"}, {"holdMs", 300}}, "after=" + std::to_string(last + 1000));
  ASSERT_TRUE(held.ok);
  EXPECT_EQ(held.value["events"], json::array());
}

TEST_F(CallEndpointsTest, AnEngineThatDoesNotAnswerInTimeFailsWithItsSentenceAndALateAnswerIsDropped) {
  // An engine that keeps its answers until the test lets them go, as a stuck engine would.
  std::vector<std::function<void(Result<json>)>> kept;
  std::vector<std::string> operations;
  // The 50 ms answer time keeps the silent case quick. Answers wait in `kept` in order of
  // dispatch: 0 for createPeer, 1 for events.
  endpoints_ = std::make_unique<CallEndpoints>(
      [&](std::string, std::string operation, json, std::function<void(Result<json>)> answer) {
        operations.push_back(operation);
        kept.push_back(std::move(answer));
      },
      context_, 50);
  auto start_time = std::chrono::steady_clock::now();
  Answer silent = run("call:createPeer", {{"load", "L1"}});
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.value, kCallEngineSilent);
  EXPECT_LT(std::chrono::steady_clock::now() - start_time, std::chrono::seconds(5));

  // The held request is allowed its hold on top of the answer time.
  auto held = start("call:events", {{"load", "L1"}}, "after=3");
  // Non-blocking turns let a premature reply show itself; this request's deadline is 50 ms plus
  // the events hold.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(context_, FALSE);
  EXPECT_FALSE(held->has_value());
  ASSERT_EQ(kept.size(), 2u);
  // Only queues the reply: the test thread does not own the context between iterations, so wait()
  // has to run it.
  kept[1](json{{"events", json::array()}});
  EXPECT_TRUE(wait(held).ok);

  // The late answer of the first operation finds its request already answered, and is dropped.
  kept[0](json{{"peer", "p1"}});
  // Here deliver finds `answered` set and returns before touching the timer, which the time-out
  // has already released. A second reply would trip the "answered twice" check in start().
  for (int i = 0; i < 20; ++i) g_main_context_iteration(context_, FALSE);
  EXPECT_EQ(operations, (std::vector<std::string>{"createPeer", "events"}));
}

TEST_F(CallEndpointsTest, ALoadOrKindOfAnotherTypeIsAnsweredWithTheRequestSentenceInsteadOfThrowing) {
  std::vector<std::string> loads;
  endpoints_ = std::make_unique<CallEndpoints>(
      [&](std::string load, std::string, json, std::function<void(Result<json>)> answer) {
        loads.push_back(load);
        // Answers inside the dispatch itself, so deliver is queued before handle() returns and
        // wait() then runs it.
        answer(json{{"done", true}});
      },
      context_, 1000);
  struct Row {
    const char* name;
    json body;
    std::string query;
    bool ok;
    json value;
  };
  const json invalid = "The call request is not valid.";
  // `load=42` is refused although a query is text, because merge_query makes 42 a number. A `kind`
  // that is no string still goes to the dispatch; it merely does not earn the longer screen
  // deadline.
  const std::vector<Row> rows = {
      {"a number as the load", {{"load", 7}}, "", false, invalid},
      {"digits as the load in the query", json::object(), "load=42", false, invalid},
      {"a list as the load", {{"load", json::array({"L1"})}}, "", false, invalid},
      {"a record as the load", {{"load", {{"id", "L1"}}}}, "", false, invalid},
      {"a true as the load", {{"load", true}}, "", false, invalid},
      {"a number as the capture's kind", {{"load", "L1"}, {"kind", 3}}, "", true, json{{"done", true}}},
      {"a record as the capture's kind", {{"load", "L1"}, {"kind", {{"k", "screen"}}}}, "", true, json{{"done", true}}},
  };
  for (const Row& row : rows) {
    Answer got = run("call:capture", row.body, row.query);
    EXPECT_EQ(got.ok, row.ok) << row.name;
    EXPECT_EQ(got.value, row.value) << row.name;
  }
  // Only the well-formed loads reached the engine.
  EXPECT_EQ(loads, (std::vector<std::string>{"L1", "L1"}));
}

}  // namespace
}  // namespace trelvo
