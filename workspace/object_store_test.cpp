/*
 * Tests object storage on real files below a temporary directory, chiefly through WorkspaceLibrary
 * and in two tests by calling secure_store directly. The fixture gives each test its own library
 * with one workspace. Many tests create valid objects, change the files behind the library's back
 * and then check what opening, renaming or deleting makes of them. Results are compared with the
 * bytes on disk or with a fresh scan, since a returned summary alone would not prove what was
 * stored. One test uses a fault hook to force two writers to overlap.
 */
#include "workspace/object_store.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "workspace/digest.hpp"
#include "workspace/secure_store.hpp"
#include "workspace/test_support.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

using testing::FaultScope;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kDoc = R"({"version":1,"elements":[{"id":"e1"}]})";

// The members are initialised in the order they are declared and each builds on the one before:
// the directory, the root in it, the library on that root, then the workspace. Reordering them
// would use a member before it exists.
class ObjectStoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp / "Trelvo";
  WorkspaceLibrary lib{root};
  Workspace w = lib.create_named("W").value();

  // Computes where an object belongs from its identifier alone, without looking at the disk, so it
  // also serves for files that are missing, damaged or replaced by links.
  fs::path file_of(const Uuid& id) { return w.path / object_path_from_objects_root(id); }
  WorkspaceDetail open() {
    auto d = lib.open_workspace(w.id);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the caller gets an empty detail and its own checks fail too.
    EXPECT_TRUE(d.ok()) << d.error();
    return d.ok() ? std::move(*d) : WorkspaceDetail{};
  }
};

TEST_F(ObjectStoreTest, CreateMakesShardsAndFile) {
  auto o = lib.create_object(w.id, "  Ideas ");
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->title, "Ideas");
  EXPECT_EQ(o->document_json, "");
  EXPECT_FALSE(o->warning);
  EXPECT_EQ(o->id.version(), 7);
  fs::path f = file_of(o->id);
  EXPECT_EQ(read_file(f), encode_object(*o).value());
  struct stat st{};
  ASSERT_EQ(::stat(f.parent_path().c_str(), &st), 0);
  // The mask 0077 keeps the group and other bits: a mode of 0750 would give 0050 and fail, while
  // 0700 gives 0. The owner's bits are not checked.
  EXPECT_EQ(st.st_mode & 0077, 0u);  // shards 0700
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // files 0600
  auto d = open();
  ASSERT_EQ(d.objects.size(), 1u);
  EXPECT_EQ(d.objects[0].id, o->id);
  EXPECT_TRUE(d.issues.empty());
}

TEST_F(ObjectStoreTest, RenameUpdateDelete) {
  auto o = lib.create_object(w.id, "One").value();
  auto renamed = lib.rename_object(w.id, o.id, "Two");
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed->title, "Two");
  auto updated = lib.update_object_document(w.id, o.id, kDoc);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->document_json, kDoc);
  // The save was given only an identifier and a document, so the title "Two" and the creation time
  // must come from the stored file and not from the older summary in o.
  EXPECT_EQ(updated->title, "Two");
  EXPECT_EQ(updated->created_at, o.created_at);
  auto d = open();
  ASSERT_EQ(d.objects.size(), 1u);
  EXPECT_EQ(d.objects[0].document_json, kDoc);
  // The document and the title are checked before the object is looked up, so these two errors
  // name the bad input while the object still exists.
  EXPECT_EQ(lib.update_object_document(w.id, o.id, "{}").error(), "The object document schema is unsupported.");
  EXPECT_EQ(lib.rename_object(w.id, o.id, " ").error(), "Enter an object title.");
  ASSERT_TRUE(lib.delete_object(w.id, o.id).ok());
  EXPECT_FALSE(fs::exists(file_of(o.id)));
  EXPECT_TRUE(fs::exists(file_of(o.id).parent_path()));  // shards stay
  EXPECT_EQ(lib.delete_object(w.id, o.id).error(), "Object " + o.id.str() + " could not be found.");
  Uuid none = Uuid::v7();
  EXPECT_EQ(lib.rename_object(w.id, none, "x").error(), "Object " + none.str() + " could not be found.");
}

