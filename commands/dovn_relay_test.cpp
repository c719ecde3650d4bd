// The upload relay: its URL and error-text rules, its memory of offered routes, its checks in
// order (each refusal sends nothing), and its PUT against a real node.
#include "commands/dovn_relay.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "commands/testing/dovn_fixture.hpp"
#include "util/base64.hpp"

namespace trelvo {
namespace {

using testing::DovnCommandTest;

TEST(DovnRelayUrl, FollowsTheRouteRules) {
  const std::string move = "/v1/storage/move/private/file/abc";
  struct Row {
    std::string origin, path;
    std::optional<std::string> url;
  };
  std::vector<Row> rows = {
      {"http://192.168.1.20:8420///", move, "http://192.168.1.20:8420" + move},
      {"https://[fd00::5]:8420", move, "https://[fd00::5]:8420" + move},
      {"http://node.local", "/v1/storage/move/", "http://node.local/v1/storage/move/"},
      {"http://h:1", "/v1/storage/move/" + std::string(495, 'a'), "http://h:1/v1/storage/move/" + std::string(495, 'a')},
      {"http://h:1", "/v1/storage/move/" + std::string(496, 'a'), std::nullopt},
      {"http://h:1", "/v1/storage/move", std::nullopt},
      {"http://h:1", "/v1/storage/other/a", std::nullopt},
      {"http://h:1?x=1", move, std::nullopt},
      {"http://h:1?", move, std::nullopt},
      {"http://h:1#top", move, std::nullopt},
      {"http://h:1#", move, std::nullopt},
      {"http://user@h:1", move, std::nullopt},
      {"http://user:pw@h:1", move, std::nullopt},
      {"ftp://h:1", move, std::nullopt},
      {"h:1", move, std::nullopt},
      {"http://", move, std::nullopt},
      {"http://h 1", move, std::nullopt},
      {"", move, std::nullopt},
      {"http://h:1", "/v1/storage/move/a..b", std::nullopt},
      {"http://h:1", "/v1/storage/move/../../api", std::nullopt},
      {"http://h:1", "/v1/storage/move/a%2e", std::nullopt},
      {"http://h:1", "/v1/storage/move/a\tb", std::nullopt},
      {"http://h:1", "/v1/storage/move/a\x7f", std::nullopt},
      {"http://h:1", "/v1/storage/move/a?x=1", std::nullopt},
      {"http://h:1", "/v1/storage/move/a#x", std::nullopt},
      {"http://h:1", "/v1/storage/move/a b", std::nullopt},
      {"http://h:1", "/v1/storage/move/\xC3\xA4", std::nullopt},
      {"http://h:1", "/v1/storage/move/a\r\nx: y", std::nullopt},
  };
  for (const auto& row : rows) {
    auto url = dovn_storage_move_upload_url(row.origin, row.path);
    if (row.url) {
      EXPECT_TRUE(url) << row.origin << " " << row.path;
      if (url) {
        EXPECT_EQ(*url, *row.url);
      }
    } else {
      EXPECT_FALSE(url) << row.origin << " " << row.path << " -> " << (url ? *url : "");
      if (!url) {
        EXPECT_EQ(url.error(), kRelayRouteInvalid);
      }
    }
  }
}

// The bulk decoder must read exactly what the strict reader reads: the same bytes for every valid
// text, whatever its length (across the pieces it is decoded in), and a refusal for every text the
// strict reader refuses, wherever the fault sits.
TEST(DovnRelayPayload, DecodesAsTheStrictReaderDoes) {
  constexpr std::size_t kPiece = 4 * 1024 * 1024;  // the decoder's piece of text
  std::vector<std::uint8_t> bytes(kPiece / 4 * 3 * 2 + 10);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                        std::size_t{300}, kPiece / 4 * 3 - 1, kPiece / 4 * 3, kPiece / 4 * 3 + 1, kPiece / 4 * 3 + 3,
                        bytes.size()}) {
    std::string text = base64_encode(bytes.data(), n);
    auto decoded = decode_move_payload(text);
    ASSERT_TRUE(decoded) << n;
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.begin() + n) && decoded->size() == n) << n;
  }

  const std::string good = base64_encode(bytes.data(), kPiece / 4 * 3 + 4);  // a piece and two groups
  auto with = [&](std::size_t at, const char* what) { return std::string(good).replace(at, std::strlen(what), what); };
  struct Row {
    const char* what;
    std::string text;
  };
  const Row bad[] = {
      {"no padding", "QUI"},
      {"a lone symbol", "Q"},
      {"padding in the middle", with(8, "=")},
      {"a group of padding in the middle", with(8, "====")},
      {"the url-safe alphabet", with(100, "-")},
      {"a space inside", with(100, " ")},
      {"a space where a piece begins", with(0, " ")},
      {"a space where a piece ends", with(kPiece - 1, " ")},
      {"a line break where the next piece begins", with(kPiece, "\n")},
      {"a space where the bulk ends", with(good.size() - 5, " ")},
      {"a space in the last group", with(good.size() - 1, " ")},
      {"a non-ASCII byte", with(kPiece + 2, "\xC3")},
      {"spare bits that are not zero", "QUJ="},
      {"three of padding", "Q==="},
  };
  for (const Row& row : bad) {
    EXPECT_FALSE(base64_decode(row.text)) << row.what << " (the strict reader)";
    EXPECT_FALSE(decode_move_payload(row.text)) << row.what;
  }
}

