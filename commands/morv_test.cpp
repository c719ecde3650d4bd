// The Morv service commands through the real command table against the real local account
// service: every refused argument is refused with its own sentence before any request, signed out
// as well; what passes reaches the service with the path, query and body the routes answer; the
// service's answers come back as null, as its `users` list, or byte for byte.
#include "commands/morv.hpp"

#include "account/paths.hpp"
#include "commands/testing/service_commands.hpp"

namespace trelvo {
namespace {

// The same UUID in lower and upper case. Sending the upper form shows whether a command forwards
// an id as typed or rewrites it to lower case, which the lower form alone could not reveal.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kUuidUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kNode = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// This constant already carries the "ERR " prefix and is compared whole, while kNodeId below is
// the bare sentence, because the test over refused_rows() puts the prefix in front itself.
const std::string kAuthRequired = "ERR Authentication is required.";
const std::string kNodeId = "The node identifier is invalid.";

// Writes i as twelve hex digits in the last group, so uuid(10) ends in "00000000000a". The text is
// 36 characters plus the terminator, which fits the 40-byte buffer.
std::string uuid(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012x", i);
  return buf;
}

// Starts from Json::array() so that n = 0 gives an empty list and not null. The tests use 64 as
// the longest accepted list and 65 as the first refused one.
Json uuids(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) list.push_back(uuid(i));
  return list;
}

// A valid record with keys replaced or added by the patch: {"storage", "Private"} overwrites the
// default, and {"extra", true} becomes a seventh key. The quotes in the preview make the body
// writer escape something in the tests that send it.
Json delivery(Json patch = Json::object()) {
  Json d{{"id", kUuid}, {"nodeId", kNode}, {"preview", "Hallo \"du\""}, {"recipientUsername", "Bob"},
         {"sizeBytes", 42}, {"storage", "private"}};
  d.update(patch);
  return d;
}

class MorvCommands : public testing::ServiceCommandTest {
 protected:
  // Sets what the service replies to this method and path. The path is given without its query, so
  // an answer for /api/morv/users also serves a search that carries q.
  void answer(const char* method, const std::string& path, int status, const std::string& body) {
    fault({.method = method, .path = path, .status = status, .body = body});
  }
};

// One refused call. The sentence is stored without "ERR ", and why is the label handed to the
// check so that a failing row can be told from its neighbours.
struct Row {
  const char* command;
  Json args;
  std::string sentence;
  const char* why;
};

// Several rows break more than one argument on purpose, since the sentence that comes back then
// fixes the order of the checks. A history call with user "a-b" and limit 0 must complain about
// the user, and with owner "Peer" and limit 0 about the owner, so the page is checked last.
// Changing the order in a command changes which sentence users see.
std::vector<Row> refused_rows() {
  // One letter over the longest name accepted; 32 letters pass in the search test below.
  const std::string long_name(33, 'a');
  return {
      {"morv_bootstrap", {{"cursor", nullptr}, {"limit", 0}}, "Page limit is invalid.", "limit 0"},
      {"morv_bootstrap", {{"cursor", nullptr}, {"limit", 51}}, "Page limit is invalid.", "limit 51"},
      {"morv_bootstrap", {{"cursor", std::string("-1:") + kUuid}, {"limit", 30}}, "Page cursor is invalid.", "minus"},
      {"morv_bootstrap", {{"cursor", std::string(":") + kUuid}, {"limit", 30}}, "Page cursor is invalid.", "no number"},
      {"morv_inbox", {{"cursor", "123"}, {"limit", 24}}, "Page cursor is invalid.", "no colon"},
      {"morv_inbox", {{"cursor", "123:x"}, {"limit", 24}}, "Page cursor is invalid.", "not a UUID"},
      {"morv_inbox", {{"cursor", std::string(21, '9') + ":" + kUuid}, {"limit", 24}}, "Page cursor is invalid.",
       "21 digits"},
      {"morv_history", {{"username", "a-b"}, {"owner", "peer"}, {"cursor", nullptr}, {"limit", 0}}, kMorvHistoryUser,
       "the user before the owner and the limit"},
      {"morv_history", {{"username", "alice"}, {"owner", "Peer"}, {"cursor", nullptr}, {"limit", 0}},
       kMorvHistoryOwner, "owner in capitals, before the limit"},
      {"morv_history", {{"username", "alice"}, {"owner", "self"}, {"cursor", "1:2"}, {"limit", 40}},
       "Page cursor is invalid.", "the page last"},
      {"morv_mark_read", {{"messageIds", uuids(65)}}, kMorvReadReceipts, "65 ids"},
      {"morv_mark_read", {{"messageIds", {kUuid, "nope"}}}, kMorvReadReceipts, "a bad second id"},
      {"morv_confirm_cleanup", {{"messageIds", uuids(65)}}, kMorvCleanup, "65 ids"},
      {"morv_confirm_cleanup", {{"messageIds", {""}}}, kMorvCleanup, "an empty id"},
      {"morv_acknowledge_deletions", {{"messageIds", uuids(65)}}, kMorvDeletionReceipts, "65 ids"},
      {"morv_acknowledge_deletions", {{"messageIds", {std::string(kUuid) + " "}}}, kMorvDeletionReceipts,
       "a trailing space"},
      {"morv_acknowledge_conversation_deletions", {{"peerUsernames", {"alice", "Alice"}}}, kMorvConversationReceipts,
       "no lower-casing"},
      {"morv_acknowledge_conversation_deletions", {{"peerUsernames", {" bob"}}}, kMorvConversationReceipts,
       "no trimming"},
      {"morv_acknowledge_conversation_deletions", {{"peerUsernames", Json(std::vector<std::string>(65, "bob"))}},
       kMorvConversationReceipts, "65 names"},
      {"morv_create_delivery", {{"input", delivery({{"storage", "Private"}})}}, kMorvStorage, "storage in capitals"},
      {"morv_create_delivery", {{"input", delivery({{"id", "x"}, {"storage", "Private"}})}}, kNodeId,
       "the id before the storage"},
      {"morv_create_delivery", {{"input", delivery({{"nodeId", "public"}})}}, kNodeId, "a node that is not a UUID"},
      {"morv_acknowledge", {{"deliveryId", "0f8fad5b"}}, kNodeId, "a short id"},
      {"morv_delete_message", {{"messageId", "x"}, {"peerUsername", ""}}, kNodeId, "the id first"},
      {"morv_delete_message", {{"messageId", kUuid}, {"peerUsername", long_name}}, kMorvMessageRecipient, "33 letters"},
      {"morv_delete_conversation", {{"peerUsername", "bob!"}}, kMorvConversationUser, "a mark"},
      {"morv_delete_conversation", {{"peerUsername", "\xC4\xB0x"}}, kMorvConversationUser, "U+0130"},
      {"morv_update_storage", {{"selectedNodeId", "PUBLIC"}, {"stackLimitBytes", 1}}, kNodeId, "public in capitals"},
  };
}

// Getting the same sentence in both passes shows that arguments are checked before the session. If
// the session came first, the signed-out pass would give the authentication sentence instead.
TEST_F(MorvCommands, EveryBadArgumentIsRefusedBeforeAnyRequestSignedOutOrIn) {
  // Signed out has to come first: nothing in the loop signs out again, so the second pass keeps
  // the session that sign_in() opens.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const auto& r : refused_rows()) expect_unsent(r.command, r.args, "ERR " + r.sentence, r.why);
  }
}