TEST_F(ObjectStoreTest, ListOrder) {
  std::vector<ObjectSummary> made;
  // The three creations may fall within one millisecond, which is why the check below accepts
  // either a later time or, at equal times, a greater identifier.
  for (const char* t : {"a", "b", "c"}) made.push_back(lib.create_object(w.id, t).value());
  auto d = open();
  ASSERT_EQ(d.objects.size(), 3u);
  for (std::size_t i = 0; i + 1 < d.objects.size(); ++i) {
    const auto &a = d.objects[i], &b = d.objects[i + 1];
    EXPECT_TRUE(a.created_at > b.created_at || (a.created_at == b.created_at && a.id.bytes > b.id.bytes));
  }
}

TEST_F(ObjectStoreTest, CreateNeverReplaces) {
  auto o = lib.create_object(w.id, "First").value();
  std::string before = read_file(file_of(o.id));
  // Carries the first object's identifier under another title. WorkspaceLibrary makes a new
  // identifier for each creation, so a clash has to be forced through secure_store::write.
  ObjectSummary clash{"", "Second", std::nullopt, 5, o.id};
  auto r = secure_store::write(root, w, o.id, encode_object(clash).value());
  EXPECT_EQ(r.ok() ? "" : r.error(), "A knowledge object with identifier " + o.id.str() + " already exists.");
  EXPECT_EQ(read_file(file_of(o.id)), before);
  // The first object's file must be the sole entry in the folder, which shows that the refused
  // write left no temporary file behind.
  for (auto& e : fs::directory_iterator(file_of(o.id).parent_path())) EXPECT_EQ(e.path(), file_of(o.id));
}