TEST(DovnRelayErrorText, IsTheNodesErrorOrTheStatus) {
  EXPECT_EQ(dovn_response_error_message(409, R"({"error":"The move is not open."})"), "The move is not open.");
  EXPECT_EQ(dovn_response_error_message(500, "<html><b>boom</b></html>"), "Dovn request failed (500).");
  EXPECT_EQ(dovn_response_error_message(400, R"({"error":5})"), "Dovn request failed (400).");
  EXPECT_EQ(dovn_response_error_message(413, ""), "Dovn request failed (413).");
}

std::string access_answer(const std::string& ticket, std::int64_t expires_at, Json candidates) {
  return Json{{"candidates", std::move(candidates)}, {"expiresAt", expires_at}, {"node", Json::object()},
              {"ticket", ticket}}
      .dump();
}

std::string ticket_of(int n) {
  std::string t = "ticket" + std::to_string(n);
  return t + std::string(43 - t.size(), 'x');
}

TEST(DovnRouteMemoryTest, RemembersTheOfferedOriginsUntilTheTicketExpires) {
  DovnRouteMemory memory;
  Json routes = {{{"kind", "lan"}, {"address", "192.168.1.20"}, {"port", 8420}},
                 {{"kind", "public"}, {"address", "fd00::5"}, {"port", 8421}},
                 {{"kind", "relay"}, {"address", "ignored"}, {"port", 1}, {"origin", "https://relay.example/n//"}},
                 {{"kind", "lan"}, {"address", "10.0.0.2"}, {"port", 2}, {"origin", ""}}};
  memory.remember(access_answer(ticket_of(1), 1000, routes), 900);
  for (const char* origin : {"http://192.168.1.20:8420", "http://192.168.1.20:8420///", "http://[fd00::5]:8421",
                             "https://relay.example/n", "http://10.0.0.2:2"})
    EXPECT_TRUE(memory.offered(ticket_of(1), origin, 999)) << origin;
  for (const char* origin : {"http://192.168.1.20:8421", "https://192.168.1.20:8420", "http://fd00::5:8421",
                             "http://ignored:1", "https://relay.example"})
    EXPECT_FALSE(memory.offered(ticket_of(1), origin, 999)) << origin;
  EXPECT_FALSE(memory.offered(ticket_of(2), "http://192.168.1.20:8420", 999));
  EXPECT_FALSE(memory.offered(ticket_of(1), "http://192.168.1.20:8420", 1000)) << "expired";
  EXPECT_EQ(memory.size(), 0u);

  // Answers it cannot read are passed on by the command but not noted.
  for (const std::string& bad :
       {std::string("not json"), access_answer(ticket_of(3), 1000, {{{"address", 5}, {"port", 1}}}),
        access_answer(ticket_of(3), 1000, {{{"address", "h"}, {"port", 1}, {"origin", 7}}}),
        Json{{"candidates", Json::array()}, {"expiresAt", 1000}}.dump(),
        access_answer(ticket_of(3), 800, Json::array())})
    memory.remember(bad, 900);
  EXPECT_EQ(memory.size(), 0u);
}

