// Workspace store: the library scan as the library grows; open_workspace beside a plain read of the
// same object files; object create, update, rename and delete as the workspace grows, each beside
// the same call at 100 objects; media chunk writes beside a plain write+fsync of the same bytes.
// Media rows come twice: rewriting one media id (and one plain file) in place, and writing a new
// one each time as uploads do. Every baseline runs in the same process just before the row that compares with it; the ratio is
// printed as a counter of that row.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <vector>

#include "bench/baseline.hpp"
#include "workspace/library.hpp"
#include "workspace/manifest.hpp"

namespace fs = std::filesystem;
using namespace trelvo;
using namespace trelvo::workspace;
using trelvo::bench::measured;
using trelvo::bench::timed;

namespace {

// Kept alive until the exit handler has removed it.
const fs::path& bench_root() {
  static const fs::path* root = [] {
    std::string tmpl = (fs::temp_directory_path() / "trelvo-bench-XXXXXX").string();
    auto* p = new fs::path(::mkdtemp(tmpl.data()));
    std::atexit([] { std::error_code ec; fs::remove_all(bench_root(), ec); });
    return p;
  }();
  return *root;
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A workspace built directly (no flushes), so that large fixtures are quick to make.
Workspace make_workspace(const fs::path& root, const std::string& name) {
  Workspace w{name, root / (name + ".qxw"), std::nullopt, 1734300000000ull, Uuid::v7()};
  for (const char* d : {"objects", "schemas", "revisions", "blobs/b3", ".trelvo"}) fs::create_directories(w.path / d);
  put(w.path / "manifest.qxm", encode_manifest(name, w.id, w.created_at).value());
  return w;
}

void add_objects(const Workspace& w, int count) {
  const std::string doc = R"({"version":1,"elements":[{"id":"e","kind":"text","html":"<p>A short note.</p>"}]})";
  for (int i = 0; i < count; ++i) {
    ObjectSummary o{doc, "Object " + std::to_string(i), std::nullopt, 1734300000000ull + i, Uuid::v7()};
    fs::path file = w.path / object_path_from_objects_root(o.id);
    fs::create_directories(file.parent_path());
    put(file, encode_object(o).value());
  }
}

struct Fixture {
  WorkspaceLibrary lib;
  Workspace workspace;
};

// One library holding one workspace of `objects` objects beside `workspaces - 1` empty ones.
const Fixture& fixture(int workspaces, int objects) {
  static std::map<std::pair<int, int>, Fixture> cache;
  auto key = std::make_pair(workspaces, objects);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  fs::path root = bench_root() / ("lib-" + std::to_string(workspaces) + "-" + std::to_string(objects));
  fs::create_directories(root);
  Workspace main = make_workspace(root, "Main");
  add_objects(main, objects);
  for (int i = 1; i < workspaces; ++i) make_workspace(root, "Other " + std::to_string(i));
  return cache.emplace(key, Fixture{WorkspaceLibrary(root), main}).first->second;
}

void compare(benchmark::State& state, const char* counter, const std::string& mine, const std::string& baseline,
             bool throughput = false) {
  auto& m = measured();
  if (!m.count(mine) || !m.count(baseline) || m[baseline] <= 0) return;
  // Time ratios: 1.0 costs the same as the baseline. Throughput ratios: 1.0 moves bytes as fast.
  state.counters[counter] = throughput ? m[baseline] / m[mine] : m[mine] / m[baseline];
}

void BM_LibraryScan(benchmark::State& state) {
  const auto& f = fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto scan = f.lib.list();
    if (!scan.ok()) state.SkipWithError(scan.error().c_str());
    benchmark::DoNotOptimize(scan);
  }
}
// The library scan reads one manifest per workspace and never an object, so only the number of
// workspaces moves it.
BENCHMARK(BM_LibraryScan)->ArgNames({"workspaces", "objects"})
    ->Args({1, 0})->Args({100, 0})->Args({1000, 0})->Unit(benchmark::kMillisecond);

std::vector<fs::path> object_files(const Workspace& w) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(w.path / "objects"))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The floor of opening a workspace: open, read and close each object file, in one thread, with
// the paths known beforehand and nothing decoded.
void BM_PlainReadObjects(benchmark::State& state) {
  const auto& f = fixture(1, static_cast<int>(state.range(0)));
  const auto files = object_files(f.workspace);
  std::string buf(262145, '\0');
  timed(state, "plain/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    for (const auto& p : files) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::read(fd, buf.data(), buf.size()) <= 0) st.SkipWithError("plain read failed");
      ::close(fd);
    }
  });
}