TEST_F(ObjectStoreTest, HostileEntriesBecomeIssuesOrAreIgnored) {
  std::error_code ec_ignore;
  auto good = lib.create_object(w.id, "Good").value();
  auto other = lib.create_object(w.id, "Other").value();
  auto broken = lib.create_object(w.id, "Broken").value();
  fs::path objects = w.path / "objects";
  write_file(objects / "stray-file", "x");
  ::mkfifo((objects / "stray-fifo").c_str(), 0600);
  // A symlink where a shard folder would be, under a name no object of this test uses.
  std::string link_shard = "ab";
  // Tries "ab", then "00", "01" and so on until a name is free; n = 18 gives "12". The is_symlink
  // test is needed as well, because exists follows links and reports false for one whose target is
  // missing.
  for (int n = 0; fs::exists(objects / link_shard, ec_ignore) || fs::is_symlink(objects / link_shard); ++n)
    link_shard = "0123456789abcdef"[n / 16 % 16] + std::string(1, "0123456789abcdef"[n % 16]);
  fs::create_directory_symlink(tmp.path(), objects / link_shard);
  fs::path shard = file_of(good.id).parent_path();
  // Has just been written, so it is too young for the scan's cleanup: it must stay on disk and
  // must not be reported.
  write_file(shard / ".trelvo-object-0190f5a8-3c4b-7d2e-9f10-112233445566.tmp", "half written");
  // A FIFO with the object extension: opened non-blocking, refused as not a regular file.
  ::mkfifo((shard / "fifo.qxo").c_str(), 0600);
  // Points at a valid object file, so a refusal shows that the entry itself is judged and not the
  // file it leads to.
  fs::create_symlink(file_of(good.id), shard / "link.qxo");
  fs::create_directory(shard / "dir.qxo");
  // A valid object file copied to another object's place.
  fs::copy_file(file_of(other.id), shard / "copied.qxo");
  // A damaged object.
  std::string bytes = read_file(file_of(broken.id));
  // Flips one bit of the last byte and keeps the length, so the file still parses as far as its
  // sections and fails on the checksum.
  bytes.back() ^= 1;
  write_file(file_of(broken.id), bytes);
  auto d = open();
  std::vector<std::string> titles;
  for (auto& o : d.objects) titles.push_back(o.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Good", "Other"}));
  std::map<std::string, std::string> issues;
  // Keyed by file name alone, which works because the six expected entries have different names.
  for (auto& i : d.issues) issues[i.path.filename().string()] = i.message;
  EXPECT_EQ(issues[link_shard], "Symbolic links are not allowed in the object store.");
  EXPECT_EQ(issues["link.qxo"], "A .qxo entry is not a regular object file.");
  EXPECT_EQ(issues["dir.qxo"], "A .qxo entry is not a regular object file.");
  EXPECT_NE(issues["fifo.qxo"].find("The object is not a regular file."), std::string::npos);
  EXPECT_NE(issues["copied.qxo"].find("The object path does not match its identifier."), std::string::npos);
  EXPECT_EQ(issues[file_of(broken.id).filename().string()],
            "Invalid knowledge object at " + file_of(broken.id).string() + ": A section checksum does not match.");
  // Each lookup above names one of the six expected entries, so a seventh would mean that the
  // stray file, the stray FIFO or the young temporary file had been reported.
  EXPECT_EQ(issues.size(), 6u);
  for (std::size_t i = 0; i + 1 < d.issues.size(); ++i) EXPECT_LT(d.issues[i].path, d.issues[i + 1].path);
  EXPECT_TRUE(fs::exists(shard / ".trelvo-object-0190f5a8-3c4b-7d2e-9f10-112233445566.tmp"));
  // Deleting goes through the same checks as the scan, so a damaged object counts as not found and
  // its file is not removed.
  EXPECT_EQ(lib.delete_object(w.id, broken.id).error(), "Object " + broken.id.str() + " could not be found.");
}

TEST_F(ObjectStoreTest, LegacyKindsAndUnknownSectionsAreRewritten) {
  auto o = lib.create_object(w.id, "Old").value();
  // Rebuild the file with the former kind text and an optional unknown section.
  using cbor::Value;
  // Identifier and creation time are taken from the created object; with another identifier the
  // file would be refused for not matching its path.
  std::string payload = std::get<0>(cbor::encode(Value::array({Value::text("ostemira.knowledge-object"), Value::unsigned_int(1),
      Value::bytes({reinterpret_cast<const char*>(o.id.bytes.data()), 16}), Value::text("Old"), Value::unsigned_int(o.created_at)})));
  std::string extra = "opaque";
  auto digest = [](const std::string& p) { Digest d = blake3(p); return std::string(reinterpret_cast<const char*>(d.data()), 32); };
  auto d1 = digest(payload), d2 = digest(extra);
  // The length 8 is given because the text contains zero bytes; without it the string would end
  // after "QXO".
  std::string file = std::string("QXO\0\0\1\0\2", 8);
  // Builds one 48-byte table row: 16 bytes of numbers, high byte first, then the 32-byte digest of
  // the section. The offset counts from the start of the file.
  auto row = [&](std::uint16_t kind, std::uint16_t flags, std::uint32_t off, const std::string& p, const std::string& digest) {
    std::string r;
    r += static_cast<char>(kind >> 8); r += static_cast<char>(kind); r += '\0'; r += '\1';
    r += '\0'; r += static_cast<char>(flags); r += '\0'; r += '\0';
    for (int s = 24; s >= 0; s -= 8) r += static_cast<char>(off >> s);
    for (int s = 24; s >= 0; s -= 8) r += static_cast<char>(p.size() >> s);
    return r + digest;
  };
  // The first section starts at 104, which is the 8-byte header plus two rows of 48 bytes. The
  // second follows directly, at 104 plus the size of the payload.
  file += row(1, 1, 104, payload, d1) + row(99, 0, 104 + static_cast<std::uint32_t>(payload.size()), extra, d2) + payload + extra;
  write_file(file_of(o.id), file);
  auto d = open();
  ASSERT_EQ(d.objects.size(), 1u) << (d.issues.empty() ? "" : d.issues[0].message);
  // The title stays the same on purpose: a rename writes the file even when nothing differs, so
  // the old kind text and the extra section must disappear through the rewriting alone.
  auto r = lib.rename_object(w.id, o.id, "Old");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(file_of(o.id)), encode_object(*r).value());
}

