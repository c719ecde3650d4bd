/*
 * Runs the workspace library against a real temporary directory: creating, listing, finding and
 * deleting workspaces, the move from .ostemira to .trelvo, a linked root and leftovers of
 * interrupted steps. Tests lay out the disk by hand or through the library, run an operation, then
 * compare both its result and what remains on disk. Error texts are compared literally, so
 * rewording a message means changing it here too. Concurrency is tested in two ways: threads
 * released together by a spinning counter, and a hook that lets another caller act at one chosen
 * rename.
 */
#include "workspace/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "workspace/durability.hpp"
#include "workspace/test_support.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

using testing::make_workspace_dir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The members depend on declaration order: root is built from tmp and lib from root, so moving
// them around would read an unconstructed member. The root is not created here; tests that put
// plain entries into it create it first.
class LibraryTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp / "Trelvo";
  WorkspaceLibrary lib{root};

  // Listing is more than a read: it creates a missing root, migrates former metadata folders and
  // clears leftovers, so in many tests this call is the action being tested. A failed listing is
  // recorded and becomes an empty scan, which lets the test reach its own checks.
  WorkspaceLibraryScan scan() {
    auto s = lib.list();
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(*s) : WorkspaceLibraryScan{};
  }
  // Lists again on each call, so it reflects the entries as they are now. Without an issue it
  // returns an empty string instead of reading past the end.
  std::string only_issue() {
    auto s = scan();
    EXPECT_EQ(s.issues.size(), 1u);
    return s.issues.empty() ? "" : s.issues[0].message;
  }
};

TEST_F(LibraryTest, MissingRootIsCreatedAndEmpty) {
  auto s = scan();
  EXPECT_TRUE(s.issues.empty());
  EXPECT_TRUE(s.workspaces.empty());
  EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(LibraryTest, CreateWritesExactlyTheLayout) {
  auto w = lib.create_named("Notes");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->name, "Notes");
  EXPECT_EQ(w->path, root / "Notes.qxw");
  EXPECT_FALSE(w->warning);
  EXPECT_EQ(w->id.version(), 7);
  std::vector<std::string> entries;
  for (auto& e : fs::recursive_directory_iterator(w->path)) entries.push_back(fs::relative(e.path(), w->path).string());
  std::sort(entries.begin(), entries.end());
  // The full sorted list must match, so an extra file fails as surely as a missing one.
  EXPECT_EQ(entries, (std::vector<std::string>{".trelvo", "blobs", "blobs/b3", "manifest.qxm", "objects", "revisions", "schemas"}));
  EXPECT_EQ(read_file(w->path / "manifest.qxm"), encode_manifest("Notes", w->id, w->created_at).value());
  auto s = scan();
  ASSERT_EQ(s.workspaces.size(), 1u);
  EXPECT_EQ(s.workspaces[0].id, w->id);
  EXPECT_FALSE(s.workspaces[0].warning);
  // Nothing temporary left behind.
  for (auto& e : fs::directory_iterator(root)) EXPECT_EQ(e.path().filename(), "Notes.qxw");
}

TEST_F(LibraryTest, CreateNamesAndRefusals) {
  ASSERT_TRUE(lib.create_named("Notes").ok());
  auto again = lib.create_named("Notes");
  EXPECT_EQ(again.ok() ? "" : again.error(), "A workspace already exists at " + (root / "Notes.qxw").string() + ".");
  auto suffixed = lib.create_named("Plan.qxw");
  ASSERT_TRUE(suffixed.ok());
  EXPECT_EQ(suffixed->name, "Plan");
  EXPECT_EQ(suffixed->path.filename(), "Plan.qxw");
  // The suffix comes off before the name is checked: "Plan .qxw" leaves "Plan ", which ends in a
  // blank. A check of the full input would let it through.
  auto blank = lib.create_named("Plan .qxw");
  EXPECT_EQ(blank.ok() ? "" : blank.error(), "Workspace names cannot start or end with whitespace.");
  EXPECT_EQ(lib.create_named("a/b").error(), "Workspace names cannot contain path separators or reserved filename characters.");
}

