/*
 * Checks the parsing of copy requests against a table, then the clipboard's behaviour on a real
 * display. The display tests run the default main loop by hand, because expiry is a GLib timer and
 * would not fire while a test merely slept. They read the clipboard back as text and compare it
 * with holds(), using delays far enough apart to tell a running timer from an expired one.
 */
#include "shell/secret_clipboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace trelvo {
namespace {

using namespace std::chrono_literals;

TEST(SecretCopyRequest, TakesOnlyATextAndADelayWithinBounds) {
  // One request body and whether it is accepted. The delays sit on both sides of each limit: 1000
  // and 600000 pass, 999 and 600001 do not.
  struct Case {
    const char* body;
    bool taken;
  };
  // One byte over the limit, and below it a text of exactly the limit; both are spliced into a
  // request further down.
  const std::string long_text(4097, 'a');
  const std::string longest(4096, 'a');
  const Case cases[] = {
      {R"({"text":"apple banana","clearAfterMs":60000})", true},
      {R"({"text":"apple","clearAfterMs":1000})", true},
      {R"({"text":"apple","clearAfterMs":600000})", true},
      {R"({"text":"apple","clearAfterMs":999})", false},
      {R"({"text":"apple","clearAfterMs":600001})", false},
      {R"({"text":"apple","clearAfterMs":1500.5})", false},
      {R"({"text":"apple","clearAfterMs":"60000"})", false},
      {R"({"text":"","clearAfterMs":60000})", false},
      {R"({"text":7,"clearAfterMs":60000})", false},
      {R"({"clearAfterMs":60000})", false},
      {R"({"text":"apple"})", false},
      {R"({"text":"apple","text":"pear","clearAfterMs":60000})", false},
      {R"(["apple",60000])", false},
      {"not json", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto copy = read_secret_copy(c.body, &error);
    EXPECT_EQ(copy.has_value(), c.taken) << c.body;
    if (!c.taken) {
      EXPECT_EQ(error, "The text could not be copied.") << c.body;
    }
  }
  std::string error;
  EXPECT_TRUE(read_secret_copy(R"({"text":")" + longest + R"(","clearAfterMs":60000})", &error));
  EXPECT_FALSE(read_secret_copy(R"({"text":")" + long_text + R"(","clearAfterMs":60000})", &error));
  // A plain literal, not a raw one, so that the escapes become real bytes; 0xff and 0xfe never
  // occur in UTF-8.
  EXPECT_FALSE(read_secret_copy("{\"text\":\"\xff\xfe\",\"clearAfterMs\":60000}", &error));
  auto copy = read_secret_copy(R"({"text":"apple banana","clearAfterMs":60000})", &error);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, "apple banana");
  EXPECT_EQ(copy->keep, 60000ms);
}

// The system clipboard of the tests' display.
class SecretClipboardOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (gtk_init_check(nullptr, nullptr)) {
      clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      return;
    }
    // Without a display the tests are skipped on a developer's machine but fail where CI is
    // "true", so that they cannot drop out there unnoticed.
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << "no display";
    GTEST_SKIP() << "no display";
  }

  // What another program pasting now would get; empty when the clipboard holds no text.
  std::string pasted() {
    // This runs the main loop while it waits, so a due timer may fire inside it. The result is a
    // new string or null, and g_free accepts both.
    gchar* text = gtk_clipboard_wait_for_text(clipboard_);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }

  // Runs the main loop for `span`. The blocking iteration sleeps until some source is ready, and
  // the timer set here makes sure that one will be; it removes itself before `done` goes out of
  // scope.
  void run_for(std::chrono::milliseconds span) {
    bool done = false;
    g_timeout_add(static_cast<guint>(span.count()), [](gpointer flag) {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &done);
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }

  GtkClipboard* clipboard_ = nullptr;
};

TEST_F(SecretClipboardOnDisplay, TakesTheSecretOffTheClipboardWhenItsTimeIsUp) {
  SecretClipboard secrets(clipboard_);
  secrets.put("apple banana cherry", 1000ms);
  EXPECT_EQ(pasted(), "apple banana cherry");
  run_for(300ms);
  EXPECT_EQ(pasted(), "apple banana cherry");
  // 300 + 1200 = 1500 ms have now passed, well beyond the 1000 ms the secret was to stay.
  run_for(1200ms);
  EXPECT_EQ(pasted(), "");
  EXPECT_FALSE(secrets.holds());
}

TEST_F(SecretClipboardOnDisplay, LeavesWhatTheUserCopiedSinceAlone) {
  SecretClipboard secrets(clipboard_);
  secrets.put("apple banana cherry", 1000ms);
  // Taking the clipboard calls `lost` on the secret's owner, so holds() is already false on the
  // next line, before the timer is due.
  gtk_clipboard_set_text(clipboard_, "my own note", -1);
  EXPECT_FALSE(secrets.holds());
  run_for(1500ms);
  EXPECT_EQ(pasted(), "my own note");
}

TEST_F(SecretClipboardOnDisplay, ASecondCopyRestartsTheTimeAndTheSecretGoesWithTheApp) {
  {
    SecretClipboard secrets(clipboard_);
    secrets.put("first seed", 1000ms);
    run_for(600ms);
    secrets.put("second seed", 1000ms);
    // 1200 ms after the first copy but only 600 ms after the second: had the first timer survived,
    // the clipboard would be empty by now.
    run_for(600ms);
    EXPECT_EQ(pasted(), "second seed");
    EXPECT_TRUE(secrets.holds());
  }
  // About 400 ms were left on the second timer, so it is the destructor that emptied the
  // clipboard.
  EXPECT_EQ(pasted(), "");
}

}  // namespace
}  // namespace trelvo