// The counterpart of the refused rows: these arguments pass their checks, so the missing session
// is what stops the call. Edge values such as 64 ids and an empty id list are included, and a
// wrongly refused one would show up as a different sentence.
TEST_F(MorvCommands, SignedOutAGoodArgumentOfEveryCommandNeedsTheSession) {
  const std::vector<std::pair<const char*, Json>> good = {
      {"morv_bootstrap", {{"cursor", nullptr}, {"limit", 30}}},
      {"morv_inbox", {{"cursor", std::string("1:") + kUuid}, {"limit", 24}}},
      {"morv_history", {{"username", "Alice"}, {"owner", "self"}, {"cursor", nullptr}, {"limit", 40}}},
      {"morv_search_users", {{"query", "alice"}}},
      {"morv_live_ticket", Json::object()},
      {"morv_mark_read", {{"messageIds", Json::array()}}},
      {"morv_create_delivery", {{"input", delivery()}}},
      {"morv_acknowledge", {{"deliveryId", kUuid}}},
      {"morv_confirm_cleanup", {{"messageIds", uuids(64)}}},
      {"morv_acknowledge_deletions", {{"messageIds", {kUuid}}}},
      {"morv_acknowledge_conversation_deletions", {{"peerUsernames", {"alice"}}}},
      {"morv_delete_message", {{"messageId", kUuid}, {"peerUsername", "Bob"}}},
      {"morv_delete_conversation", {{"peerUsername", "bob"}}},
      {"morv_update_storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 1048576}}},
  };
  // The number is kept by hand, so adding or dropping a row above means changing it too.
  EXPECT_EQ(good.size(), 14u);
  for (const auto& [name, args] : good) expect_unsent(name, args, kAuthRequired, name);
}

// A search for an impossible name is no error: it finds nobody. The other commands that take a
// user name refuse the same input with a sentence, as refused_rows() shows.
TEST_F(MorvCommands, UserNamesAreTrimmedAndLowerCasedOrSearchNothing) {
  // Refused queries answer an empty list without a request, signed out as well.
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    // In order: a letter outside ASCII that does not lower-case to a plain one, a hyphen, nothing
    // at all, 33 letters, another non-ASCII letter, and a space inside the name, which trimming
    // does not remove.
    for (const std::string& q : std::vector<std::string>{"\xC4\xB0x", "a-b", "", std::string(33, 'a'), "\xC3\xA4ra", "a b"})
      expect_unsent("morv_search_users", {{"query", q}}, "[]", q);
  }
  // These cases fix the order trim, lower-case, check. The 32 letters between a tab and a newline
  // are 34 characters as typed and still pass, so length counts after trimming. The Kelvin sign
  // lower-cases to a plain k, so "kate" passes although its first character was not ASCII. The
  // literals are split after the escapes because a hex escape would otherwise swallow a following
  // a or b as another digit.
  struct Case {
    std::string typed, sent;
  } cases[] = {
      {"  Alice ", "alice"},
      {"\xC2\xA0" "bob\xE3\x80\x80", "bob"},  // NBSP and U+3000
      {"\xE2\x84\xAA" "ate", "kate"},         // KELVIN SIGN
      {"\t" + std::string(32, 'Z') + "\n", std::string(32, 'z')},
      {"x", "x"},
  };
  // No sign_in() is needed here, as the last pass of the loop above left the client signed in.
  for (const auto& c : cases) {
    auto r = reached("morv_search_users", {{"query", c.typed}});
    EXPECT_EQ(r["path"], "/api/morv/users") << c.typed;
    EXPECT_EQ(r["query"]["q"], c.sent) << c.typed;
  }
  // The same clean-up applies where the name becomes part of the path, as here and in the
  // conversation's deletion, and where it travels in the body, as in the message's deletion.
  auto h = reached("morv_history", {{"username", " CAROL "}, {"owner", "peer"}, {"cursor", nullptr}, {"limit", 40}});
  EXPECT_EQ(h["path"], "/api/morv/history/carol");
  EXPECT_EQ(h["query"], (Json{{"limit", "40"}, {"owner", "peer"}}));
  auto d = reached("morv_delete_message", {{"messageId", kUuidUpper}, {"peerUsername", "\xE3\x80\x80" "Dave"}});
  EXPECT_EQ(d["method"], "DELETE");
  EXPECT_EQ(d["path"], std::string("/api/morv/messages/") + kUuid);
  EXPECT_EQ(d["body"], (Json{{"peerUsername", "dave"}}));
  auto c = reached("morv_delete_conversation", {{"peerUsername", "Eve_1"}});
  EXPECT_EQ(c["path"], "/api/morv/conversations/eve_1");
  // This list is the exception: names must already be in their final form and are sent as they
  // are. A lone underscore counts as a valid name.
  auto ack = reached("morv_acknowledge_conversation_deletions", {{"peerUsernames", {"alice", "_", "a1_"}}});
  EXPECT_EQ(ack["path"], "/api/morv/conversation-deletions/ack");
  EXPECT_EQ(ack["body"], (Json{{"peerUsernames", {"alice", "_", "a1_"}}}));
}

