// Chat-file mirroring: a 64 MiB attachment written into the chat folder in the 4 MiB chunks the
// page sends, each chunk opening, writing and closing the part file and the last one syncing and
// renaming it, beside `cp` of the same bytes plus one fsync of the copy. The baseline runs in the
// same process just before the row that compares with it; the row's x_cp_speed counter is the
// baseline's time over its own (1.0: as fast as cp plus fsync).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/baseline.hpp"
#include "commands/morv_files.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace trelvo;
using trelvo::bench::measured;
using trelvo::bench::timed;

namespace {

constexpr std::size_t kChunk = 4u << 20;

const fs::path& bench_root() {
  static const fs::path* root = [] {
    std::string tmpl = (fs::temp_directory_path() / "trelvo-morv-bench-XXXXXX").string();
    auto* p = new fs::path(::mkdtemp(tmpl.data()));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_root(), ec);
    });
    return p;
  }();
  return *root;
}

std::vector<std::uint8_t> payload(std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  std::uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// The source file cp reads: the same bytes, already in the page cache after the first run.
const fs::path& source(std::size_t bytes) {
  static std::map<std::size_t, fs::path> made;
  if (auto it = made.find(bytes); it != made.end()) return it->second;
  fs::path p = bench_root() / ("source-" + std::to_string(bytes));
  auto data = payload(bytes);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(bytes));
  return made.emplace(bytes, p).first->second;
}

bool run_cp(const fs::path& from, const fs::path& to) {
  std::string cp = "cp", a = from.string(), b = to.string();
  std::vector<char*> argv{cp.data(), a.data(), b.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

void BM_CpAndFsync(benchmark::State& state) {
  std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  const fs::path& from = source(total);
  fs::path to = bench_root() / "cp-copy";
  timed(state, "cp/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    if (!run_cp(from, to)) st.SkipWithError("cp failed");
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}

void BM_ChatFileMirror(benchmark::State& state) {
  std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
  auto data = payload(total);
  const std::string root = (bench_root() / "Documents" / "Trelvo" / "Morv").string();
  const std::string folder = root + "/owner/peer__conversation";
  const std::string name = archive_file_name("2024-05-01_12-34-56-789Z", "k", "clip.mp4");
  std::vector<std::vector<std::uint8_t>> chunks;
  for (std::size_t off = 0; off < total; off += kChunk)
    chunks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(off),
                        data.begin() + static_cast<std::ptrdiff_t>(std::min(total, off + kChunk)));
  timed(state, "mirror/" + std::to_string(state.range(0)), [&](benchmark::State& st) {
    std::uint64_t off = 0;
    for (const auto& chunk : chunks) {
      auto r = write_managed_chunk(kChatChunk, root, folder, name, off, total, chunk);
      if (!r) st.SkipWithError(r.error().c_str());
      off += chunk.size();
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
  auto& m = measured();
  std::string mine = "mirror/" + std::to_string(state.range(0)), base = "cp/" + std::to_string(state.range(0));
  if (m.count(mine) && m.count(base) && m[mine] > 0) state.counters["x_cp_speed"] = m[base] / m[mine];
}

void Rows(benchmark::internal::Benchmark* b) { b->ArgName("MiB")->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime(); }
BENCHMARK(BM_CpAndFsync)->Apply(Rows)->Arg(64);
BENCHMARK(BM_ChatFileMirror)->Apply(Rows)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
