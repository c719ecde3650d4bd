/*
 * Checks answer_asset_request end to end against real files in a temporary folder: status,
 * headers, content type, length and the bytes read from the body stream. The fixture builds a
 * scope folder with decoys beside it, and the tests go through ask(), header() and drain(), so a
 * table row needs only a path, a range and the expected outcome. The refused cases expect no body,
 * which is why those rows are checked without draining.
 */
#include "shell/asset_answer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace trelvo {
namespace {

namespace fs = std::filesystem;

class AssetAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/trelvo-asset-answer-XXXXXX";
    base_ = mkdtemp(tmpl);
    scope_ = base_ / "morv-media";
    fs::create_directories(scope_);
    // A sibling whose name starts with the scope's name: a plain string prefix test would accept
    // it, a whole-component test does not.
    fs::create_directories(base_ / "morv-media-x");
    // Each digit equals its own offset, so an expected body can be read off the range: bytes 2-4
    // are "234".
    std::ofstream(scope_ / "clip.webm", std::ios::binary) << "0123456789";
    std::ofstream(base_ / "morv-media-x" / "clip.webm") << "secret";
    std::ofstream(base_ / "outside.webm") << "secret";
    // The link itself lies in the scope but its target does not, so only resolving the link shows
    // that it leads out.
    fs::create_symlink(base_ / "outside.webm", scope_ / "link.webm");
  }
  void TearDown() override { fs::remove_all(base_); }

  AssetAnswer ask(const std::string& path, const char* range = nullptr, std::uint64_t chunk = kMaxAssetChunk) {
    // The string must outlive the call because its address is passed on. A missing header goes in
    // as a null pointer, which is distinct from an empty header.
    std::string header = range ? range : "";
    return answer_asset_request(scope_.string(), path, range ? &header : nullptr, chunk);
  }

  static std::string header(const AssetAnswer& a, const std::string& name) {
    for (const auto& [key, value] : a.headers)
      if (key == name) return value;
    return "<none>";
  }

  // Reads the whole body the way the web view does, in small reads.
  static std::string drain(const AssetAnswer& a) {
    std::string out;
    // Three bytes per read make the ten-byte file take at least four reads, which shows that the
    // stream keeps its place between them.
    char buffer[3];
    for (;;) {
      gssize n = g_input_stream_read(a.body, buffer, sizeof buffer, nullptr, nullptr);
      // Zero is the end of the stream and a negative count is an error. Both stop the loop, so a
      // failed read shows up as a body that is too short.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  fs::path base_, scope_;
};

// The rows cover a last byte past the end, cut back to 9 for "bytes=8-100", a start equal to the
// size, which is 416 with the bare size in Content-Range, and an unknown unit, which gets the
// whole file with status 200.
TEST_F(AssetAnswerTest, WholeFilesAndRanges) {
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {nullptr, 200, "0123456789", "<none>"},
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"items=0-3", 200, "0123456789", "<none>"},
  };
  std::string path = scope_.string() + "/clip.webm";
  for (const Case& c : cases) {
    AssetAnswer a = ask(path, c.range);
    EXPECT_EQ(a.status, c.status) << (c.range ? c.range : "whole");
    EXPECT_EQ(header(a, "Content-Range"), c.content_range) << (c.range ? c.range : "whole");
    EXPECT_EQ(header(a, "Accept-Ranges"), "bytes");
    // A 416 has no stream, so the loop must move on before drain() would read from null.
    if (c.status == 416) {
      EXPECT_EQ(a.body, nullptr);
      continue;
    }
    EXPECT_EQ(a.content_type, "video/webm");
    // The length counts the bytes sent, not the file size: 4 for "bytes=0-3" of the ten-byte file.
    EXPECT_EQ(a.length, static_cast<std::int64_t>(std::string(c.body).size()));
    EXPECT_EQ(drain(a), c.body) << (c.range ? c.range : "whole");
  }
}

