// A workspace's canvas document (.trelvo/canvas.json, whole-file saves) and its media blobs
// (blobs/media-<id>.blob, written in chunks of at most 8 MiB through blobs/.media-<id>.part).
// The canvas operations themselves are members of WorkspaceLibrary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.hpp"
#include "util/uuid.hpp"

namespace trelvo::workspace {

inline constexpr std::size_t kCanvasDocumentLimit = 4194304;
inline constexpr std::uint64_t kMediaChunkLimit = 8388608;

Status validate_canvas_document(std::string_view document);
std::filesystem::path canvas_media_path(const std::filesystem::path& workspace_dir, const Uuid& media_id);

// Refusal of a chunk that would leave bytes before it unwritten.
inline constexpr const char* kMediaGapMessage = "The canvas media chunk is invalid.";

}  // namespace trelvo::workspace
