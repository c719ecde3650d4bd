/*
 * Checks which paths StaticFiles serves and which it refuses, against a real folder tree on disk.
 * The fixture builds a fresh tree for each test, with a file outside the root and a symlink
 * pointing to it, and one table of paths runs against it.
 */
#include "services/account/static_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace trelvo::account_service {
namespace {

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class AccountStaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
    // afterwards.
    std::string pattern = ::testing::TempDir() + "trelvo-static-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    write(base_ / "dist/index.html", "<html>app</html>");
    write(base_ / "dist/assets/index-1.js", "console.log(1)");
    write(base_ / "dist/assets/index-1.css", "body{}");
    write(base_ / "dist/.env", "SECRET=1");
    // Sits beside dist, so the cases that climb out of the root aim at a file that exists; a
    // refusal cannot come from a missing file.
    write(base_ / "outside.txt", "outside");
    std::filesystem::create_symlink(base_ / "outside.txt", base_ / "dist/leak.txt");
  }
  void TearDown() override { std::filesystem::remove_all(base_); }
  std::filesystem::path base_;
};

TEST_F(AccountStaticFiles, ServesFilesUnderTheRootOnly) {
  StaticFiles files(base_ / "dist");
  // An empty body means the path must be refused. The case with a zero byte gives its length, 13,
  // because a plain literal would end at "/index.html" and be served.
  struct Case {
    std::string path;
    std::optional<std::string> body;
    std::string type;
  } cases[] = {
      {"/", "<html>app</html>", "text/html; charset=utf-8"},
      {"/index.html", "<html>app</html>", "text/html; charset=utf-8"},
      {"/assets/index-1.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/assets//index-1.css", "body{}", "text/css; charset=utf-8"},
      {"/assets/", std::nullopt, ""},
      {"/missing.js", std::nullopt, ""},
      {"/../outside.txt", std::nullopt, ""},
      {"/assets/../../outside.txt", std::nullopt, ""},
      {"/.env", std::nullopt, ""},
      {"/leak.txt", std::nullopt, ""},  // a symlink that leads out of the root
      {"/assets\\..\\..\\outside.txt", std::nullopt, ""},
      {"relative", std::nullopt, ""},
      {std::string("/index.html\0x", 13), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = files.serve(c.path);
    ASSERT_EQ(r.has_value(), c.body.has_value()) << c.path;
    if (!r) continue;
    EXPECT_EQ(r->body, *c.body) << c.path;
    EXPECT_EQ(r->content_type, c.type) << c.path;
  }
}

}  // namespace
}  // namespace trelvo::account_service
