// The screen-share chooser's listing on the test display: the display and N windows of 640 × 400,
// listed by name only (the baseline, measured in the same run just before) and with a picture of
// each. The row's x_names_only counter is its time over the baseline's (1.0: the pictures cost
// nothing); `load` is the machine's one-minute load average while it ran. Needs an X display:
// run it under scripts/with-test-env.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/baseline.hpp"
#include "callengine/screen_sources.hpp"
#include "callengine/x_errors.hpp"

// After the project's headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>

using trelvo::bench::measured;
using trelvo::bench::timed;
using namespace trelvo::callengine;

namespace {

// N solid windows spread over the display, kept for the row.
class Windows {
 public:
  explicit Windows(int count) : display_(open_display()) {
    if (!display_) return;
    for (int i = 0; i < count; ++i) {
      Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), (i % 4) * 320, (i / 4 % 3) * 300, 640, 400,
                                     0, 0, 0x102030ul * static_cast<unsigned long>(i + 1));
      XStoreName(display_, w, ("Bench window " + std::to_string(i)).c_str());
      XMapWindow(display_, w);
    }
    XSync(display_, False);
  }
  ~Windows() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_;
};

double load() {
  double one = 0;
  return getloadavg(&one, 1) == 1 ? one : -1;
}

void listing(benchmark::State& state, bool pictures) {
  const int count = static_cast<int>(state.range(0));
  Windows windows(count);
  if (!windows.ok()) return state.SkipWithError("no X display");
  ThumbnailBounds bounds;
  const std::string key = std::string(pictures ? "pictures/" : "names/") + std::to_string(count);
  size_t made = 0, listed = 0;
  timed(state, key, [&](benchmark::State&) {
    auto list = list_screen_sources(pictures ? &bounds : nullptr);
    listed = list.size();
    made = 0;
    for (const auto& s : list) made += !s.thumbnail.empty();
    benchmark::DoNotOptimize(list);
  });
  state.counters["sources"] = static_cast<double>(listed);
  state.counters["pictures"] = static_cast<double>(made);
  state.counters["load"] = load();
  auto& m = measured();
  const std::string base = "names/" + std::to_string(count);
  if (pictures && m.count(base) && m.count(key) && m[base] > 0) state.counters["x_names_only"] = m[key] / m[base];
}

void BM_ListNamesOnly(benchmark::State& state) { listing(state, false); }
void BM_ListWithPictures(benchmark::State& state) { listing(state, true); }

}  // namespace

BENCHMARK(BM_ListNamesOnly)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWithPictures)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNamesOnly)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWithPictures)->Arg(40)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