TEST_F(ObjectStoreTest, ReplacedWorkspaceIsRefused) {
  auto o = lib.create_object(w.id, "x").value();
  // Another workspace of the same name takes the directory's place after the library scan.
  fs::rename(w.path, tmp / "moved.qxw");
  testing::make_workspace_dir(w.path, "W", Uuid::v7(), 1);
  // Passes the workspace value found before the swap straight to locate. A library method would
  // look the workspace up again first and so would not reach this check with an outdated value.
  auto r = secure_store::locate(root, w, o.id);
  EXPECT_EQ(r.ok() ? "" : r.error(), "Invalid workspace manifest at " + (w.path / "manifest.qxm").string() +
                                         ": The opened workspace no longer matches the requested identifier.");
}

TEST_F(ObjectStoreTest, SwappedShardLinkCannotRedirectWrites) {
  auto o = lib.create_object(w.id, "x").value();
  fs::path first = file_of(o.id).parent_path().parent_path();
  fs::rename(first, tmp / "away");
  // Following the link would lead to the very same object file, so a rename or deletion that
  // followed it would succeed and change data outside the workspace.
  fs::create_directory_symlink(tmp / "away", first);
  std::string before = read_file(tmp / "away" / file_of(o.id).parent_path().filename() / file_of(o.id).filename());
  // The scan would report the link as an issue, so the object is not found by its place either.
  auto r = lib.rename_object(w.id, o.id, "y");
  EXPECT_EQ(r.ok() ? "" : r.error(), "Object " + o.id.str() + " could not be found.");
  EXPECT_EQ(lib.delete_object(w.id, o.id).error(), "Object " + o.id.str() + " could not be found.");
  EXPECT_EQ(read_file(tmp / "away" / file_of(o.id).parent_path().filename() / file_of(o.id).filename()), before);
}