TEST_F(LibraryTest, EntryRules) {
  fs::create_directories(root);
  write_file(root / "Notes.qxw", "not a directory");
  EXPECT_EQ(only_issue(), "A .qxw entry is not a workspace directory.");
  fs::remove(root / "Notes.qxw");
  // A complete workspace outside the root, so the link to it can be refused only for being a link.
  make_workspace_dir(tmp / "elsewhere.qxw", "elsewhere", Uuid::v7(), 1);
  fs::create_directory_symlink(tmp / "elsewhere.qxw", root / "elsewhere.qxw");
  EXPECT_EQ(only_issue(), "A .qxw entry is not a workspace directory.");
  fs::remove(root / "elsewhere.qxw");
  // The next three directories give neither a workspace nor an issue: another suffix, a suffix
  // with no name before it, and a creating prefix without .qxw.
  fs::create_directories(root / "Notes.txt");
  fs::create_directories(root / ".qxw");
  fs::create_directories(root / ".trelvo-creating-x");
  make_workspace_dir(root / ".Notes.qxw", ".Notes", Uuid::v7(), 1);
  // The suffix is matched without regard to case, and a name may begin with a dot. Plan is listed
  // first because its creation time, 2, is newer than 1.
  make_workspace_dir(root / "Plan.QXW", "Plan", Uuid::v7(), 2);
  auto s = scan();
  EXPECT_TRUE(s.issues.empty());
  ASSERT_EQ(s.workspaces.size(), 2u);
  EXPECT_EQ(s.workspaces[0].name, "Plan");
  EXPECT_EQ(s.workspaces[1].name, ".Notes");
}

struct DamageCase {
  const char* name;
  std::function<void(const fs::path&)> damage;
  std::string message;
};

TEST_F(LibraryTest, DamagedWorkspacesBecomeIssues) {
  Uuid id = Uuid::v7();
  // Some cases sit just past a limit or pin the order of checks. A name of 201 bytes is one over,
  // and its length is reported although it also differs from the directory; 65537 is one over
  // kManifestLimit. "plan" in Plan.qxw shows that case counts, and the objects link is refused
  // although it points at a real directory.
  std::vector<DamageCase> cases = {
      {"name mismatch", [&](const fs::path& w) { write_file(w / "manifest.qxm", encode_manifest("plan", id, 1).value()); },
       "The manifest name does not match the workspace directory."},
      {"non-canonical", [&](const fs::path& w) { write_file(w / "manifest.qxm", encode_manifest("Plan.qxw", id, 1).value()); },
       "The manifest contains a non-canonical workspace name."},
      {"invalid name", [&](const fs::path& w) { write_file(w / "manifest.qxm", encode_manifest(std::string(201, 'x'), id, 1).value()); },
       "Workspace names must be 200 bytes or fewer."},
      {"no b3", [](const fs::path& w) { fs::remove(w / "blobs/b3"); }, "The workspace directory structure is incomplete."},
      {"schemas a file", [](const fs::path& w) { fs::remove(w / "schemas"); write_file(w / "schemas", ""); },
       "The workspace directory structure is invalid."},
      {"objects a link", [](const fs::path& w) { fs::remove(w / "objects"); fs::create_directory_symlink(w / "revisions", w / "objects"); },
       "The workspace directory structure is invalid."},
      {"too large", [](const fs::path& w) { write_file(w / "manifest.qxm", std::string(65537, 'x')); },
       "The manifest exceeds the supported size limit."},
      {"garbage", [](const fs::path& w) { write_file(w / "manifest.qxm", "\xff"); }, "Could not decode CBOR: "},
      {"directory", [](const fs::path& w) { fs::remove(w / "manifest.qxm"); fs::create_directory(w / "manifest.qxm"); },
       "The manifest is not a regular file."},
      // Opened non-blocking: a FIFO cannot hang the scan.
      {"fifo", [](const fs::path& w) { fs::remove(w / "manifest.qxm"); ::mkfifo((w / "manifest.qxm").c_str(), 0600); },
       "The manifest is not a regular file."},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::path w = root / "Plan.qxw";
    make_workspace_dir(w, "Plan", id, 1);
    c.damage(w);
    auto s = scan();
    ASSERT_EQ(s.issues.size(), 1u) << c.name;
    // Structural faults carry the manifest path in their message too, while the issue's path is
    // the workspace directory. Only the start is compared because the decoder's own reason follows
    // "Could not decode CBOR: ".
    std::string prefix = "Invalid workspace manifest at " + (w / "manifest.qxm").string() + ": " + c.message;
    EXPECT_EQ(s.issues[0].message.substr(0, prefix.size()), prefix) << c.name;
    EXPECT_EQ(s.issues[0].path, w);
    EXPECT_TRUE(s.workspaces.empty());
  }
  // Kept out of the table because this error opens differently. The link leads to a valid manifest
  // with the matching name, so following it would load the workspace.
  fs::remove_all(root);
  make_workspace_dir(root / "Plan.qxw", "Plan", id, 1);
  fs::create_directories(tmp / "target");
  write_file(tmp / "target" / "manifest.qxm", encode_manifest("Plan", id, 1).value());
  fs::remove(root / "Plan.qxw" / "manifest.qxm");
  fs::create_symlink(tmp / "target" / "manifest.qxm", root / "Plan.qxw" / "manifest.qxm");
  std::string issue = only_issue();
  EXPECT_NE(issue.find("Could not open the workspace manifest without following links at"), std::string::npos) << issue;
}