void BM_OpenWorkspace(benchmark::State& state) {
  const auto& f = fixture(1, static_cast<int>(state.range(0)));
  timed(state, "open/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    auto detail = f.lib.open_workspace(f.workspace.id);
    if (!detail.ok() || !detail->issues.empty() || detail->objects.size() != static_cast<std::size_t>(st.range(0)))
      st.SkipWithError("open_workspace failed");
    benchmark::DoNotOptimize(detail);
  });
  state.SetItemsProcessed(state.iterations() * state.range(0));
  compare(state, "x_plain_read", "open/" + std::to_string(state.range(0)), "plain/" + std::to_string(state.range(0)));
}

void OpenRows(benchmark::internal::Benchmark* b) { b->ArgName("objects")->Unit(benchmark::kMillisecond); }
BENCHMARK(BM_PlainReadObjects)->Apply(OpenRows)->Arg(100);
BENCHMARK(BM_OpenWorkspace)->Apply(OpenRows)->Arg(100);
BENCHMARK(BM_PlainReadObjects)->Apply(OpenRows)->Arg(1000);
BENCHMARK(BM_OpenWorkspace)->Apply(OpenRows)->Arg(1000);
BENCHMARK(BM_PlainReadObjects)->Apply(OpenRows)->Arg(10000);
BENCHMARK(BM_OpenWorkspace)->Apply(OpenRows)->Arg(10000);

void BM_CreateObject(benchmark::State& state) {
  // A library of its own: the objects made here must not grow the other fixtures.
  const auto& f = fixture(2, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto o = f.lib.create_object(f.workspace.id, "New object");
    if (!o.ok()) state.SkipWithError(o.error().c_str());
  }
}
BENCHMARK(BM_CreateObject)->ArgName("objects")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// One object operation on a workspace of range(0) objects; the rows at 1,000 and 10,000 objects
// carry their cost as a multiple of the same call at 100 objects, measured before them.
template <typename Op>
void object_operation(benchmark::State& state, const char* name, Op op) {
  const auto& f = fixture(1, static_cast<int>(state.range(0)));
  Uuid target = f.lib.open_workspace(f.workspace.id).value().objects.front().id;
  std::string key = std::string(name) + "/" + std::to_string(state.range(0));
  double secs = 0;  // only the call measured, not what an iteration prepares for it
  for (auto _ : state) secs += op(state, f, target);
  if (state.iterations() > 0) measured()[key] = secs / static_cast<double>(state.iterations());
  compare(state, "x_at_100", key, std::string(name) + "/100");
}

// Seconds that `call` took.
template <typename Call>
double seconds_of(Call call) {
  auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_UpdateObjectDocument(benchmark::State& state) {
  const std::string doc = R"({"version":1,"elements":[{"id":"e","kind":"text","html":"<p>Edited.</p>"}]})";
  object_operation(state, "update", [&](benchmark::State& st, const Fixture& f, const Uuid& target) {
    return seconds_of([&] {
      auto o = f.lib.update_object_document(f.workspace.id, target, doc);
      if (!o.ok()) st.SkipWithError(o.error().c_str());
    });
  });
}
BENCHMARK(BM_UpdateObjectDocument)->ArgName("objects")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RenameObject(benchmark::State& state) {
  object_operation(state, "rename", [&](benchmark::State& st, const Fixture& f, const Uuid& target) {
    return seconds_of([&] {
      auto o = f.lib.rename_object(f.workspace.id, target, "Renamed");
      if (!o.ok()) st.SkipWithError(o.error().c_str());
    });
  });
}
BENCHMARK(BM_RenameObject)->ArgName("objects")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each iteration deletes an object made for it beforehand (outside the timing), so the workspace
// keeps its size.
void BM_DeleteObject(benchmark::State& state) {
  object_operation(state, "delete", [&](benchmark::State& st, const Fixture& f, const Uuid&) {
    st.PauseTiming();
    auto made = f.lib.create_object(f.workspace.id, "Doomed");
    st.ResumeTiming();
    if (!made.ok()) {
      st.SkipWithError(made.error().c_str());
      return 0.0;
    }
    return seconds_of([&] {
      auto r = f.lib.delete_object(f.workspace.id, made->id);
      if (!r.ok()) st.SkipWithError(r.error().c_str());
    });
  });
}
BENCHMARK(BM_DeleteObject)->ArgName("objects")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

constexpr std::size_t kChunk = 4 << 20;

// `total` bytes written in `chunk`-sized writes and flushed once: what a media write is measured against.
void write_plain(benchmark::State& st, const fs::path& p, int create_flag, const std::string& chunk, std::size_t total) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | create_flag | O_CLOEXEC, 0600);
  for (std::size_t off = 0; off < total; off += chunk.size())
    if (::write(fd, chunk.data(), std::min(chunk.size(), total - off)) < 0) st.SkipWithError("write failed");
  ::fsync(fd);
  ::close(fd);
}

