// The registry's own cost per call, and the baseline a 4 MiB raw body is compared with: a plain
// memory copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <vector>

#include "account/auth_client.hpp"
#include "shell/app_paths.hpp"
#include "shell/asset_table.hpp"
#include "shell/command_registry.hpp"
#include "shell/embedded_assets.hpp"

namespace trelvo {
namespace {

void BM_RegistryRoundTrip(benchmark::State& state) {
  auto client = std::move(AuthClient::create()).value();
  AppPaths paths;
  CommandRegistry registry(CommandContext{*client, paths});
  for (auto _ : state) {
    std::promise<void> done;
    // A promise takes a value only once, so each iteration makes its own. The callback holds it by
    // reference, and the wait below keeps this scope open until the reply has come.
    registry.handle({"open_workspace", RawCall{Json::object(), {}}}, [&](bool, std::string, bool) { done.set_value(); });
    done.get_future().wait();
  }
}
// Real time also counts the time this thread sits blocked in wait(), which CPU time leaves out.
BENCHMARK(BM_RegistryRoundTrip)->UseRealTime();

void BM_Copy4MiB(benchmark::State& state) {
  std::vector<std::uint8_t> from(4u << 20, 7), to(4u << 20);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    // Nothing reads the copy, so without these two calls the compiler could drop the memcpy.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(from.size()));
}
BENCHMARK(BM_Copy4MiB);

void BM_ServePage(benchmark::State& state) {
  // Built once before the loop, so a row's time is serve_embedded() alone.
  const std::string policy = content_security_policy(script_digests());
  for (auto _ : state) benchmark::DoNotOptimize(serve_embedded("/index.html", policy));
}
BENCHMARK(BM_ServePage);

}  // namespace
}  // namespace trelvo

BENCHMARK_MAIN();
