#pragma once
// How the web process paints. WebKit paints pages with Skia on the GPU; on a machine without a GPU
// render node that GPU is a software GL, and its texture caches, filled by every gradient, shadow
// and glyph the page paints, keep the web process 100 MB and more above the same page painted with
// the CPU, with no faster frames. There the shell asks WebKit to paint with the CPU.
#include <filesystem>

namespace trelvo {

/** True when `dri_dir` (the DRM device folder) holds no render node. */
bool lacks_gpu_render_node(const std::filesystem::path& dri_dir);

/**
 * Picks CPU painting for the web processes this process starts when `dri_dir` holds no render
 * node, unless the environment already chose. Call before the first web view is created.
 */
void choose_painting_mode(const std::filesystem::path& dri_dir = "/dev/dri");

/**
 * Whether the views composite only what changed (shell/engine_features.hpp): chosen with CPU
 * painting, where the compositor is a software GL and a whole window's blending costs tens of
 * milliseconds a picture; TRELVO_WHOLE_WINDOW_COMPOSITING in the environment keeps the engine's
 * default.
 */
bool composites_damage_only();

/**
 * The malloc setting the web processes this process starts get: the web process paints with
 * several worker threads, each allocating its tiles' buffers and shadow masks from a malloc arena
 * of its own. glibc raises its mmap threshold each time a mapped block is freed, so these buffers
 * soon come from the arenas, which keep their freed middle resident: every heavier page painted
 * leaves each worker's high-water mark behind (the settings page, a few visits: 30 to 40 MB that
 * malloc_trim gives back). A fixed threshold keeps such blocks mapped and returns them when freed.
 */
inline constexpr const char* kWebProcessMallocTunables = "glibc.malloc.mmap_threshold=131072";

/**
 * Sets GLIBC_TUNABLES to `kWebProcessMallocTunables` unless the environment already has it set.
 * It takes effect in processes started afterwards (this one read it at its own start). Answers
 * whether it set it. Call before the first web view is created.
 */
bool choose_web_process_malloc();

/** True when `choose_web_process_malloc` set GLIBC_TUNABLES, which other programs should not get. */
bool web_process_malloc_chosen();

}  // namespace trelvo