// The floor: the same bytes written once and flushed once.
void BM_PlainWriteFsync(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  std::string chunk(kChunk, 'm');
  fs::path p = bench_root() / "plain.bin";
  timed(state, "plain-write/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    write_plain(st, p, O_TRUNC, chunk, total);
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_MediaChunkWrites(benchmark::State& state) {
  const auto& f = fixture(1, 0);
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  std::string chunk(kChunk, 'm');
  Uuid media = Uuid::v7();
  timed(state, "media/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    for (std::size_t off = 0; off < total; off += kChunk) {
      std::size_t len = std::min(kChunk, total - off);
      auto r = f.lib.write_canvas_media_chunk(f.workspace.id, media, off, total, std::string_view(chunk).substr(0, len));
      if (!r.ok()) st.SkipWithError(r.error().c_str());
    }
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  compare(state, "x_plain_speed", "media/" + std::to_string(state.range(0)),
          "plain-write/" + std::to_string(state.range(0)), true);
}

// Every upload brings a media id of its own, so the usual write creates a blob where none was. Both
// rows here write a new file each time; the files are removed after the loop, outside the timing,
// so neither row pays for freeing the blocks of the file before it.
void BM_PlainWriteFsyncNewFile(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  std::string chunk(kChunk, 'm');
  fs::path dir = bench_root() / "plain-new";
  fs::create_directories(dir);
  int n = 0;
  timed(state, "plain-new/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    fs::path p = dir / (std::to_string(n++) + ".bin");
    write_plain(st, p, O_EXCL, chunk, total);
  });
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_MediaChunkWritesNewMedia(benchmark::State& state) {
  const auto& f = fixture(1, 0);
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  std::string chunk(kChunk, 'm');
  std::vector<Uuid> written;
  timed(state, "media-new/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    Uuid media = written.emplace_back(Uuid::v7());
    for (std::size_t off = 0; off < total; off += kChunk) {
      std::size_t len = std::min(kChunk, total - off);
      auto r = f.lib.write_canvas_media_chunk(f.workspace.id, media, off, total, std::string_view(chunk).substr(0, len));
      if (!r.ok()) st.SkipWithError(r.error().c_str());
    }
  });
  for (const Uuid& media : written) (void)f.lib.delete_canvas_media(f.workspace.id, media);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  compare(state, "x_plain_speed", "media-new/" + std::to_string(state.range(0)),
          "plain-new/" + std::to_string(state.range(0)), true);
}

void MediaRows(benchmark::internal::Benchmark* b) { b->ArgName("MiB")->Unit(benchmark::kMillisecond); }
// At most 24 files of each size stay on disk until their row ends.
void NewFileRows(benchmark::internal::Benchmark* b) { MediaRows(b); b->Iterations(24); }
BENCHMARK(BM_PlainWriteFsync)->Apply(MediaRows)->Arg(4);
BENCHMARK(BM_MediaChunkWrites)->Apply(MediaRows)->Arg(4);
BENCHMARK(BM_PlainWriteFsync)->Apply(MediaRows)->Arg(16);
BENCHMARK(BM_MediaChunkWrites)->Apply(MediaRows)->Arg(16);
BENCHMARK(BM_PlainWriteFsync)->Apply(MediaRows)->Arg(64);
BENCHMARK(BM_MediaChunkWrites)->Apply(MediaRows)->Arg(64);
BENCHMARK(BM_PlainWriteFsyncNewFile)->Apply(NewFileRows)->Arg(4);
BENCHMARK(BM_MediaChunkWritesNewMedia)->Apply(NewFileRows)->Arg(4);
BENCHMARK(BM_PlainWriteFsyncNewFile)->Apply(NewFileRows)->Arg(16);
BENCHMARK(BM_MediaChunkWritesNewMedia)->Apply(NewFileRows)->Arg(16);
BENCHMARK(BM_PlainWriteFsyncNewFile)->Apply(NewFileRows)->Arg(64);
BENCHMARK(BM_MediaChunkWritesNewMedia)->Apply(NewFileRows)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
