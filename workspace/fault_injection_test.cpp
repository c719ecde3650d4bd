// Writes, flushes and renames made to fail on purpose: what each operation answers, and that the
// files on disk are the old ones or the new ones, never a mixture or a leftover.
#include <gtest/gtest.h>

#include <atomic>

#include "workspace/canvas_store.hpp"
#include "workspace/library.hpp"
#include "workspace/test_support.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

using testing::FaultScope;
using testing::read_file;
using testing::TempDir;

// The length check comes first because a tail longer than the string would wrap the subtraction
// and make substr throw.
bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// Fails `op` on entries whose label ends with `tail`.
sys::FaultHook fail(sys::Op op, std::string tail, int error = EIO) {
  // Captured by copy, since the hook outlives this call. Answering 0 lets the operation go ahead;
  // anything else is the errno it fails with. Every matching call fails, not just the first.
  return [=](sys::Op o, std::string_view name) { return o == op && ends_with(name, tail) ? error : 0; };
}

// Sorted because directory iteration has no fixed order. Dot files are listed too, which is how a
// forgotten temporary file shows up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kEio = "Input/output error (os error 5)";
const std::string kEacces = "Permission denied (os error 13)";

// The sentence of a failed result, for messages whose middle holds a fresh temporary name.
void expect_sentence(const std::string& got, const std::string& head, const std::string& tail) {
  // The length check keeps head and tail from sharing characters: a head of 10 and a tail of 5
  // need at least 15. What lies between them is not compared.
  EXPECT_TRUE(got.size() >= head.size() + tail.size() && got.compare(0, head.size(), head) == 0 &&
              got.compare(got.size() - tail.size(), tail.size(), tail) == 0)
      << "got: " << got << "\nwanted: " << head << "…" << tail;
}
// A success becomes the word "succeeded", so a fault that never fired shows up as a plain mismatch
// of sentences.
template <typename T>
std::string error_of(const Result<T>& r) { return r.ok() ? "succeeded" : r.error(); }

// Each test gets its own directory and library. The members must stay in this order, as root is
// built from tmp and lib from root.
class FaultTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp / "Trelvo";
  WorkspaceLibrary lib{root};
};

// Faults strike in the order creation proceeds: write, file flush, rename, flush of the root. The
// first three must undo everything, which is also why the name "A" can be used again each time.
TEST_F(FaultTest, WorkspaceCreation) {
  fs::create_directories(root);
  {
    FaultScope f(fail(sys::Op::Write, "manifest.qxm"));
    expect_sentence(error_of(lib.create_named("A")), "Could not write the workspace manifest at " + root.string() + "/.trelvo-creating-",
                    "/manifest.qxm: " + kEio);
    EXPECT_TRUE(names_in(root).empty()) << "the temporary directory was left behind";
  }
  {
    FaultScope f(fail(sys::Op::FileSync, "manifest.qxm"));
    expect_sentence(error_of(lib.create_named("A")), "Could not write the workspace manifest at " + root.string() + "/.trelvo-creating-",
                    "/manifest.qxm: " + kEio);
    EXPECT_TRUE(names_in(root).empty());
  }
  {
    // The rename is matched by its destination, not by the temporary name it starts from. That
    // destination is known beforehand, so the whole sentence can be compared.
    FaultScope f(fail(sys::Op::Rename, "A.qxw"));
    auto r = lib.create_named("A");
    EXPECT_EQ(r.ok() ? "" : r.error(), "Could not commit the workspace directory without replacing existing data at " +
                                           (root / "A.qxw").string() + ": " + kEio);
    EXPECT_TRUE(names_in(root).empty());
  }
  {
    // Only the flush of the library root fails: the workspace exists, with a warning.
    FaultScope f(fail(sys::Op::DirSync, "Trelvo"));
    auto r = lib.create_named("A");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->warning.value_or(""), "The workspace was created, but durability could not be confirmed: Could not "
                                       "synchronize the workspace directory at " + root.string() + ": " + kEio);
  }
  // Of the four attempts only the last, which merely warned, put a workspace in place.
  EXPECT_EQ(lib.list()->workspaces.size(), 1u);
}

TEST_F(FaultTest, WorkspaceDeletion) {
  auto w = lib.create_named("D").value();
  {
    FaultScope f(fail(sys::Op::Rename, ""));
    // This rename is the first step of a deletion, so its failure must leave the workspace where
    // it was, still to be found under its id.
    EXPECT_EQ(error_of(lib.delete_workspace(w.id)), "Could not prepare the workspace for deletion at " + w.path.string() + ": " + kEio);
  }
  EXPECT_TRUE(lib.find_workspace(w.id).ok());
  {
    // The flush after the first rename fails: the workspace stays under its deleting name, and the
    // next scan finishes the deletion instead of hiding it there for good.
    FaultScope f(fail(sys::Op::DirSync, "Trelvo"));
    EXPECT_EQ(error_of(lib.delete_workspace(w.id)), "Could not synchronize the workspace directory at " + root.string() + ": " + kEio);
  }
  // This lookup does the scan, now without the fault. It must come before the next check, which
  // expects the scan to have cleared the root.
  EXPECT_EQ(error_of(lib.find_workspace(w.id)), "Workspace " + w.id.str() + " was not found in the library.");
  EXPECT_TRUE(names_in(root).empty()) << "the scan left the half-deleted workspace";
}

