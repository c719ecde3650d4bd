/*
 * Compares the embedded table with the web build on disk and checks the lookup, the policy text
 * and the loopback test. The first test needs the files under TRELVO_WEB_DIST to be those the
 * table was made from; the others use only the embedded data and literals.
 */
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/asset_table.hpp"
#include "util/base64.hpp"

namespace trelvo {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EmbeddedAssets, TableMatchesTheWebBuild) {
  fs::path dist = TRELVO_WEB_DIST;
  std::size_t files = 0, scripts = 0;
  for (auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    auto stored = embedded_file(key);
    ASSERT_TRUE(stored) << key;
    EXPECT_EQ(*stored, slurp(e.path())) << key;
    if (e.path().extension() == ".js") {
      ++scripts;
      std::string data = slurp(e.path());
      unsigned char digest[32];
      unsigned int len = 0;
      EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
      // The quotes are part of the list entries, which go into the policy as they are.
      std::string expected = "'sha256-" + base64_encode(digest, len) + "'";
      auto& list = script_digests();
      EXPECT_NE(std::find(list.begin(), list.end(), expected), list.end()) << key;
    }
  }
  // The loop shows that the files on disk are in the table; equal counts then rule out extra
  // entries. The digest count likewise catches one left over from a script that is gone.
  EXPECT_EQ(embedded_assets().size(), files);
  EXPECT_EQ(script_digests().size(), scripts);
}

TEST(EmbeddedAssets, LookupFallsBackToThePage) {
  const std::string page = *embedded_file("/index.html");
  // The paths reach the page in different ways: "" and "/" are rewritten, "/index" matches once
  // ".html" is added, "/%69ndex.html" matches after decoding, "/bad%zz" fails to decode and counts
  // as empty, and "/no/such/file" matches nothing and falls back.
  for (const char* path : {"", "/", "/index.html", "/no/such/file", "/index", "/%69ndex.html", "/bad%zz"}) {
    ServedAsset a = serve_embedded(path, "the policy");
    EXPECT_EQ(a.key, "/index.html") << path;
    EXPECT_EQ(a.body, page) << path;
    EXPECT_EQ(a.content_type, "text/html") << path;
    EXPECT_EQ(a.content_security_policy, "the policy") << path;
  }
  for (const EmbeddedAsset& e : embedded_assets()) {
    std::string key = e.key;
    if (key.size() > 3 && key.substr(key.size() - 3) == ".js") {
      ServedAsset a = serve_embedded(key, "the policy");
      EXPECT_EQ(a.key, key);
      EXPECT_EQ(a.content_type, "text/javascript");
      EXPECT_TRUE(a.content_security_policy.empty());
    }
  }
}

TEST(EmbeddedAssets, PolicyText) {
  EXPECT_EQ(content_security_policy({"'sha256-A='", "'sha256-B='"}, {"n1"}, {"s1"}),
            "default-src 'self' customprotocol: asset:; "
            "connect-src ipc: asset: http://ipc.localhost http://localhost:1420 ws://localhost:1420 http: https: wss:; "
            "img-src 'self' asset: http://asset.localhost data: blob: http: https:; "
            "media-src asset: http://asset.localhost blob: http: https:; "
            "style-src 'self' 'unsafe-inline' 'nonce-s1'; font-src 'self'; "
            "script-src 'self' 'sha256-A=' 'sha256-B=' 'nonce-n1'");
  // Builds on a loopback account service may also open plain WebSockets to loopback only.
  std::string loopback = content_security_policy({}, {}, {}, true);
  // The search text runs from "wss:" into the next directive, so it also pins the loopback sources
  // to the end of connect-src.
  EXPECT_NE(loopback.find("wss: ws://127.0.0.1:* ws://localhost:* ws://[::1]:*; img-src"), std::string::npos) << loopback;
  EXPECT_EQ(content_security_policy({}).find("ws://127.0.0.1"), std::string::npos);
  std::string served = content_security_policy(script_digests());
  for (const std::string& d : script_digests()) EXPECT_NE(served.find(d), std::string::npos);
  EXPECT_EQ(served.find("'unsafe-eval'"), std::string::npos);
}

TEST(EmbeddedAssets, LoopbackHttpOrigins) {
  for (const char* yes : {"http://127.0.0.1:8787", "http://127.0.0.1", "http://127.8.9.10:1", "http://localhost:8787",
                          "http://[::1]:8787", "http://[::1]"})
    EXPECT_TRUE(is_loopback_http_origin(yes)) << yes;
  // Near misses: "127.0.0" has three parts, 256 is out of range, "127.0.0.1.example.com" fails at
  // its fifth part, and "https" and "ws" fail at the scheme.
  for (const char* no : {"https://127.0.0.1:8787", "http://128.0.0.1", "http://127.0.0.1.example.com",
                         "http://localhost.example.com", "http://[::2]:80", "http://127.0.0", "http://127.0.0.256",
                         "http://[::1]x", "ws://127.0.0.1", "http://example.com"})
    EXPECT_FALSE(is_loopback_http_origin(no)) << no;
}

}  // namespace
}  // namespace trelvo
