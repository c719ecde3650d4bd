// Power cuts at every step of a scripted run. The store's file-system door tells a recorder what
// reached the device (a file's bytes at each full flush, a directory's entries at each directory
// flush); at every write, flush, rename, creation and removal the recorder lays out what a machine
// that lost power at that moment would find after reboot, and nothing else. Each such image must
// scan cleanly, and every object, the canvas and every media blob must read back exactly as it was
// written before the operation in flight or after it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "workspace/library.hpp"
#include "workspace/test_support.hpp"

namespace fs = std::filesystem;

namespace trelvo::workspace {
namespace {

using testing::TempDir;

struct Entry {
  ino_t ino;
  bool dir;
};

// What the device holds: directory entries as of each directory's last flush, file bytes as of
// each file's last flush, both by inode (a rename keeps the inode; the entry moves only when the
// directory is flushed).
class DurableImage {
 public:
  explicit DurableImage(const fs::path& root) {
    struct stat st{};
    ::stat(root.c_str(), &st);
    root_ = st.st_ino;
    capture_tree(root);
  }

  // `skip_flushes_of`: file flushes whose name ends so are treated as never made.
  void observe(sys::Op op, int fd, std::string_view name, std::string_view skip_flushes_of) {
    std::lock_guard lock(mu_);
    struct stat st{};
    if (op == sys::Op::FileSync) {
      if (!skip_flushes_of.empty() && name.size() >= skip_flushes_of.size() &&
          name.substr(name.size() - skip_flushes_of.size()) == skip_flushes_of)
        return;
      if (::fstat(fd, &st) == 0) files_[st.st_ino] = contents_of(fd);
    } else if (op == sys::Op::DirSync) {
      if (::fstat(fd, &st) == 0) dirs_[st.st_ino] = entries_of(fd);
    } else if (op == sys::Op::Create) {
      // A new file has nothing on the device yet, whatever an earlier file of that inode had.
      if (::fstat(fd, &st) == 0 && st.st_size == 0) files_.erase(st.st_ino);
    } else if (op == sys::Op::Mkdir) {
      if (::fstatat(fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) dirs_.erase(st.st_ino);
    }
  }

  // Lays out, at `target`, the tree the device holds.
  void materialize(const fs::path& target) {
    std::lock_guard lock(mu_);
    materialize_dir(root_, target);
  }

 private:
  void capture_tree(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    ::fstat(fd, &st);
    dirs_[st.st_ino] = entries_of(fd);
    ::close(fd);
    for (auto& [name, e] : dirs_[st.st_ino]) {
      if (e.dir) capture_tree(dir / name);
      else files_[e.ino] = testing::read_file(dir / name);
    }
  }

  static std::string contents_of(int fd) {
    // The flushed descriptor may be write-only; the same file opened again for reading.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int rfd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out;
    if (rfd < 0) return out;
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(rfd, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    ::close(rfd);
    return out;
  }

  static std::map<std::string, Entry> entries_of(int dirfd) {
    std::map<std::string, Entry> out;
    int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = ::fdopendir(own);
    while (dirent* ent = ::readdir(d)) {
      std::string n = ent->d_name;
      if (n == "." || n == "..") continue;
      struct stat st{};
      if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out[n] = {st.st_ino, S_ISDIR(st.st_mode)};
    }
    ::closedir(d);
    return out;
  }

  void materialize_dir(ino_t ino, const fs::path& target) {
    fs::create_directories(target);
    auto it = dirs_.find(ino);
    if (it == dirs_.end()) return;  // made but never flushed: empty after the cut
    for (auto& [name, e] : it->second) {
      if (e.dir) {
        materialize_dir(e.ino, target / name);
      } else {
        auto f = files_.find(e.ino);
        testing::write_file(target / name, f == files_.end() ? "" : f->second);
      }
    }
  }

  std::mutex mu_;
  ino_t root_ = 0;
  std::map<ino_t, std::map<std::string, Entry>> dirs_;
  std::map<ino_t, std::string> files_;
};

// What the library holds after each finished operation of the script.
struct Model {
  bool workspace = false;
  std::map<std::string, std::pair<std::string, std::string>> objects;  // by identifier: title, document
  std::optional<std::string> canvas;
  std::map<std::string, std::string> media;  // by identifier
};

struct Cut {
  fs::path root;
  std::size_t in_flight;  // index of the operation running when the power went
};

// Checks one item against its form before and after the operation in flight.
template <typename T>
void either(std::vector<std::string>& faults, const std::string& what, const std::optional<T>& found,
            const std::optional<T>& before, const std::optional<T>& after) {
  if (found != before && found != after) faults.push_back(what + " is neither its old nor its new form");
}

template <typename K, typename V>
std::optional<V> lookup(const std::map<K, V>& m, const K& k) {
  auto it = m.find(k);
  return it == m.end() ? std::nullopt : std::optional<V>(it->second);
}

std::vector<std::string> check_cut(const Cut& cut, const Uuid& workspace_id, const Model& before, const Model& after) {
  std::vector<std::string> faults;
  std::string at = "cut in operation " + std::to_string(cut.in_flight) + ": ";
  WorkspaceLibrary lib(cut.root);
  auto scan = lib.list();
  if (!scan.ok()) return {at + scan.error()};
  for (auto& i : scan->issues) faults.push_back(at + i.message);
  bool present = scan->workspaces.size() == 1;
  if (scan->workspaces.size() > 1) faults.push_back(at + "more than one workspace");
  if (present != before.workspace && present != after.workspace) faults.push_back(at + "the workspace is missing");
  if (!present) return faults;
  auto detail = lib.open_workspace(workspace_id);
  if (!detail.ok()) return {at + detail.error()};
  for (auto& i : detail->issues) faults.push_back(at + i.message);
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (auto& o : detail->objects) found[o.id.str()] = {o.title, o.document_json};
  std::set<std::string> ids;
  for (const auto& m : {std::cref(before.objects), std::cref(after.objects), std::cref(found)})
    for (auto& [id, v] : m.get()) ids.insert(id);
  for (const auto& id : ids) either(faults, at + "object " + id, lookup(found, id), lookup(before.objects, id), lookup(after.objects, id));
  auto canvas = lib.load_canvas_document(workspace_id);
  if (!canvas.ok()) faults.push_back(at + canvas.error());
  else either(faults, at + "the canvas", *canvas, before.canvas, after.canvas);
  std::set<std::string> media;
  for (const auto& m : {std::cref(before.media), std::cref(after.media)})
    for (auto& [id, v] : m.get()) media.insert(id);
  for (const auto& text : media) {
    Uuid id = *Uuid::parse(text);
    std::optional<std::string> bytes;
    auto size = lib.canvas_media_size(workspace_id, id);
    if (!size.ok()) {
      faults.push_back(at + size.error());
      continue;
    }
    if (*size) {
      auto read = **size == 0 ? Result<std::string>(std::string()) : lib.read_canvas_media_chunk(workspace_id, id, 0, **size);
      if (!read.ok()) faults.push_back(at + read.error());
      else bytes = *read;
    }
    either(faults, at + "media " + text, bytes, lookup(before.media, text), lookup(after.media, text));
  }
  return faults;
}

std::string document(int n) {
  return R"({"version":1,"elements":[{"id":"e)" + std::to_string(n) + R"(","kind":"text","html":")" +
         std::string(static_cast<std::size_t>(200 * n), static_cast<char>('a' + n % 26)) + R"("}]})";
}