// Newest comes first: 30 leads and 10 ends. The six created at 20 are ordered by lower-cased name,
// and where that is equal A precedes a. A.qxw and a.qxw can exist side by side only on a
// case-sensitive file system.
TEST_F(LibraryTest, SortOrder) {
  fs::create_directories(root);
  Uuid same = Uuid::v7();
  make_workspace_dir(root / "old.qxw", "old", Uuid::v7(), 10);
  make_workspace_dir(root / "B.qxw", "B", Uuid::v7(), 20);
  make_workspace_dir(root / "a.qxw", "a", Uuid::v7(), 20);
  make_workspace_dir(root / "A.qxw", "A", Uuid::v7(), 20);
  make_workspace_dir(root / "new.qxw", "new", same, 30);
  make_workspace_dir(root / "\xC3\x84rger.qxw", "\xC3\x84rger", Uuid::v7(), 20);  // Ä sorts as ä, after B
  make_workspace_dir(root / "\xCE\xA9" "b.qxw", "\xCE\xA9" "b", Uuid::v7(), 20);          // Ωb after ωa, by lower case
  make_workspace_dir(root / "\xCF\x89" "a.qxw", "\xCF\x89" "a", Uuid::v7(), 20);
  auto s = scan();
  std::vector<std::string> names;
  for (auto& w : s.workspaces) names.push_back(w.path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"new.qxw", "A.qxw", "a.qxw", "B.qxw", "\xC3\x84rger.qxw", "\xCF\x89" "a.qxw", "\xCE\xA9" "b.qxw", "old.qxw"}));
}

// Lookup goes by the identifier in the manifest, so two differently named directories can claim
// the same one. find_workspace then refuses to choose, while the listing still shows both.
TEST_F(LibraryTest, FindAndDuplicates) {
  Uuid id = Uuid::v7(), other = Uuid::v7();
  make_workspace_dir(root / "One.qxw", "One", id, 1);
  ASSERT_TRUE(lib.find_workspace(id).ok());
  EXPECT_EQ(lib.find_workspace(other).error(), "Workspace " + other.str() + " was not found in the library.");
  make_workspace_dir(root / "Two.qxw", "Two", id, 2);
  EXPECT_EQ(lib.find_workspace(id).error(),
            "More than one workspace uses identifier " + id.str() + "; resolve the duplicate manifests before opening it.");
  EXPECT_EQ(scan().workspaces.size(), 2u);
}

