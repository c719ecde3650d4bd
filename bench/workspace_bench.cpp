// Workspace store: the library scan and open_workspace as the library and the workspace grow,
// object create and update, and media chunk writes beside a plain write+fsync of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "workspace/library.hpp"
#include "workspace/manifest.hpp"

namespace fs = std::filesystem;
using namespace trelvo;
using namespace trelvo::workspace;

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

void BM_LibraryScan(benchmark::State& state) {
  const auto& f = fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto scan = f.lib.list();
    if (!scan.ok()) state.SkipWithError(scan.error().c_str());
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_LibraryScan)->ArgNames({"workspaces", "objects"})
    ->Args({1, 100})->Args({1, 1000})->Args({1, 10000})->Args({100, 0})->Args({1000, 0})->Unit(benchmark::kMillisecond);

void BM_OpenWorkspace(benchmark::State& state) {
  const auto& f = fixture(1, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto detail = f.lib.open_workspace(f.workspace.id);
    if (!detail.ok() || !detail->issues.empty()) state.SkipWithError("open_workspace failed");
    benchmark::DoNotOptimize(detail);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenWorkspace)->ArgName("objects")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CreateObject(benchmark::State& state) {
  // A library of its own: the objects made here must not grow the other fixtures.
  const auto& f = fixture(2, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto o = f.lib.create_object(f.workspace.id, "New object");
    if (!o.ok()) state.SkipWithError(o.error().c_str());
  }
}
BENCHMARK(BM_CreateObject)->ArgName("objects")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_UpdateObjectDocument(benchmark::State& state) {
  const auto& f = fixture(1, static_cast<int>(state.range(0)));
  Uuid target = f.lib.open_workspace(f.workspace.id).value().objects.front().id;
  const std::string doc = R"({"version":1,"elements":[{"id":"e","kind":"text","html":"<p>Edited.</p>"}]})";
  for (auto _ : state) {
    auto o = f.lib.update_object_document(f.workspace.id, target, doc);
    if (!o.ok()) state.SkipWithError(o.error().c_str());
  }
}
BENCHMARK(BM_UpdateObjectDocument)->ArgName("objects")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

constexpr std::size_t kChunk = 4 << 20;

void BM_MediaChunkWrites(benchmark::State& state) {
  const auto& f = fixture(1, 0);
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  std::string chunk(kChunk, 'm');
  Uuid media = Uuid::v7();
  for (auto _ : state) {
    for (std::size_t off = 0; off < total; off += kChunk) {
      std::size_t len = std::min(kChunk, total - off);
      auto r = f.lib.write_canvas_media_chunk(f.workspace.id, media, off, total, std::string_view(chunk).substr(0, len));
      if (!r.ok()) state.SkipWithError(r.error().c_str());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_MediaChunkWrites)->ArgName("MiB")->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The floor: the same bytes written once and flushed once.
void BM_PlainWriteFsync(benchmark::State& state) {
  const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  std::string chunk(kChunk, 'm');
  fs::path p = bench_root() / "plain.bin";
  for (auto _ : state) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t off = 0; off < total; off += kChunk)
      if (::write(fd, chunk.data(), std::min(kChunk, total - off)) < 0) state.SkipWithError("write failed");
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PlainWriteFsync)->ArgName("MiB")->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