// The n-th unlink of the removal fails. Only a tree that lost nothing takes its name back, whole;
// any other is never put back half-removed, and the next scan removes what is left.
TEST_F(FaultTest, WorkspaceRemovalFailingPartWay) {
  const std::string canvas = R"({"version":1,"elements":["kept"]})";
  // The fault must fire in every round, so the tree built below has to need at least 13 unlinks
  // for the last one. With fewer, the deletion would succeed and the round fail.
  for (int n : {1, 2, 3, 5, 8, 13}) {
    auto w = lib.create_named("R" + std::to_string(n)).value();
    for (const char* t : {"one", "two", "three"}) ASSERT_TRUE(lib.create_object(w.id, t).ok());
    ASSERT_TRUE(lib.save_canvas_document(w.id, canvas).ok());
    // Offset 0 plus 4 bytes reaches the total of 4, so this single chunk completes the media.
    ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, Uuid::v7(), 0, 4, "blob").ok());
    auto before = lib.open_workspace(w.id).value();
    std::atomic<int> unlinks{0};
    // Holds an error from the start, so that a deletion that never ran cannot pass for one that
    // failed as expected.
    Status r = Error("not run");
    {
      // Only unlinks are counted, and only the n-th fails. For n = 3 the first two go through, the
      // third answers EACCES and later ones would succeed again.
      FaultScope f([&](sys::Op op, std::string_view) { return op == sys::Op::Unlink && ++unlinks == n ? EACCES : 0; });
      r = lib.delete_workspace(w.id);
    }
    expect_sentence(error_of(r), "Could not delete the workspace directory at " + root.string() + "/.trelvo-deleting-", ": " + kEacces);
    // With the very first unlink refused, nothing is gone yet, so the workspace must be back under
    // its own name with its titles and canvas intact.
    if (n == 1) {
      auto after = lib.open_workspace(w.id);
      ASSERT_TRUE(after.ok()) << after.error();
      ASSERT_EQ(after->objects.size(), before.objects.size());
      for (std::size_t i = 0; i < before.objects.size(); ++i) EXPECT_EQ(after->objects[i].title, before.objects[i].title);
      EXPECT_EQ(*lib.load_canvas_document(w.id).value(), canvas);
      // The restored workspace must still be deletable, and the empty root expected at the end of
      // the round depends on it.
      ASSERT_TRUE(lib.delete_workspace(w.id).ok());
    } else {
      EXPECT_FALSE(fs::exists(w.path)) << "a half-removed tree was put back, n = " << n;
      // As well as checking the answer, this lookup runs the scan that removes the remains before
      // the root is checked.
      EXPECT_EQ(error_of(lib.find_workspace(w.id)), "Workspace " + w.id.str() + " was not found in the library.");
    }
    EXPECT_TRUE(names_in(root).empty()) << "n = " << n;
  }
}

TEST_F(FaultTest, ObjectWrites) {
  auto w = lib.create_named("O").value();
  {
    // The directory flush after an object write carries the object's file as its label, so ".qxo"
    // matches it although a directory is being flushed.
    FaultScope f(fail(sys::Op::DirSync, ".qxo"));
    auto o = lib.create_object(w.id, "warned");
    ASSERT_TRUE(o.ok()) << o.error();
    fs::path file = w.path / object_path_from_objects_root(o->id);
    EXPECT_EQ(o->warning.value_or(""), "The object was created, but durability could not be confirmed at " + file.string() + ": " + kEio);
    auto r = lib.rename_object(w.id, o->id, "renamed");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->warning.value_or(""), "The object was updated, but durability could not be confirmed at " + file.string() + ": " + kEio);
    // Creating and renaming only warn when the flush fails, but deleting answers an error, even
    // though the file is already gone.
    auto d = lib.delete_object(w.id, o->id);
    EXPECT_EQ(d.ok() ? "" : d.error(), "Could not synchronize the object deletion at " + file.parent_path().string() + ": " + kEio);
    EXPECT_FALSE(fs::exists(file));
  }
  auto o = lib.create_object(w.id, "kept").value();
  fs::path file = w.path / object_path_from_objects_root(o.id);
  std::string before = read_file(file);
  // Three points at which an update can fail before the new file is in place. The temporary file
  // ends in ".tmp", yet its write and flush match ".qxo", because they are labelled with the file
  // to be replaced.
  for (auto [op, sentence] : {std::pair{sys::Op::Write, "write the temporary object update"},
                              std::pair{sys::Op::FileSync, "write the temporary object update"},
                              std::pair{sys::Op::Rename, "commit the knowledge object update"}}) {
    FaultScope f(fail(op, ".qxo"));
    auto r = lib.update_object_document(w.id, o.id, R"({"version":1,"elements":[]})");
    // A failed rename names the final file; the earlier failures name the temporary one, whose
    // random middle rules out an exact comparison.
    if (op == sys::Op::Rename) EXPECT_EQ(error_of(r), "Could not " + std::string(sentence) + " at " + file.string() + ": " + kEio);
    else expect_sentence(error_of(r), "Could not " + std::string(sentence) + " at " + file.parent_path().string() + "/.trelvo-object-", ".tmp: " + kEio);
    EXPECT_EQ(read_file(file), before);
    // The first object was deleted above, so even if both shared a shard, this file must stand
    // alone in it.
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{file.filename().string()}) << "temporary file left";
  }
  {
    // A workspace without objects has no shard yet, so the first one must be made.
    auto fresh = lib.create_named("Fresh").value();
    FaultScope f(fail(sys::Op::Mkdir, ""));
    expect_sentence(error_of(lib.create_object(fresh.id, "new shard")),
                    "Could not create the object shard directory at " + (fresh.path / "objects").string() + "/", ": " + kEio);
    EXPECT_TRUE(fs::is_empty(fresh.path / "objects"));
  }
  {
    FaultScope f(fail(sys::Op::Write, ".qxo"));
    expect_sentence(error_of(lib.create_object(w.id, "unwritten")),
                    "Could not write the temporary knowledge object at " + (w.path / "objects").string() + "/", ".tmp: " + kEio);
  }
  // "warned" was deleted and "unwritten" never got its final name, which leaves "kept". No issues
  // means the scan met no remains of the failed writes.
  auto detail = lib.open_workspace(w.id).value();
  EXPECT_EQ(detail.objects.size(), 1u);
  EXPECT_TRUE(detail.issues.empty());
}