TEST(DovnRouteMemoryTest, HoldsAtMostTheCapacityDroppingTheSoonestToExpire) {
  DovnRouteMemory memory;
  Json routes = {{{"kind", "lan"}, {"address", "h"}, {"port", 1}}};
  for (int i = 0; i < 300; ++i) memory.remember(access_answer(ticket_of(i), 2000 - i, routes), 100);
  EXPECT_EQ(memory.size(), DovnRouteMemory::kCapacity);
  // Each later ticket expires sooner, so each one past the capacity took the place of the one
  // noted just before it.
  EXPECT_TRUE(memory.offered(ticket_of(0), "http://h:1", 100));
  EXPECT_TRUE(memory.offered(ticket_of(254), "http://h:1", 100));
  EXPECT_FALSE(memory.offered(ticket_of(255), "http://h:1", 100));
  EXPECT_FALSE(memory.offered(ticket_of(298), "http://h:1", 100));
  EXPECT_TRUE(memory.offered(ticket_of(299), "http://h:1", 100));
}

std::string b64(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class DovnRelay : public DovnCommandTest {
 protected:
  void SetUp() override {
    DovnCommandTest::SetUp();
    sign_in();
    auto nodes = own_nodes();
    source_ = nodes[0]["id"];
    target_ = nodes[1]["id"];
    auto move = Json::parse(call("dovn_prepare_storage_move", {{"sourceNodeId", source_}, {"targetNodeId", target_}}),
                            nullptr, false);
    ASSERT_TRUE(move.is_object()) << move;
    move_ = move["moveId"];
    auto access = Json::parse(call("dovn_access", {{"nodeId", target_}}), nullptr, false);
    ASSERT_TRUE(access.is_object()) << access;
    ticket_ = access["ticket"];
    origin_ = "http://127.0.0.1:" + std::to_string(node_b_->port());
    ASSERT_EQ(access["candidates"][0]["port"], node_b_->port());
    // The node learns of the ticket's holder in the background.
    for (int i = 0; i < 200 && !node_knows_ticket(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  bool node_knows_ticket() {
    auto upload = call("dovn_storage_move_upload", {{"input", input({{"bodyBase64", b64("x")}, {"chunkLength", 1},
                                                                     {"path", "/v1/storage/move/private/file/probe"}})}});
    auto j = Json::parse(upload, nullptr, false);
    return j.is_object() && j["ok"] == true;
  }

  std::string metadata(const std::string& name) {
    return base64url_encode(Json{{"createdAt", 1765000000000}, {"mimeType", "text/plain"}, {"name", name},
                                 {"owner", "me"}}
                                .dump());
  }

  Json input(Json patch = Json::object()) {
    Json in{{"bodyBase64", b64("hello")},
            {"chunkLength", 5},
            {"contentType", "text/plain"},
            {"origin", origin_},
            {"path", "/v1/storage/move/private/file/greeting"},
            {"storageMetadata", metadata("greeting.txt")},
            {"storageMove", move_},
            {"ticket", ticket_}};
    in.update(patch);
    return in;
  }

  std::string upload(const Json& in) { return call("dovn_storage_move_upload", {{"input", in}}); }

  // The move's own read of a stored file, as the page makes it: its bytes, or nothing.
  std::optional<std::string> read_back(const std::string& path) {
    CURL* h = curl_easy_init();
    std::string body;
    curl_slist* headers = curl_slist_append(nullptr, ("authorization: Bearer " + ticket_).c_str());
    headers = curl_slist_append(headers, ("x-trelvo-storage-move: " + move_).c_str());
    curl_easy_setopt(h, CURLOPT_URL, (origin_ + path).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* out) {
      static_cast<std::string*>(out)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK || status != 200) return std::nullopt;
    return body;
  }

  void node_fault(Json rule) {
    rule["method"] = "PUT";
    rule["pathPrefix"] = "/v1/storage/move/";
    ASSERT_TRUE(node_b_->add_fault(rule));
  }

  // The relay as the command runs it, with another idle limit.
  std::string upload_within(const Json& in, RelayLimits limits) {
    return testing::run_command(*client_, "dovn_storage_move_upload", {{"input", in}},
                                [limits](CommandContext& ctx, const CommandArgs& a) {
                                  return relay_storage_move_upload(ctx.client, a.record("input"), dovn_route_memory(),
                                                                   limits);
                                });
  }

  std::string source_, target_, move_, ticket_, origin_;
};

TEST_F(DovnRelay, ChecksRunInOrderAndARefusalSendsNothing) {
  std::string type256(256, 't'), type257(257, 't');
  std::string bad_b64 = "QR==";
  struct Row {
    Json patch;
    const char* sentence;
    const char* why;
  };
  std::vector<Row> rows = {
      {{{"ticket", ticket_.substr(0, 42)}, {"chunkLength", 0}}, kRelayTicketInvalid, "42 characters"},
      {{{"ticket", ticket_ + "A"}, {"chunkLength", 0}}, kRelayTicketInvalid, "44 characters"},
      {{{"ticket", ticket_.substr(0, 42) + "."}, {"storageMove", ""}}, kRelayTicketInvalid, "a full stop"},
      {{{"chunkLength", 0}, {"bodyBase64", ""}, {"contentType", ""}}, kRelayMetadataInvalid, "0 bytes"},
      {{{"storageMove", ""}, {"contentType", type257}}, kRelayMetadataInvalid, "no move"},
      {{{"storageMove", move_ + "\r\nx-evil: 1"}, {"contentType", type257}}, kRelayMetadataInvalid, "a line break"},
      {{{"storageMove", "move-1"}}, kRelayMetadataInvalid, "not a move id"},
      {{{"storageMetadata", ""}}, kRelayMetadataInvalid, "no metadata"},
      {{{"storageMetadata", metadata("a") + "\nx: y"}, {"origin", "ftp://h"}}, kRelayMetadataInvalid,
       "metadata with a line break"},
      {{{"storageMetadata", b64("{}")}}, kRelayMetadataInvalid, "standard base64 metadata"},
      {{{"contentType", ""}, {"origin", "ftp://h"}}, kRelayContentTypeInvalid, "no content type"},
      {{{"contentType", type257}, {"origin", "ftp://h"}}, kRelayContentTypeInvalid, "257 bytes"},
      {{{"contentType", "text/plain\r\nx-evil: 1"}}, kRelayContentTypeInvalid, "CR LF"},
      {{{"contentType", "text/pl\xC3\xA4in"}}, kRelayContentTypeInvalid, "not ASCII"},
      {{{"contentType", type256}, {"origin", "ftp://h"}}, kRelayRouteInvalid, "256 bytes pass"},
      {{{"origin", origin_ + "?x=1"}, {"bodyBase64", bad_b64}}, kRelayRouteInvalid, "a query"},
      {{{"origin", origin_ + "#f"}}, kRelayRouteInvalid, "a fragment"},
      {{{"origin", "http://u@127.0.0.1:" + std::to_string(node_b_->port())}}, kRelayRouteInvalid, "a user"},
      {{{"origin", "ftp://127.0.0.1:" + std::to_string(node_b_->port())}}, kRelayRouteInvalid, "ftp"},
      {{{"path", "/v1/storage/move/a..b"}, {"bodyBase64", bad_b64}}, kRelayRouteInvalid, "two dots"},
      {{{"path", "/v1/storage/move/a%41"}}, kRelayRouteInvalid, "a percent sign"},
      {{{"path", "/v1/storage/move/a\x01"}}, kRelayRouteInvalid, "a control character"},
      {{{"path", "/v1/storage/move/a?x=1"}}, kRelayRouteInvalid, "a question mark"},
      {{{"path", "/v1/storage/move/a#x"}}, kRelayRouteInvalid, "a hash"},
      {{{"path", "/v1/storage/move/../../api"}}, kRelayRouteInvalid, "climbing out"},
      {{{"origin", service_->origin()}, {"bodyBase64", bad_b64}}, kRelayRouteInvalid, "the account service"},
      {{{"origin", "http://127.0.0.1:" + std::to_string(node_a_->port())}}, kRelayRouteInvalid, "another node"},
      {{{"ticket", std::string(43, 'A')}}, kRelayRouteInvalid, "a ticket never offered"},
      {{{"bodyBase64", "-_-_"}, {"chunkLength", 3}}, kRelayPayloadInvalid, "the URL-safe alphabet"},
      {{{"bodyBase64", "QQ"}, {"chunkLength", 1}}, kRelayPayloadInvalid, "no padding"},
      {{{"bodyBase64", "QR=="}, {"chunkLength", 1}}, kRelayPayloadInvalid, "spare bits"},
      {{{"bodyBase64", "QUJD"}, {"chunkLength", 2}}, kRelayPayloadLength, "one byte more"},
      {{{"bodyBase64", "QUI="}, {"chunkLength", 3}}, kRelayPayloadLength, "one byte less"},
  };
  for (const auto& row : rows)
    expect_refused("dovn_storage_move_upload", {{"input", input(row.patch)}}, "ERR " + std::string(row.sentence),
                   row.why);
  client_->session_active = false;
  expect_refused("dovn_storage_move_upload", {{"input", input({{"ticket", ""}})}}, "ERR " + std::string(kAuthRequired),
                 "signed out");
}

TEST_F(DovnRelay, PutsTheFileWithTheTicketAndNoExpectation) {
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 9));
  ASSERT_TRUE(node_b_->reset());
  ASSERT_TRUE(service_->clear_request_log());
  auto answer = upload(input({{"bodyBase64", b64(bytes)},
                              {"chunkLength", bytes.size()},
                              {"contentType", "application/octet-stream"},
                              {"path", "/v1/storage/move/private/file/big"},
                              {"storageMetadata", metadata("big.bin")}}));
  EXPECT_EQ(answer, R"({"error":null,"ok":true,"status":200})");
  auto log = node_requests(*node_b_);
  ASSERT_EQ(log.size(), 1u) << log;
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["path"], "/v1/storage/move/private/file/big");
  EXPECT_EQ(log[0]["bodyBytes"], bytes.size());
  const Json& h = log[0]["headers"];
  EXPECT_FALSE(h.contains("expect")) << h;
  EXPECT_EQ(h["x-trelvo-chunk-length"], std::to_string(bytes.size()));
  EXPECT_EQ(h["x-trelvo-storage-move"], move_);
  EXPECT_EQ(h["content-type"], "application/octet-stream");
  EXPECT_EQ(requests().size(), 0u) << "the account service sees nothing of the upload";
  auto stored = read_back("/v1/storage/move/private/file/big");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == bytes) << "the node holds other bytes than were sent";
}

