// Rows that compare with a baseline measured in the same run: each row keeps its seconds per
// iteration under a name, and a later row divides by its baseline's figure.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace trelvo::bench {

// Seconds per iteration of each finished row, by name, for the rows that compare with it.
inline std::map<std::string, double>& measured() {
  static std::map<std::string, double> m;
  return m;
}

// Times the loop itself, so a row can both report and keep its own figure.
template <typename Body>
void timed(benchmark::State& state, const std::string& key, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body(state);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (state.iterations() > 0) measured()[key] = secs / static_cast<double>(state.iterations());
}

}  // namespace trelvo::bench
