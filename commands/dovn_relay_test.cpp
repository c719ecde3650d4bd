// The upload relay: its URL and error-text rules, its memory of offered routes, its checks in
// order (each refusal sends nothing), and its PUT against a real node.
#include "commands/dovn_relay.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "commands/testing/dovn_fixture.hpp"
#include "util/base64.hpp"

namespace trelvo {
namespace {

using testing::DovnCommandTest;

// Each row gives an origin and a path and either the exact joined URL or nothing, which stands for
// the route sentence. The length rows sit on both edges: "/v1/storage/move/" alone is 17 bytes and
// passes, 17 + 495 makes 512 and passes, and 17 + 496 makes 513 and is refused.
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
      // EXPECT_TRUE lets the test go on after a failure, so the value is read only behind its own
      // check.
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

// The path is judged by its decoded id as well as by its raw text. "%2E%2E" decodes to ".." and
// "a%2Fb" to "a/b", so both are refused although the raw text holds no dot segment and no extra
// slash, while "..." is an ordinary id and passes.
TEST(DovnRelaySourcePath, IsOneFilesContent) {
  struct Row {
    std::string path;
    bool fine;
  };
  // The 256-byte limit counts decoded bytes: 255 letters after "%41" are 258 characters of text
  // but 256 bytes of id, and pass. The row with a zero byte gives its length, 13, explicitly,
  // since a string built from the bare literal would end at the zero and become the valid path
  // "/v1/files/a".
  const Row rows[] = {
      {"/v1/files/abc-1", true},
      {"/v1/files/019b2c4e-5d6f-7a8b-9c0d-1e2f3a4b5c6d", true},
      {"/v1/spaces/public/content/q-1", true},
      {"/v1/files/a%20b%C3%A4", true},
      {"/v1/files/it's_(1)~!*.", true},
      {"/v1/files/...", true},
      {"/v1/files/" + std::string(256, 'k'), true},
      {"/v1/files/" + std::string(257, 'k'), false},
      {"/v1/files/" + std::string(256, 'k').replace(0, 1, "%41"), true},
      {"/v1/files/", false},
      {"/v1/files", false},
      {"/v1/files/a/b", false},
      {"/v1/files/a%2Fb", false},
      {"/v1/files/a%5Cb", false},
      {"/v1/files/.", false},
      {"/v1/files/..", false},
      {"/v1/files/%2E%2E", false},
      {"/v1/files/%2e", false},
      {"/v1/files/../status", false},
      {"/v1/files/a%0Ab", false},
      {"/v1/files/a%00", false},
      {"/v1/files/a%zz", false},
      {"/v1/files/a%4", false},
      {"/v1/files/a%", false},
      {"/v1/files/a?x=1", false},
      {"/v1/files/a#x", false},
      {"/v1/files/a b", false},
      {"/v1/files/a\r\nx: y", false},
      {std::string("/v1/files/a\0b", 13), false},
      {"/v1/files/\xC3\xA4", false},
      {"/v1/spaces/private/content/x", false},
      {"/v1/spaces/public/content/", false},
      {"/v1/storage/move/private/file/x", false},
      {"/v1/status", false},
      {"/api/auth/me", false},
      {"v1/files/x", false},
      {"//v1/files/x", false},
      {"/V1/files/x", false},
  };
  for (const auto& row : rows) EXPECT_EQ(dovn_file_content_path(row.path), row.fine) << row.path;
}

// The time is rounded up to whole seconds and then held to at least 120. For 10,000,000 bytes the
// quotient is 156.25, so 157 seconds; 1,000,000 bytes would need 16 and get 120. At 64,000 times
// 121 the division is exact, and one byte more costs a full second.
TEST(DovnRelaySourcePath, TransferTimeOutIsTwoMinutesOrASecondPer64000Bytes) {
  using std::chrono::milliseconds;
  EXPECT_EQ(dovn_move_transfer_timeout(1), milliseconds(120000));
  EXPECT_EQ(dovn_move_transfer_timeout(1000000), milliseconds(120000));
  EXPECT_EQ(dovn_move_transfer_timeout(10000000), milliseconds(157000));
  EXPECT_EQ(dovn_move_transfer_timeout(64000ull * 121), milliseconds(121000));
  EXPECT_EQ(dovn_move_transfer_timeout(64000ull * 121 + 1), milliseconds(122000));
}

// The bulk decoder must read exactly what the strict reader reads: the same bytes for every valid
// text, whatever its length (across the pieces it is decoded in), and a refusal for every text the
// strict reader refuses, wherever the fault sits.
TEST(DovnRelayPayload, DecodesAsTheStrictReaderDoes) {
  // This repeats the decoder's own piece size, and the lengths and fault positions below are built
  // from it. If the decoder's piece changes, this must change with it, or the cases no longer fall
  // on the joins between pieces.
  constexpr std::size_t kPiece = 4 * 1024 * 1024;  // the decoder's piece of text
  // Four symbols carry three bytes, so a piece of 4 MiB of text holds 3 MiB of data. Two pieces'
  // worth plus 10 bytes gives a longest text of two full pieces and four more groups, the last one
  // padded.
  std::vector<std::uint8_t> bytes(kPiece / 4 * 3 * 2 + 10);
  // The product alone would repeat every 256 bytes. Adding i >> 9 raises the values by one for
  // each further 512 bytes, so neighbouring blocks differ and the whole pattern repeats only after
  // 128 KiB.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  // Lengths 0 to 5 cover the empty text and each kind of padding. The ones around 3 MiB move the
  // end of the text across a join: one byte less still fills the piece exactly but ends it in "=",
  // and one byte more puts a lone padded group into the next piece.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5},
                        std::size_t{300}, kPiece / 4 * 3 - 1, kPiece / 4 * 3, kPiece / 4 * 3 + 1, kPiece / 4 * 3 + 3,
                        bytes.size()}) {
    std::string text = base64_encode(bytes.data(), n);
    auto decoded = decode_move_payload(text);
    ASSERT_TRUE(decoded) << n;
    // The four-iterator form of std::equal also compares the lengths, so a result that is too long
    // is reported as unequal and not read past the expected range.
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.begin() + n) && decoded->size() == n) << n;
  }

  // The 4 extra bytes become two groups, the second ending in "==". The text is therefore kPiece +
  // 8 characters long: index kPiece opens the second piece, size - 5 is the last symbol before the
  // padded group, and size - 1 is the final "=".
  const std::string good = base64_encode(bytes.data(), kPiece / 4 * 3 + 4);  // a piece and two groups
  // Overwrites as many characters as it inserts, so the text keeps its length, a multiple of four.
  // A refusal then comes from the symbol put in and not from a wrong length.
  auto with = [&](std::size_t at, const char* what) { return std::string(good).replace(at, std::strlen(what), what); };
  struct Row {
    const char* what;
    std::string text;
  };
  // With one "=" the third symbol has two bits that belong to no byte. In "QUJ=" the J is 9,
  // binary 001001, so those bits are 01 and the text is refused; "QUI=" has I, 8, binary 001000,
  // and would be read as two bytes.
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
    // The strict reader is asked first, so each row is shown to be a text it refuses before the
    // bulk decoder is held to the same answer.
    EXPECT_FALSE(base64_decode(row.text)) << row.what << " (the strict reader)";
    EXPECT_FALSE(decode_move_payload(row.text)) << row.what;
  }
}