// Where an id ends up decides its form. One placed in the path is rewritten to lower case with
// hyphens, while one in the body keeps the caller's spelling, even if that is upper case or
// wrapped in braces.
TEST_F(MorvCommands, IdentifierListsGoAsReceivedAndSingleIdsCanonical) {
  sign_in();
  auto all = reached("morv_mark_read", {{"messageIds", uuids(64)}});
  EXPECT_EQ(all["body"]["messageIds"], uuids(64));
  auto upper = reached("morv_mark_read", {{"messageIds", {kUuidUpper, std::string("{") + kUuid + "}"}}});
  EXPECT_EQ(upper["path"], "/api/morv/read");
  EXPECT_EQ(upper["body"]["messageIds"], (Json{kUuidUpper, std::string("{") + kUuid + "}"}));
  // An empty list is still sent as a request with an empty array; the command does not skip the
  // call.
  auto none = reached("morv_acknowledge_deletions", {{"messageIds", Json::array()}});
  EXPECT_EQ(none["path"], "/api/morv/deletions/ack");
  EXPECT_EQ(none["body"], (Json{{"messageIds", Json::array()}}));
  auto clean = reached("morv_confirm_cleanup", {{"messageIds", {kUuidUpper}}});
  EXPECT_EQ(clean["path"], "/api/morv/cloud-cleanup");
  EXPECT_EQ(clean["body"]["messageIds"], (Json{kUuidUpper}));
  // The id is in the path and the request has no body at all, not even an empty object.
  auto ack = reached("morv_acknowledge", {{"deliveryId", kUuidUpper}});
  EXPECT_EQ(ack["method"], "DELETE");
  EXPECT_EQ(ack["path"], std::string("/api/morv/deliveries/") + kUuid);
  EXPECT_EQ(ack["bodyBytes"], 0);
  // The node id is checked as a UUID or the exact word "public", but it goes out in the body and
  // so keeps its capitals. A stack limit of 0 is passed on as well, so this side sets no lower
  // bound above it.
  auto storage = reached("morv_update_storage", {{"selectedNodeId", kUuidUpper}, {"stackLimitBytes", 1048576}});
  EXPECT_EQ(storage["method"], "PATCH");
  EXPECT_EQ(storage["body"], (Json{{"selectedNodeId", kUuidUpper}, {"stackLimitBytes", 1048576}}));
  auto pub = reached("morv_update_storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 0}});
  EXPECT_EQ(pub["body"]["selectedNodeId"], "public");
}

TEST_F(MorvCommands, CursorsAreCopiedUnchangedAndPagesKeepTheirOrder) {
  sign_in();
  // A cursor is a number, a colon and a UUID. A leading plus is accepted although a minus is
  // refused, and neither the sign nor the capitals are tidied up before sending.
  std::string cursor = std::string("+123:") + kUuidUpper;
  auto b = reached("morv_bootstrap", {{"cursor", cursor}, {"limit", 50}});
  EXPECT_EQ(b["path"], "/api/morv/bootstrap");
  // Copied unencoded: the service's query reader takes the "+" for a space, which a "%2B" it would not.
  EXPECT_EQ(b["query"], (Json{{"limit", "50"}, {"before", std::string(" 123:") + kUuidUpper}}));
  // The number is 2^64 - 1, the largest that 64 unsigned bits can hold. The inbox sends its cursor
  // as "after", while bootstrap and history send theirs as "before".
  auto i = reached("morv_inbox", {{"cursor", std::string("18446744073709551615:") + kUuid}, {"limit", 1}});
  EXPECT_EQ(i["path"], "/api/morv/inbox");
  EXPECT_EQ(i["query"], (Json{{"limit", "1"}, {"after", std::string("18446744073709551615:") + kUuid}}));
  // A null cursor leaves the key out of the query instead of sending an empty value.
  auto first = reached("morv_inbox", {{"cursor", nullptr}, {"limit", 24}});
  EXPECT_EQ(first["query"], (Json{{"limit", "24"}}));
  auto h = reached("morv_history", {{"username", "bob"}, {"owner", "self"}, {"cursor", std::string("7:") + kUuid},
                                    {"limit", 40}});
  EXPECT_EQ(h["query"], (Json{{"limit", "40"}, {"before", std::string("7:") + kUuid}, {"owner", "self"}}));
  auto t = reached("morv_live_ticket", Json::object());
  EXPECT_EQ(t["method"], "POST");
  EXPECT_EQ(t["path"], "/api/morv/live-ticket");
  EXPECT_EQ(t["bodyBytes"], 0);
}

TEST_F(MorvCommands, TheDeliveryRecordComesAsObjectOrSixValuesAndGoesOutInItsOrder) {
  sign_in();
  // Written as text so that the six values arrive by position: id, nodeId, preview,
  // recipientUsername, sizeBytes, storage. The id is a body field here and keeps its capitals.
  std::string values = std::string(R"({"input":[")") + kUuidUpper + R"(",")" + kNode + R"(","p","Bob",7,"public"]})";
  // Clearing first makes the size check below count this one call and not the requests made by
  // sign_in().
  ASSERT_TRUE(service_->clear_request_log());
  testing::run_command_text(*client_, "morv_create_delivery", values);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/api/morv/deliveries");
  EXPECT_EQ(log[0]["body"], (Json{{"id", kUuidUpper}, {"nodeId", kNode}, {"preview", "p"},
                                  {"recipientUsername", "Bob"}, {"sizeBytes", 7}, {"storage", "public"}}));
  // An unknown key is dropped silently: the body equals the plain record without "extra".
  auto object = reached("morv_create_delivery", {{"input", delivery({{"extra", true}})}});
  EXPECT_EQ(object["body"], delivery());

  // These failures come from reading the arguments and start with "ARGS", unlike the "ERR"
  // sentences for values that were read but refused. They are raw text because a Json object could
  // not hold the key id twice.
  struct Refused {
    std::string body;
    std::string starts;
  } refused[] = {
      {std::string(R"({"input":[")") + kUuid + R"(",")" + kNode + R"(","p","Bob",7]})",
       "ARGS invalid args `input` for command `morv_create_delivery`: invalid length 5, expected struct "
       "MorvDeliveryInput with 6 elements"},
      {std::string(R"({"input":{"id":")") + kUuid + R"(","id":")" + kUuid + R"(","nodeId":")" + kNode +
           R"(","preview":"p","recipientUsername":"b","sizeBytes":1,"storage":"public"}})",
       "ARGS invalid args `input` for command `morv_create_delivery`: duplicate field `id`"},
      {std::string(R"({"input":{"id":")") + kUuid + R"(","nodeId":")" + kNode +
           R"(","preview":"p","recipientUsername":"b","sizeBytes":-1,"storage":"public"}})",
       "ARGS invalid args `input` for command `morv_create_delivery`: invalid"},
      {std::string(R"({"input":{"id":")") + kUuid + R"(","nodeId":")" + kNode + R"(","preview":"p","sizeBytes":1,"storage":"public"}})",
       "ARGS invalid args `input` for command `morv_create_delivery`: missing field `recipientUsername`"},
  };
  // The answer is compared only as far as the expected beginning, which leaves the rest of the
  // wording open for the negative size. A shorter answer simply fails to match.
  for (const auto& r : refused) {
    ASSERT_TRUE(service_->clear_request_log());
    auto got = testing::run_command_text(*client_, "morv_create_delivery", r.body);
    EXPECT_EQ(got.substr(0, r.starts.size()), r.starts) << r.body;
    EXPECT_EQ(request_count(), 0u) << r.body;
  }
}

