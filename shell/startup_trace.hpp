#pragma once
// Start-up timestamps. When TRELVO_STARTUP_TRACE names a file, each mark appends one line to it,
// "<milliseconds since the process started> <name>", so the time from launch to the first page
// content can be split into its steps. Without the variable a mark costs one branch.

namespace trelvo {

void startup_mark(const char* name);

}  // namespace trelvo