TEST_F(DovnRelay, TheNodesAnswerBecomesTheResult) {
  struct Row {
    Json fault;
    std::string result;
  };
  std::vector<Row> rows = {
      {{{"status", 409}, {"bodyText", R"({"error":"This storage move is not open on this Dovn."})"}},
       R"({"error":"This storage move is not open on this Dovn.","ok":false,"status":409})"},
      {{{"status", 500}, {"bodyText", "<html><body>Internal</body></html>"}, {"contentType", "text/html"}},
       R"({"error":"Dovn request failed (500).","ok":false,"status":500})"},
      {{{"status", 204}, {"bodyText", ""}}, R"({"error":null,"ok":true,"status":204})"},
      {{{"status", 201}, {"bodyText", "created"}}, R"({"error":null,"ok":true,"status":201})"},
      {{{"status", 409}, {"bodyText", R"({"error":"A long refusal that is cut short."})"}, {"cutBodyAfter", 5}},
       R"({"error":"Dovn request failed (409).","ok":false,"status":409})"},
      {{{"status", 403}, {"bodyText", R"({"error":{"text":"nested"}})"}},
       R"({"error":"Dovn request failed (403).","ok":false,"status":403})"},
      {{{"status", 400}, {"bodyText", R"({"error":"Say \"<b>no</b>\"\n"})"}},
       R"({"error":"Say \"<b>no</b>\"\n","ok":false,"status":400})"},
  };
  for (const auto& row : rows) {
    node_fault(row.fault);
    EXPECT_EQ(upload(input()), row.result) << row.fault;
  }
  // Nothing answers at all.
  node_fault({{"close", true}, {"times", 2}});
  EXPECT_EQ(upload(input()), "ERR " + std::string(kRelayInterrupted));
}

TEST_F(DovnRelay, AnIdleNodeEndsTheUploadAfterTheIdleLimit) {
  RelayLimits quick{std::chrono::seconds(2)};
  // A node that stops reading in the middle of a body larger than the sockets' buffers.
  std::string bytes(24 << 20, 'b');
  node_fault({{"stallBeforeStatusMs", 60000}});
  EXPECT_EQ(upload_within(input({{"bodyBase64", b64(bytes)}, {"chunkLength", bytes.size()}}), quick),
            "ERR " + std::string(kRelayInterrupted));
  ASSERT_TRUE(node_b_->reset());
  // A node that stops in the middle of its answer: the head counts, the body is unreadable.
  node_fault({{"status", 409}, {"bodyText", R"({"error":"The move is not open on this Dovn."})"},
              {"stallMidBodyMs", 60000}});
  EXPECT_EQ(upload_within(input(), quick), R"({"error":"Dovn request failed (409).","ok":false,"status":409})");
}

}  // namespace
}  // namespace trelvo
