#include "shell/command_registry.hpp"

#include <gtest/gtest.h>

#include <future>

#include "account/auth_client.hpp"
#include "commands/answers.hpp"
#include "shell/app_paths.hpp"

namespace trelvo {
namespace {

// Shows what reached the handler: an absent or null cursor comes back as null, so both forms of
// "not given" look the same.
CommandResult echo(CommandContext&, const CommandArgs& args) {
  Json out = Json::object();
  out["cursor"] = args.optional_text("cursor") ? Json(*args.optional_text("cursor")) : Json();
  out["limit"] = args.count("limit");
  return out;
}

// The repeated key and the "1.0" make any parsing and rewriting of this text visible.
CommandResult unchanged(CommandContext&, const CommandArgs&) { return passed_unchanged("{\"b\":1.0,\"a\":2,\"a\":3}"); }

// Its sentence appears only if the arguments passed their checks and the handler ran, so tests
// also use it as proof of acceptance.
CommandResult fails(CommandContext&, const CommandArgs&) { return Error("The workspace identifier is invalid."); }

// Reports the payload size and one header, to show that both reach a raw-body command.
CommandResult raw(CommandContext&, const CommandArgs& args) {
  const RawCall& call = args.raw();
  Json out;
  out["bytes"] = call.is_bytes() ? call.bytes().size() : 0;
  out["offset"] = call.header("x-trelvo-offset") ? *call.header("x-trelvo-offset") : "";
  return out;
}

// The name is what the error message quotes as the expected struct.
const RecordSpec kLikeTarget{"PirnLikeTargetInput", {}};

// The registry refers to the client and the table, so it is declared last and is destroyed first.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = std::move(AuthClient::create()).value();
    table_ = {
        {"morv_inbox", Injected::Client, {{"cursor", ArgKind::OptionalText}, {"limit", ArgKind::Count}}, echo},
        {"open_workspace", Injected::AppAndAuth, {{"workspaceId", ArgKind::Text}}, fails},
        {"canvas_read_media_chunk", Injected::AppAndAuth,
         {{"workspaceId", ArgKind::Text}, {"offset", ArgKind::Size}}, fails},
        {"pirn_like_states", Injected::Client, {{"posts", ArgKind::RecordList, &kLikeTarget}}, fails},
        {"admin_dashboard", Injected::Client, {{"forceRefresh", ArgKind::OptionalFlag}}, fails},
        {"list_workspaces", Injected::AppAndAuth, {}, fails},
        {"pirn_bootstrap", Injected::Client, {}, unchanged},
        {"canvas_write_media_chunk", Injected::AppAndAuth, {}, raw, true},
    };
    // Built only after the table is filled, because the registry keeps a reference to it.
    registry_ = std::make_unique<CommandRegistry>(CommandContext{*client_, paths_}, table_);
  }

  // Sends a call and waits for its answer: {ok, json text}.
  std::pair<bool, std::string> call(const std::string& name, RawCall body) {
    // The reply comes from a pool thread, so a promise carries it back. Capturing by reference
    // works because this function waits for the answer before it returns.
    std::promise<std::pair<bool, std::string>> answer;
    auto future = answer.get_future();
    bool taken = registry_->handle({name, std::move(body)}, [&](bool ok, std::string text, bool) {
      answer.set_value({ok, std::move(text)});
    });
    // A call that is not taken never replies, so waiting on the future here would block forever.
    if (!taken) return {false, "<not taken>"};
    return future.get();
  }
  std::pair<bool, std::string> call_json(const std::string& name, const char* json) {
    return call(name, RawCall{Json::parse(json), {}});
  }

  std::unique_ptr<AuthClient> client_;
  AppPaths paths_;
  std::vector<CommandSpec> table_;
  std::unique_ptr<CommandRegistry> registry_;
};

// Case, a trailing space, a prefix and an empty name must all miss. The two spaces in the last
// message are the name's own trailing space and the one before "not found".
TEST_F(RegistryTest, MatchesNamesExactly) {
  EXPECT_EQ(call_json("morv_inbox", R"({"limit":5})").first, true);
  for (const char* name : {"Morv_inbox", "morv_inbox ", "morv", ""})
    EXPECT_EQ(call_json(name, "{}").second, "<not taken>") << name;
  EXPECT_EQ(CommandRegistry::not_found("auth_me "), "Command auth_me  not found");
}

// Valid sequences pass unchanged and every other byte is escaped on its own. A truncated sequence,
// an overlong form and an encoded surrogate all count as invalid, so the two-byte overlong form
// gives two escapes while the "x" after it is kept.
TEST(RegistryNotFound, NamesThatAreNotUtf8AreEscapedAndTheAnswerIsJson) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"auth_me", "auth_me"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\\xFF"},
      {"a\xC3", "a\\xC3"},
      {"\xC0\xAFx", "\\xC0\\xAFx"},            // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
  };
  for (const Case& c : cases) {
    std::string text = CommandRegistry::not_found(c.name);
    EXPECT_EQ(text, std::string("Command ") + c.shown + " not found") << c.shown;
    // dump() throws on invalid UTF-8 by default, so not throwing shows that the text can be sent
    // as JSON.
    EXPECT_NO_THROW((void)Json(text).dump()) << c.shown;
  }
}