std::string media_bytes(int seed, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7) & 0xFF);
  return out;
}

// Runs the script with power cuts recorded at every step; answers every fault found.
std::vector<std::string> run_script(const TempDir& tmp, std::string_view skip_flushes_of) {
  fs::path live = tmp / "live" / "Trelvo";
  fs::create_directories(live);
  WorkspaceLibrary lib(live);
  DurableImage image(live);
  std::vector<Cut> cuts;
  std::size_t op_index = 0;
  int next_cut = 0;
  auto cut_here = [&] {
    fs::path where = tmp / "cuts" / std::to_string(next_cut++) / "Trelvo";
    image.materialize(where);
    cuts.push_back({where, op_index});
  };
  sys::set_sync_observer([&](sys::Op op, int fd, std::string_view name) { image.observe(op, fd, name, skip_flushes_of); });
  sys::set_fault_hook([&](sys::Op, std::string_view) {
    cut_here();
    return 0;
  });

  std::vector<Model> models(1);  // models[i]: after i operations
  std::vector<std::string> failures;
  Uuid ws;
  std::vector<Uuid> objects;
  const Uuid m1 = *Uuid::parse("7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"), m2 = *Uuid::parse("7f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c");
  auto step = [&](const char* what, const std::function<Status(Model&)>& op) {
    Model next = models.back();
    auto r = op(next);
    if (!r.ok()) failures.push_back(std::string(what) + ": " + r.error());
    models.push_back(std::move(next));
    ++op_index;
  };
  auto chunks = [&](Model& m, const Uuid& id, const std::string& bytes, std::size_t chunk) -> Status {
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      auto r = lib.write_canvas_media_chunk(ws, id, at, bytes.size(), std::string_view(bytes).substr(at, chunk));
      if (!r.ok()) return r;
    }
    m.media[id.str()] = bytes;
    return ok_status();
  };
  step("create workspace", [&](Model& m) -> Status {
    TRELVO_TRY(Workspace w, lib.create_named("Power"));
    ws = w.id;
    m.workspace = true;
    return ok_status();
  });
  for (const char* title : {"First", "Second", "Third"})
    step("create object", [&](Model& m) -> Status {
      TRELVO_TRY(ObjectSummary o, lib.create_object(ws, title));
      objects.push_back(o.id);
      m.objects[o.id.str()] = {o.title, ""};
      return ok_status();
    });
  auto update = [&](std::size_t i, int n) {
    step("update", [&, i, n](Model& m) -> Status {
      TRELVO_TRY(ObjectSummary o, lib.update_object_document(ws, objects[i], document(n)));
      m.objects[o.id.str()] = {o.title, o.document_json};
      return ok_status();
    });
  };
  auto rename = [&](std::size_t i, std::string title) {
    step("rename", [&, i, title](Model& m) -> Status {
      TRELVO_TRY(ObjectSummary o, lib.rename_object(ws, objects[i], title));
      m.objects[o.id.str()] = {o.title, o.document_json};
      return ok_status();
    });
  };
  auto canvas = [&](int n) {
    step("canvas save", [&, n](Model& m) -> Status {
      std::string text = R"({"version":1,"elements":[],"n":)" + std::to_string(n) + "}";
      TRELVO_CHECK(lib.save_canvas_document(ws, text));
      m.canvas = text;
      return ok_status();
    });
  };
  update(0, 1);
  rename(1, "Second, renamed");
  canvas(1);
  update(0, 2);
  step("media", [&](Model& m) { return chunks(m, m1, media_bytes(1, 150000), 65536); });
  canvas(2);
  rename(0, "First, renamed");
  update(2, 3);
  step("media again", [&](Model& m) { return chunks(m, m1, media_bytes(2, 90000), 40000); });
  step("second media", [&](Model& m) { return chunks(m, m2, media_bytes(3, 5000), 5000); });
  step("delete object", [&](Model& m) -> Status {
    TRELVO_CHECK(lib.delete_object(ws, objects[1]));
    m.objects.erase(objects[1].str());
    return ok_status();
  });
  step("delete media", [&](Model& m) -> Status {
    TRELVO_CHECK(lib.delete_canvas_media(ws, m2));
    m.media.erase(m2.str());
    return ok_status();
  });
  update(2, 4);
  step("delete workspace", [&](Model& m) -> Status {
    TRELVO_CHECK(lib.delete_workspace(ws));
    m = Model{};
    return ok_status();
  });
  cut_here();  // after the last operation
  sys::clear_fault_hook();
  sys::clear_sync_observer();
  if (cuts.size() < 100) failures.push_back("only " + std::to_string(cuts.size()) + " cut points");
  const std::size_t last = models.size() - 1;
  for (const Cut& c : cuts) {
    const Model& before = models[std::min(c.in_flight, last)];
    const Model& after = models[std::min(c.in_flight + 1, last)];
    for (auto& f : check_cut(c, ws, before, after)) failures.push_back(f);
  }
  return failures;
}

TEST(PowerLossTest, EveryCutLeavesOldOrNewForms) {
  TempDir tmp;
  auto faults = run_script(tmp, "");
  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) ADD_FAILURE() << faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults";
}

// The same run on a store whose object files are never flushed before their rename: the cuts must
// show it, or the test above could not tell a missing flush either.
TEST(PowerLossTest, AMissingFlushIsCaught) {
  TempDir tmp;
  auto faults = run_script(tmp, ".qxo");
  EXPECT_FALSE(faults.empty());
}

}  // namespace
}  // namespace trelvo::workspace
