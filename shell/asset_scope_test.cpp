/*
 * Tests the path check on real files and links, and the range parser on plain numbers. The fixture
 * places a file outside the scope, one in a sibling folder and links of both kinds, then the cases
 * try to reach each of them by URL path.
 */
#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace trelvo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own new folder tree, removed again afterwards.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/trelvo-scope-XXXXXX";
    base_ = mkdtemp(tmpl);
    scope_ = base_ / "io.trelvo.editor" / "morv-media";
    fs::create_directories(scope_ / "sub");
    fs::create_directories(base_ / "io.trelvo.editor" / "morv-media-x");
    std::ofstream(scope_ / "a b.mp4") << "video";
    std::ofstream(scope_ / "sub" / "c.webm") << "video";
    std::ofstream(base_ / "io.trelvo.editor" / "morv-media-x" / "d.mp4") << "secret";
    std::ofstream(base_ / "outside.txt") << "secret";
    // Of the two links, this one leads out of the scope and must be refused, while the next points
    // to a file inside it and must be served.
    fs::create_symlink(base_ / "outside.txt", scope_ / "link.mp4");
    fs::create_symlink(scope_ / "a b.mp4", scope_ / "inner-link.mp4");
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_, scope_;
};

// Being refused takes only one broken rule: a "..", encoded or not, a canonical path not below the
// root, a directory, a missing file, a relative path or an encoded null byte. "a%20b.mp4" shows
// that decoding happens before the lookup, since the file on disk has a space in its name.
TEST_F(AssetScopeTest, ServesOnlyRegularFilesBelowTheScope) {
  std::string s = scope_.string();
  EXPECT_TRUE(resolve_scoped_file(s, s + "/a%20b.mp4").ok());
  EXPECT_TRUE(resolve_scoped_file(s, s + "/sub/c.webm").ok());
  EXPECT_TRUE(resolve_scoped_file(s, s + "/inner-link.mp4").ok());
  for (std::string refused : {
           s + "/../../outside.txt",
           s + "/%2e%2e/%2E%2E/outside.txt",
           s + "/sub/..%2f..%2f../outside.txt",
           s + "-x/d.mp4",
           s + "/link.mp4",
           s + "/sub",
           s,
           s + "/missing.mp4",
           std::string("relative/a.mp4"),
           s + "/a%00.mp4",
           base_.string() + "/outside.txt",
       })
    EXPECT_FALSE(resolve_scoped_file(s, refused).ok()) << refused;
}

// Separates ranges that are not understood, which give the whole file, from well-formed ones that
// start past the end, which are unsatisfiable. "bytes=9-3" belongs to the first group,
// "bytes=100-" of 100 bytes to the second. "bytes=-500" asks for more than the file has and starts
// at 0.
TEST(AssetRanges, Table) {
  struct Case {
    const char* header;
    std::uint64_t size;
    RangeAnswer answer;
    std::uint64_t first, last;
  } cases[] = {
      {nullptr, 100, RangeAnswer::Whole, 0, 0},
      {"bytes=0-9", 100, RangeAnswer::Partial, 0, 9},
      {"bytes=90-", 100, RangeAnswer::Partial, 90, 99},
      {"bytes=-10", 100, RangeAnswer::Partial, 90, 99},
      {"bytes=-500", 100, RangeAnswer::Partial, 0, 99},
      {"bytes=50-500", 100, RangeAnswer::Partial, 50, 99},
      {"bytes=100-", 100, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAnswer::Unsatisfiable, 0, 0},
      {"bytes=9-3", 100, RangeAnswer::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, RangeAnswer::Whole, 0, 0},
      {"items=0-1", 100, RangeAnswer::Whole, 0, 0},
      {"bytes=+1-2", 100, RangeAnswer::Whole, 0, 0},
      {"bytes=99999999999999999999999-", 100, RangeAnswer::Whole, 0, 0},
      {"bytes=0-", 1 << 30, RangeAnswer::Partial, 0, (8u << 20) - 1},  // capped
  };
  for (const Case& c : cases) {
    std::string h = c.header ? c.header : "";
    // The cap is 8 MiB, so only the row with a file of 1 << 30 bytes reaches it: the last byte is
    // 8388607.
    RangeRequest r = parse_range(c.header ? &h : nullptr, c.size, 8u << 20);
    EXPECT_EQ(r.answer, c.answer) << h;
    // Bounds have a meaning only for a partial answer; the zeros in the other rows are not
    // compared.
    if (c.answer == RangeAnswer::Partial) {
      EXPECT_EQ(r.range.first, c.first) << h;
      EXPECT_EQ(r.range.last, c.last) << h;
    }
  }
}

}  // namespace
}  // namespace trelvo
