/*
 * Checks the decoding of names, headers and bodies without WebKit, by handing plain strings and
 * pairs to the two functions. Names and bodies run through tables of cases, each failure printing
 * the input that caused it; the header rules have one call of their own.
 */
#include "shell/ipc_call.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// A literal becomes a view up to its first NUL, so a body with a zero byte inside would be cut
// short here.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(IpcCall, NamesFromRequestPaths) {
  // "%zz" is no hex escape and "%00" stands for a NUL; both give the empty name. Case and a
  // decoded trailing space are kept, so "auth_me " stays distinct from "auth_me".
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/auth_me", "auth_me"},        {"/auth_me%20", "auth_me "}, {"/Auth_me", "Auth_me"},
      {"auth_me", "auth_me"},         {"/%zz", ""},                {"/a%00b", ""},
      {"/shell:window.close", "shell:window.close"},               {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ipc_command_name(c.path), c.name) << c.path;
}

TEST(IpcCall, HeadersAreLowerCasedAndTheFirstOfARepeatCounts) {
  Call call = decode_ipc_call("canvas_write_media_chunk",
                              {{"Content-Type", "application/octet-stream"},
                               {"X-Trelvo-Offset", "4"},
                               {"x-trelvo-offset", "8"}},
                              bytes("\x01\x02"));
  EXPECT_EQ(call.name, "canvas_write_media_chunk");
  ASSERT_TRUE(call.body.is_bytes());
  EXPECT_EQ(call.body.bytes(), bytes("\x01\x02"));
  ASSERT_NE(call.body.header("x-trelvo-offset"), nullptr);
  EXPECT_EQ(*call.body.header("x-trelvo-offset"), "4");
  // The stored names are lower case and the lookup does not fold its argument, so callers must ask
  // in lower case.
  EXPECT_EQ(call.body.header("X-Trelvo-Offset"), nullptr);
}

TEST(IpcCall, BodiesAsBytesOrStrictJson) {
  struct Case {
    const char* content_type;  // nullptr: no header
    const char* body;
    bool is_bytes;
    const char* json;  // the value, when JSON
    // Paths of members given twice. In the last case "a" repeats at the top and "c" inside "b",
    // giving "/a" and "/b/c", while the value keeps the later ones, 3 and 2.
    std::set<std::string> repeated;
  } cases[] = {
      {"application/octet-stream", "{\"a\":1}", true, "", {}},
      {"application/octet-stream; charset=binary", "", true, "", {}},
      {"application/json", "", false, "{}", {}},
      {nullptr, "", false, "{}", {}},
      {"application/json", "{\"limit\":5}", false, "{\"limit\":5}", {}},
      {"text/plain;charset=UTF-8", "{\"limit\":5}", false, "{\"limit\":5}", {}},
      {"application/json", "{\"limit\":5", false, "null", {}},
      {"application/json", "{} []", false, "null", {}},
      {"application/json", "{\"a\":1,\"b\":{\"c\":1,\"c\":2},\"a\":3}", false, "{\"a\":3,\"b\":{\"c\":2}}",
       {"/a", "/b/c"}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
    Call call = decode_ipc_call("x", headers, bytes(c.body));
    // Fatal on a mismatch, since what follows reads the body as the expected kind.
    ASSERT_EQ(call.body.is_bytes(), c.is_bytes) << c.body;
    if (c.is_bytes) {
      EXPECT_EQ(call.body.bytes(), bytes(c.body));
      continue;
    }
    EXPECT_EQ(call.body.json(), Json::parse(c.json)) << c.body;
    EXPECT_EQ(call.body.repeated, c.repeated) << c.body;
  }
}

}  // namespace
}  // namespace trelvo