// "bytes=2-" would run to offset 9, but a chunk of 3 ends it at 2 + 3 - 1 = 4, and Content-Range
// has to report the shortened end.
TEST_F(AssetAnswerTest, APartialAnswerIsOneBoundedChunk) {
  AssetAnswer a = ask(scope_.string() + "/clip.webm", "bytes=2-", 3);
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(header(a, "Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(drain(a), "234");
}

TEST_F(AssetAnswerTest, AFileOfAnySizeIsReadAsTheViewAsks) {
  // A sparse file far larger than memory: the answer holds a stream, not the bytes.
  fs::path big = scope_ / "big.mp4";
  std::ofstream(big).close();
  // Extends the empty file to 64 GiB by setting its length, without writing the data.
  fs::resize_file(big, 64ull << 30);
  AssetAnswer whole = ask(big.string());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.length, static_cast<std::int64_t>(64ull << 30));
  char buffer[16];
  EXPECT_EQ(g_input_stream_read(whole.body, buffer, sizeof buffer, nullptr, nullptr), 16);

  // The offset does not fit in 32 bits, so a narrowed position or length would show here. The file
  // is 68719476736 bytes long, so the start is still inside it.
  AssetAnswer tail = ask(big.string(), "bytes=60000000000-");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.length, static_cast<std::int64_t>(kMaxAssetChunk));
  EXPECT_EQ(header(tail, "Content-Range"),
            "bytes 60000000000-" + std::to_string(60000000000ull + kMaxAssetChunk - 1) + "/" + std::to_string(64ull << 30));
}

// Traversal, plain or percent-encoded, a link leading out, the sibling folder, a missing file and
// the scope folder itself all get the same status and text, so the answer does not tell the page
// which of them exist.
TEST_F(AssetAnswerTest, FilesOutsideTheScopeAreRefused) {
  std::string s = scope_.string();
  for (std::string path : {s + "/../outside.webm", s + "/link.webm", s + "-x/clip.webm", s + "/%2e%2e/outside.webm",
                           s + "/missing.webm", s, base_.string() + "/outside.webm"}) {
    AssetAnswer a = ask(path);
    EXPECT_EQ(a.status, 403) << path;
    EXPECT_EQ(a.body, nullptr) << path;
    EXPECT_EQ(a.text, "The file is outside the playback cache.") << path;
  }
}

// The type follows the file extension, not the content: every file here holds the same markup. An
// upper-case ".MP4" still counts as video, while names outside the media types fall back to opaque
// bytes.
TEST_F(AssetAnswerTest, CachedFilesAreServedAsMediaOrOpaqueBytesNeverSniffed) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"trelvo_media_x.html", "application/octet-stream"}, {"trelvo_media_x.svg", "application/octet-stream"},
      {"trelvo_media_x.js", "application/octet-stream"},   {"trelvo_media_x.video", "application/octet-stream"},
      {"trelvo_media_x", "application/octet-stream"},      {"trelvo_media_x.MP4", "video/mp4"},
      {"trelvo_media_x.webm", "video/webm"},               {"trelvo_media_x.mov", "video/quicktime"},
      {"trelvo_media_x.mkv", "video/x-matroska"},          {"trelvo_media_x.mp3", "audio/mpeg"},
      {"trelvo_media_x.ogg", "audio/ogg"},                 {"trelvo_media_x.3gp", "video/3gpp"},
      {"trelvo_media_x.mpg", "video/mpeg"},                {"trelvo_media_x.weba", "audio/webm"},
      {"trelvo_media_x.pdf", "application/octet-stream"},  {"trelvo_media_x.png", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    std::ofstream(scope_ / c.name, std::ios::binary) << "<svg onload=alert(1)></svg>";
    // The cast gives both list elements the same type; a bare nullptr beside a string literal
    // would not let the list's type be deduced.
    for (const char* range : {static_cast<const char*>(nullptr), "bytes=1-3"}) {
      AssetAnswer a = ask(scope_.string() + "/" + c.name, range);
      EXPECT_EQ(a.status, range ? 206 : 200) << c.name;
      EXPECT_EQ(a.content_type, c.type) << c.name;
      EXPECT_EQ(header(a, "X-Content-Type-Options"), "nosniff") << c.name;
    }
  }
  AssetAnswer ranged = ask(scope_.string() + "/trelvo_media_x.html", "bytes=1-3");
  // Offset 0 is "<", so offsets 1 to 3 are "svg".
  EXPECT_EQ(drain(ranged), "svg");
  for (const char* range : {"bytes=100-", static_cast<const char*>(nullptr)}) {
    // The range also picks the file: offset 100 in the ten-byte clip gives 416, and the link
    // without a range gives 403. Refusals must carry the nosniff header too.
    AssetAnswer refused = ask(range ? scope_.string() + "/clip.webm" : scope_.string() + "/link.webm", range);
    EXPECT_EQ(refused.status, range ? 416 : 403);
    EXPECT_EQ(header(refused, "X-Content-Type-Options"), "nosniff");
  }
}

}  // namespace
}  // namespace trelvo