// Calls the body writer directly, without a service, so the exact bytes can be compared. The input
// lists its keys in reverse to show that the output order comes from the record and not from the
// caller.
TEST(MorvBodies, TheDeliveryIsWrittenInTheRecordsOrderWithItsTextsAsReceived) {
  Json args{{"input", {{"storage", "public"}, {"sizeBytes", 18446744073709551615ull}, {"recipientUsername", "B\u00f6b"},
                       {"preview", "a\"b"}, {"nodeId", kNode}, {"id", kUuidUpper}}}};
  RawCall raw{args, {}, {}};
  const CommandSpec* spec = nullptr;
  for (const auto& s : command_table())
    if (std::strcmp(s.name, "morv_create_delivery") == 0) spec = &s;
  // Must stop the test here if the command is not found, since spec is dereferenced on the next
  // line.
  ASSERT_TRUE(spec);
  auto read = read_arguments("morv_create_delivery", spec->args, raw);
  ASSERT_TRUE(read) << read.error();
  // The arguments are handed over as pointers to read and raw, so both have to stay alive while a
  // is in use.
  CommandArgs a("morv_create_delivery", &*read, &raw);
  EXPECT_EQ(std::string(morv_delivery_body(a.record("input")).view()),
            std::string(R"({"id":")") + kUuidUpper + R"(","nodeId":")" + kNode +
                R"(","preview":"a\"b","recipientUsername":"Böb","sizeBytes":18446744073709551615,"storage":"public"})");
}

