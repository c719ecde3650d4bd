/*
 * Tests the argument reader by feeding it JSON bodies and comparing the compact result or the full
 * refusal text. The read helper parses a body strictly, runs both the copying and the taking
 * reader on it and requires them to agree; outcome turns either result into one string, so the
 * tables of cases can hold plain text. Most record cases use the specs of the real command table,
 * and small local specs cover shapes needed only here. One test goes on to the CommandArgs getters
 * that handlers use.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "util/strict_json.hpp"

namespace trelvo {
namespace {

// The table's own declarations, so the records tested are the ones the commands read.
const std::vector<ArgSpec>& table_args(const char* name) {
  // The reference returned points into the command table, and the globals below keep it for the
  // whole run, so the table must live as long as they do.
  for (const CommandSpec& spec : command_table())
    if (std::string(spec.name) == name) return spec.args;
  // An unknown name is recorded as a failure, and the static empty list still gives the caller a
  // valid reference to bind to.
  ADD_FAILURE() << "no command " << name;
  static const std::vector<ArgSpec> none;
  return none;
}

// The positional flag keeps its default of false, so [true] must be refused even though it has the
// right number of values.
const RecordSpec kObjectOnly{"NodeQuickTest", {{"ok", ArgKind::Flag}}};
const std::vector<ArgSpec>& kLikeStates = table_args("pirn_like_states");
const std::vector<ArgSpec>& kProfileCommit = table_args("profile_commit");
const std::vector<ArgSpec>& kChatFiles = table_args("morv_prepare_chat_files");
// Holds the address of kObjectOnly and no copy, so that record must stay alive while these
// arguments are in use.
const std::vector<ArgSpec> kQuickTest = {{"nodeId", ArgKind::Text}, {"result", ArgKind::Record, &kObjectOnly}};
// One optional and one required argument, enough to show that a repeated key is refused whichever
// kind it has.
const std::vector<ArgSpec> kInbox = {{"cursor", ArgKind::OptionalText}, {"limit", ArgKind::Count}};

// Success gives the compact dump with keys in sorted order, so expected texts list members
// alphabetically and not as they were sent. The ERR prefix keeps a refusal from being mistaken for
// a result.
std::string outcome(const Result<Json>& r) { return r ? r->dump() : "ERR " + r.error(); }

// Reads a body the way the bridge hands it over: parsed strictly, repeated members noted. Every
// case is read twice, copying the values and taking them out of the call, which must agree.
Result<Json> read(const char* command, const std::vector<ArgSpec>& args, std::string_view body) {
  // A body that fails to parse is reported here, and the reading goes on with a null document, so
  // a typing mistake in a case shows up with the body's text.
  auto doc = parse_strict(body);
  EXPECT_TRUE(doc) << body;
  RawCall call{doc ? doc->value : Json(), {}, doc ? doc->repeated : std::set<std::string>{}};
  Result<Json> copied = read_arguments(command, args, call);
  // Taking empties the call, so it works on a copy. The copying reader runs first on the original,
  // and its result is the one handed back to the caller.
  RawCall own = call;
  EXPECT_EQ(outcome(take_arguments(command, args, own)), outcome(copied)) << body;
  return copied;
}

// Looks for the null that a moved-from JSON value leaves behind; a reader that copied would leave
// the megabyte of text in the call. The third key, `other`, belongs to no argument and must
// survive.
TEST(ArgumentReader, TakesTheValuesOutOfTheCallInsteadOfCopyingThem) {
  const std::string long_text(1 << 20, 'A');
  RawCall call{Json{{"nodeId", long_text}, {"result", {{"ok", true}}}, {"other", 1}}, {}};
  auto taken = take_arguments("dovn_record_quick_test", kQuickTest, call);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ((*taken)["nodeId"], long_text);
  EXPECT_EQ((*taken)["result"], Json({{"ok", true}}));
  // What was read is gone from the call; what no argument names stays.
  EXPECT_TRUE(call.json()["nodeId"].is_null());
  EXPECT_TRUE(call.json()["result"].is_null());
  EXPECT_EQ(call.json()["other"], 1);
}

// Each case gives a command name, its specs, a body and the exact outcome. The first shows both
// forms in one list: the array is matched by position, the object by name with its `extra`
// dropped, and both come out alike. In the refusals the key is always the top-level argument, even
// when the fault lies in a field of one list element.
TEST(ArgumentReader, RecordsInObjectAndPositionalForm) {
  struct Case {
    const char* command;
    const std::vector<ArgSpec>* args;
    const char* body;
    const char* outcome;
  } cases[] = {
      {"pirn_like_states", &kLikeStates,
       R"({"posts":[["n1","p1","public"],{"space":"private","postId":"p2","nodeId":"n2","extra":1}]})",
       R"({"posts":[{"nodeId":"n1","postId":"p1","space":"public"},{"nodeId":"n2","postId":"p2","space":"private"}]})"},
      {"pirn_like_states", &kLikeStates, R"({"posts":[["n1","p1"]]})",
       "ERR invalid args `posts` for command `pirn_like_states`: invalid length 2, expected struct "
       "PirnLikeTargetInput with 3 elements"},
      {"pirn_like_states", &kLikeStates, R"({"posts":[["n1","p1","public","x"]]})",
       "ERR invalid args `posts` for command `pirn_like_states`: invalid length 4, expected struct "
       "PirnLikeTargetInput with 3 elements"},
      {"pirn_like_states", &kLikeStates, R"({"posts":[{"nodeId":"n1","space":"public"}]})",
       "ERR invalid args `posts` for command `pirn_like_states`: missing field `postId`"},
      {"pirn_like_states", &kLikeStates, R"({"posts":[{"nodeId":"n1","postId":7,"space":"public"}]})",
       "ERR invalid args `posts` for command `pirn_like_states`: invalid type: integer `7`, expected a string"},
      {"pirn_like_states", &kLikeStates, R"({"posts":[3]})",
       "ERR invalid args `posts` for command `pirn_like_states`: invalid type: integer `3`, expected struct "
       "PirnLikeTargetInput"},
      {"profile_commit", &kProfileCommit,
       R"({"reservationId":"r","input":[null,null,0,"b","image/png",12,"f",99]})",
       R"({"input":{"avatarFileId":null,"avatarMimeType":null,"avatarSize":0,"bannerFileId":"b",)"
       R"("bannerMimeType":"image/png","bannerSize":12,"profileFileId":"f","profileSize":99},"reservationId":"r"})"},
      // Absent and null optional texts are the same; an absent banner size is 0.
      {"profile_commit", &kProfileCommit,
       R"({"reservationId":"r","input":{"avatarFileId":null,"avatarSize":5,"profileFileId":"f","profileSize":1}})",
       R"({"input":{"avatarFileId":null,"avatarMimeType":null,"avatarSize":5,"bannerFileId":null,)"
       R"("bannerMimeType":null,"bannerSize":0,"profileFileId":"f","profileSize":1},"reservationId":"r"})"},
      {"profile_commit", &kProfileCommit, R"({"reservationId":"r","input":{"avatarSize":5,"profileFileId":"f"}})",
       "ERR invalid args `input` for command `profile_commit`: missing field `profileSize`"},
      {"profile_commit", &kProfileCommit, R"({"reservationId":"r","input":[null,null,0,null,null,0,"f"]})",
       "ERR invalid args `input` for command `profile_commit`: invalid length 7, expected struct "
       "ProfileCommitInput with 8 elements"},
      {"profile_commit", &kProfileCommit,
       R"({"reservationId":"r","input":{"avatarSize":-1,"profileFileId":"f","profileSize":1}})",
       "ERR invalid args `input` for command `profile_commit`: invalid value: integer `-1`, expected u64"},
      // Arguments are read in declared order: the first failure is the one reported.
      {"profile_commit", &kProfileCommit, R"({"input":[]})",
       "ERR invalid args `reservationId` for command `profile_commit`: command profile_commit missing required "
       "key reservationId"},
      // The positional order of an archive entry puts `ready` before `size`.
      {"morv_prepare_chat_files", &kChatFiles,
       R"({"ownerId":"o","conversationId":"c","peerUsername":"p","entries":[["d","m:a","n.txt",true,5]]})",
       R"({"conversationId":"c","entries":[{"dateLabel":"d","key":"m:a","name":"n.txt","ready":true,"size":5}],)"
       R"("ownerId":"o","peerUsername":"p"})"},
      {"morv_prepare_chat_files", &kChatFiles,
       R"({"ownerId":"o","conversationId":"c","peerUsername":"p","entries":[["d","m:a","n.txt",5,true]]})",
       "ERR invalid args `entries` for command `morv_prepare_chat_files`: invalid type: integer `5`, expected a "
       "boolean"},
      // A record without a positional form refuses arrays.
      {"dovn_complete_quick_test", &kQuickTest, R"({"nodeId":"n","result":[true]})",
       "ERR invalid args `result` for command `dovn_complete_quick_test`: invalid type: sequence, expected "
       "struct NodeQuickTest"},
  };
  // The body is printed on a mismatch, since all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(outcome(read(c.command, *c.args, c.body)), c.outcome) << c.body;
}

// Covers repeats in a plain argument, inside a record in a list, and under keys that no argument
// names. For the body with `a/b` twice the refusal names `extra`, the top-level key, while the
// detail gives the member itself with its slash unescaped. The null cursor followed by "a" shows
// that a repeat is noticed before null is taken as none.
TEST(ArgumentReader, AMemberGivenTwiceAnywhereIsRefused) {
  struct Case {
    const std::vector<ArgSpec>* args;
    const char* body;
    const char* outcome;
  } cases[] = {
      {&kInbox, R"({"limit":1,"limit":2})",
       "ERR invalid args `limit` for command `c`: duplicate field `limit`"},
      {&kInbox, R"({"cursor":null,"cursor":"a","limit":1})",
       "ERR invalid args `cursor` for command `c`: duplicate field `cursor`"},
      {&kLikeStates, R"({"posts":[{"nodeId":"n","postId":"p","space":"public","space":"private"}]})",
       "ERR invalid args `posts` for command `c`: duplicate field `space`"},
      // Inside a key the command ignores, and in a command without arguments.
      {&kInbox, R"({"limit":1,"extra":{"a/b":1,"a/b":2}})",
       "ERR invalid args `extra` for command `c`: duplicate field `a/b`"},
      {&kInbox, R"({"limit":1,"extra":[1],"extra":[2]})",
       "ERR invalid args `extra` for command `c`: duplicate field `extra`"},
      // An unknown key given once is ignored.
      {&kInbox, R"({"limit":1,"unknown":1})", R"({"limit":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(read("c", *c.args, c.body)), c.outcome) << c.body;
  // Without arguments the reading loop never runs, so this refusal can come only from the check
  // after it.
  static const std::vector<ArgSpec> none;
  EXPECT_EQ(outcome(read("auth_me", none, R"({"a":1,"a":1})")),
            "ERR invalid args `a` for command `auth_me`: duplicate field `a`");
  // The same body without the repeat gives an empty object: the unknown key is neither refused nor
  // passed on.
  EXPECT_EQ(outcome(read("auth_me", none, R"({"a":1})")), "{}");
}

// Follows the path of a real handler: strict parse, read_arguments, then CommandArgs over the
// result. The input arrives as an array, yet the getters find its fields by name because the
// reader has already rewritten it.
TEST(ArgumentReader, HandlersReadRecordsThroughTheSameGetters) {
  auto doc = parse_strict(R"({"reservationId":"r","input":[null,"image/png",3,null,null,0,"f",9]})");
  ASSERT_TRUE(doc);
  RawCall call{doc->value, {}, doc->repeated};
  auto read = read_arguments("profile_commit", kProfileCommit, call);
  ASSERT_TRUE(read) << read.error();
  // The reader is given pointers to the read result and the call, so both are kept as locals that
  // outlive it.
  CommandArgs args("profile_commit", &*read, &call);
  CommandArgs input = args.record("input");
  // The null sent in first position reads as no value, the same answer an absent field would give.
  EXPECT_EQ(input.optional_text("avatarFileId"), std::nullopt);
  EXPECT_EQ(input.optional_text("avatarMimeType"), "image/png");
  EXPECT_EQ(input.size("avatarSize"), 3u);
  EXPECT_EQ(input.text("profileFileId"), "f");
  // Asked about a field, the error still names `input`, in the same form the argument reader uses
  // for its own refusals.
  EXPECT_EQ(input.argument_error("avatarMimeType", "The avatar type is invalid.").message,
            "invalid args `input` for command `profile_commit`: The avatar type is invalid.");
}

// The quick-test record's numbers at the edges of their kinds.
TEST(ArgumentReader, ByteSignedAndOptionalSizeMembers) {
  // Uses the real command's record, which has an optional byte, a signed and an optional 64-bit
  // field to test at their limits.
  const auto& args = table_args("dovn_complete_quick_test");
  auto body = [](const std::string& members) {
    // A case that sets completedAt itself must not also get the default 0, or the body would be
    // refused for a repeated member before its number was looked at.
    std::string completed = members.find("completedAt") == std::string::npos ? R"("completedAt":0,)" : "";
    return R"({"nodeId":"n","result":{)" + completed + R"("coordinatorLatencyMs":0,"diskReadBps":0,"diskWriteBps":0,)"
           R"("memoryAvailableBytes":0,"memoryTotalBytes":0,"networkType":"wifi","storageAvailableBytes":0)" +
           members + "}}";
  };
  // Only the `result` record is dumped on success, leaving nodeId out of the text that is
  // searched.
  auto result = [&](const std::string& members) {
    auto r = read("dovn_complete_quick_test", args, body(members));
    return r ? (*r)["result"].dump() : "ERR " + r.error();
  };
  const std::string prefix = "ERR invalid args `result` for command `dovn_complete_quick_test`: ";
  // The byte passes at 255 and fails at 256 and -1, while null and absence both give null. For
  // completedAt the lowest signed value passes and one above the highest fails.
  // 18446744073709551615 is the largest unsigned value; one more no longer fits an integer, is
  // parsed as a float and so fails by type and not by value.
  struct Case {
    std::string members, expect;  // the expected member of the read record, or the refusal
  } cases[] = {
      {R"(,"batteryPercent":255)", R"("batteryPercent":255)"},
      {R"(,"batteryPercent":null)", R"("batteryPercent":null)"},
      {"", R"("batteryPercent":null)"},
      {R"(,"batteryPercent":256)", prefix + "invalid value: integer `256`, expected u8"},
      {R"(,"batteryPercent":-1)", prefix + "invalid value: integer `-1`, expected u8"},
      {R"(,"completedAt":-9223372036854775808)", R"("completedAt":-9223372036854775808)"},
      {R"(,"completedAt":9223372036854775808)", prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(,"completedAt":1e2)", prefix + "invalid type: floating point `100.0`, expected i64"},
      {R"(,"networkUpBps":18446744073709551615)", R"("networkUpBps":18446744073709551615)"},
      {R"(,"networkUpBps":18446744073709551616)", prefix + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
  };
  for (const auto& c : cases) {
    std::string got = result(c.members);
    // Refusals are compared whole. A successful record holds many other fields, so there only the
    // member under test is searched for.
    if (c.expect.rfind("ERR", 0) == 0) {
      EXPECT_EQ(got, c.expect) << c.members;
    } else {
      EXPECT_NE(got.find(c.expect), std::string::npos) << c.members << " -> " << got;
    }
  }
}

}  // namespace
}  // namespace trelvo
