/*
 * Appends to the trace file how long after the process's start each mark was reached, by
 * subtracting the kernel's record of that start from the boot-time clock.
 */
#include "shell/startup_trace.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace trelvo {
namespace {

// The process's start on the boot-time clock, from /proc (in clock ticks), in milliseconds.
double process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself hold spaces or a ')', so the fields
  // are counted from the last one.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // The first field after the name is number 3; skipping 19 (3 to 21) leaves number 22, the start
  // time.
  for (int i = 0; i < 19 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  fields >> ticks;
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

void startup_mark(const char* name) {
  static const char* path = std::getenv("TRELVO_STARTUP_TRACE");
  if (!path || !*path) return;
  // Read from /proc once, at the first mark that is written.
  static const double started = process_start_ms();
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%.1f %s\n", boot_clock_ms() - started, name);
    std::fclose(out);
  }
}

}  // namespace trelvo