TEST_F(MorvCommands, AnswersAreNullTheUsersListOrTheServicesOwnBytes) {
  sign_in();
  const std::string ack = std::string("/api/morv/deliveries/") + kUuid;
  const Json ack_args{{"deliveryId", kUuid}};
  // For commands that answer null, the reply has to be JSON but its content is dropped. The empty
  // 204 and the plain "ok" below are therefore errors even though their status is a success.
  answer("DELETE", ack, 200, "{}");
  EXPECT_EQ(call("morv_acknowledge", ack_args), "null");
  answer("DELETE", ack, 200, R"({"ok":true,"status":"delivered"})");
  EXPECT_EQ(call("morv_acknowledge", ack_args), "null");
  answer("POST", "/api/morv/read", 204, "");
  EXPECT_EQ(call("morv_mark_read", {{"messageIds", {kUuid}}}), "ERR " + std::string(kInvalidResponse));
  answer("POST", "/api/morv/cloud-cleanup", 200, "ok");
  EXPECT_EQ(call("morv_confirm_cleanup", {{"messageIds", {kUuid}}}), "ERR " + std::string(kInvalidResponse));
  answer("POST", "/api/morv/deletions/ack", 200, R"({"ok":true})");
  EXPECT_EQ(call("morv_acknowledge_deletions", {{"messageIds", {kUuid}}}), "null");
  // Three failures, three treatments: the text of a 500 is hidden behind a general sentence, the
  // error text of a 403 is shown as sent, and a 409 without JSON falls back to kRequestRejected.
  answer("POST", "/api/morv/conversation-deletions/ack", 500, R"({"error":"x"})");
  EXPECT_EQ(call("morv_acknowledge_conversation_deletions", {{"peerUsernames", {"bob"}}}),
            "ERR The authentication service is unavailable.");
  answer("DELETE", "/api/morv/conversations/bob", 403, R"({"error":"You are not part of this conversation."})");
  EXPECT_EQ(call("morv_delete_conversation", {{"peerUsername", "bob"}}),
            "ERR You are not part of this conversation.");
  answer("DELETE", "/api/morv/conversations/bob", 409, "nope");
  EXPECT_EQ(call("morv_delete_conversation", {{"peerUsername", "bob"}}), "ERR " + std::string(kRequestRejected));

  // Search: the `users` list as written; no list is no answer.
  const std::string users = R"([{"username":"al","online":false,"id":"AAAAAAAAAAAAAAAAAAAAAA","n":9007199254740993}])";
  answer("GET", "/api/morv/users", 200, R"({"more":1, "users" : )" + users + "}");
  EXPECT_EQ(call("morv_search_users", {{"query", "al"}}), users);
  // In order: no users key, users that is not a list, the key given twice, a bare list, and an
  // empty reply. None of them may pass for an empty search result.
  for (const char* bad : {R"({"people":[]})", R"({"users":{}})", R"({"users":[],"users":[]})", "[]", ""}) {
    answer("GET", "/api/morv/users", 200, bad);
    EXPECT_EQ(call("morv_search_users", {{"query", "al"}}), "ERR " + std::string(kInvalidResponse)) << bad;
  }

  // Pass-through answers keep the service's key order and integers beyond 2^53.
  const std::string change = R"({"storage":{"stackUsedBytes":9007199254740993,"selectedNodeId":"public",)"
                             R"("stackLimitBytes":104857600},"evicted":[]})";
  answer("POST", "/api/morv/deliveries", 201, change);
  EXPECT_EQ(call("morv_create_delivery", {{"input", delivery()}}), change);
  answer("PATCH", "/api/morv/storage", 200, change);
  EXPECT_EQ(call("morv_update_storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 1048576}}), change);
  const std::string page = R"({"nextCursor":null,"deliveries":[],"deletions":[],"conversationDeletions":[]})";
  answer("GET", "/api/morv/inbox", 200, page);
  EXPECT_EQ(call("morv_inbox", {{"cursor", nullptr}, {"limit", 24}}), page);
  const std::string ticket = R"({"url":"ws://127.0.0.1:1/api/morv/live?ticket=abc"})";
  answer("POST", "/api/morv/live-ticket", 200, ticket);
  EXPECT_EQ(call("morv_live_ticket"), ticket);
  // Passing a reply through does not mean passing anything through: an empty body with status 200
  // is still refused.
  answer("GET", "/api/morv/bootstrap", 200, "");
  EXPECT_EQ(call("morv_bootstrap", {{"cursor", nullptr}, {"limit", 30}}), "ERR " + std::string(kInvalidResponse));

  // A 401 ends the session.
  answer("GET", "/api/morv/history/bob", 401, R"({"error":"x"})");
  // The service's own text "x" is replaced by the usual sentence. This step has to stay last,
  // because the calls above need the session that it ends.
  EXPECT_EQ(call("morv_history", {{"username", "bob"}, {"owner", "peer"}, {"cursor", nullptr}, {"limit", 40}}),
            kAuthRequired);
  EXPECT_FALSE(client_->session_active.load());
}

TEST_F(MorvCommands, TransportFailuresNameTheRequestPath) {
  // Twice: curl retries once on a fresh connection when a reused one closes without a byte.
  sign_in();
  // The sentence depends on the command and not on the HTTP method: POST and DELETE each appear
  // with both kServiceUnreachable and kAuthUnreachable.
  struct Case {
    const char* method;
    std::string path;
    const char* command;
    Json args;
    const char* sentence;
  } cases[] = {
      {"POST", "/api/morv/read", "morv_mark_read", {{"messageIds", {kUuid}}}, kServiceUnreachable},
      {"DELETE", std::string("/api/morv/messages/") + kUuid, "morv_delete_message",
       {{"messageId", kUuid}, {"peerUsername", "bob"}}, kServiceUnreachable},
      {"PATCH", "/api/morv/storage", "morv_update_storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 1}},
       kServiceUnreachable},
      {"DELETE", std::string("/api/morv/deliveries/") + kUuid, "morv_acknowledge", {{"deliveryId", kUuid}},
       kAuthUnreachable},
      {"POST", "/api/morv/live-ticket", "morv_live_ticket", Json::object(), kAuthUnreachable},
      {"GET", "/api/morv/users", "morv_search_users", {{"query", "bob"}}, kAuthUnreachable},
  };
  for (const auto& c : cases) {
    fault({.method = c.method, .path = c.path, .times = 2, .close_connection = true});
    EXPECT_EQ(call(c.command, c.args), "ERR " + std::string(c.sentence)) << c.command;
    // If a call did not use up both closes, the rest is cleared here so that it cannot affect a
    // later request.
    ASSERT_TRUE(service_->reset_faults());
  }
}

// One conversation through the real routes: search, a delivery, its receipts, history, the window,
// a deletion and the conversation's deletion, each side through its own client.
TEST_F(MorvCommands, AConversationRunsThroughTheRealRoutes) {
  std::string alice = sign_in();
  // Bob gets his own client with a credential store in memory, so his session and Alice's, held by
  // client_, exist side by side against the same service.
  auto made = AuthClient::create_for_testing(service_->origin(), std::make_unique<MemoryCredentialStore>());
  ASSERT_TRUE(made);
  std::unique_ptr<AuthClient> bob_client = std::move(made).value();
  std::string bob = fresh_name("bob");
  auto signed_up = authenticate(*bob_client, "/api/auth/desktop/register", bob, proof('B'));
  ASSERT_TRUE(signed_up) << signed_up.error();
  // Registering only returns a token. This step stores it and marks Bob's client as signed in,
  // which his commands below rely on.
  ASSERT_TRUE(bob_client->session_keys().store_and_activate(std::move(signed_up->session_token),
                                                            bob_client->session_active));
  auto as_bob = [&](const char* name, const Json& args) { return testing::run_command(*bob_client, name, args); };
  // Parses without exceptions, so an "ERR" answer is reported with its text instead of ending the
  // test by a throw. It uses EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value.
  auto parsed = [](const std::string& text) {
    auto j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
  };

  std::string upper_bob = bob;
  // The cast to unsigned char is required: std::toupper is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : upper_bob) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto found = parsed(call("morv_search_users", {{"query", " " + upper_bob + " "}}));
  ASSERT_TRUE(found.is_array());
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["username"], bob);

  // Sent under the upper-case id. The 42 bytes used come from the sizeBytes default in delivery(),
  // this being Alice's first message.
  auto sent = parsed(call("morv_create_delivery",
                          {{"input", delivery({{"id", kUuidUpper}, {"recipientUsername", bob}, {"storage", "public"}})}}));
  EXPECT_EQ(sent["evicted"], Json::array());
  EXPECT_EQ(sent["storage"]["stackUsedBytes"], 42);

  auto inbox = parsed(as_bob("morv_inbox", {{"cursor", nullptr}, {"limit", 24}}));
  ASSERT_EQ(inbox["deliveries"].size(), 1u) << inbox;
  EXPECT_EQ(inbox["deliveries"][0]["sender"]["username"], alice);
  // The service may spell the id differently from how it was sent, so it is compared through
  // node_id_path(), which brings it to lower case, and then used as received.
  const std::string id = inbox["deliveries"][0]["id"];
  EXPECT_EQ(node_id_path(id).value(), kUuid);
  EXPECT_EQ(as_bob("morv_acknowledge", {{"deliveryId", kUuidUpper}}), "null");
  EXPECT_EQ(as_bob("morv_mark_read", {{"messageIds", {id}}}), "null");
  // Alice reads the history as its sender, so the status "read" shows that Bob's receipt reached
  // her side.
  auto history = parsed(call("morv_history", {{"username", upper_bob}, {"owner", "self"}, {"cursor", nullptr}, {"limit", 40}}));
  ASSERT_EQ(history["messages"].size(), 1u) << history;
  EXPECT_EQ(history["messages"][0]["status"], "read");
  auto boot = parsed(call("morv_bootstrap", {{"cursor", nullptr}, {"limit", 30}}));
  ASSERT_EQ(boot["conversations"].size(), 1u) << boot;
  EXPECT_EQ(boot["conversations"][0]["user"]["username"], bob);
  auto window = parsed(call("morv_update_storage", {{"selectedNodeId", "public"}, {"stackLimitBytes", 2097152}}));
  EXPECT_EQ(window["storage"]["stackLimitBytes"], 2097152);
  // The acknowledged envelope waits to be cleaned until the sender confirms it.
  ASSERT_EQ(window["evicted"].size(), 1u) << window;
  EXPECT_EQ(call("morv_confirm_cleanup", {{"messageIds", {window["evicted"][0]["id"]}}}), "null");

  // A new id, because the first one already belongs to the delivered message. Bob has not fetched
  // this message when it is deleted, yet his inbox still gets a notice of the deletion.
  auto second = std::string("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  parsed(call("morv_create_delivery", {{"input", delivery({{"id", second}, {"recipientUsername", bob}, {"storage", "public"}})}}));
  auto removed = parsed(call("morv_delete_message", {{"messageId", second}, {"peerUsername", upper_bob}}));
  EXPECT_TRUE(removed.contains("storage")) << removed;
  auto gone = parsed(as_bob("morv_inbox", {{"cursor", nullptr}, {"limit", 24}}));
  ASSERT_EQ(gone["deletions"].size(), 1u) << gone;
  EXPECT_EQ(gone["deletions"][0]["messageId"], second);
  EXPECT_EQ(as_bob("morv_acknowledge_deletions", {{"messageIds", {second}}}), "null");

  // Bob's notice names the other side of the conversation, Alice, and he acknowledges it by that
  // name, not by an id.
  parsed(call("morv_delete_conversation", {{"peerUsername", bob}}));
  auto ended = parsed(as_bob("morv_inbox", {{"cursor", nullptr}, {"limit", 24}}));
  ASSERT_EQ(ended["conversationDeletions"].size(), 1u) << ended;
  EXPECT_EQ(ended["conversationDeletions"][0]["peerUsername"], alice);
  EXPECT_EQ(as_bob("morv_acknowledge_conversation_deletions", {{"peerUsernames", {alice}}}), "null");
  // The inbox is read from the start again with a null cursor, so both lists are empty because the
  // notices were acknowledged and not because a cursor skipped them.
  auto after = parsed(as_bob("morv_inbox", {{"cursor", nullptr}, {"limit", 24}}));
  EXPECT_EQ(after["deletions"], Json::array());
  EXPECT_EQ(after["conversationDeletions"], Json::array());
}

}  // namespace
}  // namespace trelvo