// The message names the argument, the command and what was found. A body that is not an object
// reads as a missing key. A number of the right kind but out of range is an "invalid value", while
// the wrong kind is an "invalid type": 4294967296 is one above the u32 maximum, 2.5 is not an
// integer at all. In the list of posts the empty object passes and the 3 after it is reported.
TEST_F(RegistryTest, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* body;
    const char* error;
  } cases[] = {
      {"open_workspace", "{}",
       "invalid args `workspaceId` for command `open_workspace`: command open_workspace missing required key "
       "workspaceId"},
      {"open_workspace", "[1]",
       "invalid args `workspaceId` for command `open_workspace`: command open_workspace missing required key "
       "workspaceId"},
      {"open_workspace", R"({"workspaceId":null})",
       "invalid args `workspaceId` for command `open_workspace`: invalid type: null, expected a string"},
      {"open_workspace", R"({"workspaceId":7})",
       "invalid args `workspaceId` for command `open_workspace`: invalid type: integer `7`, expected a string"},
      {"morv_inbox", R"({"limit":-1})",
       "invalid args `limit` for command `morv_inbox`: invalid value: integer `-1`, expected u32"},
      {"morv_inbox", R"({"limit":2.5})",
       "invalid args `limit` for command `morv_inbox`: invalid type: floating point `2.5`, expected u32"},
      {"morv_inbox", R"({"limit":4294967296})",
       "invalid args `limit` for command `morv_inbox`: invalid value: integer `4294967296`, expected u32"},
      {"morv_inbox", R"({"cursor":3,"limit":1})",
       "invalid args `cursor` for command `morv_inbox`: invalid type: integer `3`, expected a string"},
      {"canvas_read_media_chunk", R"({"workspaceId":"w","offset":"1"})",
       "invalid args `offset` for command `canvas_read_media_chunk`: invalid type: string \"1\", expected u64"},
      {"pirn_like_states", R"({"posts":[{},3]})",
       "invalid args `posts` for command `pirn_like_states`: invalid type: integer `3`, expected struct "
       "PirnLikeTargetInput"},
      {"admin_dashboard", R"({"forceRefresh":"yes"})",
       "invalid args `forceRefresh` for command `admin_dashboard`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const Case& c : cases) {
    auto [ok, text] = call_json(c.command, c.body);
    EXPECT_FALSE(ok) << c.body;
    // The reply holds a JSON string with its own quotes and escapes, so it is parsed before the
    // comparison.
    EXPECT_EQ(Json::parse(text), Json(c.error)) << c.body;
  }
}

// A null optional is accepted as absent and an unknown key is ignored. The limit 4294967295 is the
// largest u32 and must still pass.
TEST_F(RegistryTest, AbsentAndNullOptionalsAndExtraKeys) {
  auto [ok, text] = call_json("morv_inbox", R"({"limit":50,"cursor":null,"unknown":true})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Json::parse(text), Json::parse(R"({"cursor":null,"limit":50})"));
  std::tie(ok, text) = call_json("morv_inbox", R"({"limit":4294967295,"cursor":"abc"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Json::parse(text), Json::parse(R"({"cursor":"abc","limit":4294967295})"));
  // The maximum size passes the u64 check.
  EXPECT_EQ(Json::parse(call_json("canvas_read_media_chunk",
                                  R"({"workspaceId":"w","offset":18446744073709551615})").second),
            Json("The workspace identifier is invalid."));
}

TEST_F(RegistryTest, BytesPayloads) {
  // Passed to each call as a copy, so the same payload can be used three times.
  RawCall bytes{std::vector<std::uint8_t>{1, 2, 3}, {{"x-trelvo-offset", "0"}}};
  auto [ok, text] = call("open_workspace", bytes);
  EXPECT_EQ(Json::parse(text), Json("invalid args `workspaceId` for command `open_workspace`: command "
                                    "open_workspace expected a value for key workspaceId but the IPC call "
                                    "used a bytes payload"));
  // A command without named arguments runs; a raw-body command gets the bytes and headers.
  EXPECT_EQ(Json::parse(call("list_workspaces", bytes).second), Json("The workspace identifier is invalid."));
  // The 3 is the number of bytes sent, and the "0" comes from the header, not from the payload.
  std::tie(ok, text) = call("canvas_write_media_chunk", bytes);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Json::parse(text), Json::parse(R"({"bytes":3,"offset":"0"})"));
}

// Compares the raw text on purpose: parsing both sides would merge the repeated key and hide a
// rewritten answer.
TEST_F(RegistryTest, PassedOnAnswersKeepTheirBytes) {
  auto [ok, text] = call_json("pirn_bootstrap", "{}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(text, "{\"b\":1.0,\"a\":2,\"a\":3}");
}

}  // namespace
}  // namespace trelvo