TEST_F(FaultTest, CanvasAndMedia) {
  auto w = lib.create_named("C").value();
  const std::string v1 = R"({"version":1,"elements":["one"]})", v2 = R"({"version":1,"elements":["two"]})";
  ASSERT_TRUE(lib.save_canvas_document(w.id, v1).ok());
  // Whichever step fails, the first version must still load and no ".canvas-" temporary file may
  // stay beside it.
  for (auto op : {sys::Op::Write, sys::Op::FileSync, sys::Op::Rename}) {
    FaultScope f(fail(op, "canvas.json"));
    if (op == sys::Op::Rename)
      EXPECT_EQ(error_of(lib.save_canvas_document(w.id, v2)), "Could not commit the workspace canvas document at " + (w.path / ".trelvo" / "canvas.json").string() + ": " + kEio);
    else
      expect_sentence(error_of(lib.save_canvas_document(w.id, v2)), "Could not write the temporary canvas document at " + (w.path / ".trelvo").string() + "/.canvas-", ".tmp: " + kEio);
    EXPECT_EQ(*lib.load_canvas_document(w.id).value(), v1);
    EXPECT_EQ(names_in(w.path / ".trelvo"), std::vector<std::string>{"canvas.json"});
  }
  {
    FaultScope f(fail(sys::Op::DirSync, ".trelvo"));
    // The rename has already happened when this flush fails. Unlike an object update, which
    // succeeds with a warning, a canvas save then answers an error.
    auto r = lib.save_canvas_document(w.id, v2);
    EXPECT_EQ(r.ok() ? "" : r.error(), "Could not synchronize the workspace directory at " + (w.path / ".trelvo").string() + ": " + kEio);
    EXPECT_EQ(*lib.load_canvas_document(w.id).value(), v2);  // in place although reported
  }
  Uuid media = Uuid::v7();
  {
    FaultScope f(fail(sys::Op::Rename, ".blob"));
    // All 3 bytes arrive, so this chunk also triggers the commit, and it is the commit that fails.
    // Until it succeeds the media must count as absent.
    auto r = lib.write_canvas_media_chunk(w.id, media, 0, 3, "abc");
    EXPECT_EQ(error_of(r), "Could not commit the canvas media at " + canvas_media_path(w.path, media).string() + ": " + kEio);
  }
  EXPECT_FALSE(lib.canvas_media_size(w.id, media).value());
  // The complete partial file stayed; sending the last chunk again commits it.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 2, 3, "c").ok());
  // Only "c" was sent again, so "a" and "b" can only have come from the partial file kept after
  // the failed rename.
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 0, 3).value(), "abc");
  {
    // A new upload under an id already in use collects in its own ".part" file, so its failure
    // must leave the committed "abc" readable.
    FaultScope f(fail(sys::Op::FileSync, ".part"));
    EXPECT_EQ(error_of(lib.write_canvas_media_chunk(w.id, media, 0, 2, "xy")), "Could not write the temporary canvas media at " +
                  (w.path / "blobs" / (".media-" + media.str() + ".part")).string() + ": " + kEio);
    EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 0, 3).value(), "abc");
  }
  {
    FaultScope f(fail(sys::Op::Unlink, ".blob", EACCES));
    EXPECT_EQ(error_of(lib.delete_canvas_media(w.id, media)), "Could not delete canvas media at " + canvas_media_path(w.path, media).string() + ": " + kEacces);
  }
}

}  // namespace
}  // namespace trelvo::workspace