// The node's words are used only when the body is a JSON object whose "error" is text. HTML, a
// number under "error" and an empty body all fall back to the sentence with the status.
TEST(DovnRelayErrorText, IsTheNodesErrorOrTheStatus) {
  EXPECT_EQ(dovn_response_error_message(409, R"({"error":"The move is not open."})"), "The move is not open.");
  EXPECT_EQ(dovn_response_error_message(500, "<html><b>boom</b></html>"), "Dovn request failed (500).");
  EXPECT_EQ(dovn_response_error_message(400, R"({"error":5})"), "Dovn request failed (400).");
  EXPECT_EQ(dovn_response_error_message(413, ""), "Dovn request failed (413).");
}

// Builds the JSON text of an access answer with the fields the memory reads. The candidates are
// passed in freely, so that a test can also give some of a wrong type.
std::string access_answer(const std::string& ticket, std::int64_t expires_at, Json candidates) {
  return Json{{"candidates", std::move(candidates)}, {"expiresAt", expires_at}, {"node", Json::object()},
              {"ticket", ticket}}
      .dump();
}

// Pads the name to 43 characters, the one length the relay's ticket check lets through. The filler
// is a letter, so the numbers stay apart: ticket 1 and ticket 10 do not become the same text.
std::string ticket_of(int n) {
  std::string t = "ticket" + std::to_string(n);
  return t + std::string(43 - t.size(), 'x');
}

