#include "workspace/library_location.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "workspace/test_support.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LibraryLocation, MigrationMatrix) {
  TempDir docs;
  fs::path cur = docs / "Trelvo", old = docs / "Ostemira";
  // Neither: nothing happens, the root is not created here.
  ASSERT_TRUE(workspace_library_in(docs.path()).ok());
  EXPECT_FALSE(fs::exists(cur));
  // Only the former library: renamed whole.
  fs::create_directories(old / "A.qxw");
  write_file(old / "note", "n");
  auto lib = workspace_library_in(docs.path());
  ASSERT_TRUE(lib.ok()) << lib.error();
  EXPECT_EQ(lib->root(), cur);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(names_in(cur), (std::vector<std::string>{"A.qxw", "note"}));
  // Both: free names move in, taken names stay behind, and stay on every later call.
  fs::create_directories(old / "B.qxw");
  write_file(old / "A.qxw", "legacy A");
  ASSERT_TRUE(workspace_library_in(docs.path()).ok());
  EXPECT_EQ(names_in(cur), (std::vector<std::string>{"A.qxw", "B.qxw", "note"}));
  EXPECT_TRUE(fs::is_directory(cur / "A.qxw"));
  EXPECT_EQ(names_in(old), std::vector<std::string>{"A.qxw"});
  ASSERT_TRUE(workspace_library_in(docs.path()).ok());
  EXPECT_EQ(read_file(old / "A.qxw"), "legacy A");
  // An empty former library next to the current one is removed.
  fs::remove(old / "A.qxw");
  ASSERT_TRUE(workspace_library_in(docs.path()).ok());
  EXPECT_FALSE(fs::exists(old));
  // A dangling link named like an entry counts as taken: nothing replaces it.
  fs::create_directories(old);
  write_file(old / "C.qxw", "legacy C");
  fs::create_symlink(docs / "nowhere", cur / "C.qxw");
  ASSERT_TRUE(workspace_library_in(docs.path()).ok());
  EXPECT_TRUE(fs::is_symlink(cur / "C.qxw"));
  EXPECT_EQ(read_file(old / "C.qxw"), "legacy C");
}

// Another command migrates at the same moment and does a step first, at the moment of this call's
// rename: the step counts as done, the call succeeds, and everything ends up in the library once.
TEST(LibraryLocation, MigrationRacingAnotherCommand) {
  struct Case {
    const char* what;
    bool current_exists;
    std::string hooked_target;  // the rename (by its target's last component) at which the other acts
    std::function<void(const fs::path& legacy, const fs::path& current)> other;
  };
  std::vector<Case> cases = {
      {"the other renamed the whole folder", false, "Trelvo",
       [](const fs::path& l, const fs::path& c) { fs::rename(l, c); }},
      {"the other moved the entry", true, "A.qxw",
       [](const fs::path& l, const fs::path& c) { fs::rename(l / "A.qxw", c / "A.qxw"); }},
      {"the other moved everything and removed the folder", true, "A.qxw",
       [](const fs::path& l, const fs::path& c) {
         for (const char* n : {"A.qxw", "B.qxw"})
           if (fs::exists(l / n)) fs::rename(l / n, c / n);
         fs::remove(l);
       }},
  };
  for (const auto& c : cases) {
    TempDir docs;
    fs::path cur = docs / "Trelvo", old = docs / "Ostemira";
    fs::create_directories(old / "A.qxw");
    fs::create_directories(old / "B.qxw");
    if (c.current_exists) fs::create_directories(cur);
    std::atomic<bool> done{false};
    Result<WorkspaceLibrary> r = Error("not run");
    {
      testing::FaultScope f([&](sys::Op op, std::string_view to) {
        if (op == sys::Op::Rename && fs::path(to).filename() == c.hooked_target && !done.exchange(true)) c.other(old, cur);
        return 0;
      });
      r = workspace_library_in(docs.path());
    }
    EXPECT_TRUE(done) << c.what;
    EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(names_in(cur), (std::vector<std::string>{"A.qxw", "B.qxw"})) << c.what;
    EXPECT_FALSE(fs::exists(old)) << c.what;
  }
}

TEST(LibraryLocation, ParallelCommandsMigrateOnce) {
  for (int round = 0; round < 30; ++round) {
    TempDir docs;
    fs::path cur = docs / "Trelvo", old = docs / "Ostemira";
    for (const char* n : {"A.qxw", "B.qxw", "C.qxw", "note"}) fs::create_directories(old / n);
    if (round % 2) fs::create_directories(cur);  // both paths of the migration: rename whole, or merge
    std::vector<Status> results(6, Error("not run"));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
      threads.emplace_back([&, i] {
        ready++;
        while (ready < static_cast<int>(results.size())) {}
        auto lib = workspace_library_in(docs.path());
        results[i] = lib.ok() ? ok_status() : Status(Error(lib.error()));
      });
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_TRUE(r.ok()) << "round " << round << ": " << r.error();
    EXPECT_EQ(names_in(cur), (std::vector<std::string>{"A.qxw", "B.qxw", "C.qxw", "note"}));
    EXPECT_FALSE(fs::exists(old));
  }
}

TEST(LibraryLocation, FailuresGiveTheSentences) {
  TempDir docs;
  fs::create_directories(docs / "Trelvo");
  write_file(docs / "Ostemira", "a file, not a folder");
  auto r = workspace_library_in(docs.path());
  EXPECT_EQ(r.ok() ? "" : r.error(), "The previous workspace library could not be read: Not a directory (os error 20)");
}

}  // namespace
}  // namespace trelvo::workspace