TEST_F(LibraryTest, DeleteRemovesTheWholeDirectory) {
  auto w = lib.create_named("Gone").value();
  write_file(w.path / ".trelvo" / "canvas.json", "{}");
  // The link leads to the directory that holds the library itself, so a delete that followed it
  // would wipe the whole test tree.
  fs::create_directory_symlink(tmp.path(), w.path / "blobs" / "escape");  // removed, never followed
  ASSERT_TRUE(lib.delete_workspace(w.id).ok());
  EXPECT_FALSE(fs::exists(w.path));
  EXPECT_TRUE(fs::exists(tmp.path()));
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(lib.delete_workspace(w.id).error(), "Workspace " + w.id.str() + " was not found in the library.");
}

TEST_F(LibraryTest, TwoCreatesOfOneNameAtOnce) {
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(root);
    fs::create_directories(root);
    std::atomic<int> ready{0};
    // The preset error matches neither accepted outcome, so a slot that its thread never filled
    // fails below. Each thread writes its own element, which needs no lock, and the joins come
    // before any read.
    std::vector<Result<Workspace>> results(4, Error("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        // Spinning until all four have arrived makes the calls overlap; otherwise the first thread
        // could finish before the last one starts.
        ready++;
        while (ready < 4) {}
        results[i] = lib.create_named("Race");
      });
    for (auto& t : threads) t.join();
    int won = 0;
    for (auto& r : results) {
      if (r.ok()) ++won;
      else EXPECT_EQ(r.error(), "A workspace already exists at " + (root / "Race.qxw").string() + ".");
    }
    EXPECT_EQ(won, 1);
    auto s = scan();
    ASSERT_EQ(s.workspaces.size(), 1u);
    // Counted from the directory itself, since a scan passes over creating names and would hide a
    // leftover.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(root)) ++entries;
    EXPECT_EQ(entries, 1) << "a losing creation left its temporary directory";
  }
}

TEST_F(LibraryTest, MetadataMigrationMatrix) {
  Uuid id = Uuid::v7();
  fs::path w = root / "M.qxw";
  auto reset = [&] {
    fs::remove_all(root);
    make_workspace_dir(w, "M", id, 1);
  };
  // Only the former directory: renamed.
  reset();
  fs::remove(w / ".trelvo");
  fs::create_directory(w / ".ostemira");
  write_file(w / ".ostemira" / "canvas.json", "old");
  write_file(w / ".ostemira" / "other", "x");
  EXPECT_EQ(scan().workspaces.size(), 1u);
  EXPECT_FALSE(fs::exists(w / ".ostemira"));
  EXPECT_EQ(read_file(w / ".trelvo" / "canvas.json"), "old");
  // Renaming the whole folder carries unrelated files along. When both folders exist, canvas.json
  // alone moves, as the step with notes below shows.
  EXPECT_TRUE(fs::exists(w / ".trelvo" / "other"));
  // Both, only the former has canvas.json: it moves and the empty former directory goes.
  reset();
  fs::create_directory(w / ".ostemira");
  write_file(w / ".ostemira" / "canvas.json", "old");
  EXPECT_EQ(scan().workspaces.size(), 1u);
  EXPECT_FALSE(fs::exists(w / ".ostemira"));
  EXPECT_EQ(read_file(w / ".trelvo" / "canvas.json"), "old");
  // Both hold canvas.json: the current one wins, the former stays.
  reset();
  fs::create_directory(w / ".ostemira");
  write_file(w / ".ostemira" / "canvas.json", "old");
  write_file(w / ".trelvo" / "canvas.json", "new");
  EXPECT_EQ(scan().workspaces.size(), 1u);
  EXPECT_EQ(read_file(w / ".trelvo" / "canvas.json"), "new");
  EXPECT_EQ(read_file(w / ".ostemira" / "canvas.json"), "old");
  // Both, the former holds something else: it stays, the workspace loads.
  reset();
  fs::create_directory(w / ".ostemira");
  write_file(w / ".ostemira" / "notes", "keep");
  EXPECT_EQ(scan().workspaces.size(), 1u);
  EXPECT_EQ(read_file(w / ".ostemira" / "notes"), "keep");
  // An empty former directory next to the current one is removed.
  reset();
  fs::create_directory(w / ".ostemira");
  EXPECT_EQ(scan().workspaces.size(), 1u);
  EXPECT_FALSE(fs::exists(w / ".ostemira"));
}

