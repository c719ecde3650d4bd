// The Vurma commands through the real command table against the real local account service: every
// refused argument is refused with its sentence before any request, signed out and signed in
// alike; what passes reaches the service once, at its canonical path, with its body written again
// in the records' key order, and comes back as the service sent it.
#include "commands/vurma.hpp"

#include <cctype>

#include "commands/testing/service_commands.hpp"

namespace trelvo {
namespace {

// The sentence expected for a malformed space, room, invite, tier or node identifier alike; the
// tests put "ERR " before it.
constexpr const char* kBadId = "The node identifier is invalid.";
// The three identifiers are in lower case with hyphens, the form the paths below are expected in.
// They differ only in their last characters, so a room or tier id that landed in the space's place
// would show up as a wrong path.
const std::string kSpace = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f708192";
const std::string kItem = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f70819a";
const std::string kOther = "0190f3a5-7c1e-7d2a-9b3c-4d5e6f70819b";

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
// In an identifier only the hex letters change; digits, hyphens and braces stay as they are.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A record that passes the checks, with single fields replaced by `patch`: update() overwrites a
// key that exists and adds one that doesn't. So {"storage":"Public"} changes the storage alone,
// and {"extra":true} adds a fifth key.
Json create_input(Json patch = Json::object()) {
  Json c{{"description", ""}, {"name", "Readers"}, {"nodeId", nullptr}, {"storage", "public"}};
  c.update(patch);
  return c;
}

class VurmaCommands : public testing::ServiceCommandTest {};

// Valid arguments of every command, each identifier `id`.
Json args_of(const std::string& command, const std::string& id) {
  // One `id` fills all the identifier places of a command, so a caller can spoil a single key
  // afterwards and know that the others are still good.
  if (command == "vurma_space_detail") return {{"spaceId", id}};
  if (command == "vurma_update_space") return {{"spaceId", id}, {"input", {{"description", ""}, {"name", "N"}}}};
  if (command == "vurma_create_room") return {{"spaceId", id}, {"name", "lounge"}};
  if (command == "vurma_delete_room" || command == "vurma_room_route") return {{"spaceId", id}, {"roomId", id}};
  if (command == "vurma_create_invite") return {{"spaceId", id}, {"input", {{"expiresInDays", 7}, {"maxUses", 0}}}};
  if (command == "vurma_revoke_invite") return {{"spaceId", id}, {"inviteId", id}};
  if (command == "vurma_add_node") return {{"spaceId", id}, {"input", {{"nodeId", nullptr}, {"storage", "public"}}}};
  // The inner braces make an array with one string, since tierIds is a list even for a single
  // tier.
  if (command == "vurma_reorder_nodes") return {{"spaceId", id}, {"tierIds", {id}}};
  if (command == "vurma_remove_node") return {{"spaceId", id}, {"tierId", id}};
  // A command without a branch above gets an empty object. The table of identifiers in the next
  // test must therefore name only commands that have a branch.
  return Json::object();
}

// Being signed out has its own refusal, so getting the argument's sentence while signed out shows
// that the arguments are looked at first.
TEST_F(VurmaCommands, BadArgumentsAreRefusedBeforeTheSessionAndSendNothing) {
  struct Row {
    const char* command;
    const char* key;  // the identifier made bad
  };
  // A command with two identifiers has a row for each, so that both are shown to be checked.
  // Identifiers inside a record or a list are covered by `cases` instead.
  const std::vector<Row> ids = {
      {"vurma_space_detail", "spaceId"}, {"vurma_update_space", "spaceId"},   {"vurma_create_room", "spaceId"},
      {"vurma_delete_room", "spaceId"},  {"vurma_delete_room", "roomId"},     {"vurma_room_route", "spaceId"},
      {"vurma_room_route", "roomId"},    {"vurma_create_invite", "spaceId"},  {"vurma_revoke_invite", "spaceId"},
      {"vurma_revoke_invite", "inviteId"}, {"vurma_add_node", "spaceId"},     {"vurma_reorder_nodes", "spaceId"},
      {"vurma_remove_node", "spaceId"},  {"vurma_remove_node", "tierId"},
  };
  // Here the whole arguments and the expected sentence are written out, because these refusals
  // differ by command and by which check comes first; `why` only labels a failure.
  struct Case {
    const char* command;
    Json args;
    std::string sentence;
    const char* why;
  };
  // Storage must be exactly "public" or "private" in lower case, and the two commands word that
  // refusal differently. The order matters where two values are bad: "Private" with node "x"
  // answers the storage sentence, while space "bad" with "Public" answers the identifier sentence.
  // A node is checked even when the storage is public.
  const std::vector<Case> cases = {
      {"vurma_create_space", {{"input", create_input({{"storage", "Public"}})}}, kVurmaChooseLocation, "a capital P"},
      {"vurma_create_space", {{"input", create_input({{"storage", ""}})}}, kVurmaChooseLocation, "empty storage"},
      {"vurma_create_space", {{"input", create_input({{"storage", "Private"}, {"nodeId", "x"}})}},
       kVurmaChooseLocation, "the storage is checked before the node"},
      {"vurma_create_space", {{"input", create_input({{"nodeId", "not-a-node"}})}}, kBadId, "a public space's node"},
      {"vurma_add_node", {{"spaceId", "bad"}, {"input", {{"nodeId", nullptr}, {"storage", "Public"}}}}, kBadId,
       "the space id comes before the storage"},
      {"vurma_add_node", {{"spaceId", kSpace}, {"input", {{"nodeId", nullptr}, {"storage", "PRIVATE"}}}},
       kVurmaChooseStorageType, "upper-case storage"},
      {"vurma_add_node", {{"spaceId", kSpace}, {"input", {{"nodeId", kItem + "0"}, {"storage", "private"}}}}, kBadId,
       "a bad node"},
      {"vurma_reorder_nodes", {{"spaceId", kSpace}, {"tierIds", {kItem, "x", kOther}}}, kBadId,
       "the second of three tier ids"},
  };
  // The signed-out round has to come first: sign_in() is called on the second turn and nothing in
  // the loop signs out again.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    std::string when = signed_in ? " signed in" : " signed out";
    // The bad values are plain text, a good identifier with one character too many, and an empty
    // string. The 14 rows with 3 values each give 42 refusals per round, 84 over both.
    for (const auto& row : ids)
      for (const std::string& bad : {std::string("not-a-uuid"), kSpace + "0", std::string("")}) {
        // The arguments are built afresh for each value, so exactly one identifier is bad and the
        // refusal can't come from another key.
        Json args = args_of(row.command, kSpace);
        args[row.key] = bad;
        expect_unsent(row.command, args, "ERR " + std::string(kBadId), std::string(row.key) + " " + bad + when);
      }
    for (const auto& c : cases) expect_unsent(c.command, c.args, "ERR " + c.sentence, c.why + when);
  }
}

// An identifier in a path is rewritten to lower case with hyphens, but one inside a body (nodeId,
// tierIds) keeps the spelling the caller gave. The rows use upper case and braces in both places
// to keep the two rules apart.
TEST_F(VurmaCommands, PathsAreCanonicalAndBodiesGoAsSent) {
  sign_in();
  std::string space_path = "/api/vurma/spaces/" + kSpace;
  struct Row {
    const char* command;
    Json args;
    std::string method, path;
    // Null can stand for "no body" because the commands that do send one send an object here.
    Json body;  // null: none
  };
  // Without its hyphens the identifier is 32 hex digits, a further spelling that must lead to the
  // same path.
  std::string hyphenless = kSpace;
  std::erase(hyphenless, '-');
  // Besides the paths, the rows fix how a record is written again: unknown keys such as "zeta" and
  // "extra" are dropped, a nodeId left out is sent as null, and names go unchanged, blank or with
  // spaces around them. The largest maxUses that passes is 4294967295, and an empty tierIds is
  // sent as an empty array.
  const std::vector<Row> rows = {
      {"vurma_bootstrap", {}, "GET", "/api/vurma/bootstrap", nullptr},
      {"vurma_voice_ice", {}, "GET", "/api/vurma/voice/ice", nullptr},
      {"vurma_space_detail", {{"spaceId", upper(kSpace)}}, "GET", space_path, nullptr},
      {"vurma_space_detail", {{"spaceId", "{" + kSpace + "}"}}, "GET", space_path, nullptr},
      {"vurma_space_detail", {{"spaceId", "urn:uuid:" + kSpace}}, "GET", space_path, nullptr},
      {"vurma_space_detail", {{"spaceId", upper(hyphenless)}}, "GET", space_path, nullptr},
      {"vurma_update_space",
       {{"spaceId", upper(kSpace)}, {"input", {{"name", " N "}, {"zeta", 1}, {"description", "<b>"}}}},
       "PATCH", space_path, {{"description", "<b>"}, {"name", " N "}}},
      {"vurma_create_room", {{"spaceId", kSpace}, {"name", "   "}}, "POST", space_path + "/rooms", {{"name", "   "}}},
      {"vurma_delete_room", {{"spaceId", kSpace}, {"roomId", upper(kItem)}}, "DELETE",
       space_path + "/rooms/" + kItem, nullptr},
      {"vurma_room_route", {{"spaceId", upper(kSpace)}, {"roomId", "{" + upper(kItem) + "}"}}, "GET",
       space_path + "/rooms/" + kItem + "/route", nullptr},
      {"vurma_create_invite", {{"spaceId", kSpace}, {"input", {{"maxUses", 4294967295u}, {"expiresInDays", 0}}}},
       "POST", space_path + "/invites", {{"expiresInDays", 0}, {"maxUses", 4294967295u}}},
      {"vurma_revoke_invite", {{"spaceId", kSpace}, {"inviteId", upper(kItem)}}, "DELETE",
       space_path + "/invites/" + kItem, nullptr},
      {"vurma_add_node", {{"spaceId", kSpace}, {"input", {{"storage", "private"}, {"nodeId", upper(kItem)}}}}, "POST",
       space_path + "/nodes", {{"nodeId", upper(kItem)}, {"storage", "private"}}},
      {"vurma_add_node", {{"spaceId", kSpace}, {"input", {{"storage", "public"}}}}, "POST", space_path + "/nodes",
       {{"nodeId", nullptr}, {"storage", "public"}}},
      {"vurma_reorder_nodes", {{"spaceId", kSpace}, {"tierIds", {upper(kItem), "{" + kOther + "}"}}}, "PATCH",
       space_path + "/nodes", {{"tierIds", {upper(kItem), "{" + kOther + "}"}}}},
      {"vurma_reorder_nodes", {{"spaceId", kSpace}, {"tierIds", Json::array()}}, "PATCH", space_path + "/nodes",
       {{"tierIds", Json::array()}}},
      {"vurma_remove_node", {{"spaceId", kSpace}, {"tierId", upper(kItem)}}, "DELETE", space_path + "/nodes/" + kItem,
       nullptr},
      {"vurma_create_space", {{"input", create_input({{"nodeId", upper(kItem)}, {"extra", true}})}}, "POST",
       "/api/vurma/spaces", {{"description", ""}, {"name", "Readers"}, {"nodeId", upper(kItem)}, {"storage", "public"}}},
      {"vurma_create_space", {{"input", {{"storage", "private"}, {"name", ""}, {"description", "d"}}}}, "POST",
       "/api/vurma/spaces", {{"description", "d"}, {"name", ""}, {"nodeId", nullptr}, {"storage", "private"}}},
  };
  // Each row is sent for real, and the request the service logged is compared with the row.
  for (const auto& row : rows) {
    Json seen = reached(row.command, row.args);
    EXPECT_EQ(seen["method"], row.method) << row.command;
    EXPECT_EQ(seen["path"], row.path) << row.command << " " << row.args.dump();
    // A row without a body is checked by its byte count, so even an empty object sent along would
    // fail. The other branch compares parsed values, where key order and spacing don't count.
    if (row.body.is_null()) EXPECT_EQ(seen["bodyBytes"], 0) << row.command;
    else EXPECT_EQ(seen["body"], row.body) << row.command << " " << row.args.dump();
  }
  // The body's text in key order, the way the service reads it.
  ASSERT_TRUE(service_->force_status("POST", "/api/vurma/spaces", 200, R"({"echo":true})"));
  // The service is made to answer a fixed text, which must come back unchanged as the command's
  // result.
  EXPECT_EQ(call("vurma_create_space", {{"input", create_input({{"nodeId", kItem}})}}), R"({"echo":true})");
  // The length is that of the compact text with all four keys, 102 bytes here, so added spaces or
  // an extra field would change it. back() is the newest request, so it has to be read before
  // another call is made.
  EXPECT_EQ(requests().back()["bodyBytes"],
            std::string(R"({"description":"","name":"Readers","nodeId":")" + kItem + R"(","storage":"public"})").size());
  // An empty code goes as it is; the service's refusal is answered.
  Json join = reached("vurma_join_space", {{"inviteCode", ""}});
  EXPECT_EQ(join["path"], "/api/vurma/join");
  // The text is 17 bytes: the key is sent with an empty value, not left out.
  EXPECT_EQ(join["bodyBytes"], std::string(R"({"inviteCode":""})").size());
}

// A record may come as an object with named fields or as an array with the values in declared
// order. Both are read strictly: numbers aren't converted from strings or fractions, and lengths
// must match.
TEST_F(VurmaCommands, RecordsAreReadInBothFormsAndStrictly) {
  sign_in();
  // "ARGS" marks a refusal made while the arguments are being read; "ERR" marks one that the
  // command itself answers.
  std::string prefix = "ARGS invalid args `input` for command ";
  struct Row {
    const char* command;
    Json args;
    std::string refusal;
  };
  // In the maxUses rows expiresInDays is good, so the refusal belongs to maxUses: 4294967296 is
  // one above the largest value a u32 holds. Braces around plain values, as in {"only"}, build a
  // JSON array, while braces around key and value pairs build an object. A missing description is
  // refused, though a missing nodeId is accepted as null in the test above.
  const std::vector<Row> refused = {
      {"vurma_create_invite", {{"spaceId", kSpace}, {"input", {{"expiresInDays", 1}, {"maxUses", -1}}}},
       prefix + "`vurma_create_invite`: invalid value: integer `-1`, expected u32"},
      {"vurma_create_invite", {{"spaceId", kSpace}, {"input", {{"expiresInDays", 1}, {"maxUses", 2.5}}}},
       prefix + "`vurma_create_invite`: invalid type: floating point `2.5`, expected u32"},
      {"vurma_create_invite", {{"spaceId", kSpace}, {"input", {{"expiresInDays", 1}, {"maxUses", "3"}}}},
       prefix + "`vurma_create_invite`: invalid type: string \"3\", expected u32"},
      {"vurma_create_invite", {{"spaceId", kSpace}, {"input", {{"expiresInDays", 1}, {"maxUses", 4294967296u}}}},
       prefix + "`vurma_create_invite`: invalid value: integer `4294967296`, expected u32"},
      {"vurma_create_space", {{"input", {"", "Readers", "public"}}},
       prefix + "`vurma_create_space`: invalid length 3, expected struct VurmaCreateInput with 4 elements"},
      {"vurma_update_space", {{"spaceId", kSpace}, {"input", {"only"}}},
       prefix + "`vurma_update_space`: invalid length 1, expected struct VurmaUpdateInput with 2 elements"},
      {"vurma_add_node", {{"spaceId", kSpace}, {"input", {nullptr, "public", 1}}},
       prefix + "`vurma_add_node`: invalid length 3, expected struct VurmaNodeInput with 2 elements"},
      {"vurma_create_invite", {{"spaceId", kSpace}, {"input", {7}}},
       prefix + "`vurma_create_invite`: invalid length 1, expected struct VurmaInviteInput with 2 elements"},
      {"vurma_create_space", {{"input", {{"name", "N"}, {"nodeId", nullptr}, {"storage", "public"}}}},
       prefix + "`vurma_create_space`: missing field `description`"},
      {"vurma_add_node", {{"spaceId", kSpace}, {"input", "public"}},
       prefix + "`vurma_add_node`: invalid type: string \"public\", expected struct VurmaNodeInput"},
  };
  // The arguments serve as the label, since several rows share one command.
  for (const auto& row : refused) expect_unsent(row.command, row.args, row.refusal, row.args.dump());

  // The array form, in declared order.
  Json seen = reached("vurma_create_space", {{"input", {"About", "Readers", upper(kItem), "private"}}});
  // The positions are description, name, nodeId, storage. The body is an object again, whichever
  // form came in, and the nodeId keeps its upper case.
  EXPECT_EQ(seen["body"], (Json{{"description", "About"}, {"name", "Readers"}, {"nodeId", upper(kItem)},
                                {"storage", "private"}}));
  seen = reached("vurma_add_node", {{"spaceId", kSpace}, {"input", {nullptr, "public"}}});
  // Position 0 is nodeId and position 1 is storage; an explicit null passes as a value and counts
  // towards the length of 2.
  EXPECT_EQ(seen["body"], (Json{{"nodeId", nullptr}, {"storage", "public"}}));
  seen = reached("vurma_create_invite", {{"spaceId", kSpace}, {"input", {30, 2}}});
  // [30, 2] is read as expiresInDays 30 and maxUses 2; swapped positions would still be valid
  // numbers, so only this comparison would notice.
  EXPECT_EQ(seen["body"], (Json{{"expiresInDays", 30}, {"maxUses", 2}}));
  // The storage check reads the array form too.
  expect_unsent("vurma_create_space", {{"input", {"", "Readers", nullptr, "Public"}}},
                 "ERR " + std::string(kVurmaChooseLocation), "array form");

  // A key given twice is refused wherever it is, before the command runs.
  ASSERT_TRUE(service_->clear_request_log());
  // Raw text is needed here because a Json object holds one value for a key, so a duplicate would
  // be lost before it reached the command.
  EXPECT_EQ(testing::run_command_text(
                *client_, "vurma_create_space",
                R"({"input":{"description":"","name":"A","name":"B","nodeId":null,"storage":"public"}})"),
            prefix + "`vurma_create_space`: duplicate field `name`");
  // The argument named in the refusal is the top-level one: `input` for a duplicate inside the
  // record, `inviteCode` when the argument itself is repeated.
  EXPECT_EQ(testing::run_command_text(*client_, "vurma_join_space", R"({"inviteCode":"a","inviteCode":"b"})"),
            "ARGS invalid args `inviteCode` for command `vurma_join_space`: duplicate field `inviteCode`");
  // The log was cleared just before the two duplicate calls, so zero covers both of them.
  EXPECT_EQ(request_count(), 0u);
}

// The service is forced to give a chosen status and body, and each row states the text the caller
// must get for it.
TEST_F(VurmaCommands, AnswersMapToTheirSentences) {
  sign_in();
  // The same identifiers build both the arguments and the forced path. If they came apart, the
  // forced answer would wait on a path the command never asks for.
  std::string space = "/api/vurma/spaces/" + kSpace;
  std::string err = "ERR ";
  Json room = {{"spaceId", kSpace}, {"roomId", kItem}};
  Json invite = {{"spaceId", kSpace}, {"inviteId", kItem}};
  Json tier = {{"spaceId", kSpace}, {"tierId", kItem}};
  struct Row {
    const char* command;
    Json args;
    std::string method, path;
    int status;
    std::string body, answer;
  };
  // A 2xx must carry complete JSON: HTML, a cut-off object and an empty body are refused, even
  // with a 204. For 500 and 503 the service's own text is not passed on. For a 4xx a string under
  // "error" is shown as it is, while plain text or {"error":3} falls back to the general
  // rejection.
  const std::vector<Row> rows = {
      {"vurma_bootstrap", {}, "GET", "/api/vurma/bootstrap", 200, "<html>", err + kInvalidResponse},
      {"vurma_create_space", {{"input", create_input()}}, "POST", "/api/vurma/spaces", 201, "{\"a\":1", err + kInvalidResponse},
      {"vurma_delete_room", room, "DELETE", space + "/rooms/" + kItem, 200, "", err + kInvalidResponse},
      {"vurma_revoke_invite", invite, "DELETE", space + "/invites/" + kItem, 200, "", err + kInvalidResponse},
      {"vurma_remove_node", tier, "DELETE", space + "/nodes/" + kItem, 204, "", err + kInvalidResponse},
      {"vurma_space_detail", {{"spaceId", kSpace}}, "GET", space, 503, R"({"error":"x"})", err + kServiceUnavailable},
      {"vurma_join_space", {{"inviteCode", "VRM-1"}}, "POST", "/api/vurma/join", 500, "", err + kServiceUnavailable},
      {"vurma_update_space", {{"spaceId", kSpace}, {"input", {"", "N"}}}, "PATCH", space, 403,
       R"({"error":"Only the Space owner can change these settings."})",
       "ERR Only the Space owner can change these settings."},
      {"vurma_create_room", {{"spaceId", kSpace}, {"name", "x"}}, "POST", space + "/rooms", 400, "Bad request",
       err + kRequestRejected},
      {"vurma_room_route", room, "GET", space + "/rooms/" + kItem + "/route", 404, R"({"error":3})",
       err + kRequestRejected},
      // A 2xx comes back byte for byte: key order, spelling of numbers, escapes.
      {"vurma_voice_ice", {}, "GET", "/api/vurma/voice/ice", 200,
       "{\"zeta\":1.0, \"iceServers\" : [ ],\"expiresAt\":1e3,\"s\":\"\\u00e4\\n\"}",
       "{\"zeta\":1.0, \"iceServers\" : [ ],\"expiresAt\":1e3,\"s\":\"\\u00e4\\n\"}"},
      {"vurma_delete_room", room, "DELETE", space + "/rooms/" + kItem, 200, R"({"ok":true})", R"({"ok":true})"},
  };
  // A row forces its answer right before its call, so two rows can use the same command and path,
  // as the two vurma_delete_room rows do.
  for (const auto& row : rows) {
    ASSERT_TRUE(service_->force_status(row.method, row.path, row.status, row.body));
    EXPECT_EQ(call(row.command, row.args), row.answer) << row.command << " " << row.status << " " << row.body;
  }

  // A closed connection: the body-less commands and the JSON-body ones each have their sentence
  // (twice: curl tries a dead reused connection once more).
  ASSERT_TRUE(service_->close_connection("GET", space, 2));
  EXPECT_EQ(call("vurma_space_detail", {{"spaceId", kSpace}}), err + kAuthUnreachable);
  ASSERT_TRUE(service_->close_connection("DELETE", space + "/nodes/" + kItem, 2));
  EXPECT_EQ(call("vurma_remove_node", tier), err + kAuthUnreachable);
  ASSERT_TRUE(service_->close_connection("PATCH", space + "/nodes", 2));
  // An empty list is still sent as a JSON body, so this PATCH gets the sentence of the JSON-body
  // commands, unlike the GET and DELETE above.
  EXPECT_EQ(call("vurma_reorder_nodes", {{"spaceId", kSpace}, {"tierIds", Json::array()}}), err + kServiceUnreachable);
  ASSERT_TRUE(service_->close_connection("POST", "/api/vurma/join", 2));
  EXPECT_EQ(call("vurma_join_space", {{"inviteCode", "c"}}), err + kServiceUnreachable);

  // A 401 ends the session: the flag is cleared, the key deleted, and the next call sends nothing.
  ASSERT_TRUE(service_->force_status("GET", "/api/vurma/bootstrap", 401, R"({"error":"Expired."})"));
  // A 401 is not treated like the other 4xx answers: the service's "Expired." is replaced by the
  // sign-in sentence.
  EXPECT_EQ(call("vurma_bootstrap"), err + kAuthRequired);
  // This part must stay last in the test, because the calls above need the session that ends here.
  EXPECT_FALSE(client_->session_active.load());
  EXPECT_EQ(stored_key(), "");
  // The input is valid, so the refusal comes from the ended session and not from the argument
  // checks.
  expect_unsent("vurma_create_space", {{"input", create_input()}}, err + kAuthRequired, "after a 401");
}

}  // namespace
}  // namespace trelvo