TEST(DovnRouteMemoryTest, RemembersTheOfferedOriginsUntilTheTicketExpires) {
  // A local memory rather than the process's shared one, so the sizes checked here count only what
  // this test noted.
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
  // The ticket expires at 1000 and was still good at 999, so the expiry second itself is already
  // too late. This lookup also removes the expired entry, which is why the size is 0 right after
  // it.
  EXPECT_FALSE(memory.offered(ticket_of(1), "http://192.168.1.20:8420", 1000)) << "expired";
  EXPECT_EQ(memory.size(), 0u);

  // Answers it cannot read are passed on by the command but not noted.
  for (const std::string& bad :
       {std::string("not json"), access_answer(ticket_of(3), 1000, {{{"address", 5}, {"port", 1}}}),
        access_answer(ticket_of(3), 1000, {{{"address", "h"}, {"port", 1}, {"origin", 7}}}),
        Json{{"candidates", Json::array()}, {"expiresAt", 1000}}.dump(),
        access_answer(ticket_of(3), 800, Json::array())})
    memory.remember(bad, 900);
  // Two of the answers had a candidate field of the wrong type, one had no ticket, one was not
  // JSON, and the last was well formed but had expired at 800, before the 900 at which it was
  // noted.
  EXPECT_EQ(memory.size(), 0u);
}