// Another scan of the same workspace does a step first, at the moment of this scan's rename: what
// that other caller did counts as done, and nothing it made is overwritten.
TEST_F(LibraryTest, MetadataMigrationRacingAnotherScan) {
  Uuid id = Uuid::v7();
  fs::path w = root / "M.qxw", former = w / ".ostemira", current = w / ".trelvo";
  struct Case {
    const char* what;
    bool current_exists;                // .trelvo exists before the scan
    std::string hooked_target;          // the rename at which the other caller acts
    std::function<void()> other;        // what it does there
    std::string canvas_after;           // .trelvo/canvas.json afterwards
    bool former_left;                   // .ostemira still there afterwards
  };
  std::vector<Case> cases = {
      {"the other renamed the folder", false, ".trelvo", [&] { fs::rename(former, current); }, "old", false},
      // A .trelvo made between the existence test and the rename is never replaced.
      {"a .trelvo appeared", false, ".trelvo",
       [&] { fs::create_directory(current); write_file(current / "canvas.json", "new"); }, "new", true},
      {"the other moved the canvas and removed the folder", true, "canvas.json",
       [&] { fs::rename(former / "canvas.json", current / "canvas.json"); fs::remove(former); }, "old", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    make_workspace_dir(w, "M", id, 1);
    if (!c.current_exists) fs::remove(current);
    fs::create_directory(former);
    write_file(former / "canvas.json", "old");
    // The exchange in the hook sets this flag before the other caller's step runs, so the step
    // happens once per case even if the scan renames to the same target again.
    std::atomic<bool> done{false};
    WorkspaceLibraryScan s;
    {
      // The hook compares the end of the rename target, so ".trelvo" fits a path such as
      // M.qxw/.trelvo. Returning 0 injects no failure: the scan's own rename goes ahead and meets
      // what the other caller left. The enclosing block removes the hook before the checks, since
      // find_workspace scans again.
      testing::FaultScope f([&](sys::Op op, std::string_view to) {
        std::string_view tail = c.hooked_target;
        if (op == sys::Op::Rename && to.size() >= tail.size() && to.substr(to.size() - tail.size()) == tail &&
            !done.exchange(true))
          c.other();
        return 0;
      });
      s = scan();
    }
    // Without this, a case could pass without reaching the hooked rename and would prove nothing
    // about the race.
    EXPECT_TRUE(done) << c.what;
    EXPECT_TRUE(s.issues.empty()) << c.what << ": " << (s.issues.empty() ? "" : s.issues[0].message);
    ASSERT_EQ(s.workspaces.size(), 1u) << c.what;
    // In the second case "new" stays in .trelvo and "old" in .ostemira, so the former folder
    // remains; in the other two "old" ends up in .trelvo and the former folder is gone.
    EXPECT_EQ(read_file(current / "canvas.json"), c.canvas_after) << c.what;
    EXPECT_EQ(fs::exists(former), c.former_left) << c.what;
    EXPECT_TRUE(lib.find_workspace(id).ok()) << c.what;
  }
}

// find_workspace scans too, so six lookups race to rename one .ostemira. A thread whose source has
// already gone must treat the move as done: every lookup has to succeed, not just the one that
// renamed.
TEST_F(LibraryTest, ParallelScansMigrateOnce) {
  Uuid id = Uuid::v7();
  fs::path w = root / "M.qxw";
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(root);
    make_workspace_dir(w, "M", id, 1);
    fs::remove(w / ".trelvo");
    fs::create_directory(w / ".ostemira");
    write_file(w / ".ostemira" / "canvas.json", "old");
    std::vector<Result<Workspace>> found(6, Error("not run"));
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (std::size_t i = 0; i < found.size(); ++i)
      threads.emplace_back([&, i] {
        ready++;
        while (ready < static_cast<int>(found.size())) {}
        found[i] = lib.find_workspace(id);
      });
    for (auto& t : threads) t.join();
    for (auto& r : found) EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(w / ".trelvo" / "canvas.json"), "old");
    EXPECT_FALSE(fs::exists(w / ".ostemira"));
  }
}