// Makes the first writer of an object file wait (a bounded time) until a second writer of it has
// reached its own write: without a lock per object, both then write what they read before the
// other's change, and one change is lost.
sys::FaultHook hold_first_object_write(std::atomic<int>& writers) {
  return [&writers](sys::Op op, std::string_view name) {
    // The size test must come first: for a name shorter than four characters the subtraction would
    // wrap around and substr would throw.
    if (op != sys::Op::Write || name.size() < 4 || name.substr(name.size() - 4) != ".qxo") return 0;
    if (++writers == 1) {
      // The wait needs its limit. With the lock in place the second writer cannot get here until
      // the first has finished, so the first sits out the full 300 ms and then goes on; without a
      // limit both would wait forever.
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (writers < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  };
}

TEST_F(ObjectStoreTest, RenameAndDocumentSaveAtOnceBothLand) {
  for (int round = 0; round < 3; ++round) {
    auto o = lib.create_object(w.id, "Start").value();
    std::atomic<int> writers{0};
    // Start as errors, so that a thread which never stored its result fails the checks below.
    Result<ObjectSummary> renamed = Error("not run"), updated = Error("not run");
    {
      // Installed after the creation, whose own write would otherwise count as the first writer.
      // The scope ends after both joins, so the hook stays in place while either thread runs and
      // never outlives the counter it refers to.
      FaultScope f(hold_first_object_write(writers));
      std::thread a([&] { renamed = lib.rename_object(w.id, o.id, "Renamed"); });
      std::thread b([&] { updated = lib.update_object_document(w.id, o.id, kDoc); });
      a.join();
      b.join();
    }
    ASSERT_TRUE(renamed.ok()) << renamed.error();
    ASSERT_TRUE(updated.ok()) << updated.error();
    // Reads the object again from disk: each returned summary contains its own change even if the
    // other call had overwritten it.
    auto d = open();
    auto it = std::find_if(d.objects.begin(), d.objects.end(), [&](const ObjectSummary& x) { return x.id == o.id; });
    ASSERT_NE(it, d.objects.end());
    EXPECT_EQ(it->title, "Renamed") << "the rename was lost";
    EXPECT_EQ(it->document_json, kDoc) << "the document save was lost";
  }
}

TEST_F(ObjectStoreTest, OperationsOpenTheObjectAtItsPlaceWithTheScansChecks) {
  auto good = lib.create_object(w.id, "Good").value();
  auto damaged = lib.create_object(w.id, "Damaged").value();
  std::string bytes = read_file(file_of(damaged.id));
  bytes.back() ^= 1;
  write_file(file_of(damaged.id), bytes);
  // A valid file of one object at another's place: the path check refuses it there.
  auto moved = lib.create_object(w.id, "Moved").value();
  // The target already holds the object's own file, so the copy fails without overwrite_existing.
  fs::copy_file(file_of(good.id), file_of(moved.id), fs::copy_options::overwrite_existing);
  auto linked = lib.create_object(w.id, "Linked").value();
  fs::rename(file_of(linked.id), tmp / "outside.qxo");
  fs::create_symlink(tmp / "outside.qxo", file_of(linked.id));
  // Damaged, misplaced, linked and never created objects must all give the same error from all
  // three operations.
  for (const Uuid& id : {damaged.id, moved.id, linked.id, Uuid::v7()}) {
    std::string missing = "Object " + id.str() + " could not be found.";
    EXPECT_EQ(lib.rename_object(w.id, id, "x").error(), missing);
    EXPECT_EQ(lib.update_object_document(w.id, id, kDoc).error(), missing);
    EXPECT_EQ(lib.delete_object(w.id, id).error(), missing);
  }
  // The refused operations must not have altered the damaged file, nor the file outside the
  // workspace that the link points to.
  EXPECT_EQ(read_file(file_of(damaged.id)), bytes);
  EXPECT_EQ(read_file(tmp / "outside.qxo"), encode_object(linked).value());
  ASSERT_TRUE(lib.rename_object(w.id, good.id, "Still good").ok());
}

TEST_F(ObjectStoreTest, ScanRemovesCrashLeftoversOlderThanAnHour) {
  auto o = lib.create_object(w.id, "Kept").value();
  fs::path shard = file_of(o.id).parent_path();
  // Two hours is well past the one-hour limit, while files written without this time are only
  // moments old, so a slow test run does not change the outcome.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  auto put = [&](const fs::path& p, bool old) {
    write_file(p, "left over");
    if (old) fs::last_write_time(p, old_time);
  };
  const std::string v7a = "0190f5a8-3c4b-7d2e-9f10-112233445566", v7b = "0190f5a8-3c4b-7d2e-9f10-112233445577";
  put(shard / (".trelvo-object-" + v7a + ".tmp"), true);
  put(shard / (".trelvo-object-" + v7b + ".tmp"), false);           // may still be written
  put(shard / ".trelvo-object-not-a-uuid.tmp", true);                // not a name the store makes
  put(w.path / ".trelvo" / (".canvas-" + v7a + ".tmp"), true);
  put(w.path / ".trelvo" / (".canvas-" + v7b + ".tmp"), false);
  put(w.path / "blobs" / (".media-" + v7a + ".part"), true);        // an upload may resume
  // Opening the workspace is what triggers the cleanup. No leftover is reported as an issue,
  // whether it is removed or kept.
  auto d = open();
  EXPECT_TRUE(d.issues.empty());
  EXPECT_FALSE(fs::exists(shard / (".trelvo-object-" + v7a + ".tmp")));
  EXPECT_TRUE(fs::exists(shard / (".trelvo-object-" + v7b + ".tmp")));
  EXPECT_TRUE(fs::exists(shard / ".trelvo-object-not-a-uuid.tmp"));
  EXPECT_FALSE(fs::exists(w.path / ".trelvo" / (".canvas-" + v7a + ".tmp")));
  EXPECT_TRUE(fs::exists(w.path / ".trelvo" / (".canvas-" + v7b + ".tmp")));
  EXPECT_TRUE(fs::exists(w.path / "blobs" / (".media-" + v7a + ".part")));
  EXPECT_TRUE(fs::exists(file_of(o.id)));
}

}  // namespace
}  // namespace trelvo::workspace