TEST(DovnRouteMemoryTest, HoldsAtMostTheCapacityDroppingTheSoonestToExpire) {
  DovnRouteMemory memory;
  Json routes = {{{"kind", "lan"}, {"address", "h"}, {"port", 1}}};
  // Ticket i expires at 2000 - i, so even the last, at 1701, is far from expired at 100 and only
  // the capacity can drop entries. Tickets 0 to 255 fill the 256 places; ticket 256 pushes out
  // 255, then 257 pushes out 256, until 0 to 254 and 299 are left.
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

// Runs the relay against two real nodes and an account service, with a move already open between
// the nodes. Each test starts from a valid input and changes single fields of it, then reads the
// command's answer, the nodes' request logs and what the destination has stored.
class DovnRelay : public DovnCommandTest {
 protected:
  // The order matters: the move needs a signed-in session and both node ids, and the probe uploads
  // need the move and the target's ticket. Both tickets are fetched through the dovn_access
  // command and not made up, because that command is what notes the offered origins the relay
  // later insists on.
  void SetUp() override {
    DovnCommandTest::SetUp();
    sign_in();
    auto nodes = own_nodes();
    source_ = nodes[0]["id"];
    target_ = nodes[1]["id"];
    // Parsing without exceptions turns an "ERR ..." reply into a discarded value, so the is_object
    // check below fails with the reply's place in the output instead of a throw out of SetUp.
    auto move = Json::parse(call("dovn_prepare_storage_move", {{"sourceNodeId", source_}, {"targetNodeId", target_}}),
                            nullptr, false);
    ASSERT_TRUE(move.is_object()) << move;
    move_ = move["moveId"];
    auto access = Json::parse(call("dovn_access", {{"nodeId", target_}}), nullptr, false);
    ASSERT_TRUE(access.is_object()) << access;
    ticket_ = access["ticket"];
    // Must be spelled as the memory builds it from the candidate's address and port, since the
    // relay compares origins as text. The assertion on the port below also proves that the second
    // node listed is node_b_.
    origin_ = "http://127.0.0.1:" + std::to_string(node_b_->port());
    ASSERT_EQ(access["candidates"][0]["port"], node_b_->port());
    // The node learns of the ticket's holder in the background.
    for (int i = 0; i < 200 && !node_knows_ticket(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto source_access = Json::parse(call("dovn_access", {{"nodeId", source_}}), nullptr, false);
    ASSERT_TRUE(source_access.is_object()) << source_access;
    source_ticket_ = source_access["ticket"];
    source_origin_ = "http://127.0.0.1:" + std::to_string(node_a_->port());
    ASSERT_EQ(source_access["candidates"][0]["port"], node_a_->port());
    // Clears the probe uploads from the destination's request log, so that a test which expects
    // one PUT counts only its own.
    ASSERT_TRUE(node_b_->reset());
  }

  // One request to a node with `ticket`; its status and body, and the answer's headers.
  struct Answer {
    // Stays 0 when the transfer itself fails, so a status check on an answer that never came fails
    // too.
    long status = 0;
    std::string body, headers;
  };
  // Talks to a node over a curl handle of its own, apart from the client under test, so that
  // preparing and inspecting files does not pass through the relay. It sends no move header, only
  // the ticket and the lines given.
  static Answer node_request(const std::string& method, const std::string& url, const std::string& ticket,
                             std::vector<std::string> header_lines = {}, const std::string* body = nullptr) {
    CURL* h = curl_easy_init();
    Answer out;
    curl_slist* headers = curl_slist_append(nullptr, ("authorization: Bearer " + ticket).c_str());
    for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
    // A header line with nothing after the colon makes libcurl leave that header out. It would
    // otherwise announce larger bodies with "Expect: 100-continue" and might wait for the node's
    // go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt takes
    // variable arguments and would not convert a closure by itself. Returning the full byte count
    // matters as well, since libcurl treats any other count as a write error.
    auto append = +[](char* d, std::size_t s, std::size_t n, void* to) {
      static_cast<std::string*>(to)->append(d, s * n);
      return s * n;
    };
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (body) {
      // libcurl keeps this pointer and does not copy the bytes, so the caller's string must live
      // until the transfer ends. The explicit size below lets a body with zero bytes in it go out
      // whole. The option implies POST, and the custom request set above changes the method's name
      // to PATCH where needed.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(h);
    // The handle refers to this list without copying it, so the list is freed only after the
    // handle is gone.
    curl_slist_free_all(headers);
    return out;
  }

  // A file put on the source node by a tus upload, as a move finds it there: its content path.
  std::string store_on_source(const std::string& bytes) {
    // Passed as an empty body, not as no body, so that the creating POST carries a content length
    // of 0.
    const std::string none;
    auto created = node_request("POST", source_origin_ + "/files", source_ticket_,
                                {"tus-resumable: 1.0.0", "upload-length: " + std::to_string(bytes.size())}, &none);
    EXPECT_EQ(created.status, 201) << created.body;
    // Searches the raw header text, so the location may be a full URL or just a path. From
    // "location: /files/abc" up to the line's end it takes "/files/abc", and the id behind the
    // prefix then gives the content path "/v1/files/abc".
    auto at = created.headers.find("/files/");
    EXPECT_NE(at, std::string::npos) << created.headers;
    // EXPECT_NE does not end the function, and substr would throw on npos. This path names no
    // stored file but lets the test run on to its own failures.
    if (at == std::string::npos) return "/v1/files/none";
    std::string location = created.headers.substr(at, created.headers.find_first_of("\r\n", at) - at);
    auto patched = node_request("PATCH", source_origin_ + location, source_ticket_,
                                {"tus-resumable: 1.0.0", "upload-offset: 0",
                                 "content-type: application/offset+octet-stream"},
                                &bytes);
    EXPECT_EQ(patched.status, 204) << patched.body;
    return "/v1/files/" + location.substr(std::string("/files/").size());
  }

  // The streamed form: the same input without its bytes, naming the source's file instead.
  Json streamed(const std::string& source_path, std::uint64_t length, Json patch = Json::object()) {
    Json in = input({{"chunkLength", length}});
    // An input with both a body and a source is refused as an invalid payload, so the base form's
    // bytes must go before the source is added.
    in.erase("bodyBase64");
    in["source"] = {{"origin", source_origin_}, {"path", source_path}, {"ticket", source_ticket_}};
    // The update replaces whole top-level fields. A patch holding "source" therefore drops the
    // origin, path and ticket set above; changing one field inside it takes a second update on
    // in["source"].
    in.update(patch);
    return in;
  }

  // Everything the destination node holds: its files on disk (each with its size) and the items
  // it lists in its private space.
  Json destination_state() {
    Json files = Json::object();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(node_b_->data_dir()))
      if (entry.is_regular_file())
        files[std::filesystem::relative(entry.path(), node_b_->data_dir()).string()] = entry.file_size();
    auto items = node_request("GET", origin_ + "/v1/storage/items/private", ticket_);
    auto listed = Json::parse(items.body, nullptr, false);
    // If the listing is not a JSON object, the raw body takes its place, so a node's error shows
    // up in the comparison instead of passing for an empty list.
    return {{"files", files}, {"items", listed.is_object() ? listed["items"] : Json(items.body)}};
  }

  // Asks by doing: it uploads one byte to a path of its own, which succeeds only once the node
  // accepts the ticket. SetUp repeats it up to 200 times with 25 ms between tries, so it waits
  // about five seconds before giving up.
  bool node_knows_ticket() {
    auto upload = call("dovn_storage_move_upload", {{"input", input({{"bodyBase64", b64("x")}, {"chunkLength", 1},
                                                                     {"path", "/v1/storage/move/private/file/probe"}})}});
    auto j = Json::parse(upload, nullptr, false);
    return j.is_object() && j["ok"] == true;
  }

  // The relay wants this in the URL-safe alphabet. A test row shows standard base64 refused, where
  // "{}" becomes "e30=" with its padding sign.
  std::string metadata(const std::string& name) {
    return base64url_encode(Json{{"createdAt", 1765000000000}, {"mimeType", "text/plain"}, {"name", name},
                                 {"owner", "me"}}
                                .dump());
  }

  // A complete input that the relay accepts, so a row needs to name only what it breaks.
  // chunkLength must equal the decoded size, here 5 for "hello"; a patch that changes the bytes
  // has to change it too, unless the mismatch is the point.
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
    // The move path is read with the move's id as well as the ticket, which is why node_request,
    // which adds no such header, is not used here.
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
    // A refused read and a failed transfer both give nothing, so the tests can use an empty result
    // as the sign that no file was stored at the path.
    if (rc != CURLE_OK || status != 200) return std::nullopt;
    return body;
  }

  // The rule is narrowed to PUTs under the move path on the destination, so the GETs of
  // destination_state and read_back are not hit by it. The assertion ends only this helper, not
  // the test that called it.
  void node_fault(Json rule) {
    rule["method"] = "PUT";
    rule["pathPrefix"] = "/v1/storage/move/";
    ASSERT_TRUE(node_b_->add_fault(rule));
  }

  // The relay as the command runs it, with another idle limit.
  std::string upload_within(const Json& in, RelayLimits limits) {
    // Swaps the command's handler for a direct call with the given limits. It uses the process's
    // shared route memory, the one SetUp filled through dovn_access; with a fresh memory the route
    // check would refuse the copy.
    return testing::run_command(*client_, "dovn_storage_move_upload", {{"input", in}},
                                [limits](CommandContext& ctx, const CommandArgs& a) {
                                  return relay_storage_move_upload(ctx.client, a.record("input"), dovn_route_memory(),
                                                                   limits);
                                });
  }

  // Each ticket goes with its own node: ticket_ and origin_ belong to the target, source_ticket_
  // and source_origin_ to the source. The relay refuses them when they are crossed, as the
  // streamed form's rows show.
  std::string source_, target_, move_, ticket_, origin_, source_ticket_, source_origin_;
};

// Many rows carry two faults, and the sentence that comes back tells which check ran first. A
// 42-character ticket with a chunkLength of 0 gets the ticket's sentence, for instance. Together
// they fix the order: ticket, metadata, content type, route, payload, payload length.
TEST_F(DovnRelay, ChecksRunInOrderAndARefusalSendsNothing) {
  // The limit for a content type is 256 bytes. The row that uses type256 pairs it with an ftp
  // origin: being refused for the route proves that the type itself got through.
  std::string type256(256, 't'), type257(257, 't');
  // Here R is 17, binary 010001, and its last four bits belong to no byte, so they would have to
  // be zero. The text serves as a later fault behind a bad route, which must be reported first.
  std::string bad_b64 = "QR==";
  struct Row {
    Json patch;
    const char* sentence;
    const char* why;
  };
  // The account service, the other node and the ticket of 43 A's are all well formed and fail only
  // in the route memory. The source node's origin is refused even though it was offered in SetUp,
  // because it was offered with another ticket.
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
  // Done last, since it signs the client out for the rest of the test. The ticket in this input is
  // empty, so getting the sign-in sentence shows that the session is checked before the input's
  // fields.
  client_->session_active = false;
  expect_refused("dovn_storage_move_upload", {{"input", input({{"ticket", ""}})}}, "ERR " + std::string(kAuthRequired),
                 "signed out");
}

// The streamed form takes the destination's checks as they are, and adds the source's: its ticket,
// an origin offered with that ticket, a file's content path; none of its refusals sends anything.
TEST_F(DovnRelay, TheStreamedFormChecksTheSourceAndARefusalSendsNothing) {
  // A well-formed path is enough here and no such file is stored, because each row is to be
  // refused before anything is asked of the source.
  const std::string file = "/v1/files/present";
  const std::string node_a = "http://127.0.0.1:" + std::to_string(node_a_->port());
  // The second patch goes in at the top level through streamed, the first into the source object
  // afterwards, so one field of the source can change while the others stay valid.
  auto with_source = [&](Json source_patch, Json patch = Json::object()) {
    Json in = streamed(file, 5, std::move(patch));
    in["source"].update(source_patch);
    return in;
  };
  auto source_without = [&](const char* key) {
    Json in = streamed(file, 5);
    in["source"].erase(key);
    return in;
  };
  // The start of the answers given when the input does not have the right shape. They come from
  // reading the fields, before the relay's own checks, and so carry no relay sentence.
  const std::string args = "ERR invalid args `input` for command `dovn_storage_move_upload`: ";
  struct Row {
    Json in;
    std::string answer;
    const char* why;
  };
  // The rows with faults on both sides show that the destination's metadata and route are judged
  // before the source's route. The crossed rows show that an offer is bound to its ticket: each
  // node's origin is known, yet neither is accepted with the other node's ticket.
  std::vector<Row> rows = {
      {[&] { Json in = input(); in.erase("bodyBase64"); return in; }(), args + "missing field `bodyBase64`",
       "neither form"},
      {[&] { Json in = input(); in["bodyBase64"] = nullptr; return in; }(), args + "missing field `bodyBase64`",
       "neither form, a null body"},
      {streamed(file, 5, {{"source", "http://127.0.0.1:1/v1/files/x"}}),
       args + "invalid type: string \"http://127.0.0.1:1/v1/files/x\", expected struct DovnStorageMoveSource",
       "a source that is text"},
      {source_without("ticket"), args + "missing field `ticket`", "a source without its ticket"},
      {source_without("path"), args + "missing field `path`", "a source without its path"},
      {with_source({{"origin", 5}}), args + "invalid type: integer `5`, expected a string", "a number for an origin"},
      {with_source({{"ticket", source_ticket_.substr(0, 42)}}), "ERR " + std::string(kRelayTicketInvalid),
       "a source ticket of 42"},
      {with_source({{"ticket", source_ticket_.substr(0, 42) + "."}}), "ERR " + std::string(kRelayTicketInvalid),
       "a full stop in the source ticket"},
      {with_source({{"ticket", source_ticket_.substr(0, 42)}}, {{"ticket", "x"}}), "ERR " + std::string(kRelayTicketInvalid),
       "the destination's ticket first"},
      {with_source({{"path", "/v1/files/a/../../../api"}}, {{"storageMove", ""}}),
       "ERR " + std::string(kRelayMetadataInvalid), "the destination's metadata before the source's path"},
      {with_source({{"origin", "ftp://h"}}, {{"origin", "ftp://h"}}), "ERR " + std::string(kRelayRouteInvalid),
       "the destination's route before the source's"},
      {with_source(Json::object(), {{"bodyBase64", b64("hello")}}), "ERR " + std::string(kRelayPayloadInvalid),
       "both forms"},
      {with_source({{"path", "/v1/storage/move/private/file/greeting"}}), "ERR " + std::string(kRelaySourceRouteInvalid),
       "a move path"},
      {with_source({{"path", "/v1/status"}}), "ERR " + std::string(kRelaySourceRouteInvalid), "the node's status"},
      {with_source({{"path", "/v1/files/%2E%2E"}}), "ERR " + std::string(kRelaySourceRouteInvalid), "an encoded dot segment"},
      {with_source({{"path", "/v1/files/../storage"}}), "ERR " + std::string(kRelaySourceRouteInvalid), "climbing out"},
      {with_source({{"path", "/v1/files/a?access_token=x"}}), "ERR " + std::string(kRelaySourceRouteInvalid), "a query"},
      {with_source({{"path", "/v1/spaces/private/content/x"}}), "ERR " + std::string(kRelaySourceRouteInvalid),
       "another space's content"},
      {with_source({{"origin", service_->origin()}, {"path", "/v1/files/x"}}),
       "ERR " + std::string(kRelaySourceRouteInvalid), "the account service"},
      {with_source({{"origin", origin_}}), "ERR " + std::string(kRelaySourceRouteInvalid),
       "the destination's origin, not offered with the source's ticket"},
      {with_source({{"ticket", ticket_}}), "ERR " + std::string(kRelaySourceRouteInvalid),
       "the destination's ticket for the source's origin"},
      {with_source({{"ticket", std::string(43, 'A')}}), "ERR " + std::string(kRelaySourceRouteInvalid),
       "a source ticket never offered"},
      {with_source({{"origin", node_a + "?x=1"}}), "ERR " + std::string(kRelaySourceRouteInvalid), "an origin with a query"},
      {with_source({{"origin", "http://u@127.0.0.1:" + std::to_string(node_a_->port())}}),
       "ERR " + std::string(kRelaySourceRouteInvalid), "an origin with a user"},
      {with_source({{"origin", "file:///etc"}}), "ERR " + std::string(kRelaySourceRouteInvalid), "a file origin"},
  };
  for (const auto& row : rows)
    expect_refused("dovn_storage_move_upload", {{"input", row.in}}, row.answer, row.why);
}

TEST_F(DovnRelay, StreamsTheSourcesFileIntoTheDestinationByteForByte) {
  // Larger than the buffer between the two requests, and no multiple of any piece size.
  std::string bytes((20 << 20) + 12345, '\0');
  // The product alone repeats every 256 bytes; mixing in i >> 11 makes each block of 2 KiB differ
  // from the one beside it.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
  const std::string file = store_on_source(bytes);
  // The upload that stored the file left a POST and a PATCH in the node's log. Clearing it leaves
  // the relay's one GET to be counted, while the stored file stays in place.
  ASSERT_TRUE(node_a_->reset());
  ASSERT_TRUE(service_->clear_request_log());
  RelayLimits small;
  // With 1 MiB between the two requests, a file of just over 20 MiB cannot fit at once, so the
  // buffer has to be emptied and filled again many times over.
  small.stream_buffer = 1 << 20;
  auto answer = upload_within(streamed(file, bytes.size(), {{"path", "/v1/storage/move/private/file/big"},
                                                             {"contentType", "application/octet-stream"},
                                                             {"storageMetadata", metadata("big.bin")}}),
                              small);
  EXPECT_EQ(answer, R"({"error":null,"ok":true,"status":200})");
  auto read = node_requests(*node_a_);
  ASSERT_EQ(read.size(), 1u) << read;
  EXPECT_EQ(read[0]["method"], "GET");
  EXPECT_EQ(read[0]["path"], file);
  EXPECT_EQ(read[0]["status"], 200);
  // The read from the source names the move too, beside the source's ticket.
  EXPECT_EQ(read[0]["headers"]["x-trelvo-storage-move"], move_);
  auto put = node_requests(*node_b_);
  ASSERT_EQ(put.size(), 1u) << put;
  EXPECT_EQ(put[0]["method"], "PUT");
  EXPECT_EQ(put[0]["bodyBytes"], bytes.size());
  EXPECT_EQ(put[0]["headers"]["x-trelvo-chunk-length"], std::to_string(bytes.size()));
  // The PUT states its full length from the start, even though the bytes are still arriving from
  // the source. That is why no transfer-encoding header may appear below.
  EXPECT_EQ(put[0]["headers"]["content-length"], std::to_string(bytes.size()));
  EXPECT_FALSE(put[0]["headers"].contains("expect"));
  EXPECT_FALSE(put[0]["headers"].contains("transfer-encoding"));
  EXPECT_EQ(requests().size(), 0u) << "the account service sees nothing of the copy";
  auto stored = read_back("/v1/storage/move/private/file/big");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a mismatch prints the sentence and not two strings of 20
  // MiB.
  EXPECT_TRUE(*stored == bytes) << "the destination holds other bytes than the source";
  EXPECT_EQ(node_request("GET", source_origin_ + file, source_ticket_).body.size(), bytes.size())
      << "the source keeps its file";

  // The destination's refusal is the command's answer, as in the other form, and the source's
  // answer is given up.
  node_fault({{"status", 409}, {"bodyText", R"({"error":"This storage move is not open on this Dovn."})"}});
  // An answer from the destination, even a refusal, is a result with "ok" false and the node's
  // status and words. The "ERR" form is kept for copies that got no answer or were refused by the
  // relay itself.
  EXPECT_EQ(upload(streamed(file, bytes.size())),
            R"({"error":"This storage move is not open on this Dovn.","ok":false,"status":409})");
}

// Whatever goes wrong at the source, the copy fails with the source's sentence and the destination
// holds afterwards exactly what it held before, as after a base64 upload that broke off: the same
// files on its disk, the same items listed. A source that is wrong from its head on is not even
// sent to the destination.
TEST_F(DovnRelay, ASourceThatFailsLeavesTheDestinationAsItWas) {
  // Two seconds instead of the default 60, so the rows whose source stalls for 60,000 ms end
  // through the idle limit and the test stays short.
  RelayLimits quick{std::chrono::seconds(2)};
  std::string bytes(6 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 13));
  const std::string file = store_on_source(bytes);
  const std::string target = "/v1/storage/move/private/file/copy";
  Json in = streamed(file, bytes.size(), {{"path", target}});
  ASSERT_TRUE(node_b_->reset());
  // A snapshot to compare with, not an assumption that the node is empty, since SetUp's probe has
  // already uploaded to it.
  const Json before = destination_state();

  // A base64 upload whose body the destination loses halfway, for comparison.
  // (A client sends a request again once when a connection it reused dies before any answer.)
  node_fault({{"dropAfterRequestBytes", 3 << 20}, {"times", 2}});
  // The fault drops the connection after 3 of the 6 MiB. No answer came from the node, so this is
  // the interrupted sentence and not a result with a status.
  EXPECT_EQ(upload_within(input({{"bodyBase64", b64(bytes)}, {"chunkLength", bytes.size()}, {"path", target}}), quick),
            "ERR " + std::string(kRelayInterrupted));
  EXPECT_EQ(destination_state(), before) << "after a base64 upload that broke off";

  struct Row {
    Json fault;
    const char* sentence;
    // False for faults that show before the body: a wrong status, no answer, or a length that is
    // missing or differs from chunkLength. True for those that appear only once bytes are flowing,
    // when the PUT has already begun.
    bool reaches_destination;
    const char* why;
  };
  const std::string longer = std::to_string(bytes.size() + 1), shorter = std::to_string(bytes.size() - 1);
  std::vector<Row> rows = {
      {{{"status", 500}, {"bodyText", "<html>boom</html>"}}, kRelaySourceUnread, false, "a 500"},
      {{{"status", 404}, {"bodyText", R"({"error":"The file was not found."})"}}, kRelaySourceUnread, false, "a 404"},
      {{{"status", 401}, {"bodyText", R"({"error":"The ticket has expired."})"}}, kRelaySourceUnread, false, "a 401"},
      {{{"close", true}}, kRelaySourceUnread, false, "no answer"},
      {{{"stallBeforeStatusMs", 60000}}, kRelaySourceUnread, false, "no head"},
      {{{"setHeaders", {{"content-length", longer}}}}, kRelaySourceLength, false, "a length one byte longer"},
      {{{"setHeaders", {{"content-length", shorter}}}}, kRelaySourceLength, false, "a length one byte shorter"},
      {{{"dropHeaders", {"content-length"}}}, kRelaySourceLength, false, "no length, chunked"},
      {{{"cutBodyAfter", 4 << 20}}, kRelaySourceCut, true, "a body cut short"},
      {{{"cutBodyAfter", bytes.size() - 1}}, kRelaySourceCut, true, "a body one byte short"},
      {{{"stallMidBodyMs", 60000}}, kRelaySourceCut, true, "a body that stalls"},
  };
  for (const auto& row : rows) {
    // Clears the previous row's fault as well as its requests. Without the reset, an earlier rule
    // for the same path would still be in force and the counts would add up across rows.
    ASSERT_TRUE(node_a_->reset());
    ASSERT_TRUE(node_b_->reset());
    Json rule = row.fault;
    rule["method"] = "GET";
    rule["path"] = file;
    ASSERT_TRUE(node_a_->add_fault(rule));
    EXPECT_EQ(upload_within(in, quick), "ERR " + std::string(row.sentence)) << row.why;
    // A node logs a request once it is done with it: a PUT that broke off, once its part is gone.
    for (int i = 0; i < 400 && row.reaches_destination && node_requests(*node_b_).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    auto puts = node_requests(*node_b_);
    // The wait above applies only to rows that expect a PUT and gives up after about ten seconds.
    // The others are counted at once, and a source that failed in its head must have caused none.
    EXPECT_EQ(puts.size(), row.reaches_destination ? 1u : 0u) << row.why << ": " << puts;
    if (row.reaches_destination && !puts.empty()) {
      // The PUT must have ended short of the length it announced. That lets the destination tell a
      // broken copy from a complete one, even when the source stopped a single byte before the
      // end.
      EXPECT_LT(puts[0]["bodyBytes"].get<std::uint64_t>(), bytes.size()) << row.why;
    }
    EXPECT_EQ(destination_state(), before) << row.why;
    EXPECT_FALSE(read_back(target)) << row.why;
  }
  // The source is whole and untouched throughout.
  ASSERT_TRUE(node_a_->reset());
  EXPECT_TRUE(node_request("GET", source_origin_ + file, source_ticket_).body == bytes);
}

// A destination that stops reading ends the copy at the idle limit, the source's read with it, and
// keeps nothing of it.
TEST_F(DovnRelay, AnIdleDestinationEndsTheStreamedCopyAndTheSourcesRead) {
  RelayLimits quick{std::chrono::seconds(2)};
  quick.stream_buffer = 1 << 20;
  // 24 MiB is far more than the 1 MiB buffer, so the source cannot be read to its end while the
  // destination takes nothing. The bytes are all alike because their content is not compared here.
  std::string bytes(24 << 20, 'c');
  const std::string file = store_on_source(bytes);
  ASSERT_TRUE(node_a_->reset());
  ASSERT_TRUE(node_b_->reset());
  const Json before = destination_state();
  node_fault({{"stallBeforeStatusMs", 60000}});
  // The destination is the side that stands still, so the answer is the upload's sentence and not
  // the one about the source stopping, although the read from the source is given up as well.
  EXPECT_EQ(upload_within(streamed(file, bytes.size()), quick), "ERR " + std::string(kRelayInterrupted));
  // The node ends its stall at the reset, reads what is left of the body and logs the PUT then.
  ASSERT_TRUE(node_b_->reset());
  for (int i = 0; i < 400 && node_requests(*node_b_).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(node_requests(*node_b_).size(), 1u);
  EXPECT_EQ(destination_state(), before);
  // The streamed input kept the default path, so this is where the copy would have been stored.
  EXPECT_FALSE(read_back("/v1/storage/move/private/file/greeting"));
  EXPECT_EQ(node_requests(*node_a_).size(), 1u) << "the source was read once";
}

}  // namespace
}  // namespace trelvo
