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

}  // namespace trelvo