// A library folder that is itself a symbolic link: listing and every operation below it agree.
TEST_F(LibraryTest, LinkedLibraryFolderWorksThroughout) {
  fs::path real = tmp / "real library";
  fs::create_directories(real);
  fs::create_directory_symlink(real, root);
  auto created = lib.create_named("Linked");
  ASSERT_TRUE(created.ok()) << created.error();
  // Returned paths go through the resolved folder instead of the link, and create, list and open
  // must agree on that form.
  EXPECT_EQ(created->path, real / "Linked.qxw");
  auto s = scan();
  ASSERT_EQ(s.workspaces.size(), 1u);
  EXPECT_EQ(s.workspaces[0].path, real / "Linked.qxw");
  auto opened = lib.open_workspace(created->id);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->workspace.path, s.workspaces[0].path);
  // The order matters from here on: the object must exist to be renamed and updated, and it is
  // deleted before its workspace.
  auto o = lib.create_object(created->id, "Panel");
  ASSERT_TRUE(o.ok()) << o.error();
  ASSERT_TRUE(lib.rename_object(created->id, o->id, "Renamed").ok());
  ASSERT_TRUE(lib.update_object_document(created->id, o->id, R"({"version":1,"elements":[]})").ok());
  EXPECT_EQ(lib.open_workspace(created->id).value().objects.at(0).title, "Renamed");
  ASSERT_TRUE(lib.save_canvas_document(created->id, R"({"version":1,"elements":[]})").ok());
  EXPECT_TRUE(lib.load_canvas_document(created->id).value().has_value());
  Uuid media = Uuid::v7();
  ASSERT_TRUE(lib.write_canvas_media_chunk(created->id, media, 0, 2, "ab").ok());
  EXPECT_EQ(lib.read_canvas_media_chunk(created->id, media, 0, 2).value(), "ab");
  ASSERT_TRUE(lib.delete_object(created->id, o->id).ok());
  ASSERT_TRUE(lib.delete_workspace(created->id).ok());
  EXPECT_TRUE(fs::is_symlink(root));
  EXPECT_TRUE(fs::is_empty(real));
}

// What a crash or a failed step left in the library root: a workspace under its deleting name is
// finished off; a creation older than an hour is removed; anything else the store did not name stays.
TEST_F(LibraryTest, ScanFinishesDeletionsAndRemovesOldCreations) {
  fs::create_directories(root);
  // Well-formed identifiers, because a leftover counts as the store's own only when one follows
  // the prefix.
  const std::string v7a = "0190f5a8-3c4b-7d2e-9f10-112233445566", v7b = "0190f5a8-3c4b-7d2e-9f10-112233445577";
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  make_workspace_dir(root / (".trelvo-deleting-" + v7a), "Gone", Uuid::v7(), 1);
  make_workspace_dir(root / (".trelvo-creating-" + v7a), "Old", Uuid::v7(), 1);
  // Set after the directory is filled, because adding entries refreshes its modification time.
  fs::last_write_time(root / (".trelvo-creating-" + v7a), old_time);
  make_workspace_dir(root / (".trelvo-creating-" + v7b), "Fresh", Uuid::v7(), 1);  // may still be built
  fs::create_directories(root / ".trelvo-creating-someone-elses");
  fs::last_write_time(root / ".trelvo-creating-someone-elses", old_time);
  auto s = scan();
  EXPECT_TRUE(s.issues.empty());
  EXPECT_TRUE(s.workspaces.empty());
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Two of the four entries go: the deleting one although it is new, since age does not matter for
  // it, and the creation that is two hours old. The fresh creation stays for its age, the last one
  // for its name.
  EXPECT_EQ(names, (std::vector<std::string>{".trelvo-creating-" + v7b, ".trelvo-creating-someone-elses"}));
}

}  // namespace
}  // namespace trelvo::workspace
