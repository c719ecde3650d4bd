// Writes, flushes and renames made to fail on purpose: what each operation answers, and that the
// files on disk are the old ones or the new ones, never a mixture or a leftover.
#include <gtest/gtest.h>

#include "workspace/canvas_store.hpp"
#include "workspace/library.hpp"
#include "workspace/test_support.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

using testing::FaultScope;
using testing::read_file;
using testing::TempDir;

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// Fails `op` on entries whose label ends with `tail`.
sys::FaultHook fail(sys::Op op, std::string tail, int error = EIO) {
  return [=](sys::Op o, std::string_view name) { return o == op && ends_with(name, tail) ? error : 0; };
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

const std::string kEio = "Input/output error (os error 5)";

class FaultTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp / "Trelvo";
  WorkspaceLibrary lib{root};
};

TEST_F(FaultTest, WorkspaceCreation) {
  fs::create_directories(root);
  {
    FaultScope f(fail(sys::Op::Write, "manifest.qxm"));
    auto r = lib.create_named("A");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Could not write the workspace manifest at "), std::string::npos);
    EXPECT_TRUE(names_in(root).empty()) << "the temporary directory was left behind";
  }
  {
    FaultScope f(fail(sys::Op::FileSync, "manifest.qxm"));
    EXPECT_FALSE(lib.create_named("A").ok());
    EXPECT_TRUE(names_in(root).empty());
  }
  {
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
  EXPECT_EQ(lib.list()->workspaces.size(), 1u);
}

TEST_F(FaultTest, WorkspaceDeletion) {
  auto w = lib.create_named("D").value();
  {
    FaultScope f(fail(sys::Op::Rename, ""));
    EXPECT_NE(lib.delete_workspace(w.id).error().find("Could not prepare the workspace for deletion"), std::string::npos);
  }
  {
    // The tree cannot be removed: the workspace is put back under its name.
    FaultScope f([](sys::Op op, std::string_view name) { return op == sys::Op::Unlink && name.find(".trelvo-deleting-") != std::string_view::npos ? EACCES : 0; });
    EXPECT_NE(lib.delete_workspace(w.id).error().find("Could not delete the workspace directory"), std::string::npos);
  }
  EXPECT_TRUE(lib.find_workspace(w.id).ok());
}

TEST_F(FaultTest, ObjectWrites) {
  auto w = lib.create_named("O").value();
  {
    FaultScope f(fail(sys::Op::DirSync, ".qxo"));
    auto o = lib.create_object(w.id, "warned");
    ASSERT_TRUE(o.ok()) << o.error();
    fs::path file = w.path / object_path_from_objects_root(o->id);
    EXPECT_EQ(o->warning.value_or(""), "The object was created, but durability could not be confirmed at " + file.string() + ": " + kEio);
    auto r = lib.rename_object(w.id, o->id, "renamed");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->warning.value_or(""), "The object was updated, but durability could not be confirmed at " + file.string() + ": " + kEio);
    auto d = lib.delete_object(w.id, o->id);
    EXPECT_EQ(d.ok() ? "" : d.error(), "Could not synchronize the object deletion at " + file.parent_path().string() + ": " + kEio);
    EXPECT_FALSE(fs::exists(file));
  }
  auto o = lib.create_object(w.id, "kept").value();
  fs::path file = w.path / object_path_from_objects_root(o.id);
  std::string before = read_file(file);
  for (auto op : {sys::Op::Write, sys::Op::FileSync, sys::Op::Rename}) {
    FaultScope f(fail(op, ".qxo"));
    auto r = lib.update_object_document(w.id, o.id, R"({"version":1,"elements":[]})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{file.filename().string()}) << "temporary file left";
  }
  {
    FaultScope f(fail(sys::Op::Mkdir, ""));
    auto r = lib.create_object(w.id, "new shard");
    // The shard of a new identifier is usually new: either it failed creating it, or it reused one.
    if (!r.ok()) {
      EXPECT_NE(r.error().find("Could not create the object shard directory"), std::string::npos);
    }
  }
  {
    FaultScope f(fail(sys::Op::Write, ".qxo"));
    auto r = lib.create_object(w.id, "unwritten");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Could not write the temporary knowledge object at "), std::string::npos);
  }
  auto detail = lib.open_workspace(w.id).value();
  EXPECT_EQ(detail.objects.size(), 1u);
  EXPECT_TRUE(detail.issues.empty());
}

TEST_F(FaultTest, CanvasAndMedia) {
  auto w = lib.create_named("C").value();
  const std::string v1 = R"({"version":1,"elements":["one"]})", v2 = R"({"version":1,"elements":["two"]})";
  ASSERT_TRUE(lib.save_canvas_document(w.id, v1).ok());
  for (auto op : {sys::Op::Write, sys::Op::FileSync, sys::Op::Rename}) {
    FaultScope f(fail(op, "canvas.json"));
    EXPECT_FALSE(lib.save_canvas_document(w.id, v2).ok());
    EXPECT_EQ(*lib.load_canvas_document(w.id).value(), v1);
    EXPECT_EQ(names_in(w.path / ".trelvo"), std::vector<std::string>{"canvas.json"});
  }
  {
    FaultScope f(fail(sys::Op::DirSync, ".trelvo"));
    auto r = lib.save_canvas_document(w.id, v2);
    EXPECT_EQ(r.ok() ? "" : r.error(), "Could not synchronize the workspace directory at " + (w.path / ".trelvo").string() + ": " + kEio);
    EXPECT_EQ(*lib.load_canvas_document(w.id).value(), v2);  // in place although reported
  }
  Uuid media = Uuid::v7();
  {
    FaultScope f(fail(sys::Op::Rename, ".blob"));
    auto r = lib.write_canvas_media_chunk(w.id, media, 0, 3, "abc");
    EXPECT_NE(r.error().find("Could not commit the canvas media at "), std::string::npos);
  }
  EXPECT_FALSE(lib.canvas_media_size(w.id, media).value());
  // The complete partial file stayed; sending the last chunk again commits it.
  ASSERT_TRUE(lib.write_canvas_media_chunk(w.id, media, 2, 3, "c").ok());
  EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 0, 3).value(), "abc");
  {
    FaultScope f(fail(sys::Op::FileSync, ".part"));
    EXPECT_NE(lib.write_canvas_media_chunk(w.id, media, 0, 2, "xy").error().find("Could not write the temporary canvas media"), std::string::npos);
    EXPECT_EQ(lib.read_canvas_media_chunk(w.id, media, 0, 3).value(), "abc");
  }
  {
    FaultScope f(fail(sys::Op::Unlink, ".blob", EACCES));
    EXPECT_NE(lib.delete_canvas_media(w.id, media).error().find("Could not delete canvas media at "), std::string::npos);
  }
}

}  // namespace
}  // namespace trelvo::workspace
